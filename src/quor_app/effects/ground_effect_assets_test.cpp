/*
 * Checks the shared helpers of the ground effects: mesh building, the camera override, the cost
 * report, package reading and image creation. The mesh and camera tests work on values and a small
 * world, while the package test writes a package into a temporary directory and reads it back. The
 * cost counters belong to the whole process, so the report test empties them before and after its
 * own figures. The report speaks only on every 600th run, which is why that test loops through 599
 * silent ones first.
 */
#include "quor_app/effects/ground_effect_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::ground_effect_assets {
namespace {

namespace engine_mesh = quor_engine::render::mesh;

std::vector<std::uint32_t> u32_indices(const engine_mesh::Mesh& mesh) {
  // std::get throws if the mesh holds another kind of index list, so a change of index width fails
  // these tests too.
  return std::get<std::vector<std::uint32_t>>(mesh.indices);
}

TEST(EffectMesh, EmptyListsGiveOneDegenerateTriangleOfBlankVertices) {
  const engine_mesh::Mesh mesh = effect_mesh({}, {}, {}, {}, {});
  EXPECT_EQ(mesh.topology, quor_engine::gpu::Topology::triangle_list);
  EXPECT_EQ(mesh.vertex_count(), 3u);
  EXPECT_EQ(u32_indices(mesh), (std::vector<std::uint32_t>{0, 0, 0}));
  for (const std::uint64_t id : {engine_mesh::attribute::position, engine_mesh::attribute::normal,
                                 engine_mesh::attribute::uv0, engine_mesh::attribute::colour}) {
    // A fatal check, because the next line follows the pointer.
    ASSERT_NE(mesh.get(id), nullptr) << id;
    EXPECT_EQ(mesh.get(id)->count(), 3u) << id;
  }
  // The added vertices: at the origin, facing up, transparent black.
  const auto* normal = mesh.get(engine_mesh::attribute::normal);
  float n[3];
  // The attribute is kept as raw bytes, and memcpy reads the floats without assuming their
  // alignment. Three floats cover the first vertex only.
  std::memcpy(n, normal->bytes.data(), sizeof n);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[1], 1.0f);
  EXPECT_EQ(n[2], 0.0f);
  const auto* colour = mesh.get(engine_mesh::attribute::colour);
  // A float of 0.0 has zero in all four bytes, so this covers the 3 x 4 colour values at once.
  EXPECT_TRUE(std::all_of(colour->bytes.begin(), colour->bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(EffectMesh, VerticesWithoutIndicesKeepTheirsAndGainThreeAfterThem) {
  std::vector<std::array<float, 3>> positions;
  // The fixed 2 and 3 differ from the blanks' zeros, so a y of 0 at index 12 can come only from an
  // added vertex.
  for (int k = 0; k < 10; ++k) positions.push_back({float(k), 2.0f, 3.0f});
  const engine_mesh::Mesh mesh = effect_mesh(positions, std::vector<std::array<float, 3>>(10, {0, 0, 1}),
                                             std::vector<std::array<float, 2>>(10), std::vector<std::array<float, 4>>(10), {});
  EXPECT_EQ(mesh.vertex_count(), 13u);
  EXPECT_EQ(u32_indices(mesh), (std::vector<std::uint32_t>{10, 10, 10}));
  const auto kept = mesh.positions();
  EXPECT_EQ(kept[9].x, 9.0f);
  EXPECT_EQ(kept[10].x, 0.0f);
  EXPECT_EQ(kept[12].y, 0.0f);
}

TEST(EffectMesh, GivenIndicesAreUsedAsTheyAre) {
  // Descending indices would show a reordering, and the vertex count of 3 shows that no blanks are
  // added.
  const engine_mesh::Mesh mesh = effect_mesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, std::vector<std::array<float, 3>>(3),
                                             std::vector<std::array<float, 2>>(3), std::vector<std::array<float, 4>>(3),
                                             {2, 1, 0});
  EXPECT_EQ(mesh.vertex_count(), 3u);
  EXPECT_EQ(u32_indices(mesh), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(EffectMeshDeathTest, ListsOfUnequalLengthAreAFaultOfTheCaller) {
  // Only the normals are short, so the assertion fails on that comparison. The statement runs in a
  // child process, and the pattern accepts either the macro's name or the failed expression.
  EXPECT_DEATH((void)effect_mesh({{0, 0, 0}, {1, 0, 0}}, std::vector<std::array<float, 3>>(1),
                                 std::vector<std::array<float, 2>>(2), std::vector<std::array<float, 4>>(2), {}),
               "QUOR_ASSERT|normals.size\\(\\) == positions.size\\(\\)");
}

TEST(CameraOverride, SixNumbersPinTheCameraWhateverTheBlanksAndOtherItems) {
  const CameraOverride expected{{1, 2, 3}, {4, 5, 6}};
  struct Case {
    std::string_view text;
    std::optional<CameraOverride> want;
  };
  // Semicolons leave a single item that is no number, so that text gives no override. The last row
  // shows that signs and exponents are read: 2e1 is 20.
  const Case cases[] = {
      {"1,2,3,4,5,6", expected},
      {" 1 , 2,3 ,4,5,6", expected},
      {"1,2,3,x,4,5,6", expected},   // seven items, six numbers
      {"1,2,3,4,5,6,", expected},    // an empty item is no number
      {"1,2,3,4,5", std::nullopt},   // five
      {"1,2,3,4,5,6,7", std::nullopt},
      {"", std::nullopt},
      {"1;2;3;4;5;6", std::nullopt},
      {"-1.5,0,2e1,4,5,6", CameraOverride{{-1.5f, 0, 20}, {4, 5, 6}}},
  };
  for (const Case& c : cases) EXPECT_EQ(camera_override(c.text), c.want) << c.text;
}

TEST(CameraOverride, PinnedCameraStandsAtTheEyeLookingAtTheTargetUpright) {
  using quor_engine::transform::Transform;
  quor_engine::ecs::World world;
  Transform moved = Transform::from_translation({9, 9, 9});
  // A scale other than 1 shows that pinning replaces the whole transform, not just position and
  // rotation.
  moved.scale = {2, 2, 2};
  const auto camera = world.spawn_with(ViewerCamera{}, moved);
  // The target lies 10 along -z from the eye, so forward must be (0, 0, -1).
  pin_camera(world, CameraOverride{{1, 2, 3}, {1, 2, -7}});
  const Transform& t = *world.get<Transform>(camera);
  EXPECT_EQ(t.translation, (quor_engine::math::Vec3{1, 2, 3}));
  EXPECT_EQ(t.scale, (quor_engine::math::Vec3{1, 1, 1}));
  const auto forward = t.forward();
  EXPECT_NEAR(forward.x, 0.0f, 1e-6f);
  EXPECT_NEAR(forward.y, 0.0f, 1e-6f);
  EXPECT_NEAR(forward.z, -1.0f, 1e-6f);
  const auto up = t.local_y();
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);

  // Looking down at an angle still keeps +y up in the view plane.
  pin_camera(world, CameraOverride{{0, 10, 0}, {10, 0, 0}});
  const Transform& angled = *world.get<Transform>(camera);
  // The direction (10, -10, 0) divided by its length, the root of 200, gives 0.7071 and -0.7071.
  EXPECT_NEAR(angled.forward().x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(angled.forward().y, -std::sqrt(0.5f), 1e-6f);
  EXPECT_GT(angled.local_y().y, 0.0f);
  // A level side axis means that the camera has no roll.
  EXPECT_NEAR(angled.local_x().y, 0.0f, 1e-6f);
}

TEST(CameraOverride, NothingMovesWithoutExactlyOneViewerCamera) {
  using quor_engine::transform::Transform;
  quor_engine::ecs::World world;
  const auto a = world.spawn_with(ViewerCamera{}, Transform::from_translation({9, 9, 9}));
  const auto b = world.spawn_with(ViewerCamera{}, Transform::from_translation({8, 8, 8}));
  // Two cameras match and neither is picked; the eye's x of 1 would show in whichever was moved.
  pin_camera(world, CameraOverride{{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(world.get<Transform>(a)->translation.x, 9.0f);
  EXPECT_EQ(world.get<Transform>(b)->translation.x, 8.0f);
}

// The counters are process-wide: each test empties them first.
void empty_counters() {
  for (auto& c : COST) c.store(0);
}

TEST(CostReport, SixHundredFramesAverageEachCounterAndEmptyThem) {
  empty_counters();
  add_cost(Counter::skid, 600'000'000);
  std::uint64_t runs = 0;
  // These are 599 silent runs. `runs` is not set back afterwards, so the second report says 1200.
  for (int k = 1; k < 600; ++k) ASSERT_FALSE(report(runs)) << k;
  EXPECT_EQ(report(runs), "ground_effects_cost frames=600 skid_ms=1.000 debris_ms=0.000 grass_ms=0.000 tick_ms=0.000");
  for (const auto& c : COST) EXPECT_EQ(c.load(), 0u);

  // The next period counts only what was added in it, under the running frame count.
  add_cost(Counter::debris, 300'000'000);
  add_cost(Counter::grass, 1'200'000);
  { CostTimer timing(Counter::tick); }
  for (int k = 1; k < 600; ++k) ASSERT_FALSE(report(runs));
  const auto second = report(runs);
  ASSERT_TRUE(second);
  // The compared text stops before the tick figure, which comes from a real clock and cannot be
  // known in advance.
  EXPECT_EQ(second->substr(0, 65), "ground_effects_cost frames=1200 skid_ms=0.000 debris_ms=0.500 gra");
  EXPECT_NE(second->find(" grass_ms=0.002 tick_ms="), std::string::npos) << *second;
  // Leaves nothing behind for other tests that read the counters in the same process.
  empty_counters();
}

TEST(CostReport, InstalledOnceAndOnlyWithTheGroundTrace) {
  quor_engine::App off;
  install_timing(off, false);
  EXPECT_EQ(off.world().resource<TimingInstalled>(), nullptr);
  EXPECT_TRUE(off.schedule(quor_engine::Stage::last).empty());

  quor_engine::App on;
  install_timing(on, true);
  install_timing(on, true);
  EXPECT_NE(on.world().resource<TimingInstalled>(), nullptr);
  const auto order = on.schedule(quor_engine::Stage::last).order();
  EXPECT_EQ(std::count(order.begin(), order.end(), std::string(report_label)), 1);
}

TEST(Package, GivesOnlyTheRequestedTexturesAsDdsFiles) {
  const quor_fixtures::TempDir root;
  const auto bytes = quor_fixtures::car_package::texture_package(
      {quor_fixtures::car_package::texture("wanted"), quor_fixtures::car_package::texture("other"),
       quor_fixtures::car_package::texture("also")});
  root.write("effects/bank.pssg", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // "absent" is not in the package, which is no error, and "other" is not in this list, so it must
  // not come back.
  const std::string_view names[] = {"wanted", "also", "absent"};
  const auto textures = package(root.path(), "effects/bank.pssg", names);
  ASSERT_TRUE(textures) << textures.error();
  ASSERT_EQ(textures->size(), 2u);
  EXPECT_TRUE(textures->contains("wanted"));
  EXPECT_TRUE(textures->contains("also"));
  for (const auto& [name, dds] : *textures) {
    // A DDS file begins with a 4-byte magic and a 124-byte header, 128 bytes together. The check
    // also keeps the 4-byte view below in range.
    ASSERT_GE(dds.size(), 128u) << name;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(dds.data()), 4), "DDS ") << name;
  }

  const auto missing = package(root.path(), "effects/none.pssg", names);
  ASSERT_FALSE(missing);
  // package adds no prefix to a failed read, so the file name must come from the read's own error.
  EXPECT_NE(missing.error().find("none.pssg"), std::string::npos) << missing.error();
}

TEST(Image, SrgbWithTheFixedSamplerAndTheChosenHorizontalAddressing) {
  using quor_engine::image::SamplerAddress;
  const auto dds = quor_fixtures::dds::file({.width = 4, .height = 4, .levels = 1, .four_cc = "DXT5"},
                                            quor_fixtures::dds::bc3_levels(4, 4, 1, [](auto, auto, auto) {
                                              return std::array<std::uint8_t, 3>{10, 20, 30};
                                            }));
  for (const bool repeat : {true, false}) {
    const auto made = image(dds, repeat);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->sampler.address_u, repeat ? SamplerAddress::repeat : SamplerAddress::clamp_to_edge);
    EXPECT_EQ(made->sampler.address_v, SamplerAddress::repeat);
    EXPECT_EQ(made->sampler.address_w, SamplerAddress::clamp_to_edge);
    EXPECT_EQ(made->sampler.lod_max, 32.0f);
    EXPECT_EQ(made->sampler.anisotropy, 1.0f);
    // Three formats pass, as the image may stay in its block format or be converted; what they
    // share is sRGB.
    EXPECT_TRUE(made->format == quor_engine::image::TextureFormat::Bc3RgbaUnormSrgb ||
                made->format == quor_engine::image::TextureFormat::Rgba8UnormSrgb ||
                made->format == quor_engine::image::TextureFormat::Etc2Rgba8UnormSrgb);
  }
  // Ten bytes are shorter than a DDS header, so the call must return an error.
  EXPECT_FALSE(image(std::vector<std::uint8_t>(10, 0), true));
}

}  // namespace
}  // namespace quor_app::ground_effect_assets
