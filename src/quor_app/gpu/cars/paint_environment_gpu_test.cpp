// The paint environment layer on a device: nothing changes without an environment map or at a
// gain of 0, and over a map the reflection is blended in, darkening the paint under a black one.
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/cars/paint/paint_environment.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace light = quor_engine::render::light;
namespace math = quor_engine::math;
namespace pe = quor_app::paint_environment;
using material::StandardMaterial;
using quor_engine::image::Image;

// A cube of one colour a face, every face alike.
Image cube_of(std::array<std::uint8_t, 4> texel) {
  Image out;
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  out.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = quor_engine::image::SamplerFilter::nearest;
  for (int face = 0; face < 6; ++face) out.data.insert(out.data.end(), texel.begin(), texel.end());
  return out;
}

StandardMaterial paint() {
  StandardMaterial m;
  m.base_colour = {0.6f, 0.1f, 0.1f, 1.0f};
  m.perceptual_roughness = 0.5f;
  m.reflectance = 0.5f;
  return m;
}

StandardMaterial layered(float gain) {
  StandardMaterial m = paint();
  m.extension = pe::EnvironmentLayer::of(gain).data();
  return m;
}

float linear_of(std::uint8_t code) {
  const float c = static_cast<float>(code) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

TEST(PaintEnvironmentGpu, TheLayerBlendsTheEnvironmentOverThePaintOnlyWhereAMapIs) {
  QUOR_OFFSCREEN_APP(app, {}, true, [](quor_engine::App& a) { ASSERT_TRUE(pe::install(a, 1.0f).has_value()); });
  const auto target = rt::add_image(app, rt::target_image(16, 16));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 1500.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({0, 0, -1}, {0, 1, 0}).affine()});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{0, 0, 0}, 0.0f});
  const auto plate = rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(1.0f, 1.0f)), rt::add_material(app, paint()),
                                     math::Affine{});
  const auto shot_with = [&](const StandardMaterial& m) {
    app.world().get_mut<material::MeshMaterial3d>(plate)->material = rt::add_material(app, m);
    auto shot = rt::screenshot(app, target);
    EXPECT_TRUE(shot.has_value());
    return shot ? rt::texel(*shot, 8, 8) : std::array<std::uint8_t, 4>{};
  };

  // No map: the layer is the stock paint, at any gain.
  const auto bare = shot_with(paint());
  EXPECT_EQ(shot_with(layered(1.0f)), bare);

  // A black map: the reflection is dark, so the paint darkens by the straight-on response.
  const auto black = rt::add_image(app, cube_of({0, 0, 0, 255}));
  app.world().insert(camera, light::EnvironmentMapLight{black, black, 1.0f, {}});
  const auto stock = shot_with(paint());
  EXPECT_EQ(shot_with(layered(0.0f)), stock) << "a gain of 0 is the stock paint";
  const auto dark = shot_with(layered(1.0f));
  for (int ch = 0; ch < 3; ++ch) {
    const float expected = linear_of(stock[ch]) * (1.0f - pe::normal_response);
    EXPECT_NEAR(dark[ch], rt::srgb_code(expected), 1) << "channel " << ch;
  }
  EXPECT_LT(dark[0], stock[0]);

  // A white map about half as bright as white on screen: the red paint's dark green and blue
  // are drawn up towards it.
  const auto white = rt::add_image(app, cube_of({255, 255, 255, 255}));
  app.world().insert(camera, light::EnvironmentMapLight{white, white, 600.0f, {}});
  const auto under_white = shot_with(paint());
  const auto bright = shot_with(layered(1.0f));
  ASSERT_LT(under_white[1], 200);
  for (int ch = 1; ch < 3; ++ch) EXPECT_GT(bright[ch], under_white[ch]) << "channel " << ch;
}

}  // namespace
