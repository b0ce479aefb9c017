/*
 * Feeds hand-built devices to the sampling and checks action states, calibrated values and queued
 * gear requests. All tests but the last call sample_actions, or raw_value and value, directly,
 * with nulls in Devices for what is missing, and sample again to play the next frame. The last one
 * runs the installed systems in a headless app, where the pad arrives as messages.
 */
#include "quor_app/input/sample.hpp"

#include <gtest/gtest.h>

#include "quor_app/input/load.hpp"
#include "quor_engine/app/plugins.hpp"

namespace quor_app::input {
namespace {

using quor_engine::input::Gamepad;
using quor_engine::input::GamepadAxis;
using quor_engine::input::GamepadButton;
using quor_engine::input::Keyboard;
using quor_engine::input::KeyCode;

Actions keyboard_actions() {
  Actions a;
  a.map = ActionMap::keyboard();
  return a;
}

TEST(InputSample, KeysHoldAndRelease) {
  Actions a = keyboard_actions();
  ShiftQueue q;
  Keyboard keys;
  keys.press(KeyCode::ArrowUp);
  keys.press(KeyCode::W);
  sample_actions(a, {&keys, nullptr, nullptr}, q);
  // The fields are value, held and just pressed; the last is true in the first frame of the press
  // alone.
  EXPECT_EQ(a.state(Action::accelerate), (ActionState{1.0f, true, true}));
  sample_actions(a, {&keys, nullptr, nullptr}, q);
  EXPECT_EQ(a.state(Action::accelerate), (ActionState{1.0f, true, false}));
  keys.release(KeyCode::ArrowUp);
  keys.release(KeyCode::W);
  sample_actions(a, {&keys, nullptr, nullptr}, q);
  EXPECT_EQ(a.state(Action::accelerate), (ActionState{0.0f, false, false}));
  // Without a keyboard every key reads its rest value.
  sample_actions(a, {}, q);
  EXPECT_EQ(a.state(Action::brake), (ActionState{0.0f, false, false}));
}

TEST(InputSample, PadAxesAndButtons) {
  // These bindings share a dead zone of 0.2 and a saturation of 0.8; upper and lower split one
  // stick axis into two separate values.
  const Binding upper = Binding::make(GamepadAxis::LeftStickX, CalibrationType::bi_directional_upper, 0.2f, 0.8f, 0.5f);
  const Binding lower = Binding::make(GamepadAxis::LeftStickX, CalibrationType::bi_directional_lower, 0.2f, 0.8f, 0.5f);
  const Binding up = Binding::make(GamepadAxis::LeftStickY, CalibrationType::bi_directional_upper, 0.2f, 0.8f, 0.5f);
  const Binding trigger = Binding::make(GamepadButton::RightTrigger, {}, 0.2f, 0.8f, 0.5f);
  Gamepad pad;
  const Devices devices{nullptr, &pad, nullptr};
  // A pad that has not reported a control: sticks at their centre, buttons up.
  EXPECT_EQ(value(upper, raw_value(upper, devices)), 0.0f);
  EXPECT_EQ(value(trigger, raw_value(trigger, devices)), 0.0f);
  pad.axes[0] = 0.0f;
  EXPECT_EQ(value(upper, raw_value(upper, devices)), 0.0f);
  EXPECT_EQ(value(lower, raw_value(lower, devices)), 0.0f);
  pad.axes[0] = 1.0f;
  // Raw 1.0 lies past the saturation, so upper is clamped to its full 1, while lower answers to
  // the other half and stays at 0.
  EXPECT_EQ(value(upper, raw_value(upper, devices)), 1.0f);
  EXPECT_EQ(value(lower, raw_value(lower, devices)), 0.0f);
  pad.axes[0] = -1.0f;
  EXPECT_EQ(value(lower, raw_value(lower, devices)), 1.0f);
  // Y grows upwards on the pad, downwards in the scheme's raw range.
  pad.axes[1] = 1.0f;
  EXPECT_EQ(raw_value(up, devices), 0.0f);
  EXPECT_EQ(value(up, raw_value(up, devices)), 0.0f);
  pad.axes[1] = -1.0f;
  EXPECT_EQ(value(up, raw_value(up, devices)), 1.0f);
  pad.buttons[static_cast<std::size_t>(GamepadButton::RightTrigger)] = 0.5f;
  // (0.5 - 0.2) / (0.8 - 0.2) = 0.5, compared with a tolerance because these fractions are not
  // exact in binary.
  EXPECT_FLOAT_EQ(value(trigger, raw_value(trigger, devices)), 0.5f);
}

TEST(InputSample, EveryCalibrationReadsZeroWithoutItsDevice) {
  // The rest values differ by type, being 0, 1 or 0.5, and each has to come out of value as 0.
  for (const auto type : {CalibrationType::uni_directional_positive, CalibrationType::uni_directional_negative,
                          CalibrationType::bi_directional_upper, CalibrationType::bi_directional_lower}) {
    for (const Source source : {Source(Unmapped{}), Source(KeyCode::A), Source(GamepadAxis::RightStickX),
                                Source(TouchZone{1}), Source(TiltSteer{})}) {
      const Binding b = Binding::make(source, type, 0.2f, 0.8f, 0.5f);
      EXPECT_EQ(value(b, raw_value(b, {})), 0.0f) << int(type) << " " << source.index();
    }
  }
}

TEST(InputSample, AnActionTakesItsLargestBinding) {
  Actions a;
  a.map.bind(Action::brake, Binding::make(GamepadButton::LeftTrigger, {}, 0.0f, 1.0f, 0.5f));
  a.map.bind(Action::brake, Binding::make(GamepadButton::RightTrigger, {}, 0.0f, 1.0f, 0.5f));
  Gamepad pad;
  pad.buttons[static_cast<std::size_t>(GamepadButton::LeftTrigger)] = 0.25f;
  pad.buttons[static_cast<std::size_t>(GamepadButton::RightTrigger)] = 0.75f;
  ShiftQueue q;
  sample_actions(a, {nullptr, &pad, nullptr}, q);
  // 0.75 is the larger of the two, not their sum, which would be 1.0. The left trigger's 0.25 is
  // under the threshold of 0.5, so the right one alone holds the action.
  EXPECT_EQ(a.state(Action::brake).value, 0.75f);
  EXPECT_TRUE(a.state(Action::brake).held);
}

TEST(InputSample, TouchZonesAndTilt) {
  touch_controls::Mobile mobile;
  mobile.held[0] = true;
  // The tilt counts as active with these fields set, so steer is read: raw 0.5 + 0.5 / 2 = 0.75,
  // halfway up the upper range.
  mobile.tilt_mode = touch_controls::TiltMode::automatic_neutral;
  mobile.last_tilt_angle = 3.0f;
  mobile.steer = 0.5f;
  const auto loaded = load("/nonexistent", *Settings::parse("device=keyboard tilt=on"), true);
  ASSERT_TRUE(loaded);
  Actions a = loaded->actions;
  ShiftQueue q;
  sample_actions(a, {nullptr, nullptr, &mobile}, q);
  EXPECT_EQ(a.state(Action::accelerate).value, 1.0f);
  EXPECT_EQ(a.state(Action::steer_right).value, 0.5f);
  EXPECT_EQ(a.state(Action::steer_left).value, 0.0f);
  mobile.pad_takeover = true;  // the tilt no longer steers
  sample_actions(a, {nullptr, nullptr, &mobile}, q);
  // The tilt now reads its rest value although steer is still 0.5, and the steering drops to 0.
  EXPECT_EQ(a.state(Action::steer_right).value, 0.0f);
}

TEST(InputSample, ShiftRequests) {
  struct Case {
    std::vector<KeyCode> keys;
    std::vector<Action> pressed;
    std::vector<Shift> queued;
  };
  Actions a;
  const std::pair<Action, KeyCode> bound[] = {{Action::gear_up, KeyCode::X},   {Action::gear_down, KeyCode::Z},
                                              {Action::gear_2, KeyCode::Digit2}, {Action::gear_reverse, KeyCode::R},
                                              {Action::gear_6, KeyCode::Digit6}};
  for (const auto& [action, key] : bound) a.map.bind(action, Binding::make(key, {}, 0.0f, 1.0f, 0.5f));
  // Up and down do not exclude each other, while of the chosen gears one wins: reverse over 2, and
  // 6 over 2.
  const Case cases[] = {
      {{KeyCode::X, KeyCode::Z}, {}, {Shift::shift_up(), Shift::shift_down()}},
      {{KeyCode::Digit2, KeyCode::R}, {}, {Shift::to_gear(-1)}},
      {{KeyCode::Digit2, KeyCode::Digit6}, {}, {Shift::to_gear(6)}},
  };
  for (const Case& c : cases) {
    // A fresh copy starts with no action held, so the case before cannot mask a new press.
    Actions fresh = a;
    ShiftQueue q;
    Keyboard keys;
    for (const KeyCode k : c.keys) keys.press(k);
    sample_actions(fresh, {&keys, nullptr, nullptr}, q);
    sample_actions(fresh, {&keys, nullptr, nullptr}, q);  // held, not pressed again
    std::vector<Shift> got;
    while (auto s = q.take()) got.push_back(*s);
    EXPECT_EQ(got, c.queued);
  }
  // A full queue takes nothing more until a tick takes one.
  ShiftQueue q;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(q.push(Shift::shift_up()));
  Keyboard keys;
  keys.press(KeyCode::Z);
  Actions full = a;
  // The gear_down press is new in this frame but finds no room, so its request is lost and the
  // size stays 8.
  sample_actions(full, {&keys, nullptr, nullptr}, q);
  EXPECT_EQ(q.size(), 8u);
  ASSERT_TRUE(q.take());
  // Taking one request left 7. Z must be sampled as up once before a second press counts as new
  // and brings the size back to 8.
  keys.release(KeyCode::Z);
  sample_actions(full, {&keys, nullptr, nullptr}, q);
  keys.press(KeyCode::Z);
  sample_actions(full, {&keys, nullptr, nullptr}, q);
  EXPECT_EQ(q.size(), 8u);
}

TEST(InputSample, InstalledSystemsReadThePlayersPad) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  Actions a;
  a.map.bind(Action::accelerate, Binding::make(GamepadButton::RightTrigger, {}, 0.0f, 1.0f, 0.5f));
  a.device_mode = DeviceMode::pad;
  install(app, a);
  app.world().send(quor_engine::input::GamepadConnection{3, true, "pad"});
  app.world().send(quor_engine::input::GamepadButtonInput{3, GamepadButton::RightTrigger, 1.0f});
  // A single update has to gather the messages, mark the pad and sample it; with the two systems
  // the other way round this would read 0.
  app.update();
  EXPECT_EQ(app.world().resource<Actions>()->state(Action::accelerate).value, 1.0f);
  EXPECT_EQ(app.world().query<const PlayerPad>().count(), 1u);
  app.world().send(quor_engine::input::GamepadConnection{3, false, {}});
  // Losing the pad removes its mark, so sample finds none and the trigger reads its rest value.
  app.update();
  EXPECT_EQ(app.world().resource<Actions>()->state(Action::accelerate).value, 0.0f);
  EXPECT_EQ(app.world().query<const PlayerPad>().count(), 0u);

  // The keyboard mode lets no pad drive.
  quor_engine::App keys;
  quor_engine::run_config::headless(keys);
  // The binding and the trigger input are the same as above, so the mode alone accounts for the 0.
  a.device_mode = DeviceMode::keyboard;
  install(keys, a);
  keys.world().send(quor_engine::input::GamepadConnection{1, true, "pad"});
  keys.world().send(quor_engine::input::GamepadButtonInput{1, GamepadButton::RightTrigger, 1.0f});
  keys.update();
  EXPECT_EQ(keys.world().resource<Actions>()->state(Action::accelerate).value, 0.0f);
}

}  // namespace
}  // namespace quor_app::input
