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
  for (std::size_t i = 0; i < 4; ++i) image.set(si::wheel(i, wf::mechanics_token), 1u);
  image.set(f::engine_coupling, 1u);
  return record;
}

// The drivetrain's angular momentum on the wheels' side: the engine's inertia reflected through
// the ratio, turning at the ratio times its speed, and each driven wheel's own.
float momentum(const vehicle_force::Frame& record) {
  const si::ConstView image = record.image();
  const float c = image.get(vehicle_force::ratio_cell(image.get(f::gear_index)));
  float l = image.get(f::engine_inertia) / (c * c) * (c * image.get(f::engine_speed));
  for (const std::uint64_t w : record.driven_wheels) {
    const auto i = static_cast<std::size_t>(w);
    l += image.get(si::wheel(i, wf::spin_inertia)) * image.get(si::wheel(i, wf::spin_speed));
  }
  return l;
}

TEST(DriverPrepare, EngagingTheClutchKeepsTheAngularMomentum) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  image.set(f::engine_coupling, 2u);
  image.set(f::gear_index, 2u);
  image.set(f::engine_speed, 400.0f);
  for (std::size_t i = 0; i < 4; ++i) image.set(si::wheel(i, wf::spin_speed), 10.0f);
  const float before = momentum(record);
  ASSERT_EQ(refusal(clutch(record, record.driven_wheels)), "(no refusal)");
  EXPECT_EQ(image.get(f::engine_coupling), 1u);
  EXPECT_NEAR(momentum(record), before, 1e-3f * std::fabs(before));
  // Engine and wheels now turn together.
  const float c = image.get(vehicle_force::ratio_cell(2));
  EXPECT_NEAR(c * image.get(f::engine_speed), image.get(si::wheel(2, wf::spin_speed)), 1e-3f);
  EXPECT_NE(image.get(f::engine_speed), 400.0f);

  // In neutral, or with the clutch pressed, a coupled engine comes apart.
  image.set(f::gear_index, 0u);
  ASSERT_EQ(refusal(clutch(record, record.driven_wheels)), "(no refusal)");
  EXPECT_EQ(image.get(f::engine_coupling), 2u);
  image.set(f::gear_index, 2u);
  image.set(vehicle_force::ratio_cell(2), std::numeric_limits<float>::infinity());
  EXPECT_EQ(refusal(clutch(record, record.driven_wheels)), "invalid clutch engagement input");
}

TEST(DriverPrepare, FuelNeverFallsBelowZero) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  image.set(f::fuel_consumption, std::uint8_t{1});
  image.set(k::unit_8084, 1000.0f);
  image.set(f::fuel, 0.01f);
  image.set(f::throttle, 1.0f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(record.image().get(f::fuel), 0.0f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(record.image().get(f::fuel), 0.0f);
}

TEST(DriverPrepare, AWheelLeavingTheGroundIsSpunToTheGroundSpeedOnceAndThenRunsDown) {
  vehicle_force::Frame record = frame();
  record.image().set(f::velocity, Vec4{0.0f, 0.0f, 6.0f, 0.0f});
  record.image().set(f::spin_decay, 2.0f);
  record.image().set(f::throttle_pedal, 0.5f);
  record.image().set(si::wheel(2, wf::mechanics_token), 0u);
  record.image().set(si::wheel(2, wf::spin_speed), 50.0f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 0.0f)), "(no refusal)");
  const float radius = record.image().get(si::wheel(2, wf::radius));
  const float first = record.image().get(si::wheel(2, wf::spin_speed));
  EXPECT_NEAR(first, 6.0f / radius, 0.05f);
  EXPECT_EQ(record.image().get(f::throttle_pedal), 0.0f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 0.0f)), "(no refusal)");
  EXPECT_FLOAT_EQ(record.image().get(si::wheel(2, wf::spin_speed)), first * (1.0f - 0.016f * 2.0f));
}

TEST(DriverPrepare, GravityDragAndDownforce) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  image.set(f::velocity, Vec4{0.0f, 0.0f, 30.0f, 0.0f});
  image.set(k::air_density_scale, 1.0f);
  image.set(k::downforce_scale, 1.0f);
  image.set(f::downforce_balance_scale, 1.0f);
  image.set(k::downforce_coefficients[0], 2.0f);
  image.set(k::downforce_balance, 0.5f);
  image.set(f::downforce_threshold, 0.5f);
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_NEAR(image.get(f::velocity).y, -9.81f * 0.016f - 0.016f * 2.0f * 900.0f / test::car_mass, 1e-3f);
  EXPECT_NEAR(image.get(f::downforce), 2.0f * 900.0f, 0.1f);
  EXPECT_TRUE(bits_equal(image.get(f::start_velocity), Vec4{0.0f, 0.0f, 30.0f, 0.0f}));

  // Sliding sideways, less aligned with its velocity than the threshold: no downforce.
  image.set(f::velocity, Vec4{30.0f, 0.0f, 10.0f, 0.0f});
  ASSERT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "(no refusal)");
  EXPECT_EQ(record.image().get(f::downforce), 0.0f);
}

TEST(DriverPrepare, RefusalsLeaveTheRecord) {
  vehicle_force::Frame record = frame();
  const vehicle_force::Frame before = record;
  EXPECT_EQ(refusal(apply(record, 0, 0.0f, 9.81f)), "unsupported driver preparation state");
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, std::nanf(""))), "unsupported driver preparation state");
  record.image().set(f::sweep[1], 2.5f);
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "unsupported driver preparation state");
  record = before;
  record.image().set(f::fuel, std::numeric_limits<float>::infinity());
  EXPECT_EQ(refusal(apply(record, 0, 0.016f, 9.81f)), "invalid driver preparation operand");
  EXPECT_EQ(refusal(speed(Vec4{3e38f, 3e38f, 0.0f, 0.0f})), "invalid preparation speed");
  EXPECT_EQ(*speed(Vec4{}), 0.0f);
  EXPECT_NEAR(*speed(Vec4{3.0f, 4.0f, 0.0f, 0.0f}), 5.0f, 1e-5f);
}

TEST(DriverPrepare, TheSweepOscillatorRunsItsPeriodAndWraps) {
  vehicle_force::Frame record = frame();
  const si::View image = record.image();
  image.set(f::sweep[5], 0.5f);  // period
  for (int t = 0; t < 200; ++t) {
    oscillator(record, 0.01f);
    ASSERT_GE(image.get(f::sweep[1]), 0.0f);
    ASSERT_LT(image.get(f::sweep[1]), 2.0f);
  }
  EXPECT_EQ(image.get(f::sweep[2]), 2.0f);
}

}  // namespace
}  // namespace quor_world::vehicle_driver_prepare
