/*
 * Checks the reflection probe in three layers. The first tests call the pure functions with
 * hand-computed values: option texts, face turns, reach, render layers and the pixel strip. The
 * install tests then run the whole setup on an App with a temporary route folder and look at the
 * printed lines and the resources left in the world. The last group drives the per-frame systems
 * by hand through the `Live` fixture, where spawn has to run before follow has cameras to move,
 * and assign_layers does nothing until Selection holds a centre.
 */
#include "quor_app/graphics/car_reflections.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::car_reflections {
namespace {

using quor_engine::math::Vec3;
namespace px = quor_fixtures::pssg;

// Numeric texts are face sizes, not level numbers: "256" parses to level 2, whose name is
// "original".
TEST(CarReflectionLevels, TextsNamesAndSizes) {
  EXPECT_EQ(Level::parse("128"), 1);
  EXPECT_EQ(Level::parse("256"), 2);
  // Matching is case sensitive, so "High" is refused although "high" is a level.
  EXPECT_EQ(Level::parse("High"), std::nullopt);
  EXPECT_EQ(Level::name(2), "original");
  EXPECT_EQ(Level::face_size(1), 128u);
  EXPECT_EQ(Level::face_size(4), 1024u);
}

TEST(CarReflectionProbe, FacesPerFrameAndTheDumpRequest) {
  // Numbers out of range are clamped ("0" to 1, "9" to 6), while text that is not an unsigned
  // number falls back to 6. That is why "-3" gives 6 and not 1, and " 2" gives 6 and not 2: a
  // leading plus is accepted, a minus or a space is not. The longest entry is 2^64, one more than
  // 64 bits hold, and also ends at 6.
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {"0", 1}, {"9", 6}, {"+3", 3}, {"-3", 6}, {"", 6}, {"two", 6}, {std::nullopt, 6}, {"18446744073709551616", 6},
      {" 2", 6}, {"4", 4}};
  for (const auto& [text, faces] : cases) EXPECT_EQ(faces_per_frame(text), faces) << text.value_or("unset");
  // Zero is a real request, to read the cube back without waiting for a copy, and has to stay
  // distinct from no request at all.
  EXPECT_EQ(dump_request("0"), 0u);
  EXPECT_EQ(dump_request("+12"), 12u);
  EXPECT_EQ(dump_request("-1"), std::nullopt);
  EXPECT_EQ(dump_request(std::nullopt), std::nullopt);
}

