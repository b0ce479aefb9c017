// The skid marks' layered material on a device: the two bands of the atlas crossfade by the
// vertex colour's red as the CPU reference of the shader gives.
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/effects/skid_marks.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace sm = quor_app::skid_marks;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;

// Renders four flat quads, each with its own pair of atlas bands and its own blend factor, and
// compares one pixel of each with blend_layers on the CPU. The material kind is registered while
// the app is being built, and the shader is put into the render world before the first frame. One
// table of cases drives both the drawing and the checking, so a new case needs only a row with a
// free place along x.
void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(sm::extension()));
}

// Two texels: the tread band at u < 0.5, the skid band above.
constexpr std::array<std::array<std::uint8_t, 4>, 2> bands{{{50, 100, 150, 255}, {200, 40, 80, 255}}};

Image atlas() {
  Image out;
  out.width = 2;
  out.height = 1;
  out.format = TextureFormat::Rgba8Unorm;
  // With nearest filtering each read returns one whole texel, so a mix of the two bands in the
  // picture can only come from the shader.
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  for (const auto& t : bands) out.data.insert(out.data.end(), t.begin(), t.end());
  return out;
}

mesh::Mesh quad(float red, float second_u) {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<quor_engine::math::Vec3>{{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}});
  m.set_f32x3(mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(4, {0, 0, 1}));
  // All four corners share one coordinate, so the quad is a single flat colour and it matters
  // little which of its pixels is read. The first layer stays at u 0.25, the tread band; only the
  // second layer's u varies.
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>(4, {0.25f, 0.5f}));
  m.set_f32x2(mesh::attribute::uv1, std::vector<std::array<float, 2>>(4, {second_u, 0.5f}));
  // Red carries the blend factor; the other channels stay at 1.
  m.set_f32x4(mesh::attribute::colour, std::vector<std::array<float, 4>>(4, {red, 1.0f, 1.0f, 1.0f}));
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

TEST(SkidLayersShader, TheBandsBlendAsTheCpuReference) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  testing::render(app).world().resource_mut<render::shader::Shaders>()->insert(
      sm::fragment_shader, {std::string(sm::shader_label), render::shader::Stage::fragment, sm::fragment_text()});
  const auto image = testing::add_image(app, atlas());
  const auto target = testing::add_image(app, testing::target_image(32, 32, TextureFormat::Rgba8Unorm));
  // The view is 32 units across for 32 pixels, one unit to a pixel.
  const auto camera = testing::spawn_front_camera(app, target, 32.0f);
  struct Case {
    float red;
    float second_u;
    float x;
  };
  // The quads are 6 wide and 8 apart, so they cover x -15 to -9, -7 to -1, 1 to 7 and 9 to 15
  // without touching. The first three step the factor from 0 to 1 over two different bands; in the
  // last both layers read the tread texel.
  const Case cases[] = {{0.0f, 0.75f, -12.0f}, {0.5f, 0.75f, -4.0f}, {1.0f, 0.75f, 4.0f}, {1.0f, 0.25f, 12.0f}};
  for (const Case& c : cases) {
    auto m = sm::layered_material(image, sm::OrderMode{}, 0.0f);
    // Without lighting the pixel holds the blended colour itself.
    m.unlit = true;
    testing::spawn_drawn(app, testing::add_mesh(app, quad(c.red, c.second_u)), testing::add_material(app, m),
                         quor_engine::transform::Transform::from_translation({c.x, 0, 0}).affine());
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto colour = [](int band) {
    std::array<float, 4> v{};
    // Bytes become 0 to 1 as a unorm texture read gives them: 50 turns into 0.196.
    for (int k = 0; k < 4; ++k) v[k] = bands[band][k] / 255.0f;
    return v;
  };
  for (const Case& c : cases) {
    // The band is picked here as the sampler picks it, by which half of the atlas u falls in: 0.75
    // gives the skid band, 0.25 the tread.
    const auto expected = sm::blend_layers(colour(0), colour(c.second_u > 0.5f ? 1 : 0), {0.25f, 0.5f}, {c.second_u, 0.5f}, c.red);
    const auto [px, py] = testing::pixel_of(app, camera, {c.x, 0, 0});
    const auto got = testing::texel(*shot, px, py);
    for (int k = 0; k < 3; ++k) {
      // One step of tolerance covers rounding on the device; alpha is not compared.
      EXPECT_NEAR(got[k], std::lround(expected[k] * 255.0f), 1) << "red " << c.red << " channel " << k;
    }
  }
}

}  // namespace
