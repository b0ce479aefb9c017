// Wheel debris on a device: the particles a scripted wheel throws over a ground plane, drawn as
// camera-facing sprites, against a reviewed picture.
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/debris/wheel_debris.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::wheel_debris {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace camera = quor_engine::camera;
using quor_engine::App;
using quor_engine::transform::Transform;

// An 8 x 8 round brown stone, transparent round it.
std::vector<std::uint8_t> stone() {
  std::vector<std::uint8_t> body;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Texel centres are mapped to -1 .. 1: column 0 gives -0.875 and column 3 gives -0.125, so
      // the disc is symmetric on the even-sized grid.
      const float dx = (static_cast<float>(x) + 0.5f) / 4.0f - 1.0f;
      const float dy = (static_cast<float>(y) + 0.5f) / 4.0f - 1.0f;
      // Three texels are cut at each corner: (0, 0) gives 1.53 and (0, 1) gives 1.16, while (1, 1)
      // gives 0.78 and stays.
      const bool inside = dx * dx + dy * dy < 1.0f;
      // Transparent texels keep the brown as well, so filtering across the rim changes the alpha
      // and not the colour.
      body.insert(body.end(), {40, 90, 150, static_cast<std::uint8_t>(inside ? 255 : 0)});  // B, G, R, A
    }
  }
  return quor_fixtures::dds::file({.width = 8, .height = 8, .levels = 1, .four_cc = std::nullopt}, body);
}

// One system of one emitter: a cone of stones thrown up and back, falling and bouncing.
Loaded grit() {
  EmitterSettings s;
  s.frame_weights = {1.0f};
  s.spawn_rate = 200.0f;
  // The life is longer than the second the test simulates, so the picture is taken while stones of
  // many ages are still about.
  s.life = 2.0f;
  s.life_variance = 0.3f;
  s.base_speed = 4.0f;
  s.speed_variation = 1.5f;
  s.divergence = 0.5f;
  s.tilt = -0.6f;  // leaning back from the rolling direction
  s.rotation_variance = 3.0f;
  s.templ.bounces = 1;
  s.templ.restitution = 0.4f;
  s.templ.size_start = 0.12f;
  s.templ.size_end = 0.06f;
  s.templ.colour_start = {1.0f, 1.0f, 1.0f};
  s.templ.colour_end = {0.7f, 0.7f, 0.7f};
  s.templ.alpha_start = 1.0f;
  s.templ.alpha_mid = 1.0f;
  s.templ.alpha_end = 0.0f;
  s.templ.fade_out = 0.5f;
  s.templ.gravity = 9.81f;
  s.templ.drag = 0.3f;
  s.templ.size_curve = static_cast<std::uint8_t>(particles::SizeCurve::linear);
  Loaded loaded;
  // One system holding one emitter; the kick below refers to it by its index, 0.
  loaded.table.systems = {{s}};
  Kick k;
  k.system = 0;
  k.static_ = k.low = k.medium = 1.0f;
  // The surface code is the key: the scripted wheel in the test has to report the same four
  // letters to throw this system.
  loaded.table.kicks[{'R', 'O', 'A', 'D'}] = k;
  loaded.table.textures = {{"stone.tga", false}};
  // The bytes go with the texture named at the same position in the table, so both lists need the
  // same length and order.
  loaded.texture_bytes = {stone()};
  return loaded;
}

TEST(WheelDebrisGpu, AScriptedWheelsDebrisOverAPlaneMatchesTheReviewedPicture) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true));
  App& app = *owner;
  mesh_stream::install(app);
  // Inserted before the first update, in which `start` turns the pending debris into the
  // `WheelDebris` resource the test then fetches.
  app.world().insert_resource(PendingDebris{grit()});
  app.add_system(quor_engine::Stage::update, "quor_app::wheel_debris::start", start);
  // The sprites face the camera, so they are built after the transforms of the frame have been
  // propagated.
  app.add_system(quor_engine::Stage::post_update, "quor_app::wheel_debris::present", present)
      .after(quor_engine::labels::transform_propagation);
  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 2000.0f});
  material::StandardMaterial ground;
  ground.base_colour = {0.25f, 0.3f, 0.2f, 1.0f};
  ground.perceptual_roughness = 1.0f;
  ground.cull.reset();
  // The quad stands in the xy plane facing +z; a quarter turn of -90 degrees about x lays it flat
  // with its face up.
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(10.0f, 10.0f)), rt::add_material(app, ground),
                  Transform{{}, quor_engine::math::Quat::from_axis_angle({1, 0, 0}, -1.5707964f), {1, 1, 1}}.affine());
  const auto target = rt::add_image(app, rt::target_image(128, 96));
  const auto view = rt::spawn_scene_camera(app, target, {0.4f, 0.5f, 0.7f, 1.0f}, {3, 2, 5}, {0, 0.6f, 0});
  app.world().insert(view, ViewerCamera{});
  app.update();
  auto* debris = app.world().resource_mut<WheelDebris>();
  ASSERT_TRUE(debris);
  // One sprite entry for the single texture in the table.
  ASSERT_EQ(debris->sprites.size(), 1u);

  // The player's front right wheel rolls towards +z at 20 m/s on ROAD for a second.
  wheel_ground::Wheel w;
  w.surface = wheel_ground::code_word({'R', 'O', 'A', 'D'});
  w.in_contact = true;
  w.car_speed = 20.0f;
  w.extra = 1500.0f;
  w.front = true;
  // One car with four wheels. Only the first is scripted; the other three keep their default
  // values.
  const std::vector<std::array<wheel_ground::Wheel, 4>> cars{{w, wheel_ground::Wheel{}, wheel_ground::Wheel{},
                                                              wheel_ground::Wheel{}}};
  // The debris is stepped directly, a fixed number of times, so the particles do not depend on how
  // long the frames take on the device.
  for (int i = 0; i < 62; ++i) debris->step(cars, std::nullopt);
  // At 200 stones a second about 200 are expected. The check stops the test before a nearly empty
  // picture is compared.
  ASSERT_GT(debris->store.size(), 100u);
  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  const std::string diff = rt::check_golden("wheel_debris_sprites", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::wheel_debris