// The active faces form a window that starts at face (frame * per_frame) % 6 and wraps. With four
// a frame, frame 1 starts at face 4 and covers 4, 5, 0 and 1; frame 2 starts at 8 % 6 = 2 and
// covers 2 to 5. After three frames each face has rendered twice and the pattern repeats.
TEST(CarReflectionProbe, FourFacesAFrameWalkRoundTheCube) {
  // Writes one character for each face, face 0 first, so a failing comparison shows the whole
  // window at once.
  const auto active = [](std::uint64_t frame, std::uint32_t per_frame) {
    std::string out;
    for (std::uint32_t face = 0; face < 6; ++face) out += face_active(face, frame, per_frame) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(active(0, 4), "111100");
  EXPECT_EQ(active(1, 4), "110011");
  EXPECT_EQ(active(2, 4), "001111");
  EXPECT_EQ(active(7, 6), "111111");
  // One face a frame: each face every sixth frame.
  for (std::uint64_t frame = 0; frame < 12; ++frame) {
    std::string one(6, '0');
    one[frame % 6] = '1';
    EXPECT_EQ(active(frame, 1), one) << frame;
  }
}

// Builds a binary XML file with a root "route" and one child "default" that carries the given
// attributes, which is where the selection values are read from.
std::vector<std::uint8_t> overrides(std::vector<std::pair<std::string, std::string>> attributes) {
  return quor_fixtures::binxml::write({"route", {}, std::nullopt, {{"default", std::move(attributes), std::nullopt, {}}}});
}

// Level 2 uses the route's values, level 3 a quarter of the route's object size (0.4 becomes 0.1,
// the default 0.2 becomes 0.05), and level 4 ignores the route for a fixed 0.004 and 1000. A
// distance of 900 ends at 500, and a negative object size gives way to the default 0.2.
TEST(CarReflectionProbe, SelectionValuesPerLevel) {
  const auto far = overrides({{"refmap_dist", " 900 "}, {"refmap_obj_size", "-1"}});
  EXPECT_EQ(selection_values(far, 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(far, 3), (SelectionValues{0.05f, 500.0f}));
  EXPECT_EQ(selection_values(far, 4), (SelectionValues{0.004f, 1000.0f}));
  const auto own = overrides({{"refmap_dist", "120"}, {"refmap_obj_size", "0.4"}});
  EXPECT_EQ(selection_values(own, 2), (SelectionValues{0.4f, 120.0f}));
  EXPECT_EQ(selection_values(own, 3), (SelectionValues{0.1f, 120.0f}));
  // A value that is no number, bytes that are no XML document and an absent file all end at the
  // defaults; none of them is an error.
  EXPECT_EQ(selection_values(overrides({{"refmap_dist", "x"}}), 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(std::vector<std::uint8_t>{1, 2, 3}, 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(std::nullopt, 2), (SelectionValues{0.2f, 500.0f}));
}

// The root is moved by 10 along z, so a node's expected world position is its own translation with
// 10 added to z. The sibling at (9, 9, 9) comes first in the tree and would show up in the result
// if the lookup took the wrong node or added up siblings.
std::vector<std::uint8_t> scene(std::string element, std::string id, float x, float y, float z) {
  return px::write(px::database({px::node(
      "LIBRARY", {},
      {px::scene_node("ROOTNODE", "root", px::translation(0, 0, 10),
                      {px::scene_node("NODE", "other", px::translation(9, 9, 9)),
                       px::scene_node(std::move(element), id, px::translation(x, y, z))})})}));
}

TEST(CarReflectionProbe, TheStaticOriginIsTheFirstAuthoredNode) {
  // Neither an unreadable file nor a file without the node fails the lookup: the origin stays at
  // zero and `node` tells this apart from a node that really stands there.
  const auto none = static_origin({std::nullopt, scene("NODE", "elsewhere", 1, 2, 3)});
  EXPECT_FALSE(none.node);
  EXPECT_EQ(static_line(none), "car_reflections level=static size=128 origin=[0, 0, 0] node=none");
  // The first file with the node wins; a file naming it only in passing, or unreadable, is skipped.
  std::vector<std::uint8_t> broken = {'s', 't', 'a', 't', 'i', 'c', '_', 'e', 'n', 'v', '_', 'm', 'a', 'p', 0};
  // The first entry holds the node's name as bare bytes but does not parse. The second has the
  // right id on a MODIFIERNODE, which does not count, whereas a RENDERNODE does. The third
  // therefore wins over the later NODE, and its z of 30 becomes 40 through the root's translation.
  const auto found = static_origin({broken, scene("MODIFIERNODE", "static_env_map", 5, 5, 5),
                                    scene("RENDERNODE", "static_env_map", 1.5f, -2, 30),
                                    scene("NODE", "static_env_map", 7, 7, 7)});
  EXPECT_TRUE(found.node);
  EXPECT_EQ(static_line(found), "car_reflections level=static size=128 origin=[1.5, -2, 40] node=static_env_map");
}

// Floats are printed in their short form, 500 and 0.05, without trailing zeros; the text is
// compared whole, so a change of field order or spacing fails here.
TEST(CarReflectionProbe, TheLiveLine) {
  EXPECT_EQ(live_line(3, 4, {0.05f, 500.0f}),
            "car_reflections level=high size=512 faces=6 per_frame=4 far=500 min_object_size=0.05 layer=27 "
            "centre=focused-car+0.5");
}

TEST(CarReflectionProbe, EachFaceLooksAlongItsAxisWithItsUp) {
  const Vec3 centre{1, 2, 3};
  // Pairs of forward and up, indexed by face. Faces 4 and 5 are -Z and then +Z, the reverse of the
  // sign order on the other axes. The two vertical faces need an up along Z, because the Y axis is
  // parallel to their view direction and could not fix their roll.
  const std::pair<Vec3, Vec3> faces[] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                         {{0, -1, 0}, {0, 0, -1}}, {{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}};
  for (std::uint32_t face = 0; face < 6; ++face) {
    const auto t = face_transform(centre, face);
    EXPECT_EQ(t.translation, centre);
    EXPECT_EQ(t.scale, (Vec3{1, 1, 1}));
    const Vec3 forward = t.forward();
    const Vec3 up = t.local_y();
    // The directions come out of a rotation and carry rounding error, hence the tolerance;
    // translation and scale are passed through and compared exactly.
    for (const auto& [got, want] : {std::pair{forward, faces[face].first}, std::pair{up, faces[face].second}}) {
      EXPECT_NEAR(got.x, want.x, 1e-6f) << face;
      EXPECT_NEAR(got.y, want.y, 1e-6f) << face;
      EXPECT_NEAR(got.z, want.z, 1e-6f) << face;
    }
  }
}

TEST(CarReflectionLayers, FullPassesReachAndLayers) {
  EXPECT_TRUE(full_pass(std::nullopt, {}));
  // The limit is inclusive: 1.9 is still a partial pass, exactly 2.0 is a full one.
  EXPECT_FALSE(full_pass(Vec3{0, 0, 0}, {1.9f, 0, 0}));
  EXPECT_TRUE(full_pass(Vec3{0, 0, 0}, {2.0f, 0, 0}));

  const SelectionValues values{0.1f, 100.0f};
  const quor_engine::math::Affine identity;
  // Only the x half extent is set, so the bounding radius, the length of the half extents, is
  // simply `half`.
  const auto box = [](float x, float half) { return quor_engine::math::Aabb{{x, 0, 0}, {half, 0, 0}}; };
  // Size: radius over distance at least the minimum (10 at 100, 9.99 at 100 not).
  EXPECT_TRUE(within_reach(box(100, 10), identity, {}, values));
  EXPECT_FALSE(within_reach(box(100, 9.99f), identity, {}, values));
  // Far: the nearest point of the bounding sphere at most `far` away.
  EXPECT_TRUE(within_reach(box(150, 50), identity, {}, values));
  // The nearest point lies at 150.01 - 50 = 100.01, just past `far`. The size test would pass with
  // about 0.33, so the distance alone rejects it.
  EXPECT_FALSE(within_reach(box(150.01f, 50), identity, {}, values));
  // The world matrix scales the radius and moves the centre.
  quor_engine::math::Affine scaled;
  // Scaled by two, the box at 50 stands at 100. Radius 6 becomes 12 and passes with 0.12; radius 4
  // becomes 8 and fails with 0.08. Moving the centre alone would reject the first (0.06), and
  // scaling the radius alone would accept the second (0.16).
  scaled.columns = {Vec3{2, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 2}};
  EXPECT_TRUE(within_reach(box(50, 6), scaled, {}, values));
  EXPECT_FALSE(within_reach(box(50, 4), scaled, {}, values));
  EXPECT_TRUE(within_reach(std::nullopt, identity, {}, values));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so the checks have to be written such that a broken position
  // means not seen.
  EXPECT_FALSE(within_reach(box(nan, 1), identity, {}, values));
  // At the centre itself the distance is floored, so a tiny box is seen and an empty one is not.
  EXPECT_TRUE(within_reach(box(0, 1e-7f), identity, {}, values));
  EXPECT_FALSE(within_reach(box(0, 0), identity, {}, values));

  using quor_engine::render::view::RenderLayers;
  constexpr std::uint64_t l27 = std::uint64_t{1} << 27;
  // An entity without the component counts as being on layer 0, so reflecting it has to write both
  // bits; layer 27 alone would take it out of the normal views.
  EXPECT_EQ(reflected_layers(std::nullopt, true).mask, 1 | l27);
  EXPECT_EQ(reflected_layers(std::nullopt, false).mask, 1u);
  EXPECT_EQ(reflected_layers(RenderLayers{1 | 4}, true).mask, 1 | 4 | l27);
  EXPECT_EQ(reflected_layers(RenderLayers{1 | l27}, false).mask, 1u);
  // Mask 32 is layer 5 alone. Such an entity is not on layer 0, so it never gains layer 27, and it
  // loses the bit if it already has it, even when `reflected` is true.
  EXPECT_EQ(reflected_layers(RenderLayers{32}, true).mask, 32u);
  EXPECT_EQ(reflected_layers(RenderLayers{32 | l27}, true).mask, 32u);
}

// Fills a cube with the given half floats in turn. A texel is four halves, 8 bytes, so six faces
// take 48 bytes for each texel of a face. Channel c of texel k gets halves[(k + c) % n], which
// makes neighbouring channels and texels differ, so that swapped channels or misplaced texels are
// noticed.
std::vector<std::uint8_t> cube_of(std::uint32_t size, const std::vector<std::uint16_t>& halves) {
  std::vector<std::uint8_t> bytes(48 * size * size, 0);
  for (std::size_t k = 0; k < 6u * size * size; ++k) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint16_t h = halves[(k + c) % halves.size()];
      std::memcpy(bytes.data() + k * 8 + c * 2, &h, 2);
    }
  }
  return bytes;
}

TEST(CarReflectionDump, TheStripLaysTheFacesSideBySide) {
  quor_fixtures::TempDir dir;
  // A cube of size 1 needs 48 bytes; one byte less is refused and the error reports the length
  // that was given.
  EXPECT_EQ(save_cube_strip(std::vector<std::uint8_t>(47), 1, dir.path() / "x.png").error(), "bytes=47");

  // Half floats 0, 1.0 and 65504 in turn: 0, 188 and 255 after tone mapping and sRGB.
  const std::vector<std::uint16_t> halves = {0x0000, 0x3C00, 0x7BFF};
  const auto bytes = cube_of(2, halves);
  // Neither folder exists yet, so saving has to create the parents as well.
  const auto path = dir.path() / "graphics" / "deeper" / "car-reflections-3.png";
  ASSERT_TRUE(save_cube_strip(bytes, 2, path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const auto png = quor_engine::render::png::decode(file);
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(png->width, 12u);
  ASSERT_EQ(png->height, 2u);
  const std::uint8_t expected[] = {0, 188, 255};
  // The decoder hands back RGBA, so the stride is 4 although the strip holds three colour channels
  // and only those are compared.
  const std::size_t channels = 4;
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (std::uint32_t row = 0; row < 2; ++row) {
      for (std::uint32_t column = 0; column < 2; ++column) {
        // `k` is the texel's place in the cube, where faces follow one another; `pixel` is its
        // place in the strip, where a row runs across all six faces. For face 1, row 1, column 0,
        // k is 4 + 2 = 6 and pixel is 12 + 2 = 14.
        const std::size_t k = face * 4 + row * 2 + column;
        const std::size_t pixel = row * 12 + face * 2 + column;
        for (std::size_t c = 0; c < 3; ++c) {
          EXPECT_EQ(png->rgba[pixel * channels + c], expected[(k + c) % 3]) << face << " " << row << " " << column;
        }
      }
    }
  }
}

// A route folder holding what the probes read: the track's tracksplit.pssg and the route's
// route_overrides.xml, each only when given.
struct Root {
  quor_fixtures::TempDir dir;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();

  // Takes a path relative to the folder and creates the directories above it. The stream is a
  // temporary that closes at the end of its statement, so the file is complete on disk when `put`
  // returns.
  void put(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir.path() / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
};

TEST(CarReflectionInstall, OffAddsNothingAndStaticCapturesOnceAtTheAuthoredNode) {
  Root root;
  root.put(root.route.track_file("tracksplit.pssg"), scene("NODE", "static_env_map", 1.5f, -2, 30));
  {
    quor_engine::App app;
    // No image plugin runs in these tests, so the store that receives the cube images is inserted
    // by hand before `install`.
    app.world().insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
    // A failed ASSERT inside the lambda only leaves the lambda, so the checks after it still run.
    const auto lines = test::printed([&] { ASSERT_TRUE(install(app, 0, root.dir.path(), root.route)); });
    EXPECT_TRUE(lines.empty());
    // At level 0 not even the overlay's environment is set, although the route folder does hold
    // the authored node.
    EXPECT_EQ(app.world().resource<car_reflection_overlay::Environment>(), nullptr);
    EXPECT_EQ(app.world().resource<water_probe::Probes>(), nullptr);
  }
  quor_engine::App app;
  app.world().insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  const auto lines = test::printed([&] { ASSERT_TRUE(install(app, 1, root.dir.path(), root.route)); });
  // The order matters: the water probes report first, then the reflections. Both lines name the
  // same point, but the probe line prints one decimal and the other the short form. z is 30 plus
  // the root's 10.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "water_probe probes=1 size=128 far=2000 origins=[[1.5, -2.0, 40.0]]",
                       "car_reflections level=static size=128 origin=[1.5, -2, 40] node=static_env_map"}));
  const auto* probes = app.world().resource<water_probe::Probes>();
  ASSERT_NE(probes, nullptr);
  ASSERT_EQ(probes->cubes.size(), 1u);
  const auto* environment = app.world().resource<car_reflection_overlay::Environment>();
  ASSERT_NE(environment, nullptr);
  // The cars read the very cube that the water probe captures; the two hold the same handle and no
  // copy is made.
  EXPECT_EQ(environment->cube, probes->cubes.front());
  // Nothing of the live probe exists at the static level.
  EXPECT_EQ(app.world().resource<Cube>(), nullptr);
  EXPECT_EQ(app.world().resource<Selection>(), nullptr);
}

TEST(CarReflectionInstall, TheLiveLevelsMakeTheCubeFromTheRoutesValues) {
  Root root;
  root.put(root.route.file("route_overrides.xml"), overrides({{"refmap_dist", "900"}, {"refmap_obj_size", "0.4"}}));
  ::setenv("QUOR_CAR_REFLECTIONS_FACES", "+3", 1);
  quor_engine::App app;
  app.world().insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  // The variable is process wide and is read while `install` runs. It is unset straight
  // afterwards, because the ultra setup below expects the default of six faces a frame.
  const auto lines = test::printed([&] { ASSERT_TRUE(install(app, 3, root.dir.path(), root.route)); });
  ::unsetenv("QUOR_CAR_REFLECTIONS_FACES");
  // The route's 900 is held to 500, and its 0.4 is quartered to 0.1 at this level.
  EXPECT_EQ(lines, (std::vector<std::string>{"car_reflections level=high size=512 faces=6 per_frame=3 far=500 "
                                             "min_object_size=0.1 layer=27 centre=focused-car+0.5"}));
  auto& world = app.world();
  const auto* cube = world.resource<Cube>();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->size, 512u);
  const auto* images = world.resource<quor_engine::assets::Assets<quor_engine::image::Image>>();
  const auto* image = images->get(cube->cube);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->layers, 6u);
  EXPECT_EQ(image->width, 512u);
  // Four half floats make 8 bytes a texel, so 512 * 512 * 6 * 8 = 12,582,912 bytes are there from
  // the start.
  EXPECT_EQ(image->data.size(), std::size_t{512} * 512 * 6 * 8);
  EXPECT_EQ(world.resource<car_reflection_overlay::Environment>()->cube, cube->cube);
  EXPECT_EQ(world.resource<Rotation>()->per_frame, 3u);
  EXPECT_EQ(world.resource<Selection>()->values, (SelectionValues{0.1f, 500.0f}));
  // The render side copies the six faces into the cube, counting on the cube's own counter.
  const auto copiers = world.query<const quor_engine::render::post::CubeCopy>().entities();
  // A single entity carries the whole copy job for all six faces, not one entity for each.
  ASSERT_EQ(copiers.size(), 1u);
  const auto* copy = world.get<quor_engine::render::post::CubeCopy>(copiers.front());
  EXPECT_EQ(copy->cube, cube->cube);
  EXPECT_EQ(copy->faces, cube->faces);
  // Comparing the shared pointers checks identity, not an equal count: the dump waits on this
  // counter, and a separate one would never reach it.
  EXPECT_EQ(copy->copies, cube->copies);
  // The resource exists only when a dump was asked for, so this test needs
  // QUOR_CAR_REFLECTIONS_DUMP to be unset in its environment.
  EXPECT_EQ(world.resource<Dump>(), nullptr);

  // Ultra from the same route: a 1024 cube, the route's values replaced by its own.
  quor_engine::App ultra;
  ultra.world().insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  const auto ultra_lines = test::printed([&] { ASSERT_TRUE(install(ultra, 4, root.dir.path(), root.route)); });
  EXPECT_EQ(ultra_lines, (std::vector<std::string>{"car_reflections level=ultra size=1024 faces=6 per_frame=6 far=1000 "
                                                   "min_object_size=0.004 layer=27 centre=focused-car+0.5"}));
  const auto* ultra_cube = ultra.world().resource<Cube>();
  ASSERT_NE(ultra_cube, nullptr);
  EXPECT_EQ(ultra_cube->size, 1024u);
  const auto* ultra_image = ultra.world().resource<quor_engine::assets::Assets<quor_engine::image::Image>>()->get(ultra_cube->cube);
  ASSERT_NE(ultra_image, nullptr);
  EXPECT_EQ(ultra_image->width, 1024u);
  EXPECT_EQ(ultra.world().resource<Selection>()->values, (SelectionValues{0.004f, 1000.0f}));
}

