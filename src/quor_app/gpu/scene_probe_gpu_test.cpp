// The scene probe on the software device: six coloured walls round the probe point, each capture
// camera drawing its wall into its own layer of the cube, and the read-back audit passing on it.
// The software device has no texture binding arrays; the probe is told it has, since the test
// binds one cube.
#include "quor_app/scene/probe/scene_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/probe/probe_render.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/limits.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace scene_probe = quor_app::scene_probe;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
using quor_engine::App;
using quor_engine::image::TextureFormat;
using quor_engine::math::Vec3;

constexpr const auto& wall_colours = testing::cube_wall_colours;
constexpr std::uint32_t size = 32;

void register_nothing(App&) {}

TEST(SceneProbeCapture, EachFaceDrawsItsWallIntoItsCubeLayerAndTheAuditPasses) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_nothing));
  App& app = *owner;
  scene_probe::install_render(testing::render(app));
  auto& world = app.world();
  const Vec3 centre{3, 2, -1};
  testing::spawn_cube_walls(app, centre);
  // The viewer with a sky the probe copies onto its cameras, and the player's car (no mesh).
  auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>();
  const auto sky_cube = images->add(quor_app::water_probe::cube_image());
  const auto view_target = testing::add_image(app, testing::target_image(16, 16, TextureFormat::Rgba8Unorm));
  const auto viewer = testing::spawn_front_camera(app, view_target, 4.0f);
  world.insert(viewer, quor_app::ViewerCamera{});
  world.insert(viewer, render::light::EnvironmentMapLight{sky_cube, sky_cube, 1.0f, {}});
  world.spawn_with(quor_app::MovingPart{});
  world.insert_resource(scene_probe::Position{centre});
  world.insert_resource(scene_probe::Options{size, false});
  auto features = world.resource<quor_engine::gpu::Features>() != nullptr ? *world.resource<quor_engine::gpu::Features>()
                                                                           : quor_engine::gpu::Features{};
  features.descriptor_indexing = true;
  world.insert_resource(features);
  app.add_system(quor_engine::Stage::update, "quor_app::scene_probe::setup", scene_probe::setup);

  ::testing::internal::CaptureStdout();
  const bool ready = testing::run_until(
      app, [&] { return world.resource<scene_probe::Cube>() != nullptr && world.resource<scene_probe::Cube>()->ready->load(); },
      120);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ready) << out;

  std::array<std::optional<std::vector<std::uint8_t>>, 6> layers;
  const auto cube = world.resource<scene_probe::Cube>()->cube;
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    const auto reader = world.spawn_with(render::capture::Readback{cube, layer, 0});
    world.observe<render::capture::ReadbackComplete>(
        reader, [&layers, layer](quor_engine::ecs::World&, quor_engine::ecs::Entity,
                                 const render::capture::ReadbackComplete& r) { layers[layer] = r.bytes; });
  }
  ASSERT_TRUE(testing::run_until(app, [&] {
    return std::all_of(layers.begin(), layers.end(), [](const auto& l) { return l.has_value(); });
  }));
  std::vector<std::uint8_t> bytes;
  for (const auto& l : layers) bytes.insert(bytes.end(), l->begin(), l->end());
  ASSERT_EQ(bytes.size(), std::size_t{size} * size * 48);

  // The capture exposure scales every wall alike: face 0's red gives the scale, and every face's
  // centre then holds its own wall's colour at that scale.
  const auto texel = [&](std::size_t face, std::size_t channel) {
    const std::size_t at = face * size * size * 8 + (std::size_t{size / 2} * size + size / 2) * 8 + channel * 2;
    std::uint16_t bits = 0;
    std::memcpy(&bits, &bytes[at], 2);
    return scene_probe::half_value(bits);
  };
  const float scale = texel(0, 0) / wall_colours[0][0];
  ASSERT_GT(scale, 0.0f);
  for (std::size_t f = 0; f < 6; ++f) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(texel(f, ch) / scale, wall_colours[f][ch], 0.02f) << "face " << f << " channel " << ch;
    }
  }
  const auto findings = scene_probe::audit(bytes, size);
  ASSERT_TRUE(findings) << findings.error();
  for (std::size_t f = 0; f < 6; ++f) EXPECT_EQ(findings->nonzero_per_face[f], std::uint64_t{size} * size) << f;
}

}  // namespace
