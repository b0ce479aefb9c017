/*
 * These tests pin down how an AI driver record is made, stepped and reset, and how a car's runtime
 * becomes the extents, `View` and `Other` records that the driver sees. The driver tests build a
 * record from fixed parameters and a seed, then compare whole records, so they lean on the
 * memberwise equality of `AiDriver`. The view tests feed hand-picked poses and body numbers
 * through a stand-alone `Car`. Floats are compared exactly, which is why many inputs are binary
 * fractions such as 0.25 and 0.75.
 */
#include "quor_tools/ai/ai_driver/driver.hpp"

#include <gtest/gtest.h>

namespace quor_tools::ai_driver {
namespace {

using source_vehicle::VehicleState;

// Sets three fields to non-zero values and leaves the rest at the defaults of `Parameters`. Two of
// them reappear in the made driver: 8.0 as the starting look-ahead and 1.05 as the grip of each
// wheel.
Parameters parameters() {
  Parameters p;
  p.laDistMin = 8.0f;
  p.racingGripMultiplier = 1.05f;
  p.steering_speed = 2.0f;
  return p;
}

TEST(AiDriver, MadeFromItsParametersAndSeed) {
  const AiDriver driver = AiDriver::make(parameters(), 24302);
  EXPECT_EQ(driver.rng_seed, 24302u);
  EXPECT_EQ(driver.rng_state, 24302u);
  EXPECT_EQ(driver.look_ahead, 8.0f);
  EXPECT_EQ(driver.wheel_grip, (std::array<float, 4>{1.05f, 1.05f, 1.05f, 1.05f}));
  EXPECT_EQ(driver.parameters, parameters());
  EXPECT_FALSE(driver.projection);
  EXPECT_EQ(driver.race_position, 0u);
  EXPECT_EQ(driver.field_size, 1u);
  EXPECT_EQ(driver.race_fraction, 0.0f);
  EXPECT_EQ(driver.memory, ControlMemory{});
  EXPECT_EQ(driver.memory.stuck_state, 2);
  EXPECT_EQ(driver.pace_ratio, 1.0f);
}

TEST(AiDriver, TheGeneratorStepsFromItsSeed) {
  AiDriver driver = AiDriver::make(parameters(), 24302);
  // Worked out in 64 bits and reduced by hand, so the expected state does not depend on
  // `next_state` itself. The product is about 4.0e10, well past 2^32, so the wrap is exercised on
  // the first step.
  const std::uint32_t first = static_cast<std::uint32_t>((24302ull * 1664525ull + 1013904223ull) % 4294967296ull);
  const float s = driver.draw_signed();
  EXPECT_EQ(driver.rng_state, first);
  // Dropping the low 8 bits leaves 24, which a float holds exactly. The largest fraction is
  // therefore 16777215 / 16777216, so neither draw can round up to 1.
  EXPECT_EQ(s, 2.0f * static_cast<float>(first >> 8) / 16777216.0f - 1.0f);
  const float f = driver.draw_fraction();
  EXPECT_EQ(driver.rng_state, next_state(first));
  EXPECT_EQ(f, static_cast<float>(next_state(first) >> 8) / 16777216.0f);
  EXPECT_GE(f, 0.0f);
  EXPECT_LT(f, 1.0f);
  // Wrapping modulo 2^32.
  EXPECT_EQ(next_state(0xFFFFFFFFu), static_cast<std::uint32_t>(0xFFFFFFFFull * 1664525ull + 1013904223ull));
}

TEST(AiDriver, ResetReturnsTheWholeRecordToItsStart) {
  const AiDriver fresh = AiDriver::make(parameters(), 99);
  AiDriver driver = fresh;
  driver.reset();
  EXPECT_EQ(driver, fresh);

  // Everything a race changes goes back; parameters and seed stay.
  driver.draw_signed();
  // From here on, fields are moved off their starting values. Equality covers each member by
  // itself, but a new field is only tested for reset once it is disturbed here too.
  driver.projection = LineProjection{4, 12.5f, -1.0f};
  driver.line_variant = 2;
  driver.look_ahead = 30.0f;
  driver.wheel_grip[1] = 0.1f;
  driver.race_position = 3;
  driver.field_size = 8;
  driver.race_fraction = 0.5f;
  driver.other_hints = {{1, 3}, {2, 9}};
  driver.launch_held = true;
  driver.launch_phase = 2;
  driver.launch_timer = 0.7f;
  driver.pace_ratio = 0.0f;
  driver.wheel_lost[2] = 1;
  driver.retire = 1;
  driver.memory.throttle_out = 1.0f;
  driver.memory.last_line = 3;
  driver.memory.stuck_state = 0;
  driver.memory.behaviour = 7;
  // Stops the test if nothing differs, since the comparison after the reset would then prove
  // nothing.
  ASSERT_NE(driver, fresh);
  driver.reset();
  EXPECT_EQ(driver, fresh);
  // Vector equality ignores capacity, so this is checked apart: reset must also give up the
  // storage, which `clear()` alone would not do.
  EXPECT_EQ(driver.other_hints.capacity(), 0u);
}

// One car as its runtime reports it.
class Car final : public source_vehicle::CarRuntime {
 public:
  source_vehicle::Pose pose_{};
  Vec4 velocity_{};
  Vec4 angular_velocity_{};
  VehicleState state_{};