// The live probe's main side without the render side: the cube's images in a store, the viewer
// camera, and the probe's systems run as the scheduler runs them (each sees the changes since
// its own last run).
struct Live {
  quor_engine::ecs::World world;
  quor_engine::ecs::Entity viewer;
  // The tick of each system's last run, by name. The first lookup makes a default tick.
  std::map<std::string, quor_engine::ecs::Tick> last;

  // The cube is only 4 texels wide, so a face is 4 * 4 * 8 = 128 bytes and the read-back test can
  // fill one by hand. The viewer's exposure of 12.5 is the value the face cameras are expected to
  // take over.
  explicit Live(std::uint32_t per_frame = 6, SelectionValues values = {}) {
    auto& images = world.insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
    Cube cube;
    cube.size = 4;
    cube.cube = images.add(cube_image(4));
    for (auto& face : cube.faces) face = images.add(face_image(4));
    world.insert_resource(std::move(cube));
    world.insert_resource(Selection{std::nullopt, std::nullopt, values});
    world.insert_resource(Rotation{per_frame, 0});
    viewer = world.spawn_with(ViewerCamera{}, quor_engine::camera::Exposure{12.5f});
  }
  // Opens a system run measured from that name's previous run and remembers the new tick
  // afterwards. The name is the identity: running a system under two names would make it see the
  // same changes twice, and sharing a name between two systems would hide changes from one of
  // them.
  void run(const std::string& name, const std::function<void(quor_engine::ecs::World&)>& system) {
    const auto tick = world.begin_system(last[name]);
    system(world);
    last[name] = tick;
  }
  // The focused car as a replay shows it: at `at`, upright.
  void show_car_at(Vec3 at) {
    // The replay resource is made on the first call and kept afterwards; later calls only replace
    // the session being shown.
    auto& replay = world.resource_mut<replay::Replay>() ? *world.resource_mut<replay::Replay>()
                                                         : world.insert_resource(replay::Replay{});
    replay::Session session;
    replay::frame::Car car;
    // Twelve numbers: the first nine are an identity rotation, which keeps the car's up axis on
    // +Y, and the last three its position.
    car.body.v = {1, 0, 0, 0, 1, 0, 0, 0, 1, at.x, at.y, at.z};
    session.snapshot.cars.push_back(car);
    replay.showing = std::move(session);
  }
  std::map<std::uint32_t, quor_engine::ecs::Entity> faces() {
    std::map<std::uint32_t, quor_engine::ecs::Entity> out;
    for (const auto e : world.query<const FaceCamera>().entities()) out[world.get<FaceCamera>(e)->face] = e;
    return out;
  }
  // One character for each face camera, in face order because the map is sorted by face; empty
  // while no cameras exist.
  std::string active() {
    std::string out;
    for (const auto& [face, e] : faces()) out += world.get<quor_engine::camera::Camera>(e)->active ? '1' : '0';
    return out;
  }
};

