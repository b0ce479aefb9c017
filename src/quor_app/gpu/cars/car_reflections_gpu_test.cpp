// The live car reflection probe on the software device: six coloured walls round its centre, each
// face camera drawing its wall into its own cube layer, and the dump of the copied cube.
#include "quor_app/graphics/car_reflections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <expected>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/race/route.hpp"

namespace {

namespace car_reflections = quor_app::car_reflections;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
using quor_engine::App;
using quor_engine::image::TextureFormat;
using quor_engine::math::Vec3;

constexpr const auto& wall_colours = testing::cube_wall_colours;

void register_nothing(App&) {}

// Restores an environment variable when the test ends.
struct Env {
  const char* name;
  Env(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
  ~Env() { ::unsetenv(name); }
};

// The probe at the original level round the origin (no focused car: its centre is set by hand),
// among six unlit walls 5 m away, with a viewer camera of exposure 0.
struct Walls {
  std::unique_ptr<App> owner;
  quor_fixtures::TempDir root;

  std::expected<bool, std::string> make() {
    auto made = testing::offscreen_app({}, true, register_nothing);
    if (!made) return std::unexpected(made.error());
    owner = std::move(*made);
    App& app = *owner;
    testing::spawn_cube_walls(app, Vec3{0, 0, 0});
    const auto view_target = testing::add_image(app, testing::target_image(16, 16, TextureFormat::Rgba8Unorm));
    const auto viewer = testing::spawn_front_camera(app, view_target, 4.0f);
    app.world().insert(viewer, quor_app::ViewerCamera{});
    app.world().insert(viewer, quor_engine::camera::Exposure{0.0f});
    return true;
  }
  App& app() { return *owner; }
  std::uint64_t copies() { return app().world().resource<car_reflections::Cube>()->copies->load(); }

  // The cube's six layers as read back.
  std::array<std::vector<std::uint8_t>, 6> read_cube() {
    std::array<std::optional<std::vector<std::uint8_t>>, 6> layers;
    const auto cube = app().world().resource<car_reflections::Cube>()->cube;
    for (std::uint32_t layer = 0; layer < 6; ++layer) {
      const auto reader = app().world().spawn_with(render::capture::Readback{cube, layer, 0});
      app().world().observe<render::capture::ReadbackComplete>(
          reader, [&layers, layer](quor_engine::ecs::World&, quor_engine::ecs::Entity,
                                   const render::capture::ReadbackComplete& r) { layers[layer] = r.bytes; });
    }
    EXPECT_TRUE(testing::run_until(app(), [&] {
      return std::all_of(layers.begin(), layers.end(), [](const auto& l) { return l.has_value(); });
    }));
    std::array<std::vector<std::uint8_t>, 6> out;
    for (std::size_t f = 0; f < 6; ++f) out[f] = layers[f].value_or(std::vector<std::uint8_t>{});
    return out;
  }
};

// The centre texel of a read-back layer, as floats.
std::array<float, 3> centre_texel(const std::vector<std::uint8_t>& layer, std::uint32_t size) {
  std::array<float, 3> out{};
  const std::size_t at = (std::size_t{size / 2} * size + size / 2) * 8;
  if (layer.size() < at + 6) return out;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, &layer[at + ch * 2], 2);
    out[ch] = testing::half_value(bits);
  }
  return out;
}

// The centre texel of each layer holds the wall its face looks at.
void expect_walls(const std::array<std::vector<std::uint8_t>, 6>& layers, std::uint32_t size) {
  for (std::size_t f = 0; f < 6; ++f) {
    ASSERT_EQ(layers[f].size(), std::size_t{size} * size * 8) << f;
    const std::size_t at = (std::size_t{size / 2} * size + size / 2) * 8;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      std::uint16_t bits = 0;
      std::memcpy(&bits, &layers[f][at + ch * 2], 2);
      EXPECT_NEAR(testing::half_value(bits), wall_colours[f][ch], 0.01f) << "face " << f << " channel " << ch;
    }
  }
}

TEST(CarReflectionLiveProbe, EachFaceDrawsItsWallIntoItsCubeLayer) {
  Walls walls;
  QUOR_GPU_OR_SKIP(device_check, walls.make());
  (void)device_check;
  ASSERT_TRUE(car_reflections::install(walls.app(), 2, walls.root.path(), quor_tools::route::Route::default_route()));
  walls.app().world().resource_mut<car_reflections::Selection>()->centre = Vec3{0, 0, 0};
  ASSERT_TRUE(testing::run_until(walls.app(), [&] { return walls.copies() >= 3; }, 60));
  expect_walls(walls.read_cube(), 256);
}

