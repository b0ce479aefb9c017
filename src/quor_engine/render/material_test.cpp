#include "quor_engine/render/material.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/light.hpp"
#include "quor_engine/render/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using material::AlphaMode;
using material::StandardMaterial;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using render::testing::texel;

math::Affine placed(math::Vec3 at, math::Quat rotation = {}, math::Vec3 scale = {1, 1, 1}) {
  return transform::Transform{at, rotation, scale}.affine();
}

StandardMaterial unlit(std::array<float, 4> colour, AlphaMode mode = AlphaMode::opaque) {
  StandardMaterial m;
  m.base_colour = colour;
  m.unlit = true;
  m.alpha_mode = mode;
  m.cull.reset();
  return m;
}

// A 4x4 checker whose dark squares are fully transparent.
Image checker() {
  Image image;
  image.width = image.height = 4;
  image.format = TextureFormat::Rgba8UnormSrgb;
  image.sampler.mag = image.sampler.min = quor_engine::image::SamplerFilter::nearest;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool on = ((x + y) & 1) == 0;
      image.data.insert(image.data.end(), {255, 255, 255, static_cast<std::uint8_t>(on ? 255 : 0)});
    }
  }
  return image;
}

void expect_near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 3> want, int tolerance, const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(got[c]), int(want[c]), tolerance) << what << " channel " << c;
}

std::array<std::uint8_t, 3> srgb(std::array<float, 3> linear) {
  return {render::testing::srgb_code(linear[0]), render::testing::srgb_code(linear[1]), render::testing::srgb_code(linear[2])};
}

// Opaque, masked and blended cubes under one directional light, with unlit plates for the exact
// checks: two pairs of overlapping plates (the nearer must win whichever is drawn first) and a
// blended plate over an opaque one.
TEST(ForwardPass, SceneMatchesItsGoldenWithExactUnlitDepthAndBlendTexels) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(256, 256));
  const ecs::Entity camera =
      render::testing::spawn_scene_camera(app, target, {0.02f, 0.03f, 0.05f, 1.0f}, {0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 0.95f, 0.9f}, 2500.0f},
                         transform::GlobalTransform{transform::Transform::from_translation({0, 0, 0})
                                                        .looking_at({-0.4f, -1.0f, -0.6f}, {0, 1, 0})
                                                        .affine()});
  const auto cube = render::testing::add_mesh(app, mesh::cube());
  const auto plate = render::testing::add_mesh(app, mesh::quad(0.5f, 0.5f));
  const math::Quat turned = math::Quat::from_axis_angle({0, 1, 0}, 0.6f) * math::Quat::from_axis_angle({1, 0, 0}, 0.4f);

  StandardMaterial lit;
  lit.base_colour = {0.8f, 0.3f, 0.2f, 1.0f};
  lit.perceptual_roughness = 0.4f;
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, lit), placed({-1.3f, 0.9f, 0.0f}, turned));

  StandardMaterial masked;
  masked.base_colour = {0.3f, 0.8f, 0.35f, 1.0f};
  masked.base_colour_texture = render::testing::add_image(app, checker());
  masked.alpha_mode = AlphaMode::mask;
  masked.cull.reset();
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, masked), placed({1.3f, 0.9f, 0.0f}, turned));

  StandardMaterial glass;
  glass.base_colour = {0.2f, 0.4f, 0.9f, 0.5f};
  glass.alpha_mode = AlphaMode::blend;
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, glass), placed({0.0f, 0.3f, 0.5f}, turned, {0.8f, 0.8f, 0.8f}));

  // Depth: plates of colours A and B, each pair with the other one in front.
  const std::array<float, 3> a{0.5f, 0.25f, 0.125f};
  const std::array<float, 3> b{0.1f, 0.6f, 0.3f};
  const auto mat_a = render::testing::add_material(app, unlit({a[0], a[1], a[2], 1.0f}));
  const auto mat_b = render::testing::add_material(app, unlit({b[0], b[1], b[2], 1.0f}));
  render::testing::spawn_drawn(app, plate, mat_a, placed({-1.6f, -1.0f, -1.0f}));
  render::testing::spawn_drawn(app, plate, mat_b, placed({-1.2f, -1.0f, -1.5f}));
  render::testing::spawn_drawn(app, plate, mat_b, placed({-0.3f, -1.0f, -1.0f}));
  render::testing::spawn_drawn(app, plate, mat_a, placed({0.1f, -1.0f, -1.5f}));
  // Blend: a quarter-opaque red plate over an opaque blue one.
  const std::array<float, 3> under{0.1f, 0.2f, 0.7f};
  const std::array<float, 4> over{1.0f, 0.2f, 0.2f, 0.25f};
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({under[0], under[1], under[2], 1.0f})),
                               placed({1.3f, -1.0f, -1.0f}));
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit(over, AlphaMode::blend)),
                               placed({1.3f, -1.0f, -0.5f}, {}, {0.5f, 0.5f, 1.0f}));

  for (int i = 0; i < 3; ++i) app.update();
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 256u);

  const auto at = [&](math::Vec3 p) {
    const auto [x, y] = render::testing::pixel_of(app, camera, p);
    return texel(*shot, x, y);
  };
  // Plate A alone, plate B alone, and the overlaps where the nearer plate must show.
  expect_near(at({-1.95f, -1.0f, -1.0f}), srgb(a), 1, "plate A alone");
  expect_near(at({-1.4f, -1.0f, -1.0f}), srgb(a), 1, "A in front of B");
  expect_near(at({-0.5f, -1.0f, -1.0f}), srgb(b), 1, "B in front of A");
  expect_near(at({0.45f, -1.35f, -1.5f}), srgb(a), 1, "plate A behind, alone");
  // Blend in linear space, then encoded.
  std::array<float, 3> blended{};
  for (int c = 0; c < 3; ++c) blended[c] = over[c] * over[3] + under[c] * (1.0f - over[3]);
  expect_near(at({1.3f, -1.0f, -0.5f}), srgb(blended), 1, "blended plate");
  expect_near(at({1.7f, -1.3f, -1.0f}), srgb(under), 1, "opaque plate beside the blend");

  const std::string golden = render::testing::check_golden("forward_scene", *shot);
  EXPECT_TRUE(golden.empty()) << golden;
}

}  // namespace
