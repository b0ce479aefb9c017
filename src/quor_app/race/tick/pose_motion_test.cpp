#include "quor_app/race/tick/pose_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app {
namespace {

using quor_world::Mat4;
using quor_world::Vec4;

// A rotation of `degrees` about y, at a translation.
Mat4 about_y(float degrees, Vec4 at = {0, 0, 0, 1}) {
  const float r = degrees * 3.14159265f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  return Mat4{{Vec4{c, 0, -s, 0}, Vec4{0, 1, 0, 0}, Vec4{s, 0, c, 0}, at}};
}

TEST(PoseMotion, BetweenPoses) {
  const Mat4 from = about_y(0, {1, 2, 3, 1});
  const Mat4 to = about_y(90, {3, 2, 3, 1});
  for (const float alpha : {1.0f, 1.5f}) EXPECT_TRUE(quor_world::bits_equal(between_poses(from, to, alpha), to));

  const Mat4 half = between_poses(about_y(0), about_y(90), 0.5f);
  const Mat4 expected = about_y(45);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(half.row[i][k], expected.row[i][k], 1e-6f) << i << k;
  }
  const Mat4 moved = between_poses(from, to, 0.25f);
  EXPECT_FLOAT_EQ(moved.row[3].x, 1.5f);
  EXPECT_EQ(moved.row[3].w, 1.0f);

  // A jump of more than 20 is a teleport; exactly 20 is blended.
  EXPECT_TRUE(quor_world::bits_equal(between_poses(about_y(0), about_y(0, {20.5f, 0, 0, 1}), 0.5f),
                                     about_y(0, {20.5f, 0, 0, 1})));
  EXPECT_FLOAT_EQ(between_poses(about_y(0), about_y(0, {20, 0, 0, 1}), 0.5f).row[3].x, 10.0f);

  // A non-finite earlier pose gives the later one.
  Mat4 broken = from;
  broken.row[3].x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(quor_world::bits_equal(between_poses(broken, to, 0.5f), to));
  broken = from;
  broken.row[0].x = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(quor_world::bits_equal(between_poses(broken, to, 0.5f), to));

  // Alpha 0: the earlier rotation, translation and scale.
  Mat4 scaled = about_y(30, {4, 5, 6, 1});
  for (std::size_t i = 0; i < 3; ++i) scaled.row[i] = scaled.row[i] * 2.0f;
  const Mat4 start = between_poses(scaled, about_y(60, {4, 5, 7, 1}), 0.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(start.row[i][k], scaled.row[i][k], 1e-5f) << i << k;
  }
  // The earlier scale is kept until alpha reaches 1.
  const Mat4 blended = between_poses(scaled, about_y(30, {4, 5, 6, 1}), 0.9f);
  EXPECT_NEAR(std::sqrt(quor_world::dot(blended.row[0], blended.row[0])), 2.0f, 1e-5f);
}

TEST(PoseMotion, TheShortArcAndNearlyEqualRotations) {
  // A rotation and its negation are one orientation: a rotation of 350 degrees blends with 10
  // through 0, not through 180.
  const Mat4 mid = between_poses(about_y(350), about_y(10), 0.5f);
  EXPECT_NEAR(mid.row[0].x, 1.0f, 1e-5f);
  EXPECT_NEAR(mid.row[2].z, 1.0f, 1e-5f);
  // Nearly equal rotations take the linear path and stay finite.
  const Mat4 near = between_poses(about_y(0.0001f), about_y(0.0002f), 0.5f);
  EXPECT_TRUE(quor_world::finite(near));
  EXPECT_NEAR(near.row[0].x, 1.0f, 1e-6f);
}

TEST(PoseMotion, WheelMotion) {
  using quor_tools::source_vehicle::WheelPose;
  const Mat4 rest = wheel_motion(WheelPose{});
  EXPECT_TRUE(quor_world::bits_equal(rest, Mat4::identity()));

  WheelPose steered;
  steered.steering = {0.0f, 1.0f};
  const Mat4 m = wheel_motion(steered);
  EXPECT_NEAR(m.row[0].x, 0.0f, 1e-6f);
  EXPECT_NEAR(m.row[0].y, 0.0f, 1e-6f);
  EXPECT_NEAR(m.row[0].z, -1.0f, 1e-6f);

  // About its pivot: the pivot itself moves only by the travel and offset.
  WheelPose wheel;
  wheel.pivot = {1.0f, 0.3f, 1.5f};
  wheel.spin = 1.0f;
  wheel.steering = {std::cos(0.3f), std::sin(0.3f)};
  wheel.suspension_axis = {0.0f, 1.0f, 0.0f};
  wheel.travel = 0.05f;
  wheel.extra_offset = {0.0f, 0.0f, 0.01f};
  const Mat4 w = wheel_motion(wheel);
  const quor_world::Vec4 p{1.0f, 0.3f, 1.5f, 1.0f};
  const quor_world::Vec4 moved = w.row[0] * p.x + w.row[1] * p.y + w.row[2] * p.z + w.row[3];
  EXPECT_NEAR(moved.x, 1.0f, 1e-6f);
  EXPECT_NEAR(moved.y, 0.35f, 1e-6f);
  EXPECT_NEAR(moved.z, 1.51f, 1e-6f);
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

TEST(PoseMotion, NeitherAllocates) {
  namespace count = quor_engine::testing::allocation_count;
  quor_tools::source_vehicle::WheelPose wheel;
  wheel.spin = 0.5f;
  count::begin(count::Scope::all_threads);
  const quor_world::Mat4 a = between_poses(quor_world::Mat4::identity(), wheel_motion(wheel), 0.5f);
  const auto counts = count::end();
  EXPECT_TRUE(quor_world::finite(a));
  EXPECT_EQ(counts.allocations, 0u);
}

}  // namespace
}  // namespace quor_app
