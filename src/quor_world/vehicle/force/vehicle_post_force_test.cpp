/*
 * Checks two vehicle stages on a small car image: the post-force stage, which updates brake
 * temperatures, speed, the brake hold timer, camber and the roll assist, and the chassis stage,
 * which builds the visible body transform. Each test starts from `car`, overwrites the fields it
 * needs through a view, runs a stage and reads the results back from the same prefix. Refusals are
 * compared by their text, with "(no refusal)" standing for success. Expected numbers are worked
 * out beside the checks, so a changed constant or a changed order of arithmetic shows up here.
 */
#include "quor_world/vehicle/force/vehicle_post_force.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_chassis.hpp"

namespace quor_world::vehicle_post_force {
namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
using test::refusal;

// Builds a suspended car moving along +z at the given speed, with its four brakes at 500 K. That
// temperature lies between the two limits tested below, so a brake can be seen to move either way.
si::Prefix car(float speed) {
  si::Prefix prefix = test::suspended_prefix();
  const si::View image(prefix);
  set(image, f::velocity, Vec4{0.0f, 0.0f, speed, 0.0f});
  set(image, f::inverse_mass, 1.0f / test::car_mass);
  // Each wheel carries a quarter of the car's weight, which amounts to a car at rest on level
  // ground.
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::wheel(i, wf::load), test::car_mass * 9.81f * 0.25f);
    set(image, si::wheel(i, wf::brake_temperature), 500.0f);
  }
  // The view writes straight into `prefix`, so the returned value holds all the fields set above.
  return prefix;
}

// Reads wheel 0 alone; `car` gives the four wheels the same temperature and load.
float brake_temperature(const si::Prefix& prefix) { return get(si::ConstView(prefix), si::wheel(0, wf::brake_temperature)); }

TEST(PostForce, BrakesRelaxTowardTheAirAndHeatTowardTheirLimitUnderFullBraking) {
  // Not braking: back toward 293.15 K.
  si::Prefix cool = car(20.0f);
  // 2000 steps of 0.05 s make 100 s. At a rate of 0.333 per second the remaining difference
  // shrinks by about e^-33, far below the 0.01 tolerance.
  for (int t = 0; t < 2000; ++t) ASSERT_EQ(refusal(apply(cool, 0, 0.05f)), "(no refusal)");
  EXPECT_NEAR(brake_temperature(cool), ambient_brake, 0.01f);
  si::Prefix one = car(20.0f);
  ASSERT_EQ(refusal(apply(one, 0, 0.05f)), "(no refusal)");
  // A single step pins the rate and the explicit form of the update: the gap of 206.85 K is
  // multiplied by 1 - 0.01665, which leaves about 496.56 K.
  EXPECT_FLOAT_EQ(brake_temperature(one), ambient_brake + (500.0f - ambient_brake) * (1.0f - 0.333f * 0.05f));

  // Full braking at speed: toward 923.15 K, never beyond.
  si::Prefix hot = car(20.0f);
  set(si::View(hot), f::brake_pedal, 1.0f);
  float last = brake_temperature(hot);
  for (int t = 0; t < 2000; ++t) {
    ASSERT_EQ(refusal(apply(hot, 0, 0.05f)), "(no refusal)");
    // Heating has to be monotonic, so a step that overshot the limit and came back would fail here
    // even if the final value were right.
    EXPECT_GE(brake_temperature(hot), last);
    last = brake_temperature(hot);
  }
  EXPECT_NEAR(last, hot_brake, 0.01f);
  // The tolerance above would accept a value slightly past the limit; this check does not.
  EXPECT_LE(last, hot_brake);

  // Braking below 2 m/s heats nothing.
  si::Prefix slow = car(1.5f);
  set(si::View(slow), f::brake_pedal, 1.0f);
  ASSERT_EQ(refusal(apply(slow, 0, 0.05f)), "(no refusal)");
  // The pedal is down, yet the brake still cools from 500 K, so the relaxation toward the air goes
  // on at low speed.
  EXPECT_LT(brake_temperature(slow), 500.0f);
}

