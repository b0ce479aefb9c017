/*
 * Checks the suspension's rest preloads, impulses and axis set-up, and the gear-shift thresholds,
 * against numbers that can be worked out by hand. The impulse tests start from wheels whose terms
 * are all switched off and turn on one or two at a time. The context and gearing tests start from
 * the standard test car and change single fields of its image. Refusals are matched by their exact
 * message, so a test also shows which stage turned the input down.
 */
#include "quor_world/vehicle/suspension/suspension.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/suspension/suspension_context.hpp"
#include "quor_world/vehicle/driveline/vehicle_gearing.hpp"

namespace quor_world {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sf = standard_image::suspension_field;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The weight is 9810 and the arms are 1.2 and 1.4, so each of the first two wheels carries 9810 *
// 1.4 / 2.6 / 2, about 2641. Divided by a stiffness of 50000 that is 0.0528, stored as a negative
// preload.
TEST(RestPreloads, CarryTheWeightByTheLeverRule) {
  const std::array<float, 4> z{1.2f, 1.2f, -1.4f, -1.4f};
  const std::array<float, 4> k{50000.0f, 50000.0f, 50000.0f, 50000.0f};
  auto preloads = suspension::rest_preloads(z, k, 1000.0f, 9.81f);
  ASSERT_TRUE(preloads);
  EXPECT_NEAR((*preloads)[0], -0.05283f, 0.00001f);
  EXPECT_NEAR((*preloads)[2], -0.04528f, 0.00001f);
  EXPECT_EQ((*preloads)[0], (*preloads)[1]);
  EXPECT_EQ((*preloads)[2], (*preloads)[3]);
  // In double from the single-precision arms and weight.
  const double weight = 1000.0 * static_cast<double>(9.81f);
  // The arms are added in float and only then widened. The comparison below is exact, so adding
  // them in double could miss it by a rounding step.
  const double span = static_cast<double>(1.2f + 1.4f);
  EXPECT_EQ((*preloads)[0], static_cast<float>(-(weight * static_cast<double>(1.4f) * 0.5 / span) / 50000.0));

  std::array<float, 4> soft = k;
  // Zero stiffness is let in as an input and fails only once the division has no finite result;
  // the next test shows a negative one refused at the door.
  soft[3] = 0.0f;
  EXPECT_EQ(suspension::rest_preloads(z, soft, 1000.0f, 9.81f).error().message, "preload exceeds finite range");
  EXPECT_TRUE(suspension::rest_preloads(z, k, 1000.0f, 0.0f));  // no gravity, no preload
}

TEST(RestPreloads, RefusesBadInputsAndADegenerateSpan) {
  const std::array<float, 4> z{1.2f, 1.2f, -1.4f, -1.4f};
  const std::array<float, 4> k{1.0f, 1.0f, 1.0f, 1.0f};
  const std::array<float, 4> negative{1.0f, -1.0f, 1.0f, 1.0f};
  const std::array<float, 4> bad_z{1.2f, nan, -1.4f, -1.4f};
  // Each call spoils one argument: zero mass, negative gravity, a negative stiffness, a NaN arm
  // and a NaN mass.
  for (auto result :
       {suspension::rest_preloads(z, k, 0.0f, 9.81f), suspension::rest_preloads(z, k, 1000.0f, -1.0f),
        suspension::rest_preloads(z, negative, 1000.0f, 9.81f), suspension::rest_preloads(bad_z, k, 1000.0f, 9.81f),
        suspension::rest_preloads(z, k, nan, 9.81f)}) {
    EXPECT_EQ(result.error().message, "invalid Standard preload inputs");
  }
  // The arms cancel within each pair, so no distance is left between the pairs to share the weight
  // over.
  const std::array<float, 4> centred{1.0f, -1.0f, 1.0f, -1.0f};
  EXPECT_EQ(suspension::rest_preloads(centred, k, 1000.0f, 9.81f).error().message, "degenerate preload axle span");
}

// In the first vector x is the velocity, y the stiffness, z the rest term and w the stop travel;
// in the second x is the damping rate, y the knee speed, z the high-speed factor and w the
// extension factor. Stiffness, damping and both gains are zero, so a wheel gives no impulse until
// a test sets them.
suspension::WheelInput wheel(float travel, float velocity) {
  return {travel, Vec4{velocity, 0.0f, 0.0f, 0.1f}, Vec4{0.0f, 0.0f, 1.0f, 1.0f}, 0.0f, 0.0f};
}

TEST(SuspensionImpulses, SpringDamperBumpAndAntiRoll) {
  std::array<suspension::WheelInput, 4> in{wheel(0.02f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f)};
  in[0].spring.y = 20000.0f;  // stiffness
  in[0].spring.z = -100.0f;   // rest term
  in[0].anti_roll_gain = 5000.0f;
  auto out = suspension::impulses(in, 2.0f, 0.01f);
  ASSERT_TRUE(out);
  // The rest term is divided by the scale, -100 / 2, so its share of the force does not change
  // with the scale. The anti-roll part acts on the distance from the pair's mean travel, 0.02
  // against 0.01, and is not scaled.
  EXPECT_FLOAT_EQ((*out)[0], 0.01f * (2.0f * 20000.0f * (0.02f + 50.0f) + (0.02f - 0.01f) * 5000.0f));
  EXPECT_EQ((*out)[1], 0.0f);

  // Past the knee speed the damper blends to its high-speed factor; extension takes its own factor.
  in = {wheel(0.0f, 2.0f), wheel(0.0f, -2.0f), wheel(0.0f, 0.5f), wheel(0.0f, 0.0f)};
  for (auto& w : in) w.damper = Vec4{1000.0f, 1.0f, 0.25f, 0.5f};
  out = suspension::impulses(in, 1.0f, 0.01f);
  ASSERT_TRUE(out);
  // At twice the knee speed the factor lies halfway between 0.25 and 1, which is 0.625, so the
  // impulse is 12.5. Extension at the same speed halves it to -6.25, and 0.5 is below the knee and
  // keeps the full rate.
  EXPECT_FLOAT_EQ((*out)[0], 0.01f * 2.0f * 1000.0f * (0.25f + 0.5f * 0.75f));
  EXPECT_FLOAT_EQ((*out)[1], 0.01f * -2.0f * 1000.0f * (0.25f + 0.5f * 0.75f) * 0.5f);
  EXPECT_FLOAT_EQ((*out)[2], 0.01f * 0.5f * 1000.0f);
}

TEST(SuspensionImpulses, NoDampingAtRestWhateverTheRates) {
  std::array<suspension::WheelInput, 4> in{wheel(0.0f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f)};
  // Products of these rates overflow to infinity, and infinity times a speed of zero would be NaN.
  // An exact zero shows that none of this reaches the result.
  in[0].damper = Vec4{3e38f, 0.0f, 3e38f, 3e38f};
  auto out = suspension::impulses(in, 3e38f, 0.01f);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0], 0.0f);
}

