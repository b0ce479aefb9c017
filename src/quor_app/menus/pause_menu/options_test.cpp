/*
 * Checks how pause menu options are built from settings text, stepped by a row, printed, and
 * handed to an action map. Several tests are tables of cases run in one loop, where SCOPED_TRACE
 * names the failing case and the defaulted equality of Options compares whole records. Settings
 * text goes through `applied` and calibration text through input::Settings::parse, and the two
 * meet in initial_options, whose input pointer may be null.
 */
#include "quor_app/menus/pause_menu/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "quor_app/input/action_map.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/settings/settings.hpp"

namespace quor_app::pause_menu {
namespace {

// Settings built from text alone. A failed apply is recorded with EXPECT, because ASSERT needs a
// function returning void, so the caller still gets the settings and goes on.
settings::Settings applied(std::string_view text) {
  settings::Settings s;
  auto result = s.apply(text, "/data");
  // The conditional reads error() only when the result has failed.
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return s;
}

// The second case moves each sound and display value off its default, so a field that is not read
// from the settings fails it. The steering response and the tune pairs are named by neither text
// and must stay at their defaults.
TEST(PauseOptions, SoundAndDisplayChoicesAreTakenAsSetElseTheDefaults) {
  // Every value spelled out, so that a changed default in the record shows here.
  struct Case {
    const char* settings;
    Options options;
  };
  const Case cases[] = {
      {"",
       {.effects = 100,
        .speech = 100,
        .music = 100,
        .linearity = 70,
        .lap_timer = true,
        .position = true,
        .mph = false,
        .minimap = true,
        .dials = true,
        .tunes = {{{20, 100}, {0, 100}, {0, 100}}}}},
      {"[sound]\neffects = 30\nspeech = 0\nmusic = 60\n[osd]\nlap_timer = off\nposition = off\n"
       "speed_units = mph\nminimap = off\ndials = off\n",
       {.effects = 30,
        .speech = 0,
        .music = 60,
        .linearity = 70,
        .lap_timer = false,
        .position = false,
        .mph = true,
        .minimap = false,
        .dials = false,
        .tunes = {{{20, 100}, {0, 100}, {0, 100}}}}},
  };
  // Input settings that name no calibration keep the default pairs.
  const auto input = input::Settings::parse("device=wheel\n");
  // Stops the test here on a parse failure, since the loop below dereferences the result.
  ASSERT_TRUE(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(initial_options(applied(c.settings), nullptr), c.options);
    // Same expectation as with the null pointer: the mere presence of input settings must change
    // nothing.
    EXPECT_EQ(initial_options(applied(c.settings), &*input), c.options);
  }
}

// A response in -1..1 maps linearly to 0..100, so 0 gives 50, while a linearity is a fraction
// times 100. The values 0.125 and 0.875 are exact in binary, so 12.5 and 87.5 are true ties that
// show the rounding direction.
TEST(PauseOptions, SteeringResponseIsAPercentageRoundedHalfAwayFromZero) {
  struct Case {
    const char* assists;
    int linearity;
  };
  const Case cases[] = {
      {"response=-1\n", 0},
      {"response=1\n", 100},
      {"response=0\n", 50},
      {"linearity=0.55\n", 55},
      {"linearity=0.125\n", 13},  // 12.5 goes up, not to the even 12
      {"linearity=0.875\n", 88},
      {"linearity=2\n", 70},  // the aids do not parse: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assists);
    EXPECT_EQ(initial_options(applied(c.assists), nullptr).linearity, c.linearity);
  }
}

// The steering pair rounds like the response: 0.125 is 12.5 and becomes 13, 0.875 is 87.5 and
// becomes 88. The brake pair is given its default values, so only steering and accelerator show a
// replacement.
TEST(PauseOptions, GivenCalibrationsReplaceTheirPairAsPercentages) {
  const auto input = input::Settings::parse(
      "steering_deadzone=0.125 steering_saturation=0.875 accelerate_deadzone=0.1 accelerate_saturation=0.9 "
      "brake_deadzone=0 brake_saturation=1\n");
  ASSERT_TRUE(input) << input.error();
  const Options o = initial_options(applied(""), &*input);
  using Tunes = decltype(o.tunes);
  // The extra parentheses keep the braced list one macro argument; without them its commas would
  // split it.
  EXPECT_EQ(o.tunes, (Tunes{{{13, 88}, {10, 90}, {0, 100}}}));
}

// Traces of the two steps: 98 and 100 would need a saturation of 103, which is capped at 100, so
// the dead zone drops to 95. With 50 and 20 the saturation rises to 55 and the dead zone is left
// alone. A pair exactly 5 apart already meets the rule.
TEST(PauseOptions, PairsFromTheSettingsAreMadeFiveApartRaisingTheSaturationFirst) {
  struct Case {
    const char* input;
    std::array<std::uint8_t, 2> steering;
  };
  const Case cases[] = {
      {"steering_deadzone=0.98 steering_saturation=1", {95, 100}},   // lowered below a full saturation
      {"steering_deadzone=0.5 steering_saturation=0.2", {50, 55}},   // saturation raised above it
      {"steering_deadzone=0 steering_saturation=0.03", {0, 5}},      // a saturation below the gap
      {"steering_deadzone=1 steering_saturation=0", {95, 100}},
      {"steering_deadzone=0.3 steering_saturation=0.35", {30, 35}},  // already apart: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto input = input::Settings::parse(std::string(c.input) + "\n");
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(initial_options(applied(""), &*input).tunes[0], c.steering);
  }
}

// The steps are cut short at a limit rather than refused: a dead zone of 92 would go to 97 but
// stops at 95 under a saturation of 100, and 3 would go to -2 but stops at 0. The fields are
// unsigned bytes, so a subtraction done in the byte itself would wrap to a large value instead.
TEST(PauseOptions, ChangeStepsEachFieldWithinItsRangeAndNeverWraps) {
  using K = FieldKind;
  // Sets the steering pair only; the other pairs and fields keep their defaults, so comparing
  // whole records also catches a step that touches something else.
  const auto with_tunes = [](std::uint8_t dead, std::uint8_t saturation) {
    Options o;
    o.tunes[0] = {dead, saturation};
    return o;
  };
  struct Case {
    const char* what;
    Options from;
    Field field;
    bool increase;
    Options to;
  };
  // The starting values at a limit are set by hand, even where they equal the default, so these
  // cases do not depend on the defaults.
  Options loud;
  loud.effects = 100;
  Options quiet;
  quiet.music = 0;
  Options half;
  half.linearity = 50;
  Options flipped;
  flipped.mph = true;
  Options response_full;
  response_full.linearity = 100;
  const Case cases[] = {
      {"dead zone 95 under saturation 100 stays", with_tunes(95, 100), {K::tune, 0, 0}, true, with_tunes(95, 100)},
      {"dead zone steps up", with_tunes(20, 100), {K::tune, 0, 0}, true, with_tunes(25, 100)},
      {"dead zone stops at the gap", with_tunes(92, 100), {K::tune, 0, 0}, true, with_tunes(95, 100)},
      {"dead zone stops at 0", with_tunes(3, 100), {K::tune, 0, 0}, false, with_tunes(0, 100)},
      {"saturation 25 over dead zone 20 stays", with_tunes(20, 25), {K::tune, 0, 1}, false, with_tunes(20, 25)},
      {"saturation 5 over dead zone 0 stays, not wrapped", with_tunes(0, 5), {K::tune, 0, 1}, false, with_tunes(0, 5)},
      {"saturation stops at 100", with_tunes(0, 98), {K::tune, 0, 1}, true, with_tunes(0, 100)},
      {"volume at 100 stays", loud, {K::effects}, true, loud},
      {"volume at 0 stays", quiet, {K::music}, false, quiet},
      {"response steps by 5", half, {K::linearity}, true, [] { Options o; o.linearity = 55; return o; }()},
      {"response at 100 stays", response_full, {K::linearity}, true, response_full},
      {"the speed unit flips either way", Options{}, {K::speed_unit}, false, flipped},
      {"an unavailable row", Options{}, {K::unavailable}, true, Options{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(change(c.from, c.field, c.increase), c.to);
  }
  // The other pairs are their own.
  Options brake = change(Options{}, {K::tune, 2, 0}, true);
  // One step up from the default brake dead zone of 0, with the steering pair checked to be
  // untouched.
  EXPECT_EQ(brake.tunes[2], (std::array<std::uint8_t, 2>{5, 100}));
  EXPECT_EQ(brake.tunes[0], (std::array<std::uint8_t, 2>{20, 100}));
}

// The tunes are bytes, which a stream would write as characters, so this also pins that they come
// out as decimal numbers.
TEST(PauseOptions, TunesPrintAsNestedLists) {
  EXPECT_EQ(tunes_text(Options{}), "[[20, 100], [0, 100], [0, 100]]");
}

// The tunes are assigned directly, without `normalised`, which would have pulled the 50 and 50
// steering pair apart and left no failure to test.
TEST(PauseOptions, ApplyTunesCalibratesEachActionAndGoesOnPastAFailure) {
  auto map = input::ActionMap::keyboard();
  Options o;
  o.tunes = {{{50, 50}, {10, 90}, {5, 95}}};  // steering cannot be calibrated
  ::testing::internal::CaptureStderr();
  apply_tunes(map, o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("warning: advanced controls not applied: ", 0), 0u) << err;
  // One line for each failed action, so this also shows that accelerate and brake logged nothing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);  // left and right steering
  for (const auto& b : map.bindings(input::Action::accelerate)) {
    EXPECT_FLOAT_EQ(b.dead_zone, 0.1f);
    EXPECT_FLOAT_EQ(b.saturation, 0.9f);
  }
  for (const auto& b : map.bindings(input::Action::brake)) {
    EXPECT_FLOAT_EQ(b.dead_zone, 0.05f);
    EXPECT_FLOAT_EQ(b.saturation, 0.95f);
  }
  // A failed calibration leaves the binding's dead zone at 0 rather than storing the rejected 0.5.
  for (const auto& b : map.bindings(input::Action::steer_left)) EXPECT_FLOAT_EQ(b.dead_zone, 0.0f);
}

}  // namespace
}  // namespace quor_app::pause_menu
