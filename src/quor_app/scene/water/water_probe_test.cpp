/*
 * Drives `capture` frame by frame in a hand-built world and checks what it spawns, switches off,
 * prints and puts back. `Rig` holds the resources and entities the system looks for; a test
 * changes a component, the warm-up or the copy counter, calls `frame` and reads the world again.
 * The call that starts a capture is not one of its counted frames, so a run without a warm-up
 * takes 121 calls: the start and 120 counted frames. The last tests check the dump switch, the
 * probes' line and the image makers without a world.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::water_probe {
namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
namespace view = quor_engine::render::view;
namespace light = quor_engine::render::light;
namespace warmup = quor_app::pipeline_warmup;
using testing::ElementsAre;
using testing::HasSubstr;

// A main world as the capture sees it, with the render side played by hand: the copy counter
// is advanced by the test.
struct Rig {
  quor_engine::ecs::World world;
  Entity viewer;
  Entity sun;
  Entity shadowless;
  Entity water;
  Entity shown_water;

  // Fills `Probes` directly, so no App is needed. Cubes and faces must stay parallel to the
  // origins, as index i means the same probe in all three; the two default origins give two cubes
  // and twelve face images.
  explicit Rig(std::vector<Point> origins = {{1, 2, 3}, {4, 5, 6}}) {
    auto& images = world.insert_resource(Assets<Image>{});
    Probes p;
    p.origins = std::move(origins);
    for (std::size_t i = 0; i < p.origins.size(); ++i) {
      p.cubes.push_back(images.add(cube_image()));
      std::array<ImageHandle, 6> six;
      for (auto& f : six) f = images.add(face_image());
      p.faces.push_back(six);
    }
    world.insert_resource(std::move(p));
    world.insert_resource(Capture{});
    world.insert_resource(SkyCentre{});
    viewer = world.spawn_with(ViewerCamera{}, quor_engine::camera::Exposure{12.5f});
    // One sun casts shadows and one does not: the second must not be counted at the start, nor
    // gain shadows when the capture restores.
    sun = world.spawn_with(light::DirectionalLight{.shadows_enabled = true});
    shadowless = world.spawn_with(light::DirectionalLight{});
    // One water entity has no Visibility and the next has its own, which covers both forms of the
    // optional that `Capture::hidden` saves.
    water = world.spawn_with(WaterSurface{});
    shown_water = world.spawn_with(WaterSurface{}, view::Visibility::visible);
  }

  // Runs one frame and returns what it printed. A failed ASSERT leaves just the lambda, so the
  // lines still come back and the test goes on.
  std::vector<std::string> frame() {
    return test::printed([&] { ASSERT_TRUE(capture(world)); });
  }
  Probes& probes() { return *world.resource_mut<Probes>(); }
  const Capture& state() const { return *world.resource<Capture>(); }
  std::size_t count_faces() { return world.query<const Face>().entities().size(); }
};

TEST(WaterProbeCapture, WithoutAWarmUpItStartsOnceAndFinishesOnThe120thCountedFrame) {
  Rig r;
  auto lines = r.frame();
  // Two probes times six faces make 12 cameras; both water entities are hidden, but just one sun
  // had shadows to switch off.
  EXPECT_THAT(lines, ElementsAre("water_probe capture=start cameras=12 suns_unshadowed=1 water_hidden=2 warmup=false"));
  EXPECT_EQ(r.count_faces(), 12u);
  EXPECT_TRUE(r.probes().active);
  EXPECT_FALSE(r.world.get<light::DirectionalLight>(r.sun)->shadows_enabled);
  EXPECT_EQ(*r.world.get<view::Visibility>(r.water), view::Visibility::hidden);
  EXPECT_EQ(*r.world.get<view::Visibility>(r.shown_water), view::Visibility::hidden);
  // While capturing, the sky is centred on the first probe's origin, (1, 2, 3); the end clears the
  // point again.
  ASSERT_TRUE(r.world.resource<SkyCentre>()->point);
  EXPECT_EQ(r.world.resource<SkyCentre>()->point->x, 1.0f);
  EXPECT_EQ(r.world.resource<SkyCentre>()->point->z, 3.0f);

  // These 119 calls bring the count to `plain_frames`, which is not yet past the limit. The next
  // call makes it 120 and ends the capture.
  for (int i = 1; i < 120; ++i) ASSERT_TRUE(r.frame().empty()) << i;
  EXPECT_EQ(r.state().state, State::capturing);
  lines = r.frame();
  EXPECT_THAT(lines, ElementsAre("water_probe capture=done frames=120 copies=0 suns_restored=1"));
  EXPECT_EQ(r.state().state, State::done);
  EXPECT_EQ(r.count_faces(), 0u);
  EXPECT_FALSE(r.probes().active);
  EXPECT_TRUE(r.world.get<light::DirectionalLight>(r.sun)->shadows_enabled);
  EXPECT_FALSE(r.world.get<light::DirectionalLight>(r.shadowless)->shadows_enabled);
  // An entity that had no Visibility ends with `inherited`, while one that had a value gets that
  // value back.
  EXPECT_EQ(*r.world.get<view::Visibility>(r.water), view::Visibility::inherited);
  EXPECT_EQ(*r.world.get<view::Visibility>(r.shown_water), view::Visibility::visible);
  EXPECT_FALSE(r.world.resource<SkyCentre>()->point);
  EXPECT_TRUE(r.frame().empty());
}

TEST(WaterProbeCapture, FaceCamerasFollowTheViewerAndTheFaceConvention) {
  Rig r;
  // The fog must be on the viewer before the first frame, since that frame spawns the face cameras
  // with the viewer's settings.
  r.world.insert(r.viewer, quor_engine::camera::DistanceFog{.start = 5.0f});
  r.frame();
  std::map<std::string, Entity> cameras;
  // Cameras are found by name, with probe and face both counted from 0, so the test does not
  // depend on the query's order.
  r.world.query<const Face, const quor_engine::ecs::Name>().for_each(
      [&](Entity e, const Face&, const quor_engine::ecs::Name& n) { cameras.emplace(n.value, e); });
  ASSERT_TRUE(cameras.contains("water probe 1 face 5"));
  const Entity e = cameras.at("water probe 1 face 5");
  // Each probe takes six consecutive orders from -40 up: probe 1, face 5 gets -29, the last of the
  // twelve.
  EXPECT_EQ(r.world.get<quor_engine::camera::Camera>(e)->order, 6 * 1 + 5 - 40);
  EXPECT_TRUE(r.world.get<quor_engine::camera::Camera>(e)->hdr);
  EXPECT_EQ(r.world.get<quor_engine::camera::Exposure>(e)->ev100, 12.5f);
  EXPECT_EQ(r.world.get<quor_engine::camera::DistanceFog>(e)->start, 5.0f);
  const auto& t = *r.world.get<quor_engine::transform::Transform>(e);
  EXPECT_EQ(t.translation.x, 4.0f);
  // Face 5 looks along +z.
  EXPECT_NEAR(t.forward().z, 1.0f, 1e-6f);
  const auto* target = std::get_if<view::ImageTarget>(&r.world.get<view::RenderTarget>(e)->target);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->image, r.probes().faces[1][5]);
}

TEST(WaterProbeCapture, AWarmUpHoldsTheStartAndTheEnd) {
  struct Case {
    const char* name;
    warmup::Phase phase;
    std::uint32_t stable;
    std::uint32_t frame;
    std::uint64_t copies;
    bool finishes;
  };
  // The limits count in the restore phase alone: quiet means `stable` has reached 7, or `frame`
  // 900 as the time-out. Two copies with 6 stable frames still wait, and so do 7 stable frames
  // with one copy. The done phase ends the capture whatever the counters say.
  const std::vector<Case> cases = {
      {"scene waits", warmup::Phase::Scene, 100, 1000, 5, false},
      {"restore, noisy", warmup::Phase::Restore, 6, 10, 5, false},
      {"restore, quiet, one copy", warmup::Phase::Restore, 7, 10, 1, false},
      {"restore, quiet, two copies", warmup::Phase::Restore, 7, 10, 2, true},
      {"restore, timed out", warmup::Phase::Restore, 0, 900, 2, true},
      {"done before the copies", warmup::Phase::Done, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    Rig r;
    r.world.insert_resource(warmup::Warmup{});
    EXPECT_TRUE(r.frame().empty()) << c.name;  // the start waits for the restore phase
    r.world.resource_mut<warmup::Warmup>()->phase = warmup::Phase::Restore;
    EXPECT_THAT(r.frame(), ElementsAre(HasSubstr("warmup=true"))) << c.name;
    auto& w = *r.world.resource_mut<warmup::Warmup>();
    // The warm-up is changed after the start, so the next call is the first counted frame and the
    // finishing line says frames=1.
    w.phase = c.phase;
    w.stable = c.stable;
    w.frame = c.frame;
    r.probes().copies->store(c.copies);
    const auto lines = r.frame();
    if (c.finishes) {
      EXPECT_THAT(lines, ElementsAre("water_probe capture=done frames=1 copies=" + std::to_string(c.copies) +
                                     " suns_restored=1"))
          << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
  }
}

TEST(WaterProbeCapture, NoStartWithoutExactlyOneViewer) {
  Rig r;
  // With the rig's own viewer this makes two, so there is no single camera to copy settings from
  // and the state stays waiting.
  r.world.spawn_with(ViewerCamera{});
  EXPECT_TRUE(r.frame().empty());
  EXPECT_EQ(r.state().state, State::waiting);
}

TEST(WaterProbeCapture, TheCopiesRunWhileTheCaptureDoes) {
  Rig r;
  r.frame();
  std::size_t copiers = 0;
  r.world.query<const Copier, const quor_engine::render::post::CubeCopy>().for_each(
      [&](Entity, const Copier&, const quor_engine::render::post::CubeCopy& c) {
        // Compares the shared pointers, not the numbers: the copier must advance the very counter
        // the capture reads.
        EXPECT_EQ(c.copies, r.probes().copies);
        ++copiers;
      });
  EXPECT_EQ(copiers, 2u);
  for (int i = 0; i < 120; ++i) r.frame();
  EXPECT_TRUE(r.world.query<const Copier>().entities().empty());
}

TEST(WaterProbeCapture, WithTheDumpOnTheEndReadsEveryCubeFaceBack) {
  for (const bool dump : {false, true}) {
    Rig r;
    r.world.resource_mut<Capture>()->dump = dump;
    // Counting from 0 to 120 makes 121 calls, so the last one ends the capture and spawns the
    // readbacks: 2 cubes times 6 layers, ordered by cube and then by layer.
    for (int i = 0; i <= 120; ++i) r.frame();
    std::vector<std::pair<ImageHandle, std::uint32_t>> reads;
    r.world.query<const quor_engine::render::capture::Readback>().for_each(
        [&](Entity, const quor_engine::render::capture::Readback& b) { reads.emplace_back(b.image, b.layer); });
    EXPECT_EQ(reads.size(), dump ? 12u : 0u);
    if (dump) {
      EXPECT_EQ(reads.front(), std::pair(r.probes().cubes[0], 0u));
      EXPECT_EQ(reads.back(), std::pair(r.probes().cubes[1], 5u));
    }
  }
}

TEST(WaterProbe, TheDumpSwitchAndTheLines) {
  EXPECT_TRUE(dump_on(std::string("1")));
  for (const char* other : {"true", "0", "", "01"}) EXPECT_FALSE(dump_on(std::string(other))) << other;
  EXPECT_FALSE(dump_on(std::nullopt));
  EXPECT_EQ(probes_line({{76, 2, 70}, {0.5f, -1, 0}}),
            "water_probe probes=2 size=128 far=2000 origins=[[76.0, 2.0, 70.0], [0.5, -1.0, 0.0]]");
}

TEST(WaterProbe, TheCubeStartsGreyAndTheFacesAreTargets) {
  const Image cube = cube_image();
  EXPECT_EQ(cube.layers, 6u);
  EXPECT_EQ(cube.dimension, quor_engine::image::Dimension::cube);
  EXPECT_EQ(cube.format, quor_engine::image::TextureFormat::Rgba16Float);
  ASSERT_EQ(cube.data.size(), 128u * 128u * 6u * 8u);
  // Texels are four little-endian half floats, 8 bytes each. The fill's 0.2 is 0x3266, stored as
  // 66 32, and its alpha of 1.0 is 0x3C00 in bytes 6 and 7.
  EXPECT_EQ(cube.data[0], 0x66);
  EXPECT_EQ(cube.data[1], 0x32);
  EXPECT_EQ(cube.data[6], 0x00);
  EXPECT_EQ(cube.data[7], 0x3C);
  const Image face = face_image();
  EXPECT_TRUE(face.render_target);
  EXPECT_EQ(face.width, 128u);
}

}  // namespace
}  // namespace quor_app::water_probe