  source_vehicle::Pose pose() const override { return pose_; }
  Vec4 velocity() const override { return velocity_; }
  Vec4 angular_velocity() const override { return angular_velocity_; }
  VehicleState vehicle_state() const override { return state_; }
};

// V1 .. V8, the bounds offset and the body box (rear, side, front).
VehicleState body(std::array<float, 8> v, float offset, std::array<float, 3> bounds) {
  VehicleState s;
  s.dimensions = v;
  s.bounds_offset = offset;
  s.body_bounds = bounds;
  return s;
}

TEST(AiView, ExtentsTakeTheBodyOrItsCollisionBox) {
  // The body reaches further forward than the box: the front is the body's, the rear the box's;
  // the body's half width exceeds the box's side.
  Extents e = extents(body({-2.0f, 0.5f, 1.5f, 0.75f, 0.75f, 0.5f, 0.0f, 0.0f}, 0.25f, {-2.5f, 0.9f, 1.5f}));
  // The box's front is 1.5 + 0.25 = 1.75, short of the expected 2.25, while its rear is -2.5 +
  // 0.25 = -2.25.
  EXPECT_EQ(e.front, 2.25f);
  EXPECT_EQ(e.rear, -2.25f);
  EXPECT_EQ(e.half_width, 1.0f);
  // The box reaches further: the rear is the nearer of the box's and the body's; the half width
  // the larger of |V7 - V8 / 2| and the box's side.
  e = extents(body({-2.0f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 1.0f, 0.5f}, 0.5f, {-3.0f, 0.9f, 2.0f}));
  // Here the box gives 2.0 + 0.5 = 2.5 in front and -3.0 + 0.5 = -2.5 behind. |1.0 - 0.25| = 0.75
  // stays below the side of 0.9.
  EXPECT_EQ(e.front, 2.5f);
  EXPECT_EQ(e.rear, -2.5f);
  EXPECT_EQ(e.half_width, 0.9f);
  e = extents(body({-1.0f, 0.5f, 1.0f, 0.5f, 0.25f, 0.5f, -1.0f, 0.5f}, 0.0f, {-1.0f, 0.9f, 2.0f}));
  EXPECT_EQ(e.rear, -1.5f);
  // A negative V7 shows that the absolute value counts: |-1.0 - 0.25| = 1.25 beats 0.9.
  EXPECT_EQ(e.half_width, 1.25f);
}

TEST(AiView, OwnCarAndOtherCars) {
  Car car;
  // Turned a quarter round the up axis: right is -z, forward is +x.
  car.pose_ = {{{0.0f, 0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {10.0f, 1.0f, 5.0f, 1.0f}}};
  car.velocity_ = {20.0f, 0.0f, 0.5f, 0.0f};
  car.angular_velocity_ = {0.0f, 0.25f, 0.0f, 0.0f};
  car.state_ = body({-2.0f, 0.5f, 1.5f, 0.75f, 0.75f, 0.5f, 0.0f, 0.0f}, 0.25f, {-2.5f, 0.9f, 1.5f});
  car.state_.steering_lock = 0.5f;
  car.state_.contact_mode = 4;
  // Each wheel lists its place in the car's frame, whether it is driven, spin rate, rolling radius
  // and status. Wheel 1 is left at its defaults.
  car.state_.wheels[0] = {{-0.75f, -0.25f, 1.25f}, false, 40.0f, 0.5f, 0};
  car.state_.wheels[2] = {{-0.75f, -0.25f, -1.25f}, true, 50.0f, 0.25f, 0};
  car.state_.wheels[3] = {{0.75f, -0.25f, -1.25f}, true, 60.0f, 0.25f, 2};

  const View view = View::of(car, {0.0f, 0.0f, -3.0f});
  EXPECT_EQ(view.right, (Vec4{0.0f, 0.0f, -1.0f, 0.0f}));
  EXPECT_EQ(view.forward, (Vec4{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(view.position, (Vec4{10.0f, 1.0f, 5.0f, 1.0f}));
  EXPECT_EQ(view.velocity, car.velocity_);
  EXPECT_EQ(view.angular_velocity, car.angular_velocity_);
  EXPECT_EQ(view.steering_lock, 0.5f);
  EXPECT_EQ(view.obstruction, (Vec3{0.0f, 0.0f, -3.0f}));
  EXPECT_EQ(view.wheel_flags, (std::array<std::uint8_t, 4>{0, 0, 1, 1}));
  // 40 x 0.5, the untouched wheel's 0, 50 x 0.25 and 60 x 0.25.
  EXPECT_EQ(view.wheel_speeds, (std::array<float, 4>{20.0f, 0.0f, 12.5f, 15.0f}));
  // position + right x + up y + forward z
  EXPECT_EQ(view.wheel_positions[0], (Vec3{11.25f, 0.75f, 5.75f}));
  // Right 0.75 along -z takes z from 5 to 4.25, and forward -1.25 along +x takes x from 10 to
  // 8.75.
  EXPECT_EQ(view.wheel_positions[3], (Vec3{8.75f, 0.75f, 4.25f}));
  EXPECT_FALSE(view.all_wheels_clear);
  EXPECT_TRUE(view.airborne);
  EXPECT_EQ(view.front, 2.25f);
  EXPECT_EQ(view.rear, -2.25f);
  EXPECT_EQ(view.half_width, 1.0f);

  // Wheel 3 held the only non-zero status, so clearing it alone turns `all_wheels_clear` true.
  car.state_.wheels[3].status = 0;
  car.state_.contact_mode = 2;
  const View grounded = View::of(car, {});
  EXPECT_TRUE(grounded.all_wheels_clear);
  EXPECT_FALSE(grounded.airborne);

  const Other other = Other::of(7, car);
  EXPECT_EQ(other.index, 7u);
  EXPECT_EQ(other.position, (Vec3{10.0f, 1.0f, 5.0f}));
  EXPECT_EQ(other.forward, (Vec3{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(other.right, (Vec3{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(other.velocity, car.velocity_);
  EXPECT_EQ(other.front, view.front);
  EXPECT_EQ(other.rear, view.rear);
  EXPECT_EQ(other.half_width, view.half_width);
}

}  // namespace
}  // namespace quor_tools::ai_driver
