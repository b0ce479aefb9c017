/*
 * Checks the steering geometry on hand-made wheel layouts, both accepted and refused, and then the
 * feedback angle across its speed blend. The feedback test reuses one record and changes it step
 * by step, so its expectations depend on the order of the statements.
 */
#include "quor_world/vehicle/steering/steering_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/vehicle/steering/steering_feedback.hpp"

namespace quor_world::steering_geometry {
namespace {

using test::refusal;

// Builds the positions from x and z alone, with y at 0 and w at 1.
std::array<Vec4, 4> wheels(std::array<float, 4> x, std::array<float, 4> z) {
  return {{{x[0], 0.0f, z[0], 1.0f}, {x[1], 0.0f, z[1], 1.0f}, {x[2], 0.0f, z[2], 1.0f}, {x[3], 0.0f, z[3], 1.0f}}};
}

// The rear pair is narrower, at 0.75, so a track of 1.6 can come only from the front pair.
TEST(SteeringGeometry, FindsTheFrontPairTrackAndWheelbase) {
  const auto g = initialize(wheels({0.8f, -0.8f, 0.75f, -0.75f}, {1.4f, 1.4f, -1.2f, -1.2f}), 0.6f);
  ASSERT_TRUE(g) << refusal(g);
  EXPECT_EQ(g->a, 0u);
  EXPECT_EQ(g->b, 1u);
  EXPECT_EQ(g->lock, 0.6f);
  EXPECT_FLOAT_EQ(g->track, 1.6f);
  EXPECT_FLOAT_EQ(g->wheelbase, 2.6f);
}

// In the first case both front wheels lie right of their thresholds, 0.4 and 0.6, so A is counted
// twice. In the last the inputs are finite but the track, 6e38, overflows a float.
TEST(SteeringGeometry, RefusesWheelsThatDoNotPair) {
  EXPECT_EQ(refusal(initialize(wheels({0.8f, 0.8f, 0.8f, -0.8f}, {1.3f, 1.3f, -1.3f, -1.3f}), 0.6f)),
            "steering geometry lacks paired wheels");
  EXPECT_EQ(refusal(initialize(wheels({0.8f, -0.8f, 0.8f, -0.8f}, {1.3f, 1.3f, -1.3f, -1.3f}), std::nanf(""))),
            "nonfinite steering geometry input");
  EXPECT_EQ(refusal(initialize(wheels({3e38f, -3e38f, 0.8f, -0.8f}, {1.3f, 1.3f, -1.3f, -1.3f}), 0.6f)),
            "nonfinite steering geometry output");
}

TEST(SteeringFeedback, BlendsFromTheLockToTheTravelBetweenTwoAndFour) {
  steering_feedback::Record r;
  r.steering = 0.5f;
  r.lock = 0.6f;
  r.lateral = {1.0f, 0.0f, 0.0f, 0.0f};
  r.up = {0.0f, 1.0f, 0.0f, 0.0f};
  r.forward = {0.0f, 0.0f, 1.0f, 0.0f};
  r.position = {0.0f, 0.0f, 0.0f, 1.0f};
  r.contact_a = {0.8f, 0.0f, 1.3f, 1.0f};
  r.contact_b = {-0.8f, 0.0f, 1.3f, 1.0f};
  // The front axle moves sideways through the yaw: ω × (0, 0, 1.3) = (1.3 ω, 0, 0).
  r.velocity = {0.0f, 0.0f, 4.0f, 0.0f};
  r.angular_velocity = {0.0f, 1.0f, 0.0f, 0.0f};
  const float travel = static_cast<float>(std::atan(1.3 / 4.0));

  r.speed = 2.0f;
  EXPECT_FLOAT_EQ(*steering_feedback::calculate(r), 0.3f);
  r.speed = 4.0f;
  EXPECT_FLOAT_EQ(*steering_feedback::calculate(r), travel);
  // Only the blend weight sees this speed: its magnitude 3 gives 0.5, while the travel angle still
  // comes from the velocity vector.
  r.speed = -3.0f;
  EXPECT_FLOAT_EQ(*steering_feedback::calculate(r), 0.5f * 0.3f + 0.5f * travel);

  r.velocity.x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(refusal(steering_feedback::calculate(r)), "nonfinite steering feedback input");
  // The speed stays at -3 so that the travel branch still runs. The yaw must be cleared as well,
  // or the sideways part would be 1.3 and the quotient infinite, whose arctangent is finite.
  r.velocity = {};
  r.angular_velocity = {};
  EXPECT_EQ(refusal(steering_feedback::calculate(r)), "nonfinite steering feedback output");  // 0 / 0
}

}  // namespace
}  // namespace quor_world::steering_geometry