// One face a frame: after six frames of faces every layer holds its wall, and the cube was copied
// every frame in between, not once in six.
TEST(CarReflectionLiveProbe, OneFaceAFrameStillFillsEveryLayerAndCopiesEveryFrame) {
  Env faces("QUOR_CAR_REFLECTIONS_FACES", "1");
  Walls walls;
  QUOR_GPU_OR_SKIP(device_check, walls.make());
  (void)device_check;
  ASSERT_TRUE(car_reflections::install(walls.app(), 2, walls.root.path(), quor_tools::route::Route::default_route()));
  walls.app().world().resource_mut<car_reflections::Selection>()->centre = Vec3{0, 0, 0};
  ASSERT_TRUE(testing::run_until(walls.app(), [&] { return walls.copies() >= 1; }, 60));
  const std::uint64_t first = walls.copies();
  for (int frame = 0; frame < 8; ++frame) walls.app().update();
  EXPECT_GE(walls.copies(), first + 7);
  expect_walls(walls.read_cube(), 256);
}

TEST(CarReflectionLiveProbe, ADumpOfZeroWritesTheCubeAtTheFirstRun) {
  quor_fixtures::TempDir data;
  quor_app::settings::store_data_dir(data.path());
  Env dump("QUOR_CAR_REFLECTIONS_DUMP", "0");
  Walls walls;
  QUOR_GPU_OR_SKIP(device_check, walls.make());
  (void)device_check;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(car_reflections::install(walls.app(), 2, walls.root.path(), quor_tools::route::Route::default_route()));
  // The file is named by the copies counted when the read-back lands, a few frames on.
  const auto folder = quor_app::settings::data_dir() / "graphics";
  std::optional<std::filesystem::path> path;
  const bool written = testing::run_until(
      walls.app(),
      [&] {
        if (!std::filesystem::exists(folder)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) path = entry.path();
        return path.has_value();
      },
      30);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << out;
  EXPECT_EQ(path->filename().string().rfind("car-reflections-", 0), 0u) << *path;
  EXPECT_NE(out.find("car_reflections dump=" + path->string() + "\n"), std::string::npos) << out;
  // The read-back was asked for at the first run of the dump, before any copy was counted: the
  // strip is whatever the cube held then or after, a 6 x 256 by 256 picture.
  EXPECT_GT(std::filesystem::file_size(*path), 0u);
}

// Two lit white plates 5 m out along +X and -X, facing the probe's centre; a bright scene sun
// (on the main layer, as the race's sun is) shines along +X onto the first, a dim one along -X
// onto the second; a viewer camera at the centre looks at the first. With `probe`, the live
// probe runs round the centre.
struct LitPlates {
  std::unique_ptr<App> owner;
  quor_fixtures::TempDir root;
  quor_engine::assets::Handle<quor_engine::image::Image> view_target;
  static constexpr float bright = 2.0f;

  std::expected<bool, std::string> make(bool probe) {
    auto made = testing::offscreen_app({}, true, register_nothing);
    if (!made) return std::unexpected(made.error());
    owner = std::move(*made);
    App& app = *owner;
    auto& world = app.world();
    world.insert_resource(quor_engine::camera::AmbientLight{{0, 0, 0}, 0.0f});
    for (const float side : {1.0f, -1.0f}) {
      material::StandardMaterial m;
      m.base_colour = {1.0f, 1.0f, 1.0f, 1.0f};
      m.perceptual_roughness = 1.0f;
      m.cull = std::nullopt;
      const Vec3 at{5.0f * side, 0.0f, 0.0f};
      const auto placed = quor_engine::transform::Transform::from_translation(at).looking_at(at + Vec3{side, 0, 0}, {0, 1, 0});
      testing::spawn_drawn(app, testing::add_mesh(app, render::mesh::quad(8.0f, 8.0f)), testing::add_material(app, m),
                           placed.affine());
      // The sun of this plate shines along the way out to it.
      const auto shining = quor_engine::transform::Transform{}.looking_at(Vec3{side, 0, 0}, {0, 1, 0});
      render::light::DirectionalLight sun;
      sun.illuminance = side > 0 ? bright : 1.0f;
      world.spawn_with(sun, shining, quor_engine::transform::GlobalTransform{shining.affine()}, render::view::RenderLayers{});
    }
    view_target = testing::add_image(app, testing::target_image(16, 16, TextureFormat::Rgba8UnormSrgb));
    const auto viewer = testing::spawn_scene_camera(app, view_target, {0, 0, 0, 1}, {0, 0, 0}, {5, 0, 0},
                                                    render::view::Projection{render::view::Perspective{}});
    world.insert(viewer, quor_app::ViewerCamera{});
    world.insert(viewer, quor_engine::camera::Exposure{0.0f});
    world.insert(viewer, render::view::RenderLayers{});
    if (probe) {
      if (!car_reflections::install(app, 2, root.path(), quor_tools::route::Route::default_route())) {
        return std::unexpected(std::string("install failed"));
      }
      world.resource_mut<car_reflections::Selection>()->centre = Vec3{0, 0, 0};
    }
    return true;
  }
  App& app() { return *owner; }
};

