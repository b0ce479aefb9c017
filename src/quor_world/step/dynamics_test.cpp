/*
 * Checks the substep split and the impulse arithmetic against hand-worked values, and the refusals
 * by their exact error text. Many results are compared bit for bit, so a change in rounding or in
 * the order of operations can fail a test even when the value is nearly the same. The impulse
 * tests share one simple body, altered where a case needs it. Several refusal cases also pin which
 * check answers first when more than one input is bad.
 */
#include "quor_world/step/dynamics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quor_world::dynamics {
namespace {

struct SubstepCase {
  float delta;
  std::uint32_t count;
  std::uint32_t delta_bits;  // of the substep delta
};

// The substep delta and inverse are compared as bits because EXPECT_FLOAT_EQ tolerates 4 ULPs,
// enough to hide delta / count in place of delta × inverse.
TEST(Substeps, CountsFollowSinglePrecision) {
  const float subnormal = std::numeric_limits<float>::denorm_min();
  // 0.016 × 999.99994 is exactly 16 in single precision and 15.9999998 in double: a double slip
  // loses a substep of the race tick. 0.002 shows the same at the low end.
  const SubstepCase cases[] = {
      {0.25f, 249, 0x3a839930},        // 0.0010040160
      {1.0f / 60.0f, 16, 0x3a888889},  // 0.0010416667
      {1.0f / 120.0f, 8, 0x3a888889},
      {0.1f, 99, 0x3a84655e},
      {0.01f, 9, 0x3a91a2b4},  // 9.999999 truncates to 9
      {0.002f, 2, 0x3a83126f},
      {0.001f, 1, 0x3a83126f},
      {0.0009f, 1, bits(0.0009f)},
      {subnormal, 1, bits(subnormal)},
      {0.016f, 16, 0x3a83126f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    const auto result = substeps(c.delta);
    // An assertion rather than an expectation, since the lines below dereference the result.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->count, c.count);
    EXPECT_EQ(bits(result->delta), c.delta_bits);
    EXPECT_EQ(bits(result->inverse), bits(1.0f / static_cast<float>(c.count)));
  }
}

TEST(Substeps, RefusesDeltasThatAreNotPositiveOrTooLong) {
  // The first value lies only a few float steps above the limit; the others cover both zeros,
  // negatives, NaN of either sign and the infinities.
  const float refused[] = {
      0.2500001f,
      -0.0f,
      0.0f,
      -0.001f,
      -std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
  };
  for (float delta : refused) {
    SCOPED_TRACE(delta);
    const auto result = substeps(delta);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "solver delta must be positive and at most 0.25 seconds");
  }
}


constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The three moments differ, so a torque divided by the wrong one shows in the result. Mass and
// moments are powers of two, which keeps the quotients exact enough for bit comparison.
MassView box_body() {
  MassView body;
  body.pose = Mat4::identity();
  body.pose[3] = Vec4{5.0f, 6.0f, 7.0f, 1.0f};  // unused by the impulse operations
  body.mass = 2.0f;
  body.ixx = 1.0f;
  body.iyy = 2.0f;
  body.izz = 4.0f;
  return body;
}

TEST(Impulses, AngularImpulseProjectsOntoTheBodyAxes) {
  // J along y at arm x: torque (0, 0, 1), divided by Izz.
  auto dw = angular_impulse(box_body(), Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0});
  ASSERT_TRUE(dw.has_value());
  EXPECT_TRUE(bits_equal(*dw, Vec4{0, 0, 0.25f, 0}));

  // The same body turned a quarter about z: its x axis is world y, so a torque about world x
  // meets the body's Iyy.
  MassView turned = box_body();
  turned.pose[0] = Vec4{0, 1, 0, 0};
  turned.pose[1] = Vec4{-1, 0, 0, 0};
  // The torque lies along minus the turned y axis: its projection is 1, divided by Iyy = 2 gives
  // 0.5, and back along (-1, 0, 0) gives -0.5.
  dw = angular_impulse(turned, Vec4{0, 0, 1, 0}, Vec4{0, -1, 0, 0});  // torque (-1, 0, 0)
  ASSERT_TRUE(dw.has_value());
  // Compared by value, so the sign of a zero does not matter here.
  EXPECT_FLOAT_EQ(dw->x, -0.5f);
  EXPECT_FLOAT_EQ(dw->y, 0.0f);
}

TEST(Impulses, ApplyImpulse) {
  const auto v = apply_impulse(box_body(), Vec4{1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0});
  ASSERT_TRUE(v.has_value());
  // The impulse of 1 over mass 2 adds 0.5 along y; the torque of 1 over Izz = 4 adds 0.25 to the
  // spin of 1.
  EXPECT_TRUE(bits_equal(v->linear, Vec4{1, 0.5f, 0, 0}));
  EXPECT_TRUE(bits_equal(v->angular, Vec4{0, 0, 1.25f, 0}));

  // Point minus centre is (1, 0, 0, 0), the same arm as above: the two fourth components of 1
  // cancel.
  const auto at = apply_impulse_at_point(box_body(), MotionView{Vec4{}, Vec4{}, Vec4{1, 1, 1, 1}}, Vec4{0, 1, 0, 0},
                                         Vec4{2, 1, 1, 1});
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(bits_equal(at->angular_velocity, Vec4{0, 0, 0.25f, 0}));
  EXPECT_TRUE(bits_equal(at->centre_of_mass, Vec4{1, 1, 1, 1}));
}

