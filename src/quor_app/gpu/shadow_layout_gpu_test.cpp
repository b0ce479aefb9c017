// The shadow layout on the device: a box car on a plane under a low sun, its shadow drawn from
// the car map, and the shadow library's rewrite compiled into every pipeline that includes it.
#include <gtest/gtest.h>

#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/shadow/shadow_cull.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app {
namespace {

namespace math = quor_engine::math;
namespace testing_ = quor_engine::render::testing;
using quor_engine::ecs::Entity;
using quor_engine::transform::Transform;

// Draws one small scene offscreen and judges the shadows by pixels, by the printed record and by
// counters in the render world. box_car fills the world with camera, sun, ground and car, and
// returns the handles the tests need to take the picture, to project world points into it and to
// name the caster. The first test installs layout and culling before any frame is drawn, once for
// each quality level. The second draws first and installs afterwards, so that pipelines already
// exist when the shadow library changes; that order is the whole point of it.
struct Scene {
  quor_engine::assets::Handle<quor_engine::image::Image> target;
  Entity camera, car;
};

// A 1.9 m by 3.2 m box car, its floor 0.2 m above a plane, under a sun low in the east, seen
// from 8 m away, with the set-up's three cascades.
Scene box_car(quor_engine::App& app, std::uint32_t map_size) {
  Scene s;
  auto& world = app.world();
  s.target = testing_::add_image(app, testing_::target_image(128, 128));
  s.camera = testing_::spawn_scene_camera(app, s.target, {0.3f, 0.4f, 0.6f, 1.0f}, {5.5f, 4.0f, 5.0f}, {0.8f, 0.3f, 0.6f});
  world.insert(s.camera, ViewerCamera{});
  world.insert(s.camera, quor_engine::camera::Exposure{10.0f});
  world.insert_resource(quor_engine::camera::AmbientLight{{1, 1, 1}, 250.0f});
  world.insert_resource(quor_engine::camera::DirectionalLightShadowMapSize{map_size});
  quor_engine::render::light::DirectionalLight sun{{1.0f, 0.96f, 0.9f}, 2000.0f, true};
  // For each metre of height the light moves 2 m along +X and 0.4 m along +Z. The box's top edge
  // at x 0.95, 1.2 m up, therefore throws its shadow out to x 3.35, and the sample points of the
  // first test rest on this slope.
  const math::Vec3 shining = math::normalize({1.0f, -0.5f, 0.2f});
  const Entity light = world.spawn_with(sun, quor_engine::transform::GlobalTransform{Transform{}.looking_at(shining, {0, 1, 0}).affine()});
  quor_engine::render::shadow::CascadeShadowConfig config;
  // Nothing drawn here lies within 0.5 of the camera, so the first cascade has no visible ground
  // of its own to serve; the expected records name it as the car map.
  config.bounds = {0.5f, 76.0f, 252.0f};
  config.minimum_distance = 0.4f;
  config.overlap_proportion = 0.2f;
  world.insert(light, config);
  quor_engine::render::material::StandardMaterial ground;
  ground.base_colour = {0.7f, 0.7f, 0.7f, 1.0f};
  ground.perceptual_roughness = 0.9f;
  // The quad is laid flat by looking straight down. Up has to be something other than +Y here,
  // which is parallel to that direction and would leave the rotation undefined.
  const math::Affine flat = Transform{}.looking_at({0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}).affine();
  const Entity plane = testing_::spawn_drawn(app, testing_::add_mesh(app, quor_engine::render::mesh::quad(10.0f, 10.0f)),
                                             testing_::add_material(app, ground), flat);
  // The ground only receives, so a dark patch on it can come from the car alone.
  world.insert(plane, quor_engine::render::shadow::NotShadowCaster{});
  quor_engine::render::material::StandardMaterial paint;
  paint.base_colour = {0.8f, 0.1f, 0.1f, 1.0f};
  s.car = testing_::spawn_drawn(app, testing_::add_mesh(app, quor_engine::render::mesh::cube()), testing_::add_material(app, paint),
                                Transform{{0.0f, 0.7f, 0.0f}, {}, {1.9f, 1.0f, 3.2f}}.affine());
  // The mark sets the car apart from the ground, which goes without it; the first test expects
  // exactly this entity among the car casters.
  world.insert(s.car, MovingPart{});
  return s;
}

// The sum of red, green and blue, 0 to 765; alpha is left out.
float brightness(const std::array<std::uint8_t, 4>& t) { return static_cast<float>(t[0]) + t[1] + t[2]; }

TEST(ShadowLayoutOnDevice, TheBoxCarsShadowComesFromTheCarMapAtMediumAndHigh) {
  struct Case {
    shadow_layout::Quality::Level level;
    std::uint32_t size;
    const char* golden;
    const char* record;
  };
  for (const Case& c : {Case{shadow_layout::Quality::Level::medium, 1024, "car_map_medium",
                             "shadow_layout patched=true quor_engine=1 maps=3 car_map=cascade0 filter=2 soft=1 car_soft=1 bias=1\n"},
                        Case{shadow_layout::Quality::Level::high, 2048, "car_map_high",
                             "shadow_layout patched=true quor_engine=1 maps=3 car_map=cascade0 filter=1 soft=1 car_soft=1 bias=1\n"}}) {
    // A new app for each level, so neither pipelines nor the patched library carry over from
    // medium to high.
    QUOR_OFFSCREEN_APP(app);
    const Scene s = box_car(app, c.size);
    shadow_layout::install(app, shadow_layout::Quality{c.level});
    shadow_cull::install(app);
    // The capture starts after both installs, so the record has to be printed while the frames are
    // drawn.
    testing::internal::CaptureStdout();
    const auto shot = testing_::screenshot(app, s.target, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shot.has_value()) << c.golden;
    EXPECT_NE(out.find(c.record), std::string::npos) << out;
    // The car casts through cascade 0 and nothing else does there.
    EXPECT_EQ(app.world().resource<shadow_layout::CarCasters>()->entities, (std::unordered_set<Entity>{s.car}));
    // Traced back towards the sun, (2.2, 0, 0) meets the box's side x 0.95 at height 0.625 and z
    // -0.25, inside the box, so it is shaded. From z 3.0 the same ray passes at z 2.75, beyond the
    // box's end at 1.6, and the ground is lit.
    const auto [sx, sy] = testing_::pixel_of(app, s.camera, {2.2f, 0.0f, 0.0f});
    const auto [lx, ly] = testing_::pixel_of(app, s.camera, {2.2f, 0.0f, 3.0f});
    // The lit point must be more than a quarter brighter: a shaded sum of 200 needs a lit one
    // above 250.
    EXPECT_LT(brightness(testing_::texel(*shot, sx, sy)) * 1.25f, brightness(testing_::texel(*shot, lx, ly))) << c.golden;
    const std::string diff = testing_::check_golden(c.golden, *shot);
    EXPECT_TRUE(diff.empty()) << c.golden << ": " << diff;
  }
}

// Pipelines compiled with the engine's own lookup are compiled again with the rewritten one,
// and every one of them builds on the device.
TEST(ShadowLayoutOnDevice, PipelinesCompiledBeforeThePatchAreCompiledAgainAfterIt) {
  QUOR_OFFSCREEN_APP(app);
  const Scene s = box_car(app, 1024);
  ASSERT_TRUE(testing_::screenshot(app, s.target).has_value());
  auto& render = testing_::render(app).world();
  const auto& cache = *render.resource<quor_engine::render::pipeline::Cache>();
  // Both counts are copied before the install; the cache itself is held by reference and read
  // again after the second picture.
  const std::uint64_t before = cache.compilations();
  const std::uint64_t revision = render.resource<quor_engine::render::shader::Shaders>()->library_revision(shadow_layout::shadow_library);
  shadow_layout::install(app, shadow_layout::Quality{shadow_layout::Quality::Level::medium});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(testing_::screenshot(app, s.target).has_value());
  testing::internal::GetCapturedStdout();
  const auto* shaders = render.resource<quor_engine::render::shader::Shaders>();
  // Exactly one step: drawing further frames must not insert the library again, as that would
  // change its revision each time.
  EXPECT_EQ(shaders->library_revision(shadow_layout::shadow_library), revision + 1);
  EXPECT_NE(shaders->library(shadow_layout::shadow_library)->find("quor_engine_directional_shadow"), std::string::npos);
  EXPECT_GT(cache.compilations(), before);
  EXPECT_EQ(cache.waiting(), 0u);
  // Ids run from 0 without gaps, so this reaches pipelines from before and after the patch; a
  // failed one reports its label and error.
  for (quor_engine::render::pipeline::Id id = 0; id < cache.total(); ++id) {
    EXPECT_EQ(cache.state(id), quor_engine::render::pipeline::State::ready) << cache.descriptor(id)->label << ": "
                                                                             << (cache.error(id) ? *cache.error(id) : "");
  }
}

}  // namespace
}  // namespace quor_app
