// The night-light term on a device: a white plate under one street light and one headlight,
// lit through the patched lighting library, against the term's CPU reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quor_app/graphics/night_lights/night_lights.hpp"
#include "quor_app/graphics/night_lights/night_shader.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::night_lights {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace light = quor_engine::render::light;
namespace camera = quor_engine::camera;
namespace math = quor_engine::math;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

// The term's own inputs travel in fields of a stock spot light: facing in `radius`, the marker in
// `shadow_depth_bias` and the weight in `shadow_near_plane`. The marker tells a street light from
// a headlight. Colour, intensity and cone are the same for both kinds.
light::SpotLight night_spot(float marker, float range, float facing, float weight) {
  light::SpotLight s;
  s.colour = {1.0f, 1.0f, 1.0f};
  s.intensity = shown_intensity;
  s.range = range;
  s.radius = facing;
  s.shadow_depth_bias = marker;
  s.shadow_near_plane = weight;
  s.outer_angle = outer_cone;
  s.inner_angle = 0.0f;
  return s;
}

void spawn(quor_engine::App& app, const TermLight& l, float marker) {
  // Normalised first, as a light's direction may have any length: the headlight's (-0.3, 0, -1) is
  // about 1.044 long.
  const math::Vec3 dir = math::normalize({l.direction[0], l.direction[1], l.direction[2]});
  Transform t = Transform::from_translation({l.position[0], l.position[1], l.position[2]});
  t.rotation = looking(dir, street_up(dir));
  app.world().spawn_with(night_spot(marker, l.range, l.facing, l.weight), GlobalTransform{t.affine()});
}

TEST(NightLightsGpu, APlateUnderAStreetLightAndAHeadlightMatchesTheTerm) {
  QUOR_OFFSCREEN_APP(app);
  auto& render = rt::render(app);
  // The resource has to be there before the patch, whose outcome is read back from its `patched`
  // flag.
  app.world().insert_resource(Admission{});
  testing::internal::CaptureStdout();
  patch_loaded_shader(app.world(), &render.world());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "night_lights shader=patched\n");
  ASSERT_TRUE(app.world().resource<Admission>()->patched);

  constexpr int size = 32;
  const auto target = rt::add_image(app, rt::target_image(size, size));
  const auto cam = rt::spawn_front_camera(app, target, 4.0f);  // 4 units across 32 pixels
  app.world().insert(cam, camera::Exposure{0.0f});
  // No ambient light, so the two spots are the only light the reference has to account for.
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  const TermLight street{.position = {-0.8f, 0.0f, 2.0f}, .direction = {0, 0, -1}, .range = 10.0f, .facing = 0.3f,
                         .weight = 1.0f};
  const TermLight head{.position = {1.2f, 0.3f, 1.5f}, .direction = {-0.3f, 0.0f, -1.0f}, .range = 12.0f, .facing = 0.3f,
                       .weight = 0.6f};
  spawn(app, street, street_marker);
  spawn(app, head, headlight_marker);
  material::StandardMaterial m;
  // White and fully rough, so the plate does not tint the term and one colour channel is enough to
  // compare.
  m.base_colour = {1.0f, 1.0f, 1.0f, 1.0f};
  m.perceptual_roughness = 1.0f;
  // The quad takes half extents, so it spans -2 to 2 and fills the view: all 32 x 32 pixels show
  // the plate.
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(2.0f, 2.0f)), rt::add_material(app, m), math::Affine{});
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  int compared = 0, clamped = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The world point under the pixel's centre, at 8 pixels a unit. Pixel (0, 0) gives (-1.9375,
      // 1.9375); y is turned round because rows run downwards.
      const std::array<float, 3> p{(static_cast<float>(x) + 0.5f) / 8.0f - 2.0f, 2.0f - (static_cast<float>(y) + 0.5f) / 8.0f,
                                   0.0f};
      const float sum = night_term(street, p, {0, 0, 1}) + night_term(head, p, {0, 0, 1});
      clamped += sum > 1.0f ? 1 : 0;
      // The lights are summed before the clamp, and the exposure comes after it: sums of 1.0 and
      // 1.4 both give the same colour. The exposure value of 0 is the one set on the camera above.
      const float want = std::min(sum, 1.0f) * light::exposure(0.0f);
      const auto got = rt::texel(*shot, x, y);
      // One code of tolerance leaves room for rounding in the 8-bit target.
      EXPECT_NEAR(int(got[0]), int(rt::srgb_code(want)), 1) << x << "," << y << " sum " << sum;
      ++compared;
    }
  }
  EXPECT_EQ(compared, size * size);
  EXPECT_GT(clamped, 20);          // where the two overlap, the sum is clamped at 1
  EXPECT_LT(clamped, size * size);  // and elsewhere it is not
}

}  // namespace
}  // namespace quor_app::night_lights
