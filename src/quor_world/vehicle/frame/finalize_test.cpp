/*
 * Runs the finalizer on a 1200 kg body with four wheels that do nothing until a test gives one of
 * them an impulse, a travel or a bad value. Velocities start at zero, so whatever motion comes out
 * is due to the impulse under test. The refusals are checked by message, input errors apart from
 * those found during the calculation.
 */
#include "quor_world/vehicle/frame/finalize.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"

namespace quor_world::finalize {
namespace {

constexpr float delta = 0.016f;
const std::array<float, 3> inertia{1800.0f, 2000.0f, 500.0f};

// The centre is at height 0.5, the same point at which `idle` puts its wheels, so their impulses
// have no lever arm and cause no turn.
Body body() {
  Pose basis = Pose::identity();
  basis[3] = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
  return Body{basis, 1200.0f};
}

// Four idle wheels at the centre of mass, straight up, on level ground.
std::array<Wheel, 4> idle() {
  std::array<Wheel, 4> w{};
  for (Wheel& wheel : w) {
    wheel.point = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
    wheel.axis = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    wheel.normal = wheel.axis;
    wheel.lower = -0.2f;
    wheel.upper = 0.3f;
  }
  return w;
}

TEST(Finalizer, FullImpulsesForTheVelocityWeightedOnesForThePose) {
  std::array<Wheel, 4> w = idle();
  w[0].axial = {120.0f, 60.0f};  // all of it came evenly over the step
  const auto out = finish(body(), {Vec4{}, Vec4{}}, w, inertia, delta);
  ASSERT_TRUE(out);
  // The full impulse gives 120 / 1200 = 0.1 m/s, while the weighted one gives 60 / 1200 = 0.05 m/s
  // for the pose. An even push starting from rest covers the distance of half its final speed.
  EXPECT_FLOAT_EQ(out->velocities.linear.y, 0.1f);
  EXPECT_FLOAT_EQ(out->pose[3].y, 0.5f + 0.05f * delta);
  EXPECT_TRUE(bits_equal(out->velocities.angular, Vec4{}));
}

TEST(Finalizer, TheGroundPushesAlongItsNormal) {
  // On a slope the wheel takes the ground's push along its axis; the rest reaches the body as it is.
  std::array<Wheel, 4> w = idle();
  w[1].normal = Vec4{0.6f, 0.8f, 0.0f, 0.0f};
  w[1].ground = {8.0f, 4.0f};
  const auto out = finish(body(), {Vec4{}, Vec4{}}, w, inertia, delta);
  ASSERT_TRUE(out);
  // The projection is 0.8, so the push along the normal is 8 / 0.8 = 10, or (6, 8). The 8 along
  // the axis stays with the wheel and 6 reaches the body sideways.
  EXPECT_FLOAT_EQ(out->velocities.linear.x, 6.0f / 1200.0f);
  EXPECT_NEAR(out->velocities.linear.y, 0.0f, 1e-9f);
  EXPECT_FLOAT_EQ(out->wheels[1].load, 8.0f / delta);
  // An impulse away from the centre also turns the body.
  w[1].point = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // The wheel now sits 0.5 below the centre, so a sideways impulse of 6 has a moment of 0.5 * 6 =
  // 3 about z.
  const auto turned = finish(body(), {Vec4{}, Vec4{}}, w, inertia, delta);
  ASSERT_TRUE(turned);
  EXPECT_NE(turned->velocities.angular.z, 0.0f);
}

TEST(Finalizer, ClampsEachTravelBetweenItsBounds) {
  std::array<Wheel, 4> w = idle();
  // The four travels lie below the range, inside it, above it and exactly on its lower bound.
  w[0].travel = -0.5f;
  w[1].travel = 0.1f;
  w[2].travel = 0.4f;
  w[3].travel = -0.2f;
  const auto out = finish(body(), {Vec4{}, Vec4{}}, w, inertia, delta);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->wheels[0].travel, -0.2f);
  EXPECT_EQ(out->wheels[0].offset, 0.0f);
  EXPECT_EQ(out->wheels[1].travel, 0.1f);
  // The offset counts from the lower bound: 0.1 - (-0.2) = 0.3.
  EXPECT_FLOAT_EQ(out->wheels[1].offset, 0.3f);
  EXPECT_EQ(out->wheels[2].travel, 0.3f);
  EXPECT_EQ(out->wheels[3].travel, -0.2f);
  EXPECT_EQ(out->wheels[2].lower, -0.2f);
  EXPECT_EQ(out->wheels[2].upper, 0.3f);
}

TEST(Finalizer, RefusesBadInputAndSingularProjections) {
  const auto refused = [](const std::array<Wheel, 4>& w, std::array<float, 3> anchor, float d) {
    return test::refusal(finish(body(), {Vec4{}, Vec4{}}, w, anchor, d));
  };
  EXPECT_EQ(refused(idle(), inertia, 0.0f), "invalid finalizer input");
  // The step has an upper limit too, and 0.26 s is past it.
  EXPECT_EQ(refused(idle(), inertia, 0.26f), "invalid finalizer input");
  EXPECT_EQ(refused(idle(), {1800.0f, 0.0f, 500.0f}, delta), "invalid finalizer input");
  std::array<Wheel, 4> crossed = idle();
  // A lower bound of 0.4 above the upper bound of 0.3 leaves no range to clamp into.
  crossed[2].lower = 0.4f;
  EXPECT_EQ(refused(crossed, inertia, delta), "invalid finalizer input");
  std::array<Wheel, 4> nan = idle();
  // The bad value sits in the weighted slot of the last wheel, so the check has to reach both
  // slots and all four wheels.
  nan[3].ground[1] = std::nanf("");
  EXPECT_EQ(refused(nan, inertia, delta), "invalid finalizer input");
  std::array<Wheel, 4> wall = idle();
  // The normal is square to the axis, giving a projection of 0. The inputs are finite, so the
  // refusal comes from the pass.
  wall[0].normal = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(refused(wall, inertia, delta), "singular finalizer projection");
  std::array<Wheel, 4> heavy = idle();
  // With the normal along the axis nothing of this impulse reaches the body, so the passes succeed
  // and the load, 3e38 / 0.001, is what overflows.
  heavy[0].ground = {3e38f, 0.0f};
  EXPECT_EQ(refused(heavy, inertia, 0.001f), "finalized wheel exceeds finite range");
}

}  // namespace
}  // namespace quor_world::finalize