TEST(CarReflectionLiveProbe, SixFaceCamerasAppearOnceTheViewerIsThereAndDrawOnlyTheReflectionLayer) {
  Live live;
  const auto viewer = live.viewer;
  // The fixture makes a viewer by itself, so it is removed to see `spawn` wait. Nothing may be
  // created halfway, since the faces take their exposure from the viewer.
  live.world.despawn(viewer);
  live.run("spawn", spawn);
  EXPECT_TRUE(live.faces().empty());
  live.viewer = live.world.spawn_with(ViewerCamera{}, quor_engine::camera::Exposure{12.5f});
  live.run("spawn", spawn);
  // The second run has to find the cameras already there and add none.
  live.run("spawn", spawn);
  const auto faces = live.faces();
  ASSERT_EQ(faces.size(), 6u);
  const auto& cube = *live.world.resource<Cube>();
  for (const auto& [face, e] : faces) {
    const auto& w = live.world;
    EXPECT_EQ(w.get<quor_engine::ecs::Name>(e)->value, "car reflection face " + std::to_string(face));
    // The orders run from -20 for face 0 to -15 for face 5.
    EXPECT_EQ(w.get<quor_engine::camera::Camera>(e)->order, static_cast<std::int32_t>(face) - 20);
    EXPECT_TRUE(w.get<quor_engine::camera::Camera>(e)->hdr);
    EXPECT_EQ(w.get<quor_engine::render::view::RenderLayers>(e)->mask, std::uint64_t{1} << 27) << face;
    EXPECT_EQ(w.get<quor_engine::camera::Exposure>(e)->ev100, 12.5f);
    // The faces keep linear, high range values in the cube; tone mapping happens only where the
    // strip is written.
    EXPECT_EQ(*w.get<quor_engine::camera::Tonemapping>(e), quor_engine::camera::Tonemapping::None);
    EXPECT_EQ(*w.get<quor_engine::camera::Msaa>(e), quor_engine::camera::Msaa::Off);
    // Each face renders into its own image, the one copied into its cube layer.
    const auto& target = std::get<quor_engine::render::view::ImageTarget>(w.get<quor_engine::render::view::RenderTarget>(e)->target);
    EXPECT_EQ(target.image, cube.faces[face]) << face;
    const auto& projection = std::get<quor_engine::render::view::Perspective>(w.get<quor_engine::render::view::Projection>(e)->kind);
    // Half of pi, or 90 degrees: six square views of that angle meet at their edges and cover
    // every direction exactly once.
    EXPECT_FLOAT_EQ(projection.fov_y, 1.5707963f);
    // The camera's far plane is 1000 although this fixture's selection reaches only 500, so it
    // does not follow the `far` of the selection values.
    EXPECT_EQ(projection.far, 1000.0f);
  }
}