TEST(SuspensionImpulses, TheBumpStopReachesItsFullGainAtTheStopTravel) {
  struct Case {
    float travel;
    float share;
  };
  // Travel 0.05 is half the stop travel of 0.1, and 0.5 to the twelfth power is 0.000244140625.
  // The negative case matters because an even power alone would turn it into a positive push;
  // beyond the stop the share stays at 1.
  for (const Case c :
       {Case{-0.05f, 0.0f}, Case{0.0f, 0.0f}, Case{0.05f, 0.00024414062f}, Case{0.1f, 1.0f}, Case{0.3f, 1.0f}}) {
    std::array<suspension::WheelInput, 4> in{wheel(c.travel, 0.0f), wheel(c.travel, 0.0f), wheel(0.0f, 0.0f),
                                             wheel(0.0f, 0.0f)};
    in[0].bump_gain = 4000.0f;
    auto out = suspension::impulses(in, 1.0f, 0.01f);
    ASSERT_TRUE(out);
    EXPECT_FLOAT_EQ((*out)[0], 0.01f * 4000.0f * c.share) << c.travel;
  }
}

TEST(SuspensionImpulses, RefusesBadInputs) {
  std::array<suspension::WheelInput, 4> in{wheel(0.0f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f), wheel(0.0f, 0.0f)};
  // The limit itself is accepted, and the next call goes just past it.
  EXPECT_TRUE(suspension::impulses(in, 1.0f, 0.25f));
  EXPECT_EQ(suspension::impulses(in, 1.0f, 0.2500001f).error().message,
            "solver delta must be positive and at most 0.25 seconds");
  EXPECT_EQ(suspension::impulses(in, 0.0f, 0.01f).error().message, "invalid suspension scale");
  in[2].damper.y = -1.0f;
  EXPECT_EQ(suspension::impulses(in, 1.0f, 0.01f).error().message, "invalid suspension inputs");
  // Each spoiled field is put back before the next one is changed, so every refusal has a single
  // cause.
  in[2].damper.y = 0.0f;
  in[1].spring.w = 0.0f;
  EXPECT_EQ(suspension::impulses(in, 1.0f, 0.01f).error().message, "invalid suspension inputs");
  in[1].spring.w = 0.1f;
  // Both values are finite and pass the input check; only their product overflows.
  in[3].spring.y = 3e38f;
  in[3].travel = 3e38f;
  EXPECT_EQ(suspension::impulses(in, 1.0f, 0.01f).error().message, "suspension impulse exceeds finite range");
}

