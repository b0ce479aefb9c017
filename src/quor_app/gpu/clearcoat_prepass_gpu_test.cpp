// The clear coat's patch of the lighting library on a device: the patched library compiles with
// every pipeline, and a clear-coated sphere draws bit for bit as without it, since no view draws a
// normal prepass the patched block reads from.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor_app/cars/paint/clearcoat_prepass.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace light = quor_engine::render::light;
namespace math = quor_engine::math;

void register_nothing(quor_engine::App&) {}

// A coated red sphere under a low sun, its highlight on the coat.
std::optional<quor_engine::image::Image> coated_sphere(quor_engine::App& app) {
  const auto target = rt::add_image(app, rt::target_image(32, 32));
  const auto camera = rt::spawn_front_camera(app, target, 2.5f);
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 2000.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({-0.3f, -0.4f, -1}, {0, 1, 0}).affine()});
  material::StandardMaterial m;
  m.base_colour = {0.6f, 0.05f, 0.05f, 1.0f};
  m.perceptual_roughness = 0.6f;
  m.clear_coat = 1.0f;
  m.clear_coat_perceptual_roughness = 0.1f;
  rt::spawn_drawn(app, rt::add_mesh(app, quor_app::scene_probe::uv_sphere(0.8f, 24, 12)), rt::add_material(app, m),
                  math::Affine{});
  return rt::screenshot(app, target);
}

TEST(ClearcoatPrepassGpu, TheCoatedSphereDrawsAsWithoutThePatch) {
  std::optional<quor_engine::image::Image> stock;
  {
    QUOR_OFFSCREEN_APP(app, {}, true, register_nothing);
    stock = coated_sphere(app);
  }
  ASSERT_TRUE(stock);
  QUOR_OFFSCREEN_APP(app, {}, true, register_nothing);
  quor_app::clearcoat_prepass::install(app);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto patched = coated_sphere(app);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(patched);
  EXPECT_NE(out.find("clearcoat_prepass repaired=true "), std::string::npos) << out << err;
  // The highlight is there to be changed, and nothing of it is.
  EXPECT_NE(rt::texel(*stock, 16, 16), rt::texel(*stock, 1, 1));
  EXPECT_EQ(patched->data, stock->data);
}

}  // namespace