TEST(CarReflectionLiveProbe, FacesTakeTurnsAndFollowTheFocusedCarsCentre) {
  Live live(4);
  live.run("spawn", spawn);
  EXPECT_EQ(live.world.resource<Selection>()->centre, std::nullopt);
  live.run("follow", follow);
  // The turn advances with each `follow`, pose or not: this call was frame 0, so the next one
  // shows frame 1.
  EXPECT_EQ(live.active(), "111100");
  // Without a pose the faces stay where they were spawned and no centre is chosen.
  EXPECT_EQ(live.world.resource<Selection>()->centre, std::nullopt);
  live.show_car_at({10, 0, -4});
  live.run("follow", follow);
  EXPECT_EQ(live.active(), "110011");
  live.run("follow", follow);
  EXPECT_EQ(live.active(), "001111");
  // The car stands at y = 0 and upright, so the centre is lifted by 0.5 along +Y.
  const Vec3 centre{10, 0.5f, -4};
  EXPECT_EQ(live.world.resource<Selection>()->centre, centre);
  // Faces 0 and 1 are idle in this last frame and are placed all the same. A face left behind
  // would render from an old centre if its turn came before it was moved.
  for (const auto& [face, e] : live.faces()) {
    const auto placed = *live.world.get<quor_engine::transform::Transform>(e);
    const auto wanted = face_transform(centre, face);
    EXPECT_EQ(placed.translation, wanted.translation) << face;
    EXPECT_EQ(placed.rotation, wanted.rotation) << face;
  }
  // The viewer's exposure change reaches every face, active or not.
  live.run("viewer", [&](auto& w) { w.template get_mut<quor_engine::camera::Exposure>(live.viewer)->ev100 = 8.0f; });
  live.run("follow", follow);
  for (const auto& [face, e] : live.faces()) EXPECT_EQ(live.world.get<quor_engine::camera::Exposure>(e)->ev100, 8.0f);
}