si::Prefix car_prefix() { return test::standard_frame().prefix; }

TEST(SuspensionContext, TiltsEachAxisByTheLeanAndLinksTheWheelRecords) {
  si::Prefix prefix = car_prefix();
  si::View in(prefix);
  set(in, f::front_lean, 0.1f);
  set(in, f::rear_tilt, 0.2f);
  // Values that initialize has to clear are made nonzero first, and one further byte is set to
  // show that it is left alone.
  for (std::size_t i = 0; i < 4; ++i) set(in, si::suspension(i, sf::current_ground), 5.0f);
  set(in, f::suspension_ready, std::uint8_t{0xFF});
  set(in, si::Field<std::uint8_t>{2465}, std::uint8_t{7});
  auto out = suspension_context::initialize(prefix);
  ASSERT_TRUE(out);
  const si::ConstView image(*out);
  const Vec4 front_left = get(image, si::suspension(0, sf::axis));
  const Vec4 front_right = get(image, si::suspension(1, sf::axis));
  const Vec4 rear = get(image, si::suspension(2, sf::axis));
  // The front axis is the unit form of (0.2, 1, 0), whose length is the square root of 1.04.
  EXPECT_NEAR(front_left.y, 1.0f / std::sqrt(1.04f), 1e-6f);
  EXPECT_NEAR(front_left.x, 0.2f / std::sqrt(1.04f), 1e-6f);
  EXPECT_EQ(front_right.x, -front_left.x);  // mirrored across the car
  EXPECT_EQ(front_left.z, 0.0f);
  // The tilt acts as an angle: tan(0.2) over the length of (1, tan(0.2)) is sin(0.2), about 0.199.
  EXPECT_NEAR(rear.z, std::tan(0.2f) / std::sqrt(1.0f + std::tan(0.2f) * std::tan(0.2f)), 1e-6f);
  EXPECT_EQ(rear.w, 0.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get(image, si::suspension(i, sf::current_ground)), 0.0f);
    // The links advance by 336 for each wheel, so wheel 2 gets 7216.
    EXPECT_EQ(get(image, si::suspension(i, sf::wheel_link)), static_cast<std::int32_t>(6544 + 336 * i));
  }
  // A cleared flag makes the next preparation skip its rebase.
  EXPECT_EQ(get(image, f::suspension_ready), 0);
  EXPECT_EQ(get(image, si::Field<std::uint8_t>{2465}), 7);
  EXPECT_EQ(get(si::ConstView(prefix), si::suspension(0, sf::current_ground)), 5.0f);  // input untouched
}

TEST(SuspensionContext, RefusesABadContext) {
  // The lean literal rounds to the first float above 1, and the NaN sits in the last mount, so a
  // check that stopped early would miss it.
  const std::array<std::function<void(si::View)>, 4> changes{
      [](si::View i) { set(i, f::suspension_wheels, 3); },
      [](si::View i) { set(i, f::suspension_source, 1); },
      [](si::View i) { set(i, f::rear_lean, 1.0000001f); },
      [](si::View i) {
        set(i, f::suspension_mounts[3], Vec4{0.0f, nan, 0.0f, 1.0f});
      },
  };
  for (const auto& change : changes) {
    si::Prefix prefix = car_prefix();
    change(si::View(prefix));
    EXPECT_EQ(suspension_context::initialize(prefix).error().message, "invalid source suspension context");
  }
}

