/*
 * Calls the cockpit's and the driver's systems by hand on small worlds, without an app or a
 * schedule. The worlds hold little more than what the system under test looks up, so the tests
 * also pin what happens when the cockpit or the drive is absent. `shown` prepares the camera state
 * for the table of layer cases, and the last test checks the joints made for a skinned driver
 * part.
 */
#include "quor_app/cockpit/install.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_systems.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_fixtures/vehicle/camera_views.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::cockpit {
namespace {

using quor_engine::ecs::Name;

TEST(CockpitSystems, TheSpawnedPartsKeyedToAnAnimatedNodeMoveWithIt) {
  quor_engine::ecs::World world;
  // The three spawns differ in one condition at a time: the first has the keyed name and
  // `InteriorPart`, the second another name, the third lacks the component.
  const auto wheel = world.spawn_with(Name{"interior/wheel_rim"}, InteriorPart{});
  const auto seat = world.spawn_with(Name{"interior/driver_seat"}, InteriorPart{});
  const auto outside = world.spawn_with(Name{"interior/wheel_rim"});
  // Without a cockpit nothing is attached.
  attach_animated(world);
  EXPECT_EQ(world.get<AnimatedPart>(wheel), nullptr);

  Cockpit cockpit;
  cockpit.interior.emplace();
  cockpit.interior->nodes.resize(1);
  Matrix4 relative = quor_formats::scene::identity;
  relative[12] = 0.5f;
  cockpit.interior->keyed.emplace("interior/wheel_rim", std::pair<std::size_t, Matrix4>{0, relative});
  world.insert_resource(std::move(cockpit));
  // The same entities again: they still have to count as newly added here, since `attach_animated`
  // passes over parts that do not.
  attach_animated(world);
  ASSERT_NE(world.get<AnimatedPart>(wheel), nullptr);
  EXPECT_EQ(world.get<AnimatedPart>(wheel)->slot, 0u);
  EXPECT_EQ(world.get<AnimatedPart>(wheel)->relative, relative);
  EXPECT_EQ(world.get<AnimatedPart>(seat), nullptr);     // not under an animated node
  EXPECT_EQ(world.get<AnimatedPart>(outside), nullptr);  // not an interior part

  // Without a drive the wheel and the interior stay as they are.
  smooth_wheel(world, true);
  animate_interior(world);
  // Both systems return before they insert their resource, which is why its absence is checked and
  // not a default value.
  EXPECT_FALSE(world.contains_resource<Wheel>());
  EXPECT_FALSE(world.contains_resource<InteriorPose>());
}

// The sample car's views, "name" shown for one frame.
camera::Cameras shown(const std::string& name) {
  namespace views_file = quor_fixtures::camera_views;
  // The sample is written out as bytes and parsed by `camera::definition`, so the cases have to
  // name views which that sample holds.
  auto views = camera::definition(std::vector<std::uint8_t>(views_file::write(views_file::sample())), "cameras.xml");
  EXPECT_TRUE(views) << views.error();
  camera::Cameras cameras = camera::Cameras::make(*views, name, std::nullopt);
  camera::FrameEvents events;
  // One frame in which no time passes. The check after it makes sure the requested view is the
  // current one; otherwise the table below would be testing some other view.
  cameras.frame(camera::Sample{}, events, 0.0f);
  EXPECT_EQ(cameras.current().name, name);
  return cameras;
}

TEST(CockpitSystems, OnlyAViewFromTheSeatDrawsTheInteriorsLayer) {
  namespace view = quor_engine::render::view;
  constexpr std::uint64_t interior = std::uint64_t{1} << interior_layer;
  struct Case {
    const char* what;
    const char* view;
    bool cockpit;
    bool replaying;
    std::uint64_t before;
    std::uint64_t after;
  };
  // `before` and `after` are whole masks: 0b11 is layers 0 and 1, so a result also shows that the
  // camera's other bits were kept. A `before` of 0 means that no `RenderLayers` is inserted.
  const Case cases[] = {
      {"the head view adds the layer to the camera's own", "head", true, false, 0b11, 0b11 | interior},
      {"a camera without layers keeps the default one", "head", true, false, 0, 1 | interior},
      {"the chase view takes it away", "chase_close", true, false, 0b11 | interior, 0b11},
      {"the bumper view sits inside the body, not the cockpit", "bumper", true, false, 1 | interior, 1},
      {"the bonnet view", "bonnet", true, false, 1, 1},
      {"without a cockpit the head view has no interior", "head", false, false, 1 | interior, 1},
      {"a replay shows the car from outside", "head", true, true, 1 | interior, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quor_engine::ecs::World world;
    world.insert_resource(shown(c.view));
    if (c.cockpit) world.insert_resource(Cockpit{});
    if (c.replaying) world.insert_resource(replay::Replay{}).mode = replay::Mode::playback;
    const auto camera = world.spawn_with(ViewerCamera{});
    if (c.before != 0) world.insert(camera, view::RenderLayers{c.before});
    // Another camera (a mirror, a probe) is never touched.
    const auto other = world.spawn_with(view::RenderLayers{1});
    seat_view_layers(world);
    ASSERT_NE(world.get<view::RenderLayers>(camera), nullptr);
    EXPECT_EQ(world.get<view::RenderLayers>(camera)->mask, c.after);
    EXPECT_EQ(world.get<view::RenderLayers>(other)->mask, 1u);
  }
}

}  // namespace
}  // namespace quor_app::cockpit