// Runs one image through several steps in turn, so the later checks depend on the state left by
// the earlier ones.
TEST(PostForce, SpeedHoldTimerAndCamber) {
  si::Prefix prefix = car(0.0f);
  const si::View image(prefix);
  set(image, f::velocity, Vec4{3.0f, 0.0f, 4.0f, 0.0f});
  set(image, f::braking_aid, std::uint8_t{1});
  set(image, f::brake_pedal, 1.0f);
  set(image, si::wheel(0, wf::travel), 0.05f);
  set(image, si::wheel(1, wf::travel), -0.05f);
  // The front axle is selected here, which makes the stage write camber for wheels 0 and 1.
  ASSERT_EQ(refusal(apply(prefix, front_axle, 0.1f)), "(no refusal)");
  // Velocity (3, 0, 4) has length 5. The stage computes the speed itself; the car was built with a
  // speed of 0.
  EXPECT_NEAR(get(image, f::speed), 5.0f, 1e-5f);
  EXPECT_FLOAT_EQ(get(image, f::brake_hold_time), 0.1f);
  // The travels differ by 0.05 - (-0.05) = 0.1 across a width of 1.6, so the angle is
  // atan(0.0625), about 0.0624 rad. The two wheels take it with opposite signs.
  const float angle = std::atan(0.1f / 1.6f);
  EXPECT_FLOAT_EQ(get(image, si::wheel(0, wf::camber)), -angle);
  EXPECT_FLOAT_EQ(get(image, si::wheel(1, wf::camber)), angle);
  // The rear axle was not selected, so wheel 2 must still hold the camber of a freshly built car.
  EXPECT_EQ(get(image, si::wheel(2, wf::camber)), get(si::ConstView(car(0.0f)), si::wheel(2, wf::camber)));
  set(image, f::throttle_pedal, 0.2f);
  ASSERT_EQ(refusal(apply(prefix, 0, 0.1f)), "(no refusal)");
  // A little throttle clears the timer at once, although the brake pedal is still fully down.
  EXPECT_EQ(get(image, f::brake_hold_time), 0.0f);

  // The previous step of 0.1 was accepted and one slightly above it is refused, so the upper limit
  // is inclusive.
  EXPECT_EQ(refusal(apply(prefix, 0, 0.1000001f)), "invalid post-force delta");
  set(image, f::brake_hold_time, std::numeric_limits<float>::infinity());
  // The timer is also an input, since it accumulates from step to step; an infinite value has to
  // be refused, not carried on.
  EXPECT_EQ(refusal(apply(prefix, 0, 0.1f)), "invalid post-force scalar");
}

TEST(PostForce, ATippingCarIsTurnedBackUpright) {
  // Rolls the car about the z axis by the given angle, runs one step of 0.016 s with the assist on
  // and returns the roll rate that comes out. The side and up axes are rotated together so that
  // they stay perpendicular.
  const auto rolled = [](float degrees, float roll_rate) {
    si::Prefix prefix = car(0.0f);
    const si::View image(prefix);
    const float a = degrees * 3.14159265f / 180.0f;
    set(image, f::lateral_axis, Vec4{std::cos(a), std::sin(a), 0.0f, 0.0f});
    set(image, f::up_axis, Vec4{-std::sin(a), std::cos(a), 0.0f, 0.0f});
    set(image, f::angular_velocity, Vec4{0.0f, 0.0f, roll_rate, 0.0f});
    set(image, f::upright_assist, std::uint8_t{1});
    EXPECT_EQ(refusal(apply(prefix, 0, 0.016f)), "(no refusal)");
    return get(image, f::angular_velocity).z;
  };
  // Rolled 35 degrees (side axis tilted up) and rolling further (a positive turn about +z raises
  // the side axis further).
  EXPECT_LT(rolled(35.0f, 1.0f), 1.0f);
  // Two cases are left exactly alone: a roll of 25 degrees, which is too small, and a roll of 35
  // degrees that is already turning back.
  EXPECT_EQ(rolled(25.0f, 1.0f), 1.0f);
  EXPECT_EQ(rolled(35.0f, -1.0f), -1.0f);
  // Beyond about 40 degrees the roll rate is replaced by the push back alone.
  EXPECT_FLOAT_EQ(rolled(45.0f, 1.0f), -0.016f * 10.0f);
}

TEST(Chassis, TheShakeTableWrapsAtPhaseSixty) {
  si::Prefix prefix = car(0.0f);
  const si::View image(prefix);
  // Entry e holds the value e, so an interpolated result equals its phase, except across the wrap
  // from the last entry to the first.
  for (std::size_t e = 0; e < f::shake_entries; ++e) set(image, f::shake_table[e], static_cast<float>(e));
  const si::ConstView read(prefix);
  EXPECT_EQ(vehicle_chassis::interpolate(read, f::shake_table, 60.0f), 0.0f);
  // Halfway between entry 59 and entry 0 the blend is 0.5 * 59 + 0.5 * 0 = 29.5.
  EXPECT_EQ(vehicle_chassis::interpolate(read, f::shake_table, 59.5f), 29.5f);
  EXPECT_EQ(vehicle_chassis::interpolate(read, f::shake_table, 10.25f), 10.25f);

  // A phase at 60 after the step stays there; one past it comes round.
  set(image, f::shake_phases[0], 60.0f);
  set(image, f::shake_phases[1], 59.9f);
  set(image, f::shake_rates[0], 1.0f);  // advances phase 25 (the second cell) by 20 t
  ASSERT_EQ(refusal(vehicle_chassis::apply(prefix, 0.016f)), "(no refusal)");
  EXPECT_EQ(get(image, f::shake_phases[0]), 60.0f);
  // The advance is 0.016 * 1 * 20 = 0.32, so 59.9 becomes 60.22 and wraps to 0.22.
  EXPECT_NEAR(get(image, f::shake_phases[1]), 59.9f + 0.32f - 60.0f, 1e-5f);
  set(image, f::shake_phases[0], 61.0f + 60.0f);
  // One period is taken off per step: 121 becomes 61, which is still outside the table and is
  // refused.
  EXPECT_EQ(refusal(vehicle_chassis::apply(prefix, 0.016f)), "chassis phase exceeds table bound");
}

