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

}  // namespace
