/*
 * Checks the control scheme from names to calibrated bindings. Pad cases write a preset as text,
 * read it with the format's own reader and hand the result to ActionMap::pad, so they cover the
 * whole path from text to binding. The tests also pin the order of bindings within an action,
 * which shows which binding a partly failed re-calibration stopped at.
 */
#include "quor_app/input/action_map.hpp"

#include <gtest/gtest.h>

#include <span>

#include "quor_fixtures/input/action_map_writer.hpp"

namespace quor_app::input {
namespace {

namespace aw = quor_fixtures::action_map;
using quor_engine::input::GamepadAxis;
using quor_engine::input::KeyCode;

// Views the string's characters as bytes for the reader; a preset that fails to parse is reported
// with the reader's own error text.
quor_formats::action_map::ActionMap preset(const std::string& text) {
  auto map = quor_formats::action_map::read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(map) << map.error().text();
  return *map;
}

// The loop would still pass if the enum and the table were out of step, because both directions
// use the same index. The fixed names at the start, middle and end are what tie the table to the
// enum.
TEST(InputActionMap, NamesRoundTripInSchemeOrder) {
  for (std::size_t i = 0; i < action_count; ++i) {
    const auto action = static_cast<Action>(i);
    EXPECT_EQ(action_named(name(action)), action);
  }
  EXPECT_EQ(name(Action::accelerate), "Accelerate");
  EXPECT_EQ(name(Action::gear_reverse), "Gear Reverse");
  EXPECT_EQ(name(Action::fe_view_tweak_down), "Fe View Tweak Down");
  EXPECT_EQ(action_named("accelerate"), std::nullopt);
  EXPECT_EQ(action_named("Steer Left "), std::nullopt);
}

TEST(InputActionMap, CalibrationTable) {
  struct Case {
    CalibrationType::Code type;
    float low, high;
    bool inverted;
  };
  // All rows use dead zone 0.2 and saturation 0.8. For the upper half that is 0.5 + 0.1 = 0.6 and
  // 0.5 + 0.4 = 0.9; for the lower half (1 - 0.8) / 2 = 0.1 and (1 - 0.2) / 2 = 0.4.
  const Case cases[] = {
      {CalibrationType::uni_directional_positive, 0.2f, 0.8f, false},
      {CalibrationType::uni_directional_negative, 1.0f - 0.8f, 1.0f - 0.2f, true},
      {CalibrationType::bi_directional_upper, 0.6f, 0.9f, false},
      {CalibrationType::bi_directional_lower, 0.1f, 0.4f, true},
  };
  for (const Case& c : cases) {
    const Binding b = Binding::make(Unmapped{}, c.type, 0.2f, 0.8f, 0.5f);
    EXPECT_FLOAT_EQ(b.low, c.low) << int(c.type);
    EXPECT_FLOAT_EQ(b.high, c.high) << int(c.type);
    EXPECT_EQ(b.inverted, c.inverted) << int(c.type);
    // Exact equality works here because the expected value repeats the same float expression on
    // the same ends; the ends themselves are compared with a rounding tolerance.
    EXPECT_EQ(b.scale, 1.0f / (b.high - b.low));
  }
}

TEST(InputActionMap, KeyboardMap) {
  const ActionMap map = ActionMap::keyboard();
  // An assertion that ends the test, since the lines below index into the list.
  ASSERT_EQ(map.bindings(Action::accelerate).size(), 2u);
  EXPECT_EQ(map.bindings(Action::accelerate)[0].source, Source(KeyCode::ArrowUp));
  EXPECT_EQ(map.bindings(Action::accelerate)[1].source, Source(KeyCode::W));
  const Binding& key = map.bindings(Action::accelerate)[0];
  EXPECT_EQ(key.dead_zone, 0.0f);
  EXPECT_EQ(key.saturation, 1.0f);
  EXPECT_EQ(key.threshold, 0.5f);
  EXPECT_EQ(key.scale, 1.0f);
  EXPECT_EQ(map.bindings(Action::menu_select)[1].source, Source(KeyCode::NumpadEnter));
  EXPECT_EQ(map.bindings(Action::replay_step_back)[0].source, Source(KeyCode::Comma));
  EXPECT_EQ(map.bindings(Action::replay_pause)[0].source, Source(KeyCode::F1));
  EXPECT_EQ(map.bindings(Action::replay_next_camera)[0].source, Source(KeyCode::F8));
  EXPECT_TRUE(map.bindings(Action::look_up).empty());
  EXPECT_TRUE(map.bindings(Action::gear_1).empty());
  EXPECT_TRUE(map.unknown().empty());
}

// Two "Steer Left" entries feed one list: the stick, the unknown guide button and the "unmapped"
// axis come from the first, button X from the second. The foreign action name leaves no mark, not
// even in the unknown list.
TEST(InputActionMap, PadBindsTheDevicesAxesWithDefaults) {
  const auto map = ActionMap::pad(preset(aw::write(
      "xinput", "xinputScheme",
      {{"Steer Left",
        {{"win_con_xi_analogLeftStickX", "biDirectionalLower"},
         {"win_con_xi_buttonGuide", "uniDirectionalPositive"},
         {"unmapped"},
         {"win_con_xi_buttonA", "uniDirectionalPositive", std::nullopt, std::nullopt, std::nullopt, "keyboard"}}},
       {"Not An Action", {{"win_con_xi_buttonB"}}},
       {"Steer Left", {{"win_con_xi_buttonX", "uniDirectionalPositive", "0.3", "0.7", "0.25"}}}})));
  ASSERT_TRUE(map) << map.error();
  const auto& left = map->bindings(Action::steer_left);
  ASSERT_EQ(left.size(), 4u);  // the keyboard device's axis is not the preset's
  EXPECT_EQ(left[0].source, Source(GamepadAxis::LeftStickX));
  EXPECT_EQ(left[0].dead_zone, 0.2f);
  EXPECT_EQ(left[0].saturation, 0.8f);
  EXPECT_EQ(left[0].threshold, 0.5f);
  EXPECT_FLOAT_EQ(left[0].low, 0.1f);
  EXPECT_FLOAT_EQ(left[0].high, 0.4f);
  EXPECT_TRUE(left[0].inverted);
  // The unknown control and the explicit "unmapped" look the same in the bindings; only the
  // unknown list tells them apart.
  EXPECT_EQ(left[1].source, Source(Unmapped{}));
  EXPECT_EQ(left[2].source, Source(Unmapped{}));
  EXPECT_EQ(left[3].threshold, 0.25f);
  EXPECT_EQ(map->unknown(), std::vector<std::string>{"win_con_xi_buttonGuide"});
}

// Equal values are the edge of the strict check: the range would have no width and its scale no
// finite value.
TEST(InputActionMap, PadRefusesAnAxisThatReadsWithoutBound) {
  const auto map = ActionMap::pad(preset(
      aw::write("xinput", "xinputScheme", {{"Accelerate", {{"win_con_xi_buttonRightTrigger", "uniDirectionalPositive", "0.8", "0.8"}}}})));
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "Accelerate dead zone 0.8 must be below its saturation 0.8");
}

TEST(InputActionMap, Calibrate) {
  // Keyboard bindings start at 0..1, so a dead zone of 0.5 alone gives the range 0.5..1 and scale
  // 1 / 0.5 = 2. These values are exact in binary, so plain equality is enough.
  ActionMap map = ActionMap::keyboard();
  ASSERT_TRUE(map.calibrate(Action::steer_left, 0.5f, std::nullopt));
  for (const Binding& b : map.bindings(Action::steer_left)) {
    EXPECT_EQ(b.low, 0.5f);
    EXPECT_EQ(b.high, 1.0f);
    EXPECT_EQ(b.scale, 2.0f);
  }
  // A full copy, so the comparison would notice a change to a binding of any action.
  const ActionMap before = map;
  ASSERT_TRUE(map.calibrate(Action::brake, std::nullopt, std::nullopt));
  EXPECT_EQ(map, before);

  auto pad = ActionMap::pad(preset(aw::xinput_driving()));
  ASSERT_TRUE(pad);
  // Steer Left now holds its two keys at indexes 0 and 1 and the preset's bindings from index 2
  // on.
  map.append(*pad);
  // The keyboard bindings come first and take the new dead zone; the preset's saturation 0.8 does not allow it.
  const auto refused = map.calibrate(Action::steer_left, 0.9f, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Steer Left dead zone 0.9 must be below its saturation 0.8");
  // The keys passed, as 0.9 is below their saturation of 1, and keep the new value after the
  // failure; index 2 was refused before anything was written to it.
  EXPECT_EQ(map.bindings(Action::steer_left)[0].dead_zone, 0.9f);
  EXPECT_EQ(map.bindings(Action::steer_left)[2].dead_zone, 0.2f);
}

}  // namespace
}  // namespace quor_app::input