TEST(CarReflectionLiveProbe, OneFaceAFrameRefreshesEachFaceEverySixthFrame) {
  Live live(1);
  live.run("spawn", spawn);
  std::map<std::uint32_t, int> rendered;
  // Twelve frames are two full rounds, so the wrap from face 5 back to face 0 is covered as well.
  for (int frame = 0; frame < 12; ++frame) {
    live.run("follow", follow);
    const std::string a = live.active();
    ASSERT_EQ(std::count(a.begin(), a.end(), '1'), 1) << frame;
    EXPECT_EQ(a[static_cast<std::size_t>(frame % 6)], '1') << frame;
  }
}

TEST(CarReflectionLiveProbe, TheFacesSeeWhatIsNearAndLargeEnoughButNeverTheFocusedCar) {
  namespace view = quor_engine::render::view;
  using quor_engine::math::Aabb;
  Live live(6, SelectionValues{0.1f, 100.0f});
  auto& w = live.world;
  // Spawns a cube-shaped mesh whose bounding radius is `half` times the square root of 3. Without
  // `layers` it has no RenderLayers at all, which lets the checks tell an untouched entity from
  // one that was written.
  const auto mesh = [&](Vec3 at, float half, std::optional<std::uint64_t> layers = std::nullopt) {
    const auto e = w.spawn_with(quor_engine::render::mesh::Mesh3d{}, quor_engine::transform::GlobalTransform{
                                    quor_engine::transform::Transform::from_translation(at).affine()},
                                view::Aabb{Aabb{{0, 0, 0}, {half, half, half}}});
    if (layers) w.insert(e, view::RenderLayers{*layers});
    return e;
  };
  const std::uint64_t l27 = std::uint64_t{1} << 27;
  const auto near = mesh({10, 0, 0}, 1.0f);                  // radius 1.73 at 10: reflected
  const auto small = mesh({50, 0, 0}, 0.5f);                 // radius 0.87 at 50: below 0.1 of it
  const auto beyond = mesh({104, 0, 0}, 1.0f);               // nearest point 102.3 away: past far
  const auto big_far = mesh({0, 0, 99}, 20.0f);              // radius 34.6 at 99: reflected
  const auto other_layer = mesh({5, 0, 0}, 1.0f, (std::uint64_t{1} << 5) | l27);  // loses 27
  const auto moving = mesh({3, 0, 0}, 1.0f);
  // This mesh and the next few stand 3 away with radius 1.73, well within reach, so what they are
  // decides, not where they are. Moving parts, batch 0 and overlays are left out; batch 2 is
  // reflected.
  w.insert(moving, MovingPart{});
  const auto player_batch = mesh({3, 0, 0}, 1.0f);
  w.insert(player_batch, car_batch::Batch{0});
  const auto opponent_batch = mesh({3, 0, 0}, 1.0f);
  w.insert(opponent_batch, car_batch::Batch{2});
  const auto overlay = mesh({3, 0, 0}, 1.0f);
  // An overlay stays out even though the mesh it belongs to is reflected.
  w.insert(overlay, car_reflection_overlay::OverlayOf{near});
  const auto layers = [&](quor_engine::ecs::Entity e) -> std::optional<std::uint64_t> {
    const auto* l = w.get<view::RenderLayers>(e);
    return l ? std::optional(l->mask) : std::nullopt;
  };

  // No centre yet: nothing is chosen.
  live.run("assign_layers", assign_layers);
  EXPECT_EQ(layers(near), std::nullopt);
  // Set by hand in place of `follow`. There is no last centre yet, so the next run looks at all
  // the meshes.
  w.resource_mut<Selection>()->centre = Vec3{0, 0, 0};
  live.run("assign_layers", assign_layers);
  EXPECT_EQ(layers(near), 1 | l27);
  // A mesh that is not chosen and has no layers gets no component; the layers are written only
  // where the result differs from what the entity already has.
  EXPECT_EQ(layers(small), std::nullopt);
  EXPECT_EQ(layers(beyond), std::nullopt);
  EXPECT_EQ(layers(big_far), 1 | l27);
  EXPECT_EQ(layers(other_layer), std::uint64_t{1} << 5);
  EXPECT_EQ(layers(moving), std::nullopt);
  EXPECT_EQ(layers(player_batch), std::nullopt);
  EXPECT_EQ(layers(opponent_batch), 1 | l27);
  EXPECT_EQ(layers(overlay), std::nullopt);

  // A move of 1.9 chooses again only what changed; 2.0 from the last full choice chooses all.
  w.resource_mut<Selection>()->centre = Vec3{-1.9f, 0, 0};
  w.resource_mut<Selection>()->values.far = 5.0f;  // the near mesh is now out of reach
  live.run("assign_layers", assign_layers);
  EXPECT_EQ(layers(near), 1 | l27);
  // What lost or changed its layers is chosen again at once.
  live.run("other", [&](auto& world) {
    world.template remove<view::RenderLayers>(opponent_batch);
    world.insert(beyond, view::RenderLayers{1 | l27});
  });
  live.run("assign_layers", assign_layers);
  // From the current centre it is 4.9 away with its nearest point at about 3.2, so it is within
  // even the shortened reach and gets both layers back.
  EXPECT_EQ(layers(opponent_batch), 1 | l27);
  // It was given layer 27 from outside; chosen again, it is out of reach, loses the bit and keeps
  // layer 0.
  EXPECT_EQ(layers(beyond), 1u);
  EXPECT_EQ(layers(big_far), 1 | l27);  // untouched: out of reach now, but not chosen again
  // This step is only 0.1 from the previous centre, but 2.0 from the last full choice, and that is
  // the one measured. Measuring from frame to frame would let a slowly moving car never trigger a
  // full choice.
  w.resource_mut<Selection>()->centre = Vec3{-2.0f, 0, 0};
  live.run("assign_layers", assign_layers);
  EXPECT_EQ(layers(near), 1u);
  EXPECT_EQ(layers(big_far), 1u);
  // A full pass records its own centre, from which the next 2.0 are counted.
  EXPECT_EQ(w.resource<Selection>()->last_centre, (Vec3{-2.0f, 0, 0}));
}

