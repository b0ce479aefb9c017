/*
 * Checks the label, bindings, warnings and errors that load gives for keyboard, pad and touch
 * runs, and the text of drive_input_line. The tests plant a preset in a temporary game folder, or
 * name a folder that does not exist, and use the helpers to turn text into Settings and a load
 * into its label. Where a test rewrites the preset, the next load reads the new contents, since
 * load keeps nothing between calls.
 */
#include "quor_app/input/load.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/input/action_map_writer.hpp"

namespace quor_app::input {
namespace {

namespace aw = quor_fixtures::action_map;
using quor_engine::input::GamepadButton;

Settings settings(std::string_view text) {
  auto s = Settings::parse(text);
  EXPECT_TRUE(s) << s.error();
  return *s;
}

std::string label(const std::filesystem::path& root, std::string_view text = "") {
  auto loaded = load(root, settings(text), false);
  EXPECT_TRUE(loaded) << loaded.error();
  // A failed load gives an empty label, so the caller's comparison fails as well instead of
  // reading a missing value.
  return loaded ? loaded->pad_preset : std::string();
}

TEST(InputLoad, PresetLabels) {
  // The keyboard drives: the game folder is not looked at.
  EXPECT_EQ(label("/nonexistent/game/root", "device=keyboard"), "off");

  quor_fixtures::TempDir root;
  const auto missing = load(root.path(), settings(""), false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->pad_preset, "unavailable(No such file or directory)");
  EXPECT_EQ(missing->actions.map.bindings(Action::accelerate).size(), 2u);  // the keys still drive

  root.write(std::string(preset_path), aw::xinput_driving());
  const auto loaded = load(root.path(), settings("device=pad"), false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->pad_preset, "actionMapPreset4");
  const auto& accelerate = loaded->actions.map.bindings(Action::accelerate);
  ASSERT_EQ(accelerate.size(), 3u);  // the pad's after the keyboard's
  EXPECT_EQ(accelerate[2].source, Source(GamepadButton::RightTrigger));
  EXPECT_EQ(loaded->actions.device_mode, DeviceMode::pad);

  // The binding itself is usable; the scheme type is checked before the bindings are converted, so
  // the whole preset is turned away.
  root.write(std::string(preset_path),
             aw::write("xinput", "dinputScheme", {{"Accelerate", {{"win_con_xi_buttonRightTrigger"}}}}));
  EXPECT_EQ(label(root.path()), "unavailable(scheme dinputScheme is not xinputScheme)");

  // One of the three controls binds. The other two, an unknown name and an empty one, are joined
  // by a bar, hence the bar at the end of the label.
  root.write(std::string(preset_path),
             aw::write("xinput", "xinputScheme",
                       {{"Pause", {{"win_con_xi_buttonGuide"}, {"win_con_xi_buttonStart"}, {""}}}}));
  EXPECT_EQ(label(root.path()), "actionMapPreset4 unknown_axes=win_con_xi_buttonGuide|");

  root.write(std::string(preset_path), "<ActionMap deviceType=\"xinput\"");
  // rfind with position 0 matches at the start alone, so this is a prefix test; the offset and the
  // rest of the message are left open.
  EXPECT_EQ(label(root.path()).rfind("unavailable(at 0x", 0), 0u);

  // A preset whose axis would read without bound is unavailable, and the keys stay.
  root.write(std::string(preset_path),
             aw::write("xinput", "xinputScheme",
                       {{"Accelerate", {{"win_con_xi_buttonRightTrigger", "uniDirectionalPositive", "0.8", "0.8"}}}}));
  EXPECT_EQ(label(root.path()), "unavailable(Accelerate dead zone 0.8 must be below its saturation 0.8)");
}

TEST(InputLoad, PresetSizeBound) {
  quor_fixtures::TempDir root;
  std::string text = aw::xinput_driving();
  // Trailing spaces bring the file to exactly 1,048,576 bytes, which is still read; one byte more
  // is refused.
  text.resize(preset_limit, ' ');
  root.write(std::string(preset_path), text);
  EXPECT_EQ(label(root.path()), "actionMapPreset4");
  text.push_back(' ');
  root.write(std::string(preset_path), text);
  EXPECT_EQ(label(root.path()), "unavailable(preset exceeds 1 MiB)");
}

TEST(InputLoad, HostilePresetsAreRefusedAtOnce) {
  namespace hostile = quor_fixtures::hostile;
  for (const hostile::Kind kind : hostile::all) {
    if (kind == hostile::Kind::oversized) continue;
    quor_fixtures::TempDir root;
    hostile::plant(root.path() / preset_path, kind);
    // The capture starts after the file is planted and must end within the same turn, as
    // GoogleTest allows one standard-error capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(label(root.path()), "unavailable(" + hostile::reason(kind) + ")") << hostile::name(kind);
    // The user is told on standard error which file was passed over, and why.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: " + std::string(preset_path) + ": " + hostile::reason(kind) + "\n")
        << hostile::name(kind);
  }
}

TEST(InputLoad, OnlyAMissingPresetIsPassedOverInSilence) {
  quor_fixtures::TempDir root;
  testing::internal::CaptureStderr();
  // A missing file sets absent, which holds the warning back although the label still tells the
  // reason.
  EXPECT_EQ(label(root.path()), "unavailable(No such file or directory)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  root.write(std::string(preset_path), "<ActionMap deviceType=\"xinput\"");
  testing::internal::CaptureStderr();
  EXPECT_EQ(label(root.path()).rfind("unavailable(at 0x", 0), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("warning: " + std::string(preset_path) + ": at 0x", 0), 0u);
}

TEST(InputLoad, SettingsCalibrateAfterThePreset) {
  quor_fixtures::TempDir root;
  root.write(std::string(preset_path), aw::xinput_driving());
  // The clash is with the preset's saturation of 0.8, which shows that its bindings are in the map
  // before the settings apply. Steer Left is named because it is calibrated first.
  const auto refused = load(root.path(), settings("steering_deadzone=0.9"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Steer Left dead zone 0.9 must be below its saturation 0.8");

  const auto keys = load(root.path(), settings("device=keyboard steering_deadzone=0.5 wheel_trace=on"), false);
  ASSERT_TRUE(keys);
  const Binding& right = keys->actions.map.bindings(Action::steer_right)[0];
  EXPECT_EQ(right.low, 0.5f);
  EXPECT_EQ(right.high, 1.0f);
  // The range left above the dead zone is 1.0 - 0.5, and 1 / 0.5 gives the scale of 2.
  EXPECT_EQ(right.scale, 2.0f);
  EXPECT_TRUE(keys->actions.wheel_trace);
  EXPECT_EQ(keys->actions.device_mode, DeviceMode::keyboard);
}

TEST(InputLoad, TouchZonesAndTilt) {
  // The folder need not exist, since device=keyboard skips the preset. The touch bindings are
  // added last, so back() finds them.
  const auto loaded = load("/nonexistent", settings("device=keyboard tilt=on"), true);
  ASSERT_TRUE(loaded);
  const ActionMap& map = loaded->actions.map;
  EXPECT_EQ(map.bindings(Action::accelerate).back().source, Source(TouchZone{0}));
  EXPECT_EQ(map.bindings(Action::menu_back).back().source, Source(TouchZone{14}));
  EXPECT_EQ(map.bindings(Action::replay_exit).back().source, Source(TouchZone{14}));
  EXPECT_EQ(map.bindings(Action::steer_right).back().source, Source(TiltSteer{}));
  EXPECT_EQ(map.bindings(Action::steer_right).back().calibration.code(), CalibrationType::bi_directional_upper);
  EXPECT_EQ(map.bindings(Action::steer_left).back().calibration.code(), CalibrationType::bi_directional_lower);
  EXPECT_EQ(load("/nonexistent", settings("device=keyboard"), false)->actions.map, ActionMap::keyboard());
}

TEST(InputLoad, DriveInputLine) {
  EXPECT_EQ(drive_input_line(settings(""), "actionMapPreset4", std::nullopt),
            "drive_input device=auto pad_preset=actionMapPreset4\n");
  EXPECT_EQ(drive_input_line(settings("touch=on"), "off", false),
            "drive_input device=auto,touch=on pad_preset=off touch=on touch_screen=false tilt=off\n");
  // The unset angle and smoothing show their defaults in the tilt part, while the settings part
  // lists just what was given.
  EXPECT_EQ(drive_input_line(settings("touch=on tilt=on tilt_neutral=-12.5"), "off", true),
            "drive_input device=auto,touch=on,tilt=on,tilt_neutral=-12.5 pad_preset=off touch=on touch_screen=true "
            "tilt=on(max_angle=30,neutral=-12.5,smoothing=0.05)\n");
}

}  // namespace
}  // namespace quor_app::input