TEST(Impulses, BodyIsCheckedBeforeAnyVelocity) {
  for (float mass : {0.0f, -0.0f, -1.0f, nan}) {
    MassView body = box_body();
    body.mass = mass;
    // The velocity is NaN as well, so this message proves that the body is tested first.
    EXPECT_EQ(apply_impulse(body, Vec4{nan, 0, 0, 0}, Vec4{}, Vec4{}, Vec4{}).error().text(),
              "invalid impulse body or vectors");
  }
  MassView body = box_body();
  body.iyy = std::numeric_limits<float>::denorm_min();  // a positive subnormal passes
  // With no torque the quotient is 0 / subnormal = 0, so the result stays finite.
  EXPECT_TRUE(angular_impulse(body, Vec4{}, Vec4{}).has_value());
  body.izz = -0.0f;
  EXPECT_EQ(angular_impulse(body, Vec4{}, Vec4{}).error().text(), "invalid impulse body or vectors");
  // A NaN in the fourth component alone is enough to refuse the impulse.
  EXPECT_EQ(angular_impulse(box_body(), Vec4{0, 0, 0, nan}, Vec4{}).error().text(), "invalid impulse body or vectors");

  EXPECT_EQ(apply_impulse(box_body(), Vec4{nan, 0, 0, 0}, Vec4{}, Vec4{}, Vec4{}).error().text(),
            "nonfinite impulse velocity");
  // Each input is finite, but 3e38 / 2 + 3e38 = 4.5e38 exceeds the float maximum of about 3.4e38.
  EXPECT_EQ(apply_impulse(box_body(), Vec4{3e38f, 0, 0, 0}, Vec4{}, Vec4{3e38f, 0, 0, 0}, Vec4{}).error().text(),
            "impulse velocity exceeds finite range");
  // Starts from a fresh body, since the cases above left two moments altered.
  body = box_body();
  body.izz = 1e-30f;
  // The torque, 1e38, still fits a float; dividing it by 1e-30 does not.
  EXPECT_EQ(angular_impulse(body, Vec4{0, 1e30f, 0, 0}, Vec4{1e8f, 0, 0, 0}).error().text(),
            "angular impulse exceeds finite range");
  // The NaN centre is caught before an arm is formed; otherwise the message would be the one for
  // an invalid body or vectors.
  EXPECT_EQ(apply_impulse_at_point(box_body(), MotionView{Vec4{}, Vec4{}, Vec4{nan, 0, 0, 1}}, Vec4{}, Vec4{})
                .error()
                .text(),
            "nonfinite world impulse point");
}

TEST(Impulses, PointVelocity) {
  const MotionView motion{Vec4{1, 0, 0, 0}, Vec4{0, 0, 2, 0}, Vec4{1, 1, 0, 1}};
  const auto v = point_velocity(motion, Vec4{2, 1, 0, 1});
  ASSERT_TRUE(v.has_value());
  // The offset is (1, 0, 0), so a spin of 2 about z adds 2 along y to the linear velocity.
  EXPECT_TRUE(bits_equal(*v, Vec4{1, 2, 0, 0}));
  EXPECT_EQ(point_velocity(motion, Vec4{nan, 0, 0, 1}).error().text(), "nonfinite point velocity input");
  // The offset itself stays finite near -3e38; doubling it by the spin overflows.
  EXPECT_EQ(point_velocity(motion, Vec4{-3e38f, 0, 0, 1}).error().text(), "point velocity exceeds finite range");
  EXPECT_EQ(point_velocity(MotionView{Vec4{}, Vec4{0, 0, 1e30f, 0}, Vec4{}}, Vec4{1e30f, 0, 0, 1}).error().text(),
            "point velocity exceeds finite range");
}

TEST(Impulses, SolverContribution) {
  const MotionView motion{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 0, 1}};
  // Over 0.25 s the velocities gain -8 × 0.25 = -2 and 4 × 0.25 = 1. The starting velocity of 1
  // along x must not move the centre.
  const auto out = apply_solver_contribution(motion, Vec4{0, 0, -8, 0}, Vec4{0, 0, 4, 0}, 0.25f);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(out->linear_velocity, Vec4{1, 0, -2, 0}));
  EXPECT_TRUE(bits_equal(out->angular_velocity, Vec4{0, 1, 1, 0}));
  EXPECT_TRUE(bits_equal(out->centre_of_mass, Vec4{0, 0, -0.25f, 1}));  // ½·a·Δt² only

  EXPECT_EQ(apply_solver_contribution(motion, Vec4{}, Vec4{}, 0.2500001f).error().text(),
            "solver delta must be positive and at most 0.25 seconds");
  EXPECT_EQ(apply_solver_contribution(motion, Vec4{}, Vec4{}, 0.0f).error().text(),
            "solver delta must be positive and at most 0.25 seconds");
  EXPECT_EQ(apply_solver_contribution(motion, Vec4{0, 0, 0, nan}, Vec4{}, 0.1f).error().text(),
            "nonfinite solver contribution");
  // Large accelerations pass as long as the results fit: each component gains only 3e37.
  EXPECT_TRUE(apply_solver_contribution(motion, Vec4{}, Vec4{3e38f, 3e38f, 3e38f, 0}, 0.1f).has_value());
  // Here the gain of 7.5e37 on top of 3e38 gives 3.75e38, past the float maximum.
  EXPECT_EQ(apply_solver_contribution(MotionView{Vec4{}, Vec4{3e38f, 0, 0, 0}, Vec4{}}, Vec4{}, Vec4{3e38f, 0, 0, 0},
                                      0.25f)
                .error()
                .text(),
            "solver contribution exceeds finite range");
}

}  // namespace
}  // namespace quor_world::dynamics
