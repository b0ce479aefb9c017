#include "quor_app/cockpit/driver/driver_ik.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver::ik {
namespace {

using quor_formats::scene::identity;

Matrix4 at(float x, float y, float z) {
  Matrix4 m = identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// chest > shoulder (at the chest) > elbow (1 along x) > wrist (0.8 along x); a hint below the
// shoulder, half way out.
struct Arm {
  std::vector<Joint> joints{{std::nullopt, at(0, 1, 0), "chest"},
                            {0, at(0, 0, 0), "shoulder"},
                            {1, at(1, 0, 0), "elbow"},
                            {2, at(0.8f, 0, 0), "wrist"},
                            {0, at(0.5f, -1, 0), "hint"}};
  Limb limb{std::nullopt, 1, 2, 3, 4};
  std::vector<Matrix4> locals;
  Arm() {
    for (const auto& j : joints) locals.push_back(j.local);
  }
  std::vector<Matrix4> solved(const Matrix4& target) {
    std::vector<Matrix4> out = locals;
    reach(out, world(joints, locals), joints, limb, target);
    return out;
  }
};

quor_engine::math::Vec3 position(const Matrix4& m) { return {m[12], m[13], m[14]}; }
float distance(const Matrix4& a, const Matrix4& b) { return quor_engine::math::length(position(a) - position(b)); }

// A quarter turn about z at (x, y, z).
Matrix4 turned_at(float x, float y, float z) {
  Matrix4 m = at(x, y, z);
  m[0] = 0;
  m[1] = 1;
  m[4] = -1;
  m[5] = 0;
  return m;
}

void expect_rotation(const Matrix4& a, const Matrix4& b) {
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[c * 4 + r], b[c * 4 + r], 1e-4f) << c << "," << r;
  }
}

TEST(DriverReach, WithinReachTheWristLandsOnTheTargetAndTheElbowBendsToTheHint) {
  Arm arm;
  const Matrix4 target = turned_at(1.2f, 1.3f, 0.4f);
  const auto w = world(arm.joints, arm.solved(target));
  EXPECT_LT(distance(w[3], target), 1e-4f);
  EXPECT_NEAR(distance(w[2], w[1]), 1.0f, 1e-4f);  // the upper bone keeps its length
  EXPECT_NEAR(distance(w[3], w[2]), 0.8f, 1e-4f);
  // The elbow lies off the shoulder-to-wrist line on the hint's side (below).
  const auto p = position(w[1]);
  const auto d = quor_engine::math::normalize(position(target) - p);
  const auto e = position(w[2]) - p;
  const auto off = e - d * quor_engine::math::dot(e, d);
  EXPECT_GT(quor_engine::math::dot(off, position(w[4]) - p), 0.0f);
  expect_rotation(w[3], target);  // the hand takes the dummy's orientation
}

TEST(DriverReach, OutOfReachTheArmPointsStraightAtTheTarget) {
  Arm arm;
  const Matrix4 target = turned_at(3.0f, 1.0f, 2.0f);
  const auto w = world(arm.joints, arm.solved(target));
  const auto p = position(w[1]);
  const auto d = quor_engine::math::normalize(position(target) - p);
  EXPECT_LT(quor_engine::math::length(position(w[2]) - (p + d * 1.0f)), 1e-4f);
  EXPECT_LT(quor_engine::math::length(position(w[3]) - (p + d * 1.8f)), 1e-4f);
  expect_rotation(w[3], target);
}

TEST(DriverReach, ATargetWithoutABendPlaneKeepsTheAnimatedPose) {
  Arm arm;
  const std::vector<std::pair<std::string, Matrix4>> cases{
      {"at the shoulder", at(0, 1, 0)},
      {"in line with the hint", at(1.0f, -1.0f, 0.0f)},
  };
  for (const auto& [label, target] : cases) {
    SCOPED_TRACE(label);
    const auto solved = arm.solved(target);
    EXPECT_EQ(solved, arm.locals);
    for (const auto& m : solved) {
      for (float v : m) EXPECT_TRUE(std::isfinite(v));
    }
  }
}

TEST(DriverReach, ATargetCloserThanTheBonesDifferenceFoldsTheArm) {
  Arm arm;
  // 0.1 from the shoulder: the upper bone (1) is longer than the lower (0.8), so the elbow goes
  // towards the target and the wrist comes back.
  const Matrix4 target = at(0.1f, 1.0f, 0.0f);
  const auto w = world(arm.joints, arm.solved(target));
  EXPECT_NEAR(w[2][12], 1.0f, 1e-4f);
  EXPECT_NEAR(w[3][12], 0.2f, 1e-4f);
}

}  // namespace
}  // namespace quor_app::driver::ik