// The filtered acceleration is k times the change of velocity, over the step, in that order:
// with k = 0.1168 and a change of 0.1 the other order rounds to a different float.
TEST(Chassis, TheFilteredAccelerationRoundsAsKTimesTheChangeOverTheStep) {
  // Filtered acceleration and start velocity are zeroed, so the old value contributes nothing and
  // the result is purely the new term.
  si::Prefix prefix = car(0.0f);
  const si::View image(prefix);
  const float t = 0.016f;
  set(image, f::acceleration_filter, 7.3f);
  set(image, f::filtered_acceleration, Vec4{});
  set(image, f::start_velocity, Vec4{});
  set(image, f::velocity, Vec4{0.1f, 1.21f, 0.0f, 0.0f});
  ASSERT_EQ(refusal(vehicle_chassis::apply(prefix, t)), "(no refusal)");
  volatile float tv = t;  // keep the expected values from being folded in another order
  const float k = tv * 7.3f;
  const Vec4 got = get(image, f::filtered_acceleration);
  // These comparisons are exact on purpose. A tolerance would hide the last-bit difference that
  // the order of multiplication and division makes.
  EXPECT_EQ(got.x, (k * 0.1f) / tv);
  EXPECT_EQ(got.y, (k * 1.21f) / tv);
  // Confirms that the chosen numbers really tell the two orders apart; otherwise the exact checks
  // above would prove nothing about the order.
  EXPECT_NE(got.x, 0.1f * (k / tv));
}

TEST(Chassis, AStillCarStandsUpright) {
  // Removes the sources of tilt: equal velocities give no acceleration, lean factors of 1 cancel
  // roll and pitch, and bottoming heights of 1 are out of the wheels' reach.
  si::Prefix prefix = car(0.0f);
  const si::View image(prefix);
  set(image, f::start_velocity, get(image, f::velocity));
  set(image, f::suspension_lean[0], 1.0f);
  set(image, f::suspension_lean[1], 1.0f);
  set(image, f::bottoming_rear, 1.0f);
  set(image, f::bottoming_front, 1.0f);
  ASSERT_EQ(refusal(vehicle_chassis::apply(prefix, 0.016f)), "(no refusal)");
  EXPECT_NEAR(get(image, f::chassis_transform[1]).y, 1.0f, 1e-6f);
  EXPECT_EQ(get(image, f::chassis_transform[1]).x, 0.0f);
  EXPECT_NEAR(get(image, f::chassis_transform[0]).x, 1.0f, 1e-6f);
  EXPECT_EQ(get(image, f::chassis_transform[0]).y, 0.0f);
  EXPECT_TRUE(bits_equal(get(image, f::chassis_transform[3]), Vec4{0.0f, 0.0f, 0.0f, 1.0f}));
  // An axle sunk past its bottoming height lifts the chassis.
  set(image, f::bottoming_rear, -0.1f);
  set(image, f::bottoming_front, -0.1f);
  ASSERT_EQ(refusal(vehicle_chassis::apply(prefix, 0.016f)), "(no refusal)");
  // With travel at 0, both axles are 0 - (-0.1) = 0.1 past their height. As they are equal, the
  // chassis rises without pitching.
  EXPECT_NEAR(get(image, f::chassis_transform[3]).y, 0.1f, 1e-5f);
  EXPECT_EQ(refusal(vehicle_chassis::apply(prefix, 0.0f)), "invalid chassis delta");
  set(image, f::acceleration_bounds[0], -1.0f);
  EXPECT_EQ(refusal(vehicle_chassis::apply(prefix, 0.016f)), "invalid chassis scalar or span");
  // A zero vector has no direction, so it is refused before its reciprocal root is taken.
  EXPECT_EQ(refusal(vehicle_chassis::norm(Vec4{})), "invalid chassis normalization");
}

}  // namespace
}  // namespace quor_world::vehicle_post_force
