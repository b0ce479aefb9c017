// The crowd preview's tint on a device: an unlit plate of a known base colour, tinted by a mask of
// one value, reads as the CPU reference of the tint rule gives, within 1/255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace cp = quor_app::crowd_preview;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

constexpr int size = 32;

// Passed to offscreen_app as a callback, so the tint extension is registered as part of building
// the app.
void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(cp::tint_extension()));
}

// A 4 x 4 mask of one 8-bit value.
Image mask_image(const std::array<std::uint8_t, 3>& mask) {
  Image out;
  out.width = out.height = 4;
  // The plain Unorm format stores the bytes without an sRGB curve, so 51 is sampled as 51 / 255 =
  // 0.2, the same value the CPU reference computes below.
  out.format = TextureFormat::Rgba8Unorm;
  // With 16 equal texels, neither filtering nor the texture coordinates can change what is
  // sampled.
  for (int i = 0; i < 16; ++i) out.data.insert(out.data.end(), {mask[0], mask[1], mask[2], 255});
  return out;
}

// A square from -1 to 1 in the plane z = 0, facing +z. Its corners run counter-clockwise seen from
// the front, and v is 0 along the top edge.
mesh::Mesh plate() {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<quor_engine::math::Vec3>{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  m.set_f32x3(mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(4, {0, 0, 1}));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {1, 0}, {0, 0}});
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

TEST(CrowdPreviewTintGpu, TheMaskSelectsTheColours) {
  // The three reds add up to 1.2, so the white mask exercises the clamp, while the greens (0.6)
  // and blues (0.7) stay below it.
  const std::array<cp::TintColour, 3> colours = {{{0.5f, 0.1f, 0.1f, 1.0f}, {0.3f, 0.2f, 0.1f, 1.0f}, {0.4f, 0.3f, 0.5f, 1.0f}}};
  const std::array<float, 4> base = {0.7f, 0.6f, 0.5f, 1.0f};
  struct Case {
    const char* name;
    std::array<std::uint8_t, 3> mask;
    std::array<cp::TintColour, 3> colours;
  };
  const std::vector<Case> cases = {
      {"black keeps the base colour", {0, 0, 0}, colours},
      {"white sums the colours, red clamped", {255, 255, 255}, colours},
      {"a partial mask", {51, 102, 26}, colours},
      {"red of white keeps the base colour", {255, 0, 0}, {{{1, 1, 1, 1}, colours[1], colours[2]}}},
  };
  for (const Case& c : cases) {
    // Each case gets an app of its own, so no plate, mask or camera from an earlier case is in the
    // picture.
    QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
    App& app = *owner;
    testing::render(app).world().resource_mut<render::shader::Shaders>()->insert(
        cp::tint_fragment_shader,
        {std::string(cp::tint_shader_label), render::shader::Stage::fragment, cp::tint_fragment_text()});
    // The target is plain Unorm as well, so the bytes read back compare directly with linear
    // values times 255.
    const auto target = testing::add_image(app, testing::target_image(size, size, TextureFormat::Rgba8Unorm));
    testing::spawn_front_camera(app, target, 2.0f);
    material::StandardMaterial plain;
    // Unlit, because shading would change the colour and the reference holds only the base colour
    // and the tint factor.
    plain.unlit = true;
    plain.base_colour = base;
    const cp::Tint tint{testing::add_image(app, mask_image(c.mask)), c.colours};
    testing::spawn_drawn(app, testing::add_mesh(app, plate()), testing::add_material(app, cp::tinted(plain, tint)),
                         quor_engine::math::Affine{});
    const auto shot = testing::screenshot(app, target);
    ASSERT_TRUE(shot.has_value()) << c.name;

    const std::array<float, 3> mask = {c.mask[0] / 255.0f, c.mask[1] / 255.0f, c.mask[2] / 255.0f};
    // The reference comes from the same tint_factor that TheRule checks against hand-worked
    // numbers.
    const auto f = cp::tint_factor(mask, c.colours);
    int worst = 0;
    // A border of two pixels is left out, so texels at the rim of the picture do not count; 28 x
    // 28 are compared.
    for (int py = 2; py < size - 2; ++py) {
      for (int px = 2; px < size - 2; ++px) {
        const auto got = testing::texel(*shot, px, py);
        for (int k = 0; k < 3; ++k) {
          // For the white mask the green channel should read 0.6 * 0.6 * 255 = 91.8, rounded to
          // 92.
          const int want = static_cast<int>(std::lround(base[k] * f[k] * 255.0f));
          worst = std::max(worst, std::abs(static_cast<int>(got[k]) - want));
        }
      }
    }
    // One step of difference is allowed for rounding on the device; worst holds the largest error
    // over all compared texels and channels.
    EXPECT_LE(worst, 1) << c.name;
  }
}

// Needs no device, so the rule is still checked where the test above is skipped.
TEST(CrowdPreviewTint, TheRule) {
  const std::array<cp::TintColour, 3> colours = {{{0.5f, 0.1f, 0.1f, 1.0f}, {0.3f, 0.2f, 0.1f, 1.0f}, {0.4f, 0.3f, 0.5f, 1.0f}}};
  EXPECT_EQ(cp::tint_factor({0, 0, 0}, colours), (std::array<float, 3>{1, 1, 1}));
  // White: the sum of the three, red clamped from 1.2.
  const auto white = cp::tint_factor({1, 1, 1}, colours);
  // The clamp gives exactly 1, so plain equality works; the other two are float sums and need a
  // tolerance.
  EXPECT_EQ(white[0], 1.0f);
  EXPECT_FLOAT_EQ(white[1], 0.6f);
  EXPECT_FLOAT_EQ(white[2], 0.7f);
  EXPECT_EQ(cp::tint_factor({1, 0, 0}, colours), (std::array<float, 3>{0.5f, 0.1f, 0.1f}));
  // Half a channel keeps half the base.
  const auto half = cp::tint_factor({0.5f, 0, 0}, colours);
  // Half of the colour plus half of the untinted 1: 0.5 * 0.5 + 0.5 = 0.75 for red, and 0.5 * 0.1
  // + 0.5 = 0.55 for green.
  EXPECT_FLOAT_EQ(half[0], 0.75f);
  EXPECT_FLOAT_EQ(half[1], 0.55f);
}

}  // namespace
