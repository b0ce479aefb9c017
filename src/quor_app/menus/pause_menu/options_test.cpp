#include "quor_app/menus/pause_menu/options.hpp"

#include <gtest/gtest.h>

#include "quor_app/input/settings.hpp"
#include "quor_app/settings/settings.hpp"

namespace quor_app::pause_menu {
namespace {

settings::Settings applied(std::string_view text) {
  settings::Settings s;
  auto result = s.apply(text, "/data");
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return s;
}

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
  ASSERT_TRUE(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(initial_options(applied(c.settings), nullptr), c.options);
    EXPECT_EQ(initial_options(applied(c.settings), &*input), c.options);
  }
}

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

TEST(PauseOptions, GivenCalibrationsReplaceTheirPairAsPercentages) {
  const auto input = input::Settings::parse(
      "steering_deadzone=0.125 steering_saturation=0.875 accelerate_deadzone=0.1 accelerate_saturation=0.9 "
      "brake_deadzone=0 brake_saturation=1\n");
  ASSERT_TRUE(input) << input.error();
  const Options o = initial_options(applied(""), &*input);
  using Tunes = decltype(o.tunes);
  EXPECT_EQ(o.tunes, (Tunes{{{13, 88}, {10, 90}, {0, 100}}}));
}

}  // namespace
}  // namespace quor_app::pause_menu
