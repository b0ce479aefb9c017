/*
 * Follows the water from package bytes to drawn materials. Small packages are written to a
 * temporary track folder and read with `read_source`; `probe_nodes` and `used_probes` decide which
 * probe each draw reflects; `spawn` turns the resulting `Source` into entities and materials. The
 * shading maths runs on the CPU through `uniforms`, `reflected` and `shade`, and the shader itself
 * is compiled. One test runs `install` on a whole sample, which reads the land, bakes the sky cube
 * and then adds the probes, in that order.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "quor_app/scene/water/water.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::water {
namespace {

namespace pssg = quor_fixtures::pssg;
namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::image::Image;
using testing::ElementsAre;

const quor_tools::route::Route route = quor_tools::route::Route::default_route();

// A flat 2 by 2 square facing up, as two triangles, hence the 6 indices expected later. The flags
// leave out the normals, which the reader must refuse, or add vertex colours, which are optional.
pssg::MeshDescription pond(std::string id, bool normals = true, bool colours = false) {
  pssg::MeshDescription m{.id = std::move(id),
                          .positions = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}},
                          .uvs = {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                          .indices = {0, 1, 2, 0, 2, 3}};
  if (normals) m.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  if (colours) m.colours = {{255, 0, 128, 64}, {255, 0, 128, 64}, {255, 0, 128, 64}, {255, 0, 128, 64}};
  return m;
}

// The part of `normal` before the # names a package and the part after it a texture; with nothing
// before the # the texture is in the same package. No value at all gives a material without a
// normal map.
pssg::ObjectShader water_shader(std::string id, std::optional<std::string> normal = "#pond_n") {
  return {.id = std::move(id),
          .group = "water.fx",
          .constants = {{"deepColour", {0.5f, 0.25f, 1.0f}}, {"waterAmount", {0.5f}}, {"bumpHeight", {0.3f}}},
          .normal = std::move(normal)};
}

pssg::TextureDescription normal_texture(std::string id = "pond_n") {
  return quor_fixtures::car_package::solid_dxt5_texture(std::move(id), {128, 128, 255});
}

// A temporary track folder holding one land package. The folder lives as long as this object, so
// the object must outlive each read; `path` is kept because the reader's errors begin with it.
struct Land {
  quor_fixtures::TempDir dir;
  std::filesystem::path path;

  explicit Land(const pssg::StaticPackage& p) : Land(pssg::static_package(p)) {}
  // The file name comes from the same route that `read` passes on, so the reader finds the package
  // where it looks for it.
  explicit Land(const std::vector<std::uint8_t>& bytes) {
    path = dir.write(route.track_file("land.pssg"), test::chars(bytes));
  }

  Result<Prepared> read(std::vector<std::string>* lines = nullptr) const {
    // Starts as a failure, so a read that never assigned its result could not pass for a success.
    Result<Prepared> out = fail("not run");
    const auto printed = test::printed([&] { out = read_source(dir.path(), route); });
    if (lines != nullptr) *lines = printed;
    return out;
  }
};

// One pond under a probe, a second pond of plain effect beside it.
pssg::StaticPackage one_pond() {
  // The road shares the pond's normal map but has another effect, which shows that the effect
  // decides what is water. Tests change the pond through index 0 of the meshes and shaders, so
  // those entries must stay first.
  pssg::StaticPackage p;
  p.meshes = {pond("pond_m"), pond("road_m")};
  p.shaders = {water_shader("pond_water"), {.id = "road", .group = "road.fx", .normal = "#pond_n"}};
  p.textures = {normal_texture()};
  p.draws = {{"road", "road_m", "road"}};
  // The pond hangs under `probe_a`, a child of the node `water`. The first scene node inside the
  // probe sits at (1, 2, 3) and gives the origin; the pond's own offset of 4 along x goes into its
  // draw matrix instead.
  p.extra_nodes = {pssg::scene_node(
      "NODE", "water", pssg::identity,
      {pssg::scene_node("NODE", "probe_a", pssg::identity,
                        {pssg::scene_node("NODE", "probe_a_point", pssg::translation(1, 2, 3)),
                         pssg::static_draw_node({"pond", "pond_m", "pond_water", pssg::translation(4, 0, 0)})})})};
  return p;
}

TEST(WaterSource, ReadsTheWaterMaterialsDrawsNormalMapsAndProbes) {
  const Land land(one_pond());
  std::vector<std::string> lines;
  auto read = land.read(&lines);
  ASSERT_TRUE(read) << read.error();
  // Two shaders and two draws are in the package, but the road's are left out of these counts.
  EXPECT_THAT(lines, ElementsAre("water prepared materials=1 draws=1 textures=1 probes=1 probed_draws=1 "
                                 "source=land.pssg shader=water.fx"));
  const Source& s = read->source;
  // Only the material of the water effect is a definition, whatever else binds a normal map.
  ASSERT_EQ(s.definitions.size(), 1u);
  const Definition& d = s.definitions.at("pond_water");
  EXPECT_EQ(d.normal_map, "pond_n");
  EXPECT_EQ(d.constants.at("deepColour"), (Floats{0.5f, 0.25f, 1.0f}));
  ASSERT_EQ(s.draws.size(), 1u);
  EXPECT_EQ(s.draws[0].material, "pond_water");
  EXPECT_EQ(s.draws[0].probe, 0u);
  // Element 12 of the matrix holds the x translation, here the 4 from the pond's draw node.
  EXPECT_EQ(s.draws[0].world[12], 4.0f);
  EXPECT_EQ(s.draws[0].mesh.index_count(), 6u);
  // The pond describes no tangents, yet the prepared mesh must carry them, because the water
  // shader is compiled with vertex tangents.
  EXPECT_NE(s.draws[0].mesh.get(quor_engine::render::mesh::attribute::tangent), nullptr);
  EXPECT_TRUE(s.normal_maps.contains("pond_n"));
  EXPECT_THAT(read->origins, ElementsAre(Point{1, 2, 3}));
}

TEST(WaterSource, RefusesWhatItCannotDraw) {
  struct Case {
    const char* name;
    std::function<void(pssg::StaticPackage&)> change;
    std::string message;  // after "{path}: "
  };
  // Each case breaks one thing in a package that otherwise reads well, so the message can come
  // from that change alone. The last one checks that a package name with a path in it is refused
  // and not followed out of the track folder.
  const std::vector<Case> cases = {
      {"no normal map", [](pssg::StaticPackage& p) { p.shaders[0] = water_shader("pond_water", std::nullopt); },
       "water material pond_water has no TNormalMap"},
      {"no normals", [](pssg::StaticPackage& p) { p.meshes[0] = pond("pond_m", false); },
       "water draw without UVs or normals"},
      {"missing texture", [](pssg::StaticPackage& p) { p.textures = {normal_texture("other")}; },
       "water normal map \"pond_n\" unresolved"},
      {"climbing package", [](pssg::StaticPackage& p) { p.shaders[0] = water_shader("pond_water", "../x.pssg#pond_n"); },
       "water normal map package \"../x.pssg\" is not a file of the track folder"},
  };
  for (const Case& c : cases) {
    pssg::StaticPackage p = one_pond();
    c.change(p);
    const Land land(p);
    const auto read = land.read();
    ASSERT_FALSE(read) << c.name;
    // The whole message is compared, including the land's path, even when the fault lies in a
    // texture reference.
    EXPECT_EQ(read.error(), land.path.string() + ": " + c.message) << c.name;
  }
}

TEST(WaterSource, TakesANormalMapFromAnotherPackageOfTheTrackFolder) {
  pssg::StaticPackage p = one_pond();
  p.shaders[0] = water_shader("pond_water", "waves.pssg#pond_n");
  // Without its own textures the land can get the map from the second package alone. The map is
  // still stored under the plain texture id, without the package name.
  p.textures.clear();
  const Land land(p);
  land.dir.write(route.track_file("waves.pssg"),
                 test::chars(quor_fixtures::car_package::texture_package({normal_texture()})));
  const auto read = land.read();
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->source.normal_maps.contains("pond_n"));
}

TEST(WaterSource, AnEmptyLandOrOneWithoutWaterDrawsHasNoWater) {
  // An empty package is valid and reads as no water without printing; a land that has draws but no
  // water still prints its line, with zeros.
  const Land empty(pssg::empty_optional_package());
  std::vector<std::string> lines;
  auto read = empty.read(&lines);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(read->source.draws.empty());
  EXPECT_TRUE(read->source.definitions.empty());

  pssg::StaticPackage p;
  p.meshes = {pond("road_m")};
  p.shaders = {{.id = "road", .group = "road.fx"}};
  p.draws = {{"road", "road_m", "road"}};
  const Land dry(p);
  read = dry.read(&lines);
  ASSERT_TRUE(read) << read.error();
  EXPECT_THAT(lines, ElementsAre("water prepared materials=0 draws=0 textures=0 probes=0 probed_draws=0 "
                                 "source=land.pssg shader=water.fx"));
}

TEST(WaterSource, AMeshWithoutColoursIsWhiteAndOneWithColoursIsDividedBy255) {
  for (const bool colours : {false, true}) {
    pssg::StaticPackage p = one_pond();
    // With colours each vertex holds the bytes 255, 0, 128, 64; divided by 255 they are about 1,
    // 0, 0.502 and 0.251. A byte left undivided, such as 255, would fall outside the range checked
    // below.
    p.meshes[0] = pond("pond_m", true, colours);
    const Land land(p);
    const auto read = land.read();
    ASSERT_TRUE(read) << read.error();
    const auto* attribute = read->source.draws[0].mesh.get(quor_engine::render::mesh::attribute::colour);
    ASSERT_NE(attribute, nullptr);
    std::array<float, 4> first{};
    // The mesh keeps attributes as raw bytes, so the first vertex's four floats are copied out
    // instead of being read through a cast pointer.
    std::memcpy(first.data(), attribute->bytes.data(), sizeof first);
    if (colours) {
      // The reader's RGBA of the packed colour, each byte over 255.
      for (const float c : first) EXPECT_TRUE(c >= 0.0f && c <= 1.0f);
    } else {
      EXPECT_EQ(first, (std::array<float, 4>{1, 1, 1, 1}));
    }
  }
}

// The probes of a land: two children claiming one id, one without a usable matrix.
TEST(WaterProbeNodes, TheFirstProbeKeepsAnIdAndAnUncomputableChildIsSkipped) {
  pssg::StaticPackage p = one_pond();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // `probe_a` holds the draw node `pond_node` and `probe_b` a scene node of the same id, so both
  // claim it. The broken child comes first to show that a skipped child uses up no probe number:
  // `probe_a` still gets 0.
  p.extra_nodes = {pssg::scene_node(
      "NODE", "water", pssg::identity,
      {pssg::scene_node("NODE", "broken", pssg::translation(nan, 0, 0)),
       pssg::scene_node("NODE", "probe_a", pssg::translation(1, 0, 0),
                        {pssg::static_draw_node({"pond", "pond_m", "pond_water", pssg::identity})}),
       pssg::scene_node("NODE", "probe_b", pssg::translation(0, 5, 0),
                        {pssg::scene_node("NODE", "pond_node", pssg::identity)})})};
  const auto bytes = pssg::static_package(p);
  const auto tree = quor_formats::pssg::read_tree(bytes);
  ASSERT_TRUE(tree);
  // GoogleTest allows one stderr capture at a time, so it is closed right after the call and
  // before any check.
  testing::internal::CaptureStderr();
  const ProbeNodes probes = probe_nodes(*tree, "land.pssg");
  const std::string errors = testing::internal::GetCapturedStderr();
  // Children count from the node's first, its own transform.
  EXPECT_THAT(errors, testing::MatchesRegex("water_probe child=1 skipped file=land.pssg error=at 0x[0-9a-f]+: "
                                            "nonfinite transform\n"));
  // probe_a's origin is its render node's; probe_b's its first scene node's.
  EXPECT_THAT(probes.origins, ElementsAre(Point{1, 0, 0}, Point{0, 5, 0}));
  // The first claim wins: `probe_b` is probe 1, but the shared id stays with probe 0. The probe
  // nodes themselves are entered too, beside the nodes below them.
  EXPECT_EQ(probes.probe_of.at("pond_node"), 0u);
  EXPECT_EQ(probes.probe_of.at("probe_a"), 0u);
  EXPECT_EQ(probes.probe_of.at("probe_b"), 1u);
  EXPECT_FALSE(probes.probe_of.contains("broken"));
}

TEST(WaterProbeNodes, NoWaterNodeHasNoProbes) {
  pssg::StaticPackage p = one_pond();
  // The same shape as a probe, but under `lake`: children count as probes just below a node called
  // `water`.
  p.extra_nodes = {pssg::scene_node("NODE", "lake", pssg::identity, {pssg::scene_node("NODE", "probe", pssg::identity)})};
  const auto bytes = pssg::static_package(p);
  const auto tree = quor_formats::pssg::read_tree(bytes);
  ASSERT_TRUE(tree);
  const ProbeNodes probes = probe_nodes(*tree, "land.pssg");
  EXPECT_TRUE(probes.origins.empty());
  EXPECT_TRUE(probes.probe_of.empty());
}

// A draw at the world's origin with an identity matrix; material and probe are the parts the tests
// vary.
Draw draw_of(std::string material, std::optional<std::uint32_t> probe) {
  Draw d;
  d.material = std::move(material);
  d.probe = probe;
  d.mesh = quor_engine::render::mesh::quad(1, 1);
  d.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return d;
}

TEST(WaterProbes, OnlyUsedOriginsStayNumberedDenselyAndTheSwitchClearsThem) {
  const std::vector<Point> origins{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  std::vector<Draw> draws{draw_of("a", 3), draw_of("b", std::nullopt), draw_of("c", 1), draw_of("d", 3)};
  // Draws use origins 3, 1 and 3 again. The used ones keep their origin order, so 1 becomes 0 and
  // 3 becomes 1, and the draws are renumbered in place to match. Origins 0 and 2 are dropped,
  // which saves their six cameras each.
  EXPECT_THAT(used_probes(draws, origins, true), ElementsAre(Point{1, 1, 1}, Point{3, 3, 3}));
  EXPECT_EQ(draws[0].probe, 1u);
  EXPECT_EQ(draws[1].probe, std::nullopt);
  EXPECT_EQ(draws[2].probe, 0u);
  EXPECT_EQ(draws[3].probe, 1u);

  // With the switch off no origin is kept, and each draw must lose its number too, or it would
  // point at a cube that is never made.
  EXPECT_TRUE(used_probes(draws, origins, false).empty());
  for (const Draw& d : draws) EXPECT_EQ(d.probe, std::nullopt);

  // The probes are on unless the value is exactly "0", the reverse of `dump_on`, which needs
  // exactly "1".
  EXPECT_FALSE(probes_on(std::string("0")));
  for (const char* other : {"1", "", "00", "false"}) EXPECT_TRUE(probes_on(std::string(other))) << other;
  EXPECT_TRUE(probes_on(std::nullopt));
}

// A world with the image, mesh and material stores that `spawn` fills. They are inserted first
// because `source` already adds the probe cubes to the image store.
struct SpawnWorld {
  quor_engine::ecs::World world;
  SpawnWorld() {
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<quor_engine::render::mesh::Mesh>{});
    world.insert_resource(Assets<material::StandardMaterial>{});
  }
  // Builds a source whose two materials share one definition, so that materials can differ by
  // probe but not by constants. `probes` must exceed the highest probe number in the draws, since
  // that number indexes `probe_cubes`.
  Source source(std::vector<Draw> draws, std::size_t probes) {
    Source s;
    s.draws = std::move(draws);
    Definition d;
    d.normal_map = "pond_n";
    d.constants = {{"deepColour", {1.0f, 0.5f, 0.0f}}, {"waterAmount", {0.75f}}, {"fresnelPower", {5.0f}}};
    s.definitions.emplace("pond", d);
    s.definitions.emplace("lake", d);
    s.normal_maps.emplace("pond_n", normal_dds());
    s.sky_cube = water_probe::cube_image();
    for (std::size_t i = 0; i < probes; ++i) {
      s.probe_cubes.push_back(world.resource_mut<Assets<Image>>()->add(water_probe::cube_image()));
    }
    return s;
  }
  // Gets DDS bytes the way the reader does, by packing the texture and reading it back, so the
  // data has passed the same validation.
  static std::vector<std::uint8_t> normal_dds() {
    const auto bytes = quor_fixtures::car_package::texture_package({normal_texture()});
    const auto tree = quor_formats::pssg::read_tree(bytes);
    const auto textures = quor_formats::texture::read_textures(*tree);
    return textures->front().validated_dds().bytes;
  }
};

TEST(WaterSpawn, OneMaterialPerMaterialAndProbeDifferingOnlyInTheCube) {
  SpawnWorld w;
  // The keys are (pond, 0), (pond, 1), (pond, 0) and (lake, none). The third repeats the first, so
  // four draws make three materials: two with a probe's cube and one with the sky's.
  w.world.insert_resource(w.source({draw_of("pond", 0), draw_of("pond", 1), draw_of("pond", 0),
                                    draw_of("lake", std::nullopt)},
                                   2));
  std::vector<std::string> lines;
  quor_engine::SystemResult result;
  lines = test::printed([&] { result = spawn(w.world); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(lines, ElementsAre("water spawned draws=4 materials=3 reflection=water-env-probe-128 "
                                 "probed_materials=2 sky_cube_materials=1"));
  const auto& made = w.world.resource<Materials>()->by_key;
  const auto* store = w.world.resource<Assets<material::StandardMaterial>>();
  const auto& a = *store->get(made.at({"pond", 0u}));
  const auto& b = *store->get(made.at({"pond", 1u}));
  const auto& source = *w.world.resource<Source>();
  EXPECT_EQ(a.extension->textures.at(binding::environment), source.probe_cubes[0]);
  EXPECT_EQ(b.extension->textures.at(binding::environment), source.probe_cubes[1]);
  EXPECT_EQ(a.extension->uniforms, b.extension->uniforms);
  // Equal handles mean the normal map is added to the store once and shared, not once per
  // material.
  EXPECT_EQ(a.extension->textures.at(binding::normal_map), b.extension->textures.at(binding::normal_map));
  EXPECT_EQ(a.extension->textures.size(), b.extension->textures.size());
  const auto& sky = *store->get(made.at({"lake", std::nullopt}));
  EXPECT_NE(sky.extension->textures.at(binding::environment), source.probe_cubes[0]);
  // `spawn` takes the sky cube out of the source instead of copying it, so a source can be spawned
  // once.
  EXPECT_FALSE(source.sky_cube.has_value());

  std::vector<std::string> names;
  w.world.query<const quor_engine::ecs::Name, const water_probe::WaterSurface>().for_each(
      [&](quor_engine::ecs::Entity, const quor_engine::ecs::Name& n, const water_probe::WaterSurface&) {
        names.push_back(n.value);
      });
  // The number is the draw's place among all draws, not within its material, so the lake gets 3.
  // Order is left open because the query's order is not what is tested.
  EXPECT_THAT(names, testing::UnorderedElementsAre("land/water/pond#0", "land/water/pond#1", "land/water/pond#2",
                                                   "land/water/lake#3"));

  // The cube is gone after the first spawn, so a second one fails with this error instead of
  // making water with nothing to reflect.
  const auto again = spawn(w.world);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "water sky cube");
}

TEST(WaterSpawn, WithoutProbesEveryMaterialTakesTheSkyCube) {
  SpawnWorld w;
  std::vector<Draw> draws{draw_of("pond", 0), draw_of("lake", 0)};
  // Clears both draws' probe 0. The source below has no probe cubes, so a number left in place
  // would have no cube to index.
  used_probes(draws, {{0, 0, 0}}, false);
  w.world.insert_resource(w.source(std::move(draws), 0));
  const auto lines = test::printed([&] { ASSERT_TRUE(spawn(w.world)); });
  // The reflection label is the same with and without probes; the two counts at the end tell which
  // cube the materials got.
  EXPECT_THAT(lines, ElementsAre("water spawned draws=2 materials=2 reflection=water-env-probe-128 "
                                 "probed_materials=0 sky_cube_materials=2"));
}

TEST(WaterMaterial, UniformsAreTheConstantsWithLinearColoursAndZerosForWhatIsMissing) {
  Definition d;
  // The lists are too short or too long on purpose: a missing component becomes 0, as in the blue
  // of `deepColour`, and a surplus one, the 9.0, is ignored.
  d.constants = {{"deepColour", {1.0f, 0.5f}},  {"waterAmount", {0.75f, 9.0f}}, {"textureScaleX", {2.0f}},
                 {"bumpSpeedY", {-0.5f}},       {"fresnelBias", {0.1f}},        {"fresnelPower", {5.0f}},
                 {"reflectionColour", {0.04045f, 0.0f, 0.0f}}};
  const auto u = uniforms(d);
  EXPECT_FLOAT_EQ(u.at(binding::deep)[0], 1.0f);
  // Colours go from sRGB to linear: 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.21404. The
  // fourth component is `waterAmount`, an amount and not a colour, so its 0.75 stays as it is.
  EXPECT_NEAR(u.at(binding::deep)[1], 0.21404f, 1e-5f);
  EXPECT_EQ(u.at(binding::deep)[2], 0.0f);
  EXPECT_EQ(u.at(binding::deep)[3], 0.75f);
  // 0.04045 is the last sRGB value on the straight part of the curve, which divides by 12.92;
  // above it the power applies.
  EXPECT_FLOAT_EQ(u.at(binding::reflection)[0], 0.04045f / 12.92f);
  EXPECT_EQ(u.at(binding::shallow), (std::array<float, 4>{0, 0, 0, 0}));
  // Scales and speeds are packed without conversion, and a negative speed keeps its sign. The two
  // middle slots have no constant here and stay 0.
  EXPECT_EQ(u.at(binding::motion), (std::array<float, 4>{2.0f, 0.0f, 0.0f, -0.5f}));
  EXPECT_EQ(u.at(binding::fresnel), (std::array<float, 4>{0.1f, 5.0f, 0.0f, 0.0f}));
}

TEST(WaterMaterial, GreenVertexColourRemovesTheBumpAndAlphaComesFromTheVertex) {
  ShadeInput in;
  // The map's normal leans 0.6 to one side. With green at 0 that lean is kept and tilts the
  // reflection of a ray going straight down; with green at 1 it is removed.
  in.n = {0.6f, 0.0f, 0.8f};
  in.incident = {0.0f, -1.0f, 0.0f};
  in.colour = {1.0f, 0.0f, 1.0f, 1.0f};
  const Point flat = reflected(in, 1.0f);
  in.colour = {1.0f, 1.0f, 1.0f, 0.25f};  // green 1: no bump
  const Point with_green = reflected(in, 1.0f);
  // With full green the bumped normal is N x n.z = (0, 0.8, 0): the reflection stays vertical.
  EXPECT_FLOAT_EQ(with_green[0], 0.0f);
  EXPECT_NE(flat[0], 0.0f);
  Definition d;
  // With these three at 1 and the other constants missing, so 0, the environment colour comes
  // through unchanged, which makes 0.5 and 0.25 the expected output. The alpha is the vertex's
  // 0.25, left in `in` from above.
  d.constants = {{"reflectionColour", {1, 1, 1}}, {"reflectionAmount", {1}}, {"fresnelBias", {1}}};
  const auto out = shade(in, uniforms(d), {0.5f, 0.25f, 0.0f});
  EXPECT_FLOAT_EQ(out[3], 0.25f);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.25f);
}

// The sample's pond: read, its sky cube baked and its probe handed to the capture; a sky that
// cannot be baked fails the install rather than leaving the water out unsaid.
TEST(WaterInstall, TheSamplesPondInstallsAndABrokenSkyIsAnError) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  {
    // Each install gets an App of its own, so the second cannot find a `Source` left by the first.
    quor_engine::App app;
    Result<> installed;
    const auto lines = test::printed([&] { installed = install(app, root, route); });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(lines, ElementsAre("water prepared materials=1 draws=1 textures=1 probes=1 probed_draws=1 "
                                   "source=land.pssg shader=water.fx",
                                   testing::StartsWith("source_sky_ibl cube=64 faces=6 "),
                                   "water_probe probes=1 size=128 far=2000 origins=[[76.0, 2.0, 70.0]]"));
    const auto* source = app.world().resource<Source>();
    ASSERT_NE(source, nullptr);
    // The cube is still in the source because `install` does not spawn; `spawn` takes it later.
    ASSERT_TRUE(source->sky_cube);
    EXPECT_EQ(source->sky_cube->width, sky_cube_size);
    EXPECT_EQ(source->draws.at(0).probe, 0u);
    const auto* probes = app.world().resource<water_probe::Probes>();
    ASSERT_NE(probes, nullptr);
    EXPECT_EQ(probes->origins.size(), 1u);
  }
  // Cuts the sky package to 16 bytes, too short to read, while the land stays whole, so the error
  // must come from the sky.
  std::filesystem::resize_file(root / route.track_file("sky.pssg"), 16);
  {
    quor_engine::App app;
    Result<> installed;
    test::printed([&] { installed = install(app, root, route); });
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), testing::StartsWith(route.track_file("sky.pssg") + ": "));
    // A failed install leaves no `Source` behind, so nothing later can spawn water from half of
    // one.
    EXPECT_EQ(app.world().resource<Source>(), nullptr);
  }
}

TEST(WaterMaterial, TheShaderCompilesForTheWaterMeshes) {
  std::map<std::string, std::string> libraries;
  // The library texts are copied into owned strings, since the compiler takes a map of strings.
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                                   std::string(fragment_text())};
  using D = quor_engine::render::shader::Define;
  // These defines stand for what the water meshes carry: colours, UVs, tangents and normals, with
  // alpha blending and no standard lighting. An empty value just defines the name.
  const std::vector<D> defines{{"UNLIT", ""}, {"VERTEX_COLORS", ""}, {"VERTEX_UVS", ""}, {"VERTEX_TANGENTS", ""},
                               {"VERTEX_NORMALS", ""}, {"BLEND_ALPHA", ""}};
  const auto spirv = quor_engine::render::shader::compile(source, defines, libraries);
  EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());
  const auto kind = extension();
  EXPECT_EQ(kind.name, kind_name);
  // The two textures are the normal map and the environment; the second must be declared as a
  // cube, or the probe and sky cubes could not be bound to it.
  EXPECT_EQ(kind.textures.size(), 2u);
  EXPECT_EQ(kind.textures[1].dimension, material::TextureDimension::cube);
}

}  // namespace
}  // namespace quor_app::water
