/*
 * Exercises the propulsion step on a standard car frame. Most cases set a few image or scratch
 * fields, run one stage (curve lookup, engine, differential or traction) and compare the returned
 * torque or the fields the stage wrote with numbers worked out by hand. The cases that call apply
 * run the whole step, and also check that a refused step changes nothing. A separate case pins the
 * random generator to a plain 64-bit calculation.
 */
#include "quor_world/vehicle/driveline/vehicle_propulsion.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quor_base/text/convert.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_propulsion {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

// Every wheel has a value here, so none counts as off the material; cases that need a lifted wheel
// copy this and reset one entry.
const Roughness on_ground{1.0f, 1.0f, 1.0f, 1.0f};

// Entry k holds 1000 + 10k, so an interpolated result shows which pair of entries and what
// fraction produced it. No entry is 0, which keeps the zero-entry rule out of play until a case
// sets one.
std::array<float, 32> ramp() {
  std::array<float, 32> curve{};
  for (std::size_t k = 0; k < 32; ++k) curve[k] = 1000.0f + 10.0f * static_cast<float>(k);
  return curve;
}

TEST(DamageRandom, DrawsTheLowByteOfTheSignedRemainder) {
  EXPECT_EQ(damage_random::next(0), 1079528463u);
  EXPECT_EQ(damage_random::next(1), 1103515245u + 1079528463u);
  // 2^32 - 1 is a multiple of 65535 unsigned, but -1 signed: the draw is 255, not 0.
  EXPECT_EQ(damage_random::remainder(0xFFFFFFFFu), -1);
  EXPECT_EQ(damage_random::byte(0xFFFFFFFFu), 255);
  EXPECT_EQ(damage_random::masked(0xFFFFFFFFu, 0x3FFu), 0x3FFu);
  // This state is below 2^31, so the signed and unsigned readings agree and a plain remainder
  // serves as the expected value.
  EXPECT_EQ(damage_random::remainder(1079528463u), 1079528463 % 65535);
  EXPECT_EQ(damage_random::unit(0xFFFFFFFFu), 1.0f);

  damage_random::Generator random(12345);
  // The reference runs in 64 bits: a state below 2^32 times a multiplier below 2^31 stays below
  // 2^63, so the product cannot overflow before the reduction.
  std::int64_t state = 12345;
  for (int i = 0; i < 5; ++i) {
    state = (state * 1103515245 + 1079528463) % 4294967296;
    // States from 2^31 up are read as negative 32-bit numbers, which changes their remainder by
    // 65535.
    const std::int64_t as_signed = state >= 2147483648 ? state - 4294967296 : state;
    // The remainder takes the sign of the state, so it can be negative; the unsigned cast then
    // keeps its two's complement low byte, as -1 gives 255.
    const auto expected = static_cast<std::uint8_t>(static_cast<std::uint64_t>(as_signed % 65535) & 0xFFu);
    EXPECT_EQ(random.draw_byte(), expected);
    EXPECT_EQ(random.state(), static_cast<std::uint32_t>(state));
  }
}

TEST(VehiclePropulsion, TheCurveUsesIndexThirtyAtTheTopSpeedAndNothingAbove) {
  std::array<float, 32> curve = ramp();
  // The factor takes the top speed to about 31, so the weight past entry 30 is close to 1 and the
  // expected value is about 1310, without any need for an entry 32.
  const double x = static_cast<double>(curve_top_speed) * static_cast<double>(0.018501762f);
  EXPECT_EQ(curve53(curve, curve_top_speed), quor_base::round_to_f32(1300.0 + 10.0 * (x - 30.0)));
  EXPECT_EQ(curve53(curve, std::nextafter(curve_top_speed, 2000.0f)), 0.0f);
  EXPECT_EQ(curve53(curve, -1.0f), 0.0f);
  EXPECT_EQ(curve53(curve, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(curve53(curve, 0.0f), 1000.0f);
  // The 32 entries span 31 steps, so the top speed over 62 is half a step: midway between 1000 and
  // 1010.
  EXPECT_NEAR(curve53(curve, 1675.5161f / 62.0f), 1005.0f, 0.001f);
  // A zero entry below the speed gives nothing, whatever the next entry holds.
  curve[30] = 0.0f;
  EXPECT_EQ(curve53(curve, curve_top_speed), 0.0f);
  curve[30] = 1300.0f;
  curve[31] = 0.0f;
  // Here the entry below the speed is not zero, so the result comes from interpolating 1300 almost
  // the whole way down to 0, hence the tolerance.
  EXPECT_NEAR(curve53(curve, curve_top_speed), 0.0f, 0.01f);
}

TEST(VehiclePropulsion, TheTorqueOfASlowEngineIsItsPowerOverAtLeastTwenty) {
  for (const float m : {0.0f, 10.0f, 20.0f, 40.0f}) {
    Frame frame = test::standard_frame();
    si::View image = frame.image();
    set(image, f::reference_speed, 0.0f);  // no idle: the throttle drives from standstill
    set(image, f::starter, std::uint8_t{0});
    set(image, f::engine_speed, m);
    set(image, f::throttle, 1.0f);
    const float power = curve53(power_curve(image), m);
    auto torque = engine(frame, 0.001f);
    ASSERT_TRUE(torque);
    // Speeds 0 and 10 are divided by 20 and speed 40 by itself; 20 lies on the boundary, where
    // both readings agree.
    EXPECT_EQ(*torque, power / std::max(m, 20.0f)) << m;
  }
}

TEST(VehiclePropulsion, TheStallGuardHoldsUpALowEngine) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::engine_speed, 50.0f);  // below 1.25 × 90
  set(frame.image(), f::throttle, 0.0f);
  auto guarded = engine(frame, 0.001f);
  ASSERT_TRUE(guarded);
  // With a closed throttle this torque of about 66.67 comes from the guard; the second frame
  // differs just in its cleared starter byte and gets almost nothing.
  EXPECT_FLOAT_EQ(*guarded, 0.2f * 1.0f * 1.0f * 333.33f);

  Frame off = test::standard_frame();
  set(off.image(), f::engine_speed, 50.0f);
  set(off.image(), f::throttle, 0.0f);
  set(off.image(), f::starter, std::uint8_t{0});
  auto free = engine(off, 0.001f);
  ASSERT_TRUE(free);
  EXPECT_LT(*free, 1.0f);
}

