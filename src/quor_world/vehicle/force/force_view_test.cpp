/*
 * Checks the contact geometry on a hand-computable car, the steered axes, both refusals, and the
 * path from image through `prepare` to scratch block.
 */
#include "quor_world/vehicle/force/force_view.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::force_view {
namespace {

namespace si = standard_image;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;

// Lateral is +x, forward +z and up +y, with the body at (1, 2, 3), moving forward at 5 and yawing
// at 1. The four wheels share one mount, so any index gives the same numbers until a test changes
// a wheel.
Input level() {
  Input in;
  in.body = Body{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 2, 3, 1}, {0, 0, 5, 0}, {0, 1, 0, 0}};
  for (Wheel& w : in.wheels) w = Wheel{{0.8f, 0, 1.3f, 1}, {0, 1, 0, 0}, 0.1f, 0.3f, 1.0f, 0.0f};
  return in;
}

TEST(ForceView, TheContactUnderTheHubAndItsVelocity) {
  const auto out = prepare(level());
  ASSERT_TRUE(out);
  const Vectors& v = (*out)[0];
  EXPECT_TRUE(bits_equal(v.longitudinal, Vec4{0, 0, 1, 0}));
  EXPECT_TRUE(bits_equal(v.lateral, Vec4{1, 0, 0, 0}));
  // One radius below the hub, which sits 0.1 up its axis from the mount.
  EXPECT_FLOAT_EQ(v.point.x, 1.8f);
  // Body height 2, plus 0.1 travel, minus the 0.3 radius gives 1.8.
  EXPECT_FLOAT_EQ(v.point.y, 2.0f + 0.1f - 0.3f);
  EXPECT_FLOAT_EQ(v.point.z, 4.3f);
  EXPECT_EQ(v.point.w, 1.0f);
  // The yaw rate of 1 about +y adds ω × arm = (1.3, 0, -0.8).
  EXPECT_FLOAT_EQ(v.velocity.x, 1.3f);
  EXPECT_FLOAT_EQ(v.velocity.z, 5.0f - 0.8f);
}

TEST(ForceView, SteeringTurnsTheGroundAxes) {
  Input in = level();
  in.wheels[1].cos = 0.8f;
  in.wheels[1].sin = 0.6f;
  const auto out = prepare(in);
  ASSERT_TRUE(out);
  // With sin 0.6 and cos 0.8, longitudinal is 0.6 of +x plus 0.8 of +z, and lateral is 0.8 of +x
  // minus 0.6 of +z.
  EXPECT_TRUE(bits_equal((*out)[1].longitudinal, Vec4{0.6f, 0, 0.8f, 0}));
  EXPECT_TRUE(bits_equal((*out)[1].lateral, Vec4{0.8f, 0, -0.6f, 0}));
}

TEST(ForceView, RefusesNonFiniteInputAndResults) {
  Input bad = level();
  bad.wheels[2].sin = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(test::refusal(prepare(bad)), "nonfinite force view input");
  Input far = level();
  // Each 3e38 is below the float maximum of about 3.4e38, so the input check passes; their sum
  // along the vertical axis overflows to infinity and reaches the second refusal.
  far.wheels[3].mount.y = 3e38f;
  far.wheels[3].travel = 3e38f;
  EXPECT_EQ(test::refusal(prepare(far)), "force view exceeds finite range");
}

TEST(ForceView, ReadsTheImageAndWritesTheScratchBlock) {
  vehicle_force::Frame frame = test::standard_frame();
  set(frame.image(), si::wheel(2, wf::heading_cos), 1.0f);
  set(frame.image(), si::wheel(2, wf::heading_sin), 0.0f);
  set(frame.image(), si::wheel(2, wf::travel), 0.05f);
  // Heading (1, 0) was set above so that wheel 2's longitudinal axis equals the body's forward
  // axis, which the last expectation relies on.
  const Input in = read(frame.image());
  EXPECT_EQ(in.wheels[2].travel, 0.05f);
  EXPECT_EQ(in.wheels[2].radius, test::wheel_radius);
  const auto out = prepare(in);
  ASSERT_TRUE(out);
  write(frame.step(), *out);
  // Compared bit for bit, since storing the vectors must not round them.
  EXPECT_TRUE(bits_equal(get(frame.step(), sc::application_point[2]), (*out)[2].point));
  EXPECT_TRUE(bits_equal(get(frame.step(), sc::contact_velocity[2]), (*out)[2].velocity));
  EXPECT_TRUE(bits_equal(get(frame.step(), sc::longitudinal_axis[2]), Vec4{0, 0, 1, 0}));
}

}  // namespace
}  // namespace quor_world::force_view
