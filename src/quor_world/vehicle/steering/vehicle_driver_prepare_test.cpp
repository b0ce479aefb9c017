/*
 * Runs the preparation stage against a standard car, one effect per test. A test takes a fresh
 * record from `frame`, writes the cells it depends on into the image, calls `apply`, `clutch`,
 * `speed` or `oscillator`, and reads the outcome back from the image or the returned value.
 * Refusals are compared by their text, with "(no refusal)" standing for success. Calls made in a
 * row within a test share one record, so the later ones start from what the earlier ones left
 * behind.
 */
#include "quor_world/vehicle/steering/vehicle_driver_prepare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_driver_prepare {
namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace k = si::construction;
using test::refusal;

// The test car on the ground (every wheel on a material), nothing switched on.
vehicle_force::Frame frame() {
  vehicle_force::Frame record = test::standard_frame();
  const si::View image = record.image();
  // A nonzero token counts as ground contact; the test of the airborne wheel clears it for wheel 2
  // alone.
  for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::mechanics_token), 1u);
  set(image, f::engine_coupling, 1u);
  return record;
}

// The drivetrain's angular momentum on the wheels' side: the engine's inertia reflected through
// the ratio, turning at the ratio times its speed, and each driven wheel's own.
float momentum(const vehicle_force::Frame& record) {
  const si::ConstView image = record.image();
  const float c = get(image, vehicle_force::ratio_cell(get(image, f::gear_index)));
  // Needs a nonzero ratio in the current gear. With c = 0.1, inertia 0.2 and engine speed 400, the
  // reflected inertia is 0.2 / 0.01 = 20 and the speed on the wheels' side 0.1 * 400 = 40, which
  // gives 800.
  float l = get(image, f::engine_inertia) / (c * c) * (c * get(image, f::engine_speed));
  for (const std::uint64_t w : record.driven_wheels) {
    const auto i = static_cast<std::size_t>(w);
    l += get(image, si::wheel(i, wf::spin_inertia)) * get(image, si::wheel(i, wf::spin_speed));
  }
  return l;
}

// Coupling 2 is the disengaged state and 1 the engaged one. The engine starts at a speed that does
// not match the wheels, so engaging has to move momentum between them while the sum stays within
// one part in a thousand.
TEST(DriverPrepare, EngagingTheClutchKeepsTheAngularMomentum) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  set(image, f::engine_coupling, 2u);
  set(image, f::gear_index, 2u);
  set(image, f::engine_speed, 400.0f);
  for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::spin_speed), 10.0f);
  const float before = momentum(record);
  ASSERT_EQ(refusal(clutch(record, record.driven_wheels)), "(no refusal)");
  EXPECT_EQ(get(image, f::engine_coupling), 1u);
  EXPECT_NEAR(momentum(record), before, 1e-3f * std::fabs(before));
  // Engine and wheels now turn together.
  const float c = get(image, vehicle_force::ratio_cell(2));
  EXPECT_NEAR(c * get(image, f::engine_speed), get(image, si::wheel(2, wf::spin_speed)), 1e-3f);
  // Momentum would also be kept if nothing had moved, so the engine's speed itself must have
  // changed.
  EXPECT_NE(get(image, f::engine_speed), 400.0f);

  // In neutral, or with the clutch pressed, a coupled engine comes apart.
  set(image, f::gear_index, 0u);
  ASSERT_EQ(refusal(clutch(record, record.driven_wheels)), "(no refusal)");
  EXPECT_EQ(get(image, f::engine_coupling), 2u);
  set(image, f::gear_index, 2u);
  set(image, vehicle_force::ratio_cell(2), std::numeric_limits<float>::infinity());
  // The neutral case above left the engine uncoupled, so with gear 2 back in, `clutch` tries to
  // engage again and meets the infinite ratio.
  EXPECT_EQ(refusal(clutch(record, record.driven_wheels)), "invalid clutch engagement input");
}

TEST(DriverPrepare, FuelNeverFallsBelowZero) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  set(image, f::fuel_consumption, std::uint8_t{1});
  set(image, k::unit_8084, 1000.0f);
  set(image, f::fuel, 0.01f);
  set(image, f::throttle, 1.0f);
  // The burn rate is set high enough for this one step to ask for more than the 0.01 left, so the
  // result must be exactly zero and not a small negative number.
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(get(record.image(), f::fuel), 0.0f);
  // The second step begins with an empty tank, which must neither refuse nor go below zero.
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(get(record.image(), f::fuel), 0.0f);
}