TEST(VehiclePropulsion, ReversingInFirstUsesTheReversePower) {
  Frame frame = test::standard_frame();
  si::View image = frame.image();
  set(image, f::engine_speed, 200.0f);
  set(image, f::throttle, 1.0f);
  set(image, f::reverse_power, 12345.0f);
  set(image, f::velocity, Vec4{0.0f, 0.0f, -1.0f, 0.0f});
  auto torque = engine(frame, 0.001f);
  ASSERT_TRUE(torque);
  // The engine speed lies above the floor of 20, so the power is divided by 200 itself, giving
  // 61.725.
  EXPECT_FLOAT_EQ(*torque, 12345.0f / 200.0f);
}

TEST(VehiclePropulsion, AMisfireCutsTheThrottle) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::engine_speed, 200.0f);
  set(frame.image(), f::throttle, 1.0f);
  set(frame.image(), f::misfire_rate, 1000000.0f);  // certain
  ASSERT_TRUE(engine(frame, 0.001f));
  EXPECT_GE(get(frame.image(), f::misfire_timer), 0.02f);
  EXPECT_EQ(get(frame.image(), f::throttle), 0.0f);
  // The draw must advance the state kept in the image, or the next substep would repeat it.
  EXPECT_NE(get(frame.image(), f::random_state), 12345u);
}

TEST(VehiclePropulsion, TheEnginePhaseIsWrappedAndBounded) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::engine_speed, 200.0f);
  set(frame.image(), f::engine_phase, 3141.0f);
  ASSERT_TRUE(engine(frame, 0.01f));
  // The phase advances by 200 × 0.01 = 2 to 3143 and wraps to about 1.407.
  EXPECT_FLOAT_EQ(get(frame.image(), f::engine_phase), 3141.0f + 2.0f - 3141.5928f);

  Frame far = test::standard_frame();
  set(far.image(), f::engine_speed, 200.0f);
  set(far.image(), f::engine_phase, 1999999.0f);
  // Advancing to 2000001 is refused with an error, not wrapped down into range.
  EXPECT_EQ(engine(far, 0.01f).error().message, "engine phase exceeds bound");
}

TEST(VehiclePropulsion, ZeroDriveSharesAreSingular) {
  Frame frame = test::standard_frame();
  set(frame.image(), si::wheel(2, wf::drive_share), 0.0f);
  set(frame.image(), si::wheel(3, wf::drive_share), 0.0f);
  // Both blocks are compared with this copy, because apply must leave the caller's record alone
  // when a later stage fails.
  const Frame before = frame;
  auto result = apply(frame, on_ground, 0.001f);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "singular differential weights");
  EXPECT_EQ(frame.prefix, before.prefix);
  EXPECT_EQ(frame.scratch, before.scratch);
}

