// The sample's cockpit as the race spawns it, seen from the driver's seat: a camera that draws
// the interior's layer shows the dash, wheel, pedals and mirror glass against a reviewed golden;
// the same camera without that layer draws none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_systems.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/scene/car_spawn.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::cockpit {
namespace {

namespace rt = quor_engine::render::testing;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;

class CockpitSeat : public test::SampleDrive {};

TEST_F(CockpitSeat, TheSeatCameraDrawsTheInteriorOnlyOnTheInteriorsLayer) {
  QUOR_OFFSCREEN_APP(app);
  auto& world = app.world();
  // The sample's interior appended to an empty car package, as the race's prepare step does,
  // with the interior's space taken as the car's.
  Car package;
  testing::internal::CaptureStdout();
  auto cockpit = append(root(), "lac", package, quor_formats::scene::identity, std::nullopt);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cockpit) << cockpit.error();
  ASSERT_FALSE(package.parts.empty());

  // Spawned by the set-up's own steps: the package's textures, then the player car's parts.
  world.insert_resource(std::move(package));
  Field field;
  field.player = quor_tools::car::Car::default_car();
  world.insert_resource(std::move(field));
  world.insert_resource(graphics::Settings{});
  world.insert_resource(Orbit{});
  world.insert_resource(body_occlusion::Prepared{});
  world.insert_resource(car_reflection_overlay::Masks{});
  world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::image::Image>>();
  world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>>();
  world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>();
  world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>>();
  const scene_setup::Services services = scene_setup::Services::current();
  auto context = scene_setup::fetch(world, services);
  ASSERT_TRUE(context) << context.error();
  testing::internal::CaptureStdout();
  for (const scene_setup::Step& step : scene_setup::steps()) {
    if (step.name != "textures" && step.name != "player_car") continue;
    const auto ran = step.run(*context);
    ASSERT_TRUE(ran) << step.name << ": " << ran.error();
  }
  testing::internal::GetCapturedStdout();
  world.apply_commands();
  // The driver's figure is skinned on its joints, as the cockpit's systems attach them.
  world.insert_resource(std::move(*cockpit));
  driver::attach(world);
  world.apply_commands();
  const std::vector<Entity> parts = world.query<const InteriorPart>().entities();
  ASSERT_GE(parts.size(), 6u);
  for (const Entity e : parts) {
    ASSERT_NE(world.get<view::RenderLayers>(e), nullptr);
    EXPECT_EQ(world.get<view::RenderLayers>(e)->mask, std::uint64_t{1} << interior_layer);
  }

  // The head view's eye (the sample car's "head" view), looking ahead and down at the dash.
  const auto target = rt::add_image(app, rt::target_image(160, 120));
  const Entity seat = rt::spawn_scene_camera(app, target, {0.02f, 0.03f, 0.05f, 1.0f}, {-0.37f, 0.98f, -0.25f},
                                             {-0.37f, 0.62f, 1.0f},
                                             view::Projection{view::Perspective{1.1f, 0.05f, 100.0f}});
  world.insert(seat, view::RenderLayers{std::uint64_t{1} << interior_layer});
  world.spawn_with(quor_engine::render::light::DirectionalLight{{1.0f, 0.96f, 0.9f}, 3000.0f},
                   quor_engine::transform::GlobalTransform{
                       quor_engine::transform::Transform{}.looking_at({0.3f, -1.0f, 0.6f}, {0, 1, 0}).affine()});
  const auto inside = rt::screenshot(app, target, 4);
  ASSERT_TRUE(inside.has_value());
  const auto seen = [&] {
    const auto* visible = world.get<view::VisibleEntities>(seat);
    std::size_t n = 0;
    if (visible == nullptr) return n;
    for (const Entity e : parts) n += std::ranges::count(visible->entities, e) > 0 ? 1 : 0;
    return n;
  };
  EXPECT_GE(seen(), 4u) << "the dash, the wheel and the pedals lie ahead of the seat";
  const auto background = rt::texel(*inside, 0, 0);
  std::size_t drawn = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) drawn += rt::texel(*inside, x, y) != background ? 1 : 0;
  }
  EXPECT_GT(drawn, 160u * 120u / 10u) << "the cockpit fills a fair part of the view";
  const std::string diff = rt::check_golden("cockpit_seat_view", *inside);
  EXPECT_TRUE(diff.empty()) << diff;

  // The same camera on the scene's layer alone: none of the interior's parts is drawn.
  world.insert(seat, view::RenderLayers{1});
  const auto outside = rt::screenshot(app, target, 2);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(seen(), 0u);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) ASSERT_EQ(rt::texel(*outside, x, y), background) << x << "," << y;
  }
}

}  // namespace
}  // namespace quor_app::cockpit