TEST(DriverPrepare, AWheelLeavingTheGroundIsSpunToTheGroundSpeedOnceAndThenRunsDown) {
  vehicle_force::Frame record = frame();
  set(record.image(), f::velocity, Vec4{0.0f, 0.0f, 6.0f, 0.0f});
  set(record.image(), f::spin_decay, 2.0f);
  set(record.image(), f::throttle_pedal, 0.5f);
  set(record.image(), si::wheel(2, wf::mechanics_token), 0u);
  set(record.image(), si::wheel(2, wf::spin_speed), 50.0f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 0.0f)), "(no refusal)");
  const float radius = get(record.image(), si::wheel(2, wf::radius));
  const float first = get(record.image(), si::wheel(2, wf::spin_speed));
  // The old spin of 50 is discarded for ground speed over radius: at 6 and a radius of 0.3 that
  // would be 20.
  EXPECT_NEAR(first, 6.0f / radius, 0.05f);
  EXPECT_EQ(get(record.image(), f::throttle_pedal), 0.0f);
  // Wheel 2 is still off the ground, so this step may only apply the decay. Spinning it up again
  // would give `first` back instead of `first` times 1 - 0.016 * 2 = 0.968.
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 0.0f)), "(no refusal)");
  EXPECT_FLOAT_EQ(get(record.image(), si::wheel(2, wf::spin_speed)), first * (1.0f - 0.016f * 2.0f));
}

TEST(DriverPrepare, GravityDragAndDownforce) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  set(image, f::velocity, Vec4{0.0f, 0.0f, 30.0f, 0.0f});
  set(image, k::air_density_scale, 1.0f);
  set(image, k::downforce_scale, 1.0f);
  set(image, f::downforce_balance_scale, 1.0f);
  set(image, k::downforce_coefficients[0], 2.0f);
  set(image, k::downforce_balance, 0.5f);
  set(image, f::downforce_threshold, 0.5f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  // Downforce is the coefficient times speed squared, 2 * 30 * 30 = 1800. Over the step it adds
  // 0.016 * 1800 / mass to the fall that gravity causes.
  EXPECT_NEAR(get(image, f::velocity).y, -9.81f * 0.016f - 0.016f * 2.0f * 900.0f / test::car_mass, 1e-3f);
  EXPECT_NEAR(get(image, f::downforce), 2.0f * 900.0f, 0.1f);
  // `start_velocity` keeps the velocity from before gravity and drag act, hence the comparison by
  // bits.
  EXPECT_TRUE(bits_equal(get(image, f::start_velocity), Vec4{0.0f, 0.0f, 30.0f, 0.0f}));

  // Sliding sideways, less aligned with its velocity than the threshold: no downforce.
  set(image, f::velocity, Vec4{30.0f, 0.0f, 10.0f, 0.0f});
  // The alignment here is 10 / sqrt(30 * 30 + 10 * 10), about 0.32, which is under the threshold
  // of 0.5.
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(get(record.image(), f::downforce), 0.0f);
}

TEST(DriverPrepare, RefusalsLeaveTheRecord) {
  vehicle_force::Frame record = frame();
  const vehicle_force::Frame before = record;
  EXPECT_EQ(refusal(apply(record, 0, 0.0f, 9.81f)), "unsupported driver preparation state");
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, std::nanf(""))), "unsupported driver preparation state");
  set(record.image(), f::sweep[1], 2.5f);
  // 2.5 lies outside the range from 0 up to 2 that the oscillator keeps `sweep[1]` in.
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "unsupported driver preparation state");
  // Without this the bad sweep value would still be there and be refused first, hiding the fuel
  // check.
  record = before;
  set(record.image(), f::fuel, std::numeric_limits<float>::infinity());
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "invalid driver preparation operand");
  // Each component is finite, but its square overflows a float, so no finite speed comes out.
  EXPECT_EQ(refusal(speed(Vec4{3e38f, 3e38f, 0.0f, 0.0f})), "invalid preparation speed");
  EXPECT_EQ(*speed(Vec4{}), 0.0f);
  EXPECT_NEAR(*speed(Vec4{3.0f, 4.0f, 0.0f, 0.0f}), 5.0f, 1e-5f);
}

TEST(DriverPrepare, TheSweepOscillatorRunsItsPeriodAndWraps) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  set(image, f::sweep[5], 0.5f);  // period
  // 200 steps of 0.01 cover 2 seconds, four times the period. The range is asserted after each
  // step, because a value that reached 2 and wrapped one step late would not show at the end.
  for (int t = 0; t < 200; ++t) {
    oscillator(record, 0.01f);
    ASSERT_GE(get(image, f::sweep[1]), 0.0f);
    ASSERT_LT(get(image, f::sweep[1]), 2.0f);
  }
  EXPECT_EQ(get(image, f::sweep[2]), 2.0f);
}

}  // namespace
}  // namespace quor_world::vehicle_driver_prepare
