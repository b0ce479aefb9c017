#include "quor_world/vehicle/steering/steering_coefficients.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/vehicle/steering/steering_input.hpp"

namespace quor_world::steering_coefficients {
namespace {

using test::refusal;

// A car of track 1.6 and wheelbase 2.6 steering its front pair (A = 0, B = 1), all wheels
// pointing straight ahead.
Input car(float steering) {
  Input in;
  in.steering = steering;
  in.a = 0;
  in.b = 1;
  in.lock = 0.6f;
  in.track = 1.6f;
  in.wheelbase = 2.6f;
  in.delta = 0.01f;
  for (std::size_t w = 0; w < 4; ++w) in.wheels[w].side = w % 2 == 0 ? 0.8f : -0.8f;
  return in;
}

float angle(const WheelResult& r) { return std::atan2(r.heading_sin, r.heading_cos); }

TEST(SteeringCoefficients, StraightAheadForBothPairs) {
  for (const bool counter : {false, true}) {
    Input in = car(0.0f);
    in.counter_steer = counter;
    for (Wheel& w : in.wheels) {
      w.heading_cos = 0.8f;
      w.heading_sin = 0.6f;
    }
    const auto out = unassisted(in);
    ASSERT_TRUE(out) << refusal(out);
    for (std::size_t w = 0; w < 4; ++w) {
      EXPECT_EQ((*out)[w].heading_cos, 1.0f) << w;
      EXPECT_EQ((*out)[w].heading_sin, 0.0f) << w;
      // The applied heading already points straight ahead and stays.
      EXPECT_EQ((*out)[w].applied_cos, 1.0f);
      EXPECT_EQ((*out)[w].applied_sin, 0.0f);
    }
  }
}

TEST(SteeringCoefficients, AckermannPointsBothSteeredWheelsAtOneCentre) {
  const Input in = car(1.0f);
  const auto out = update(in, Limits{}, 0.3f);
  ASSERT_TRUE(out);
  // The turn's centre lies on the rear axle line at wheelbase / tan(angle) from the car's middle;
  // wheel A (at +x) is the outer wheel of this turn.
  const double reach = 2.6 / std::tan(0.3);
  EXPECT_NEAR(std::tan(angle((*out)[0])), 2.6 / (reach + 0.8), 1e-5);
  EXPECT_NEAR(std::tan(angle((*out)[1])), 2.6 / (reach - 0.8), 1e-5);
  // No counter-steer: the rear pair points straight ahead.
  EXPECT_EQ((*out)[2].heading_sin, 0.0f);
  EXPECT_EQ((*out)[3].heading_cos, 1.0f);
}

TEST(SteeringCoefficients, TheRearPairCounterSteersBelowFifteen) {
  Input in = car(1.0f);
  in.counter_steer = true;
  in.speed = 7.5f;
  const auto slow = update(in, Limits{}, 0.3f);
  ASSERT_TRUE(slow);
  // At 7.5 the rear follows the front at half its sine, the other way.
  EXPECT_FLOAT_EQ((*slow)[2].heading_sin, -0.5f * (*slow)[0].heading_sin);
  EXPECT_FLOAT_EQ((*slow)[3].heading_sin, -0.5f * (*slow)[1].heading_sin);
  EXPECT_FLOAT_EQ((*slow)[2].heading_cos, std::sqrt(1.0f - (*slow)[2].heading_sin * (*slow)[2].heading_sin));

  // At 15 and above the rear wheels keep the heading they had.
  in.speed = 15.0f;
  in.wheels[2].heading_cos = 0.6f;
  in.wheels[2].heading_sin = -0.8f;
  const auto fast = update(in, Limits{}, 0.3f);
  ASSERT_TRUE(fast);
  EXPECT_EQ((*fast)[2].heading_cos, 0.6f);
  EXPECT_EQ((*fast)[2].heading_sin, -0.8f);
  EXPECT_EQ((*fast)[3].heading_sin, 0.0f);
}

TEST(SteeringCoefficients, SideLimitsToeHoldAndRate) {
  Input in = car(1.0f);
  in.limit_a = 0.5f;
  in.wheels[2].toe = 0.01f;
  in.wheels[3].toe = 0.01f;
  in.wheels[1].hold = 1;
  in.wheels[1].heading_cos = 0.8f;
  in.wheels[1].heading_sin = 0.6f;
  const auto out = unassisted(in);
  ASSERT_TRUE(out);
  // A's sine is held to its side limit times tan(lock).
  EXPECT_FLOAT_EQ((*out)[0].heading_sin, 0.5f * std::tan(0.6f));
  // The toe turns the wheels in, mirrored by the side.
  EXPECT_NEAR(angle((*out)[2]), -0.01f, 1e-6f);
  EXPECT_NEAR(angle((*out)[3]), 0.01f, 1e-6f);
  // A held wheel keeps its stored heading and targets its sine.
  EXPECT_EQ((*out)[1].heading_cos, 0.8f);
  EXPECT_EQ((*out)[1].heading_sin, 0.6f);
  EXPECT_EQ((*out)[1].target_sin, 0.6f);
  // The applied headings follow at 5 delta per step.
  for (std::size_t w = 0; w < 2; ++w) {
    EXPECT_FLOAT_EQ((*out)[w].applied_sin, 0.05f);
    EXPECT_FLOAT_EQ((*out)[w].applied_cos, std::sqrt(1.0f - 0.05f * 0.05f));
  }
}

TEST(SteeringCoefficients, RefusesBadInput) {
  const auto refused = [](auto change) {
    Input in = car(0.2f);
    change(in);
    return refusal(unassisted(in));
  };
  constexpr std::string_view invalid = "invalid steering coefficient input";
  EXPECT_EQ(refused([](Input& in) { in.b = 0; }), invalid);
  EXPECT_EQ(refused([](Input& in) { in.a = 4; }), invalid);
  EXPECT_EQ(refused([](Input& in) { in.wheelbase = 0.0f; }), invalid);
  EXPECT_EQ(refused([](Input& in) { in.limit_b = -0.1f; }), invalid);
  EXPECT_EQ(refused([](Input& in) { in.wheels[3].limit = 1.5f; }), invalid);
  EXPECT_EQ(refused([](Input& in) { in.steering = std::nanf(""); }), invalid);
  EXPECT_EQ(refused([](Input&) {}), "(no refusal)");
}

TEST(SteeringInput, TheShakeIsFixedInTheDistanceTravelled) {
  const auto shaken = [](float distance, float amount) {
    return *steering_input::condition({0.0f, amount, 10.0f, distance});
  };
  // Whatever else happened in between, the same stretch of road shakes the same way.
  const float first = shaken(12.5f, 1.0f);
  for (float d = 0.0f; d < 30.0f; d += 0.7f) (void)shaken(d, 1.0f);
  EXPECT_EQ(shaken(12.5f, 1.0f), first);
  EXPECT_NE(shaken(12.6f, 1.0f), first);
  // The pattern: 0.14 (a + 1) / 2 sin(8 d) sin(5.3 d), at full strength from 5 m/s.
  const double q = std::sin(8.0 * 12.5) * std::sin(5.3 * 12.5);
  EXPECT_NEAR(first, 0.14 * q, 1e-6);
  // A small shake pulls one way only; no shake changes nothing.
  for (float d = 0.0f; d < 10.0f; d += 0.3f) EXPECT_LE(shaken(d, 0.25f), 0.0f);
  EXPECT_EQ(*steering_input::condition({0.3f, 0.0f, 10.0f, 4.0f}), 0.3f);
  EXPECT_EQ(*steering_input::condition({1.0f, 1.0f, 10.0f, 0.1f}), 1.0f);
  EXPECT_EQ(refusal(steering_input::condition({0.0f, std::nanf(""), 0.0f, 0.0f})), "nonfinite steering input");
}

}  // namespace
}  // namespace quor_world::steering_coefficients
