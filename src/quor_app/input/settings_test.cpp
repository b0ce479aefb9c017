/*
 * Pins down how settings text is read, written back and refused. The first test judges parse()
 * mostly through text(), so one string comparison covers accepted spellings, field order and
 * omitted fields. The second feeds bad items one at a time and compares whole messages, so
 * rewording a message fails it.
 */
#include "quor_app/input/settings.hpp"

#include <gtest/gtest.h>

namespace quor_app::input {
namespace {

TEST(InputSettings, TextFormReadsBack) {
  EXPECT_EQ(Settings::parse(" ,; # nothing\n")->text(), "device=auto");
  const auto wheel = Settings::parse("Device=Wheel; wheel_gear_up=Button5 # paddles");
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->text(), "device=wheel,wheel_gear_up=5");
  // A later item overrides an earlier one: `tilt_neutral=auto` clears the 10 before it, so the
  // field is missing from the written text. Repeated `button` prefixes and a leading plus are
  // accepted, and fields come out in a fixed order, not the order given.
  const auto many = Settings::parse(
      "device=gamepad steering_deadzone=0.05 touch=off tilt_neutral=10 tilt_neutral=auto tilt_max_angle=45 "
      "wheel_brake=RZ wheel_pedals=inverted wheel_view=buttonbutton63 feedback_force=+10 wheel_trace=yes");
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->text(),
            "device=pad,steering_deadzone=0.05,touch=off,tilt_max_angle=45,feedback_force=10,wheel_brake=rz,"
            "wheel_pedals=inverted,wheel_view=63,wheel_trace=on");
  EXPECT_EQ(Settings::parse(many->text()), many);
  EXPECT_EQ(Settings::parse("device_type=keyboard")->device, Device::keyboard);
}

TEST(InputSettings, Refusals) {
  // Messages name the key in lower case however it was typed. The last case has a valid second
  // item, yet the unknown first one decides the result.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"steering_deadzone", "input setting `steering_deadzone` needs key=value"},
      {"Steering_Deadzone=2", "input setting `steering_deadzone` needs a number 0..1"},
      {"brake_saturation=inf", "input setting `brake_saturation` needs a number 0..1"},
      {"tilt=auto", "input setting `tilt` needs on or off"},
      {"feedback_force=11", "input setting `feedback_force` needs 0..10"},
      {"feedback_force=-1", "input setting `feedback_force` needs 0..10"},
      {"wheel_view=64", "input setting `wheel_view` needs a button number 0..63"},
      {"tilt_max_angle=4", "input setting `tilt_max_angle` needs degrees 5..90"},
      {"tilt_neutral=91", "input setting `tilt_neutral` needs degrees -90..90 or auto"},
      {"tilt_smoothing=2", "input setting `tilt_smoothing` needs seconds 0..1"},
      {"wheel_accelerate=w", "input setting `wheel_accelerate` needs x, y, z, rx, ry, rz, slider0 or slider1"},
      {"wheel_pedals=up", "input setting `wheel_pedals` needs inverted or normal"},
      {"device=mouse", "input device needs auto, keyboard, pad or wheel"},
      {"colour=red device=pad", "unknown input setting `colour`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Settings::parse(text).error(), message) << text;
  EXPECT_TRUE(Settings::parse("touch=auto"));
}

}  // namespace
}  // namespace quor_app::input
