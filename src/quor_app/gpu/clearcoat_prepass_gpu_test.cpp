// The clear coat's patch of the lighting library on a device, in a view with a normal prepass: a
// clear-coated sphere beside an uncoated one, drawn without the prepass (today's forward
// shading), with it and the stock library, and with it and the patched library. The stock
// library leaves the coat's normal unset under the prepass, so the coat's highlight is lost; the
// patch gives it back, and nothing changes where the coat plays no part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/paint/clearcoat_prepass.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_engine/render/capture.hpp"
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

constexpr int width = 128;
constexpr int height = 64;

enum class Look { forward, prepass_stock, prepass_patched };

// A coated red sphere on the left and the same sphere without a coat on the right, under a low
// sun whose highlight falls on both: 128 x 64 pixels, 5 units across.
struct Spheres {
  std::optional<quor_engine::image::Image> image;
  std::string out;
};

Spheres draw_spheres(quor_engine::App& app, Look look) {
  if (look == Look::prepass_patched) quor_app::clearcoat_prepass::install(app);
  const auto target = rt::add_image(app, rt::target_image(width, height));
  const auto camera = rt::spawn_front_camera(app, target, 2.5f);
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  // The patch's own system gives the viewer's camera its prepass; the stock run gives it here.
  if (look == Look::prepass_patched) app.world().insert(camera, quor_app::ViewerCamera{});
  if (look == Look::prepass_stock) app.world().insert(camera, quor_engine::camera::NormalPrepass{});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 2000.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({-0.3f, -0.4f, -1}, {0, 1, 0}).affine()});
  const auto sphere = rt::add_mesh(app, quor_app::scene_probe::uv_sphere(0.8f, 24, 12));
  material::StandardMaterial m;
  m.base_colour = {0.6f, 0.05f, 0.05f, 1.0f};
  m.perceptual_roughness = 0.6f;
  m.clear_coat_perceptual_roughness = 0.1f;
  material::StandardMaterial coated = m;
  coated.clear_coat = 1.0f;
  rt::spawn_drawn(app, sphere, rt::add_material(app, coated), quor_engine::transform::Transform::from_translation({-1.25f, 0.0f, 0.0f}).affine());
  rt::spawn_drawn(app, sphere, rt::add_material(app, m), quor_engine::transform::Transform::from_translation({1.25f, 0.0f, 0.0f}).affine());
  ::testing::internal::CaptureStdout();
  Spheres out;
  out.image = rt::screenshot(app, target);
  out.out = ::testing::internal::GetCapturedStdout();
  return out;
}

// The largest channel difference over the pixels of one half (0 the left, 1 the right).
int worst_in_half(const quor_engine::image::Image& a, const quor_engine::image::Image& b, int half) {
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = half * width / 2; x < (half + 1) * width / 2; ++x) {
      const auto p = rt::texel(a, x, y);
      const auto q = rt::texel(b, x, y);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(q[c])));
    }
  }
  return worst;
}

// The most by which a pixel of the coated sphere is brighter (in the sum of its channels) than
// the same pixel of the uncoated one, half the picture to its right.
int coat_gain(const quor_engine::image::Image& image) {
  int gain = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      const auto p = rt::texel(image, x, y);
      const auto q = rt::texel(image, x + width / 2, y);
      gain = std::max(gain, int(p[0]) + int(p[1]) + int(p[2]) - int(q[0]) - int(q[1]) - int(q[2]));
    }
  }
  return gain;
}

bool half_equal(const quor_engine::image::Image& a, const quor_engine::image::Image& b, int half) {
  return worst_in_half(a, b, half) == 0;
}

TEST(ClearcoatPrepassGpu, ThePatchGivesBackTheCoatUnderTheNormalPrepassAndChangesNothingElse) {
  Spheres forward, stock, patched;
  {
    QUOR_OFFSCREEN_APP(app, {}, true, register_nothing);
    forward = draw_spheres(app, Look::forward);
  }
  {
    QUOR_OFFSCREEN_APP(app, {}, true, register_nothing);
    stock = draw_spheres(app, Look::prepass_stock);
  }
  QUOR_OFFSCREEN_APP(app, {}, true, register_nothing);
  patched = draw_spheres(app, Look::prepass_patched);
  ASSERT_TRUE(forward.image && stock.image && patched.image);
  EXPECT_NE(patched.out.find("clearcoat_prepass repaired=true quor_engine=1 normal_prepass_views=1 "
                             "normal=geometric shader_validation=unchanged"),
            std::string::npos)
      << patched.out;
  if (const char* dir = std::getenv("QUOR_CLEARCOAT_PICTURES")) {
    (void)quor_engine::render::capture::save_png(std::string(dir) + "/forward.png", *forward.image);
    (void)quor_engine::render::capture::save_png(std::string(dir) + "/stock.png", *stock.image);
    (void)quor_engine::render::capture::save_png(std::string(dir) + "/patched.png", *patched.image);
  }

  // The coat shows: somewhere the coated sphere is brighter than the uncoated one at the same
  // place of its disc.
  EXPECT_GT(coat_gain(*forward.image), 8);
  EXPECT_GT(coat_gain(*patched.image), 8);

  // Under the prepass the stock library loses the coat: the coated sphere draws otherwise than
  // in forward shading. The patched library takes the geometric normal for the coat, so the
  // sphere draws as in forward shading, within what the prepass's normal target keeps.
  EXPECT_GT(worst_in_half(*stock.image, *patched.image, 0), 8);
  EXPECT_GT(worst_in_half(*stock.image, *forward.image, 0), 8);
  EXPECT_LE(worst_in_half(*patched.image, *forward.image, 0), 2);
  // Where there is no coat the patch changes not a bit, and the prepass's normal draws the
  // uncoated sphere as forward shading does.
  EXPECT_TRUE(half_equal(*stock.image, *patched.image, 1));
  EXPECT_LE(worst_in_half(*patched.image, *forward.image, 1), 2);
}

}  // namespace