// The faces are lit by the probe sun alone: the plate in front of face 0 takes the bright sun's
// light once (not twice, as it would with the scene's sun lighting the faces too), and the plate
// in front of face 1 stays black although the dim scene sun lights it. The viewer's picture is
// the one drawn without the probe, bit for bit: the probe sun does not light it.
TEST(CarReflectionLiveProbe, TheProbeSunAloneLightsTheFacesAndTheMainViewIsUnchanged) {
  std::optional<quor_engine::image::Image> views[2];
  std::array<std::vector<std::uint8_t>, 6> layers;
  for (const bool probe : {false, true}) {
    LitPlates plates;
    QUOR_GPU_OR_SKIP(device_check, plates.make(probe));
    (void)device_check;
    if (probe) {
      ASSERT_TRUE(testing::run_until(
          plates.app(), [&] { return plates.app().world().resource<car_reflections::Cube>()->copies->load() >= 4; }, 60));
      std::array<std::optional<std::vector<std::uint8_t>>, 6> read;
      const auto cube = plates.app().world().resource<car_reflections::Cube>()->cube;
      for (std::uint32_t layer = 0; layer < 2; ++layer) {
        const auto reader = plates.app().world().spawn_with(render::capture::Readback{cube, layer, 0});
        plates.app().world().observe<render::capture::ReadbackComplete>(
            reader, [&read, layer](quor_engine::ecs::World&, quor_engine::ecs::Entity,
                                   const render::capture::ReadbackComplete& r) { read[layer] = r.bytes; });
      }
      ASSERT_TRUE(testing::run_until(plates.app(), [&] { return read[0].has_value() && read[1].has_value(); }));
      layers[0] = *read[0];
      layers[1] = *read[1];
    }
    views[probe ? 1 : 0] = testing::screenshot(plates.app(), plates.view_target);
    ASSERT_TRUE(views[probe ? 1 : 0].has_value()) << probe;
  }
  const Vec3 n{-1, 0, 0};
  const float once = material::direct_light(n, n, n, {1, 1, 1}, 1.0f, 0.0f, 0.5f).x * LitPlates::bright *
                     render::light::exposure(0.0f);
  ASSERT_GT(once, 0.05f);
  const auto lit = centre_texel(layers[0], 256);
  const auto dark = centre_texel(layers[1], 256);
  for (std::size_t ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(lit[ch], once, once * 0.01f) << ch;
    EXPECT_EQ(dark[ch], 0.0f) << ch;
  }
  ASSERT_EQ(views[0]->data.size(), views[1]->data.size());
  EXPECT_TRUE(views[0]->data == views[1]->data);
  EXPECT_GT(int(testing::texel(*views[1], 8, 8)[0]), 0);
}

// The ultra level against the high one: a 1024 cube instead of 512, and a small near object (a
// 0.1 m square 4 m out along +X, a radius to distance of about 0.018) that ultra's minimum
// object size of 0.004 reflects while high's quarter of the route's 0.2 leaves it out: the
// centre of face 0 shows the square at ultra and the wall behind it at high.
TEST(CarReflectionLiveProbe, TheUltraLevelDrawsALargerCubeAndReflectsSmallerObjectsThanHigh) {
  struct Case {
    std::uint8_t level;
    std::uint32_t size;
    bool square;
  };
  for (const Case c : {Case{3, 512, false}, Case{4, 1024, true}}) {
    Walls walls;
    QUOR_GPU_OR_SKIP(device_check, walls.make());
    (void)device_check;
    material::StandardMaterial white;
    white.unlit = true;
    white.cull = std::nullopt;
    white.base_colour = {1.0f, 1.0f, 1.0f, 1.0f};
    const Vec3 at{4.0f, 0.0f, 0.0f};
    const auto placed = quor_engine::transform::Transform::from_translation(at).looking_at(at + Vec3{1, 0, 0}, {0, 1, 0});
    testing::spawn_drawn(walls.app(), testing::add_mesh(walls.app(), render::mesh::quad(0.1f, 0.1f)),
                         testing::add_material(walls.app(), white), placed.affine());
    ASSERT_TRUE(car_reflections::install(walls.app(), c.level, walls.root.path(), quor_tools::route::Route::default_route()));
    walls.app().world().resource_mut<car_reflections::Selection>()->centre = Vec3{0, 0, 0};
    ASSERT_EQ(walls.app().world().resource<car_reflections::Cube>()->size, c.size);
    ASSERT_TRUE(testing::run_until(walls.app(), [&] { return walls.copies() >= 3; }, 60));
    const auto layers = walls.read_cube();
    ASSERT_EQ(layers[0].size(), std::size_t{c.size} * c.size * 8) << int(c.level);
    const auto centre = centre_texel(layers[0], c.size);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(centre[ch], c.square ? 1.0f : wall_colours[0][ch], 0.01f) << int(c.level) << " channel " << ch;
    }
    // The other faces see their walls at either level.
    for (std::size_t f = 1; f < 6; ++f) {
      const auto seen = centre_texel(layers[f], c.size);
      for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(seen[ch], wall_colours[f][ch], 0.01f) << int(c.level) << " face " << f;
    }
  }
}

}  // namespace
