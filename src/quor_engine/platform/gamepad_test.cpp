/*
 * Runs the input handling through a headless App: the tests send messages into the world, call
 * update, then read the components and resources that result. Messages take effect in update, so
 * each check follows one. A second update in each test shows what carries over to the next frame
 * and what does not.
 */
#include "quor_engine/platform/gamepad.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"

namespace quor_engine::input {
namespace {

using ecs::World;

std::vector<ecs::Entity> pads(World& w) {
  std::vector<ecs::Entity> out;
  for (const ecs::Entity e : w.entities()) {
    if (w.has<Gamepad>(e)) out.push_back(e);
  }
  return out;
}

TEST(Gamepads, ScriptedPadsConnectReportAndDisconnect) {
  App app;
  run_config::headless(app);
  app.world().send(GamepadConnection{7, true, "Pad Seven"});
  app.world().send(GamepadAxisInput{7, GamepadAxis::LeftStickY, -0.5f});
  app.world().send(GamepadButtonInput{7, GamepadButton::RightTrigger, 1.5f});  // held to 0..1
  app.world().send(GamepadButtonInput{8, GamepadButton::South, 1.0f});         // no such pad
  app.update();
  // A count of one also shows that the button from unknown device 8 made no pad, and the assert
  // stops the test before [0] could index an empty list.
  ASSERT_EQ(pads(app.world()).size(), 1u);
  const ecs::Entity pad = pads(app.world())[0];
  const Gamepad* g = app.world().get<Gamepad>(pad);
  EXPECT_EQ(g->name, "Pad Seven");
  EXPECT_EQ(g->axis(GamepadAxis::LeftStickY), -0.5f);
  EXPECT_EQ(g->axis(GamepadAxis::LeftStickX), std::nullopt);  // never reported
  EXPECT_EQ(g->button(GamepadButton::RightTrigger), 1.0f);

  // Disconnecting takes away the component only, so the entity drops out of pads() yet is still
  // alive.
  app.world().send(GamepadConnection{7, false, {}});
  app.update();
  EXPECT_TRUE(pads(app.world()).empty());
  EXPECT_TRUE(app.world().alive(pad));  // the entity and its marks stay
}

TEST(Gamepads, MouseButtonsAndTheFramesMotion) {
  App app;
  run_config::headless(app);
  app.world().send(MouseButtonInput{MouseButton::Right, true});
  app.world().send(MouseMotion{3, -1});
  app.world().send(MouseMotion{2, 4});
  app.update();
  const auto* motion = app.world().resource<AccumulatedMouseMotion>();
  // Both motions of the frame are summed: 3 + 2 = 5 across and -1 + 4 = 3 down the other axis.
  EXPECT_EQ(motion->x, 5.0f);
  EXPECT_EQ(motion->y, 3.0f);
  EXPECT_TRUE(app.world().resource<MouseButtons>()->just_pressed(MouseButton::Right));
  // This frame has no new messages: the motion falls back to zero and the press stops being news,
  // but the button stays held because no release was sent.
  app.update();
  EXPECT_EQ(app.world().resource<AccumulatedMouseMotion>()->x, 0.0f);
  EXPECT_TRUE(app.world().resource<MouseButtons>()->pressed(MouseButton::Right));
  EXPECT_FALSE(app.world().resource<MouseButtons>()->just_pressed(MouseButton::Right));
}

}  // namespace
}  // namespace quor_engine::input
