/*
 * Checks the driving-aid settings end to end: text parsed into a value, the value written back as
 * text, a level stepped round its ring, and the value applied to the words of a car image. The
 * last tests check the steering help, which reads speed, motion, axle positions and wheel rotation
 * from such an image. A helper builds that image for them. Each test makes its own values, so the
 * tests can run in any order.
 */
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::source_vehicle::assists {
namespace {

TEST(Assists, DefaultsAndTextForm) {
  const auto defaults = Assists::parse("");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, Assists{});
  EXPECT_EQ(defaults->text(), "tcs=on,stability=on,braking=on,gearbox=automatic,input=keyboard,damage=realistic");
  // One input mixes the accepted separators (space, semicolon, CRLF, newline, comma), a trailing
  // percent sign and a leading plus. The # comment ends at the newline, so input=wheel after it
  // still counts. The aliases abs and esp come back as braking and stability.
  const auto wheel = Assists::parse("TCS=25% abs=+50;esp=off\r\ngearbox=Manual # mine\ninput=wheel,response=-0.5,damage=1");
  ASSERT_TRUE(wheel) << wheel.error();
  EXPECT_EQ(wheel->text(), "tcs=25,stability=off,braking=50,gearbox=manual,input=wheel,response=-0.5,damage=normal");
  EXPECT_EQ(Assists::parse(wheel->text()), wheel);
}

TEST(Assists, ItemsAndTheirMessages) {
  // Messages quote the key as the user wrote it, not the name the text form uses. In the last row
  // parsing stops at the first bad item, so tcs=bad is not reported. 0100 is refused although its
  // value is 100.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tcs", "assist setting `tcs` needs key=value"},
      {"tcs=30", "assist `tcs` needs on, off, 0, 25, 50 or 100"},
      {"abs=+", "assist `abs` needs on, off, 0, 25, 50 or 100"},
      {"abs=0100", "assist `abs` needs on, off, 0, 25, 50 or 100"},
      {"esp=2", "assist `esp` needs on or off"},
      {"all=maybe", "assist `all` needs on or off"},
      {"gearbox=sequential", "gearbox needs automatic or manual"},
      {"input=joystick", "input needs keyboard, pad or wheel"},
      {"response=1.5", "response needs a number -1..1"},
      {"response=nan", "response needs a number -1..1"},
      {"linearity=-0.1", "linearity needs a number 0..1"},
      {"damage=full", "damage needs realistic, normal or off"},
      {"preset=easy", "preset needs default or none"},
      {"turbo=on", "unknown assist setting `turbo`"},
      {"tcs=off turbo=on tcs=bad", "unknown assist setting `turbo`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Assists::parse(text).error(), message) << text;
  const auto all_off = Assists::parse("all=off linearity=1");
  EXPECT_EQ(all_off->traction.percent, 0);
  EXPECT_FALSE(all_off->stability);
  EXPECT_FLOAT_EQ(all_off->response, 1.0f);
  const auto pro = Assists::parse("preset=pro");
  EXPECT_TRUE(pro->manual_gearbox);
  EXPECT_EQ(pro->braking.percent, 0);
}

namespace si = quor_world::standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;

TEST(Assists, KeysAndValuesAreLowerCased) {
  const auto parsed = Assists::parse("TCS=50%; Stability=OFF");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->traction.percent, 50);
  EXPECT_FALSE(parsed->stability);
  // A key that is not named keeps its default, here 100.
  EXPECT_EQ(parsed->braking.percent, 100);
  EXPECT_EQ(Assists::parse("tcs=-25").error(), "assist `tcs` needs on, off, 0, 25, 50 or 100");
  // The quoted key is the lower-cased one, and 75 is not among the four levels.
  EXPECT_EQ(Assists::parse("TRACTION=75").error(), "assist `traction` needs on, off, 0, 25, 50 or 100");
  // Linearity 0..1 covers response -1..1: 0 gives -1 here, and 1 gave 1 above.
  EXPECT_EQ(Assists::parse("linearity=0")->response, -1.0f);
  EXPECT_EQ(Assists::parse("input=pad")->text(),
            "tcs=on,stability=on,braking=on,gearbox=automatic,input=keyboard,damage=realistic");
  EXPECT_EQ(Assists::parse("damage=on")->damage, 2);
  EXPECT_EQ(*Assists::parse("# tcs=off\n"), Assists{});
}

TEST(Assists, TheTextFormReadsBack) {
  std::vector<Assists> table;
  for (const std::uint8_t t : {0, 25, 50, 100}) {
    for (const std::uint8_t b : {0, 25, 100}) {
      for (const std::uint8_t damage : {0, 1, 2}) {
        for (const bool wheel : {false, true}) {
          // In order: response, traction, braking, damage, stability, manual gearbox, wheel. The
          // loops give 4 * 3 * 3 * 2 = 72 rows. -0.35 has no exact binary form, so the text must
          // carry enough digits to return the same float.
          table.push_back({wheel ? -0.35f : 0.4f, Level{t}, Level{b}, damage, t != 25, damage == 1, wheel});
        }
      }
    }
  }
  // Both ends of the response range must be accepted when read back.
  table.push_back({1.0f, Level{}, Level{}, 2, true, false, true});
  table.push_back({-1.0f, Level{}, Level{}, 2, true, false, true});
  for (const Assists& a : table) {
    const auto back = Assists::parse(a.text());
    ASSERT_TRUE(back) << a.text();
    EXPECT_EQ(*back, a) << a.text();
  }
}

TEST(Assists, LevelsStepRound) {
  // The ring is 0, 25, 50, 100; true steps up and false down, so each end wraps to the other.
  EXPECT_EQ(Level::step(Level{100}, true).percent, 0);
  EXPECT_EQ(Level::step(Level{0}, false).percent, 100);
  EXPECT_EQ(Level::step(Level{25}, true).percent, 50);
  EXPECT_EQ(Level::step(Level{50}, false).percent, 25);
  // A byte that is none of the four counts as 100.
  EXPECT_EQ(Level::step(Level{30}, true).percent, 0);
  EXPECT_EQ(Level::step(Level{30}, false).percent, 50);
}

TEST(Assists, ApplyWritesTheCodes) {
  std::vector<std::uint32_t> words(si::image_words, 0u);
  // The view writes through to the words. The values seeded next show what apply touches: 0xFE
  // must be replaced whole, while 0x5A and 0x77 sit one byte past two fields and reveal a write
  // wider than a byte.
  const si::View image(words);
  set(image, f::stability_off, std::uint8_t{0xFE});
  set(image, si::Field<std::uint8_t>{f::traction_aid.offset + 1}, std::uint8_t{0x5A});
  set(image, si::Field<std::uint8_t>{f::automatic_gearbox.offset + 1}, std::uint8_t{0x77});
  set(image, si::in_image(si::handling_block::wear_scales[0]), 7.0f);

  Assists a{0.4f, Level{25}, Level{50}, 0, false, true, true};
  a.apply(words);
  EXPECT_EQ(get(image, f::stability_off), 1);
  // Partial levels are stored as 228 minus the percent: 228 - 50 = 178 and 228 - 25 = 203. The
  // ends differ: 100 is stored as 0 and 0 as 1.
  EXPECT_EQ(get(image, f::braking_aid), 178);
  EXPECT_EQ(get(image, f::traction_aid), 203);
  EXPECT_EQ(get(image, si::Field<std::uint8_t>{f::traction_aid.offset + 1}), 0x5A);  // left alone
  EXPECT_EQ(get(image, f::starter_turning), 0);
  EXPECT_EQ(get(image, f::engine_running), 1);
  EXPECT_EQ(get(image, f::automatic_gearbox), 0);
  EXPECT_EQ(get(image, si::Field<std::uint8_t>{f::automatic_gearbox.offset + 1}), 0x77);
  EXPECT_EQ(get(image, f::assisted_steering), 0);
  EXPECT_EQ(get(image, f::damage_model), 0);
  EXPECT_EQ(get(image, f::collision_damage_applies), 0);
  EXPECT_EQ(get(image, si::in_image(si::handling_block::wear_scales[0])), 7.0f);  // off leaves the scale

  // Applied over the same words without clearing them, so every field checked below must be
  // written back, not just switched one way.
  Assists{}.apply(words);
  EXPECT_EQ(get(image, f::stability_off), 0);
  EXPECT_EQ(get(image, f::braking_aid), 0);
  EXPECT_EQ(get(image, f::traction_aid), 0);
  EXPECT_EQ(get(image, f::starter_turning), 1);
  EXPECT_EQ(get(image, f::automatic_gearbox), 1);
  EXPECT_EQ(get(image, f::assisted_steering), 1);
  EXPECT_EQ(get(image, f::damage_model), 2);
  EXPECT_EQ(get(image, f::collision_damage_applies), 1);
  EXPECT_EQ(get(image, si::in_image(si::handling_block::wear_scales[0])), 2.0f);
  EXPECT_EQ(Level{0}.code(), 1);
  Assists normal;
  normal.damage = 1;
  normal.apply(words);
  // The scale is set, not multiplied: it went from 7 to 2 for realistic and now to 1 for normal.
  EXPECT_EQ(get(image, si::in_image(si::handling_block::wear_scales[0])), 1.0f);
}

// A car driving at `speed` along its length, its rear axle at z = -1.3, yawing at `yaw`.
std::vector<std::uint32_t> moving(float speed, float yaw, float steering) {
  // Whatever is not set below stays zero, including the front wheels' rest positions. The body
  // axes match the world's, so sideways over forward velocity gives the direction of travel
  // directly.
  std::vector<std::uint32_t> words(si::image_words, 0u);
  const si::View image(words);
  set(image, f::speed, speed);
  set(image, f::steering_lock, 0.5f);
  set(image, f::steering_input, steering);
  set(image, f::lateral_axis, {1.0f, 0.0f, 0.0f, 0.0f});
  set(image, f::up_axis, {0.0f, 1.0f, 0.0f, 0.0f});
  set(image, f::forward_axis, {0.0f, 0.0f, 1.0f, 0.0f});
  set(image, f::velocity, {0.0f, 0.0f, speed, 0.0f});
  set(image, f::angular_velocity, {0.0f, yaw, 0.0f, 0.0f});
  set(image, si::wheel(2, wf::rest_position), {0.8f, 0.0f, -1.3f, 1.0f});
  set(image, si::wheel(3, wf::rest_position), {-0.8f, 0.0f, -1.3f, 1.0f});
  set(image, f::wheel_rotation, 900.0f);
  return words;
}

TEST(Assists, FrontHeadingFollowsTheRearAxlesTravel) {
  // At speed 1 the driver's own angle counts alone: input 0.4 times the lock of 0.5 rad is 0.2.
  EXPECT_FLOAT_EQ(front_heading(moving(1.0f, 1.0f, 0.4f)), 0.2f);
  // ω × (0, 0, -1.3) = (-1.3 ω, 0, 0): the rear axle slides out of the turn.
  EXPECT_FLOAT_EQ(front_heading(moving(4.0f, 1.0f, 0.4f)), static_cast<float>(std::atan(-1.3 / 4.0)));
  // At speed -3 the driver's angle and the travel angle weigh half each: without yaw the travel
  // angle is 0, so the result is 0.1.
  EXPECT_FLOAT_EQ(front_heading(moving(-3.0f, 0.0f, 0.4f)), static_cast<float>(0.5 * 0.2 + 0.5 * std::atan(0.0)));
}

TEST(Assists, WheelCommandShapesTheRawInput) {
  // At rest the heading is the driver's own: base 0, the command is -min(-0.4, -0.4) = 0.4
  // whatever the response (a power of 1 at 0, 1 / 0.75 at -0.5).
  for (const float response : {0.0f, -0.5f, 0.8f}) {
    EXPECT_FLOAT_EQ(wheel_command(moving(0.0f, 0.0f, 0.4f), 0.4f, response), 0.4f);
  }
  // Turning in at speed with the heading at -0.1298 of the lock: a linear response passes the
  // input, a stiffer one (power 1.5) gives 0.1298 - 0.3298^1.5.
  const auto words = moving(10.0f, 0.5f, 0.2f);
  // The rear axle moves sideways at -1.3 * 0.5 = -0.65 against 10 forward; atan(-0.065) = -0.0649
  // rad, and divided by the lock of 0.5 that is -0.1298.
  EXPECT_FLOAT_EQ(wheel_command(words, 0.2f, 0.0f), 0.2f);
  // The input lies 0.2 + 0.1298 = 0.3298 from the heading, and 0.3298^1.5 = 0.1894. The command is
  // the negated difference, 0.1894 - 0.1298 = 0.0596.
  EXPECT_NEAR(wheel_command(words, 0.2f, 1.0f), 0.0595958f, 1e-5f);
  // A small wheel (at most 50) steers at two thirds.
  auto small = moving(0.0f, 0.0f, 0.0f);
  set(si::View(small), f::wheel_rotation, 50.0f);
  // At rest with a linear response only the wheel's size changes the input: 0.3 becomes 0.2. The
  // earlier cases keep the helper's 900 and pass unscaled.
  EXPECT_FLOAT_EQ(wheel_command(small, 0.3f, 0.0f), 0.3f * 0.6666667f);
}

}  // namespace
}  // namespace quor_tools::source_vehicle::assists