// The probe sun: the engine's directional light on layer 27 only, spawned with the faces; it
// then takes the light, biases and placement of the brightest scene sun (the last of equals),
// never its shadows, and neither its own light nor a light on a face camera counts.
TEST(CarReflectionLiveProbe, TheProbeSunLightsOnlyTheFacesAndFollowsTheBrightestSceneSun) {
  namespace light = quor_engine::render::light;
  using quor_engine::transform::Transform;
  Live live;
  live.run("spawn", spawn);
  // Running `spawn` again must not add a second sun, which would light the faces twice.
  live.run("spawn", spawn);
  const auto suns = live.world.query<const ProbeSun>().entities();
  ASSERT_EQ(suns.size(), 1u);
  const auto sun = suns.front();
  const auto& w = live.world;
  EXPECT_EQ(w.get<quor_engine::ecs::Name>(sun)->value, "car reflection sun");
  const auto* made = w.get<light::DirectionalLight>(sun);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->colour, (Vec3{1, 1, 1}));
  EXPECT_EQ(made->illuminance, 10'000.0f);
  EXPECT_FALSE(made->shadows_enabled);
  EXPECT_EQ(made->shadow_depth_bias, 0.02f);
  EXPECT_EQ(made->shadow_normal_bias, 1.8f);
  EXPECT_EQ(w.get<quor_engine::render::view::RenderLayers>(sun)->mask, std::uint64_t{1} << 27);
  EXPECT_EQ(*w.get<Transform>(sun), Transform{});
  // Without a scene sun it keeps its own light.
  live.run("follow", follow);
  EXPECT_EQ(live.world.get<light::DirectionalLight>(sun)->illuminance, 10'000.0f);

  const auto shining = [](Vec3 towards) { return Transform{}.looking_at(towards, {0, 1, 0}); };
  // Dimmer than the next one and spawned first, so taking the first light found would give the
  // wrong sun.
  live.world.spawn_with(light::DirectionalLight{{1, 0, 0}, 3'000.0f, true, 0.5f, 0.7f}, shining({1, -1, 0}),
                        quor_engine::render::view::RenderLayers{});
  const auto scene_sun = live.world.spawn_with(light::DirectionalLight{{1.0f, 0.9f, 0.8f}, 80'000.0f, true, 0.04f, 2.5f},
                                               shining({0, -1, -1}), quor_engine::render::view::RenderLayers{});
  // The largest of the three in magnitude but negative: brightness is compared with its sign, so
  // it must lose.
  live.world.spawn_with(light::DirectionalLight{{0, 1, 0}, -90'000.0f, false}, shining({0, -1, 1}));
  // A light on a face camera is the probe's own business.
  live.world.insert(live.faces().at(0), light::DirectionalLight{{0, 0, 1}, 500'000.0f, false});
  live.run("follow", follow);
  const auto* followed = live.world.get<light::DirectionalLight>(sun);
  EXPECT_EQ(followed->colour, (Vec3{1.0f, 0.9f, 0.8f}));
  EXPECT_EQ(followed->illuminance, 80'000.0f);
  // The source has shadows enabled. Its light and biases are taken over, but this flag stays off.
  EXPECT_FALSE(followed->shadows_enabled);
  EXPECT_EQ(followed->shadow_depth_bias, 0.04f);
  EXPECT_EQ(followed->shadow_normal_bias, 2.5f);
  EXPECT_EQ(*live.world.get<Transform>(sun), shining({0, -1, -1}));
  EXPECT_EQ(live.world.get<quor_engine::render::view::RenderLayers>(sun)->mask, std::uint64_t{1} << 27);
  // The scene sun keeps its shadows; an equal sun met later is followed.
  EXPECT_TRUE(live.world.get<light::DirectionalLight>(scene_sun)->shadows_enabled);
  live.world.spawn_with(light::DirectionalLight{{0.5f, 0.5f, 1.0f}, 80'000.0f, false}, shining({-1, -1, 0}));
  live.run("follow", follow);
  EXPECT_EQ(live.world.get<light::DirectionalLight>(sun)->colour, (Vec3{0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(*live.world.get<Transform>(sun), shining({-1, -1, 0}));
  // Nothing changed since: the probe sun is left alone.
  live.run("probe", [](auto&) {});
  // Writing the same values again would still mark the components as changed, so `follow` has to
  // compare before it writes.
  live.run("follow", follow);
  EXPECT_FALSE(live.world.template is_changed<light::DirectionalLight>(sun));
}

TEST(CarReflectionLiveProbe, NoShadowCascadesArePreparedForTheFaces) {
  Live live;
  live.run("spawn", spawn);
  const auto faces = live.faces();
  quor_engine::render::shadow::Cascades cascades;
  // Cascades sit on the light and are keyed by view. With the viewer and the six faces there are
  // seven entries, of which only the viewer's may remain.
  cascades.by_view[live.viewer] = {quor_engine::render::shadow::Cascade{}};
  for (const auto& [face, e] : faces) cascades.by_view[e] = {quor_engine::render::shadow::Cascade{}};
  const auto sun = live.world.spawn_with(quor_engine::render::light::DirectionalLight{}, cascades);
  live.run("drop_cascades", drop_cascades);
  const auto& left = live.world.get<quor_engine::render::shadow::Cascades>(sun)->by_view;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains(live.viewer));
}

TEST(CarReflectionLiveProbe, ADumpOfZeroReadsTheCubeBackAtOnceAndWritesItsStrip) {
  quor_fixtures::TempDir dir;
  // The dump's path is built from the stored data directory, so it is pointed at the temporary
  // folder before the system runs.
  settings::store_data_dir(dir.path());
  Live live;
  // The copy counter starts at 0 and already meets a wait of 0, so the first run makes the
  // request.
  live.world.insert_resource(Dump{0, false});
  live.run("dump", dump);
  const auto readers = live.world.query<const quor_engine::render::capture::Readback>().entities();
  ASSERT_EQ(readers.size(), 6u);
  // Set when the read-back is requested, not when the file is written. The cube layers arrive
  // later, and without the flag the next run would request all six again.
  EXPECT_TRUE(live.world.resource<Dump>()->done);
  live.run("dump", dump);
  EXPECT_EQ(live.world.query<const quor_engine::render::capture::Readback>().entities().size(), 6u);
  const auto path = settings::data_dir() / "graphics" / "car-reflections-0.png";
  const auto lines = test::printed([&] {
    for (const auto e : readers) {
      // The layer is read before the completion is triggered, because the reader entity does not
      // outlive the dump.
      const auto layer = live.world.get<quor_engine::render::capture::Readback>(e)->layer;
      quor_engine::render::capture::ReadbackComplete done;
      done.bytes.assign(4 * 4 * 8, 0);
      // Each channel becomes the half 0x3C3C, which is 1 + 60/1024, about 1.06. Tone mapped that
      // is about 0.514, and sRGB encodes it as 190.
      if (layer == 2) std::fill(done.bytes.begin(), done.bytes.end(), 0x3C);  // 1.06 in every channel: 190 in the strip
      live.world.trigger(e, done);
    }
  });
  // Six completions give a single line: the strip is written once all the faces are in.
  EXPECT_EQ(lines, (std::vector<std::string>{"car_reflections dump=" + path.string()}));
  EXPECT_TRUE(live.world.query<const quor_engine::render::capture::Readback>().entities().empty());
  std::ifstream in(path, std::ios::binary);
  const auto png = quor_engine::render::png::decode(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 24u);
  // Face 2 lands third from the left.
  EXPECT_EQ(png->rgba[(0 * 24 + 8) * 4], 190);
  EXPECT_EQ(png->rgba[(0 * 24 + 7) * 4], 0);
  EXPECT_EQ(png->rgba[(0 * 24 + 12) * 4], 0);
}

}  // namespace
}  // namespace quor_app::car_reflections