TEST(VehiclePropulsion, AClosedDifferentialFavoursTheSlowerWheel) {
  Frame frame = test::standard_frame();
  set(frame.image(), si::wheel(2, wf::spin_speed), 10.0f);
  set(frame.image(), si::wheel(3, wf::spin_speed), 0.0f);
  ASSERT_TRUE(differential(frame, on_ground, 0.001f));
  EXPECT_FLOAT_EQ(get(frame.step(), sc::drive_split[2]), 0.5f);  // open: the base shares
  set(frame.image(), f::open_differential, std::uint8_t{1});
  ASSERT_TRUE(differential(frame, on_ground, 0.001f));
  // The faster wheel 2 drops from 0.5 to about 0.455 and wheel 3 rises to about 0.545, so the
  // shares still add up to 1.
  EXPECT_FLOAT_EQ(get(frame.step(), sc::drive_split[2]), 5.0f / 11.0f);
  EXPECT_FLOAT_EQ(get(frame.step(), sc::drive_split[3]), 6.0f / 11.0f);
  EXPECT_EQ(get(frame.step(), sc::drive_split[0]), 0.0f);

  // A driven wheel off the ground couples the axle fully in a 60th of a second.
  Frame airborne = test::standard_frame();
  set(airborne.image(), si::wheel(2, wf::spin_speed), 10.0f);
  Roughness lifted = on_ground;
  // Lifting wheel 3 alone is enough: the coupling acts on the pair, and both wheels must end at
  // the same spin.
  lifted[3].reset();
  ASSERT_TRUE(differential(airborne, lifted, 1.0f / 60.0f));
  EXPECT_FLOAT_EQ(get(airborne.image(), si::wheel(2, wf::spin_speed)), 2.5f);
  EXPECT_FLOAT_EQ(get(airborne.image(), si::wheel(3, wf::spin_speed)), 2.5f);
}

TEST(VehiclePropulsion, TractionControlBoundsTheDriveToTheGrip) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::traction_mode, 2u);
  set(frame.step(), sc::drive_torque, 5000.0f);
  set(frame.step(), sc::drive_split[2], 0.5f);
  set(frame.step(), sc::drive_split[3], 0.5f);
  set(frame.step(), sc::grip_limit[2], 1000.0f);
  traction(frame);
  // Wheel 2 would receive 5000 × 0.5 = 2500 but may take 0.99 × 1000 × 0.3 = 297, so the whole
  // drive is scaled by 0.1188 to a bound of 594.
  EXPECT_FLOAT_EQ(get(frame.step(), sc::traction_bound), 5000.0f * (0.99f * 1000.0f * 0.3f / 2500.0f));

  Frame off = test::standard_frame();
  set(off.step(), sc::drive_torque, 5000.0f);
  traction(off);
  // Without traction control the bound is the largest float, so taking the minimum with it changes
  // no finite torque.
  EXPECT_EQ(get(off.step(), sc::traction_bound), std::numeric_limits<float>::max());
}

TEST(VehiclePropulsion, DrivesTheWheelsThroughTheForceFrame) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::engine_speed, 300.0f);
  set(frame.image(), f::throttle, 1.0f);
  // Kept from before the step so that the last check can compare it bit for bit.
  const Vec4 contact = get(frame.step(), sc::contact_velocity[2]);
  ASSERT_TRUE(apply(frame, on_ground, 0.001f));
  EXPECT_GT(get(frame.step(), sc::drive_torque), 0.0f);
  EXPECT_EQ(get(frame.image(), f::drive_torque), get(frame.step(), sc::drive_torque));
  EXPECT_GT(get(frame.image(), f::velocity).z, 0.0f);
  EXPECT_GT(get(frame.image(), si::wheel(2, wf::spin_speed)), 0.0f);
  // The roughness lifts the contact for the force frame only.
  EXPECT_TRUE(bits_equal(get(frame.step(), sc::contact_velocity[2]), contact));
}

TEST(VehiclePropulsion, RefusesBadInputs) {
  Frame frame = test::standard_frame();
  // The refusal leaves the frame as it was, so the next case can go on using it.
  EXPECT_EQ(apply(frame, on_ground, 0.0f).error().message, "invalid post-control propulsion input");
  set(frame.image(), f::traction_mode, 3u);
  EXPECT_EQ(apply(frame, on_ground, 0.001f).error().message, "invalid post-control propulsion input");
  // A fresh frame clears the previous bad field; the message is the same for each of these inputs
  // and could not tell which one caused it.
  frame = test::standard_frame();
  set(frame.image(), f::fuel_weight, 0.0f);
  EXPECT_EQ(apply(frame, on_ground, 0.001f).error().message, "invalid post-control propulsion input");
  frame = test::standard_frame();
  Roughness bad = on_ground;
  bad[1] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(apply(frame, bad, 0.001f).error().message, "invalid post-control propulsion input");
  // Gear indices past the table read on into the up-shift cells.
  set(frame.image(), f::gear_index, 12u);
  set(frame.image(), f::upshift_speeds[2], std::numeric_limits<float>::quiet_NaN());
  // The index itself passes the input check; the NaN read through it as a ratio is what stops the
  // step.
  EXPECT_EQ(apply(frame, on_ground, 0.001f).error().message, "invalid propulsion ratio");
}

}  // namespace
}  // namespace quor_world::vehicle_propulsion