vehicle_gearing::Context gearing_context() { return {{2, 3}, car_prefix()}; }

TEST(VehicleGearing, ALowSpeedLimitSkipsTheCurveSearch) {
  vehicle_gearing::Context context = gearing_context();
  si::View in(context.state);
  set(in, f::engine_speed_limit, 1.0f);   // 0.98 below 1
  set(in, f::upshift_speeds[7], 123.0f);  // gear 7 has no ratio and keeps its thresholds
  set(in, f::second_gear_downshift, 0.5f);
  set(in, si::wheel(3, wf::radius), 0.25f);
  auto out = vehicle_gearing::initialize(context);
  ASSERT_TRUE(out) << out.error().text();
  const si::ConstView image(out->state);
  // One smaller driven wheel scales all the thresholds by 0.25 / 0.3, so 10000 becomes about 8333.
  const float share = 0.25f / 0.3f;
  for (std::size_t k = 1; k <= 6; ++k) EXPECT_EQ(get(image, f::upshift_speeds[k]), 10000.0f * share) << k;
  EXPECT_EQ(get(image, f::downshift_speeds[1]), 0.0f);
  // Gear 2 shifts down at 95% of gear 1's upshift speed, further halved by its own factor: about
  // 3958. Gear 3 has no such factor and gets about 7917.
  EXPECT_EQ(get(image, f::downshift_speeds[2]), 0.95f * 10000.0f * 0.5f * share);
  EXPECT_EQ(get(image, f::downshift_speeds[3]), 0.95f * 10000.0f * share);
  EXPECT_EQ(get(image, f::upshift_speeds[7]), 123.0f * share);
}

TEST(VehicleGearing, ShiftsUpWhereTheNextGearStillPullsNinetyNinePercent) {
  vehicle_gearing::Context context = gearing_context();
  si::View in(context.state);
  for (std::size_t k = 0; k < 32; ++k) set(in, f::power_curve[k], k <= 10 ? 1000.0f : 0.0f);
  auto out = vehicle_gearing::initialize(context);
  ASSERT_TRUE(out);
  const si::ConstView image(out->state);
  // The power falls off above 540.5 rad/s: shifting up keeps 99% of it up to about 541.
  const float u = get(image, f::upshift_speeds[1]) / (test::car_ratios[1] * test::wheel_radius);
  EXPECT_GT(u, 540.0f);
  EXPECT_LE(u, 541.1f);
  EXPECT_EQ(get(image, f::upshift_speeds[6]), 10000.0f);  // gear 7 has no ratio
  // The 5% gap keeps a car that has just shifted up from dropping straight back.
  EXPECT_FLOAT_EQ(get(image, f::downshift_speeds[2]), 0.95f * get(image, f::upshift_speeds[1]));
}

TEST(VehicleGearing, RefusesBadInputs) {
  vehicle_gearing::Context repeated = gearing_context();
  repeated.driven_wheels = {2, 2};
  EXPECT_EQ(vehicle_gearing::initialize(repeated).error().message, "invalid shift-threshold initialization inputs");
  vehicle_gearing::Context fast = gearing_context();
  set(si::View(fast.state), f::engine_speed_limit, 20000.5f);
  EXPECT_EQ(vehicle_gearing::initialize(fast).error().message, "invalid shift-threshold initialization inputs");
  vehicle_gearing::Context flat = gearing_context();
  set(si::View(flat.state), si::wheel(2, wf::radius), 0.0f);
  EXPECT_EQ(vehicle_gearing::initialize(flat).error().message, "invalid shift-threshold initialization inputs");
  // The ratio is subnormal but above zero, so it passes the input check and is caught only at the
  // curve lookup, with a different message.
  vehicle_gearing::Context tiny = gearing_context();
  set(si::View(tiny.state), f::gear_ratios[2], 1e-40f);
  EXPECT_EQ(vehicle_gearing::initialize(tiny).error().message, "unbounded shift-threshold curve lookup");
}

}  // namespace
}  // namespace quor_world