namespace quor_app::driver {
namespace {

using quor_engine::ecs::Name;

TEST(DriverSystems, EachDriverPartGetsItsOwnJointsAtTheirBindPose) {
  quor_engine::ecs::World world;
  const auto part = world.spawn_with(Name{"interior/driver/body_x2"}, cockpit::InteriorPart{});
  const auto dash = world.spawn_with(Name{"interior/dash"}, cockpit::InteriorPart{});
  cockpit::Cockpit cockpit;
  Driver d;
  Matrix4 up = quor_formats::scene::identity;
  up[13] = 1.0f;
  // The second joint names the first, at index 0, as its parent. Both are raised by 1, so their
  // bind heights are 1 and 1 + 1 = 2.
  d.joints = {{std::nullopt, up, "Bip01"}, {0, up, "Bip01 Spine"}};
  // The skin lists the skeleton's joints in reverse: its entry 0 is skeleton joint 1. Spawning
  // them in skeleton order would fail the checks on `joints[0]`.
  d.skin_joints = {1, 0};
  d.inverse_binds = {quor_formats::scene::identity, quor_formats::scene::identity};
  cockpit.driver = std::move(d);
  world.insert_resource(std::move(cockpit));
  attach(world);
  world.apply_commands();
  const auto* skinned = world.get<quor_engine::render::mesh::SkinnedMesh>(part);
  ASSERT_NE(skinned, nullptr);
  ASSERT_EQ(skinned->joints.size(), 2u);
  EXPECT_EQ(world.get<DriverJoint>(skinned->joints[0])->joint, 1u);
  // 2 is the height accumulated through the parent, not the joint's own offset of 1.
  EXPECT_FLOAT_EQ(world.get<quor_engine::transform::Transform>(skinned->joints[0])->translation.y, 2.0f);
  EXPECT_EQ(world.get<quor_engine::ecs::Parent>(skinned->joints[1])->entity, part);
  EXPECT_EQ(world.get<quor_engine::render::mesh::SkinnedMesh>(dash), nullptr);
  // Without a drive the pose touches nothing.
  pose(world);
  EXPECT_FLOAT_EQ(world.get<quor_engine::transform::Transform>(skinned->joints[0])->translation.y, 2.0f);
}

}  // namespace
}  // namespace quor_app::driver
