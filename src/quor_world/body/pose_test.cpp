#include "quor_world/body/pose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace quor_world::pose {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float pi = std::numbers::pi_v<float>;

void expect_near(const Vec4& got, const Vec4& want, float tolerance = 1e-6f) {
  for (std::size_t lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_NEAR(got[lane], want[lane], tolerance);
  }
}

void expect_near(const Mat4& got, const Mat4& want, float tolerance = 1e-6f) {
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_near(got[i], want[i], tolerance);
  }
}

TEST(Rotation, AngleZeroIsTheIdentity) {
  const auto r = rotation(0.0f, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  ASSERT_TRUE(r.has_value());
  expect_near(*r, Mat4::identity(), 0.0f);
}

TEST(Rotation, QuarterTurnsAboutEachAxis) {
  struct Case {
    float angle;
    Vec4 axis;
    Mat4 want;
  };
  const Case cases[] = {
      // About z, the x axis turns onto y and y onto -x.
      {pi / 2.0f, {0, 0, 1, 0}, Mat4{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}}},
      {-pi / 2.0f, {0, 0, 1, 0}, Mat4{{Vec4{0, -1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}}},
      {pi / 2.0f, {1, 0, 0, 0}, Mat4{{Vec4{1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, -1, 0, 0}, Vec4{0, 0, 0, 1}}}},
      {pi / 2.0f, {0, 1, 0, 0}, Mat4{{Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 0, 0, 1}}}},
      // A half turn and a full turn go through the quadrant signs of k = 2 and k = 4.
      {pi, {0, 0, 1, 0}, Mat4{{Vec4{-1, 0, 0, 0}, Vec4{0, -1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}}},
      {2.0f * pi, {0, 0, 1, 0}, Mat4::identity()},
      {-3.0f * pi / 2.0f, {0, 0, 1, 0},
       Mat4{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const auto r = rotation(c.angle, c.axis);
    ASSERT_TRUE(r.has_value());
    expect_near(*r, c.want);
  }
}

TEST(Rotation, QuarterTurnAboutZBitPattern) {
  // The polynomials give this exact pattern; a change of grouping or a double-precision slip
  // shows here first.
  const auto r = rotation(pi / 2.0f, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(bits((*r)[0][1]), bits(1.0f));
  EXPECT_LT(std::abs((*r)[0][0]), 1e-7f);
  EXPECT_EQ(bits((*r)[3][3]), bits(1.0f));
}

TEST(Rotation, SineAndCosineStayAccurateOverManyTurns) {
  for (float angle = -50.0f; angle <= 50.0f; angle += 0.37f) {
    SCOPED_TRACE(angle);
    const auto r = rotation(angle, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR((*r)[0][0], std::cos(static_cast<double>(angle)), 2e-5);
    EXPECT_NEAR((*r)[0][1], std::sin(static_cast<double>(angle)), 2e-5);
  }
}

TEST(Rotation, Refusals) {
  EXPECT_EQ(rotation(nan, Vec4{0, 0, 1, 0}).error().text(), "invalid bounded rotation input");
  EXPECT_EQ(rotation(inf, Vec4{0, 0, 1, 0}).error().text(), "invalid bounded rotation input");
  EXPECT_EQ(rotation(1.0f, Vec4{0, 0, 1, nan}).error().text(), "invalid bounded rotation input");
  // A finite but huge axis overflows the products.
  EXPECT_EQ(rotation(1.0f, Vec4{1e30f, 1e30f, 0, 0}).error().text(), "rotation exceeds finite range");
  // Beyond 2^31 quadrants the reduction gives up (k = 0x80000000) and the polynomials overflow.
  EXPECT_EQ(rotation(3e38f, Vec4{0, 0, 1, 0}).error().text(), "rotation exceeds finite range");
  EXPECT_EQ(rotation(-3e38f, Vec4{0, 0, 1, 0}).error().text(), "rotation exceeds finite range");
}

Pose sample_pose() {
  Pose p = Mat4::identity();
  p[3] = Vec4{1.0f, 2.0f, 3.0f, 1.0f};
  return p;
}

TEST(Predict, QuarterTurnAboutZ) {
  // 2π rad/s for a quarter second.
  const auto p = predict(0.25f, sample_pose(), Vec4{4.0f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 2.0f * pi, 0.0f});
  ASSERT_TRUE(p.has_value());
  expect_near(*p, Mat4{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{2, 2, 3, 1}}}, 2e-6f);
}

TEST(Predict, ZeroSpinOnlyTranslates) {
  const Pose start = sample_pose();
  const Vec4 v{1.0f, -2.0f, 0.5f, 0.0f};
  // Exactly zero, and so small that its square is below the smallest normal.
  for (const Vec4 spin : {Vec4{}, Vec4{1e-20f, 0.0f, 1e-20f, 0.0f}}) {
    const auto p = predict(0.016f, start, v, spin);
    ASSERT_TRUE(p.has_value());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(bits_equal((*p)[i], start[i]));
    EXPECT_TRUE(bits_equal((*p)[3], 0.016f * v + start[3]));
  }
}

TEST(Predict, ZeroDeltaKeepsThePose) {
  Pose start = sample_pose();
  start[0] = Vec4{0.6f, 0.8f, 0.0f, 0.0f};
  start[1] = Vec4{-0.8f, 0.6f, 0.0f, 0.0f};
  const auto p = predict(0.0f, start, Vec4{5.0f, 5.0f, 5.0f, 0.0f}, Vec4{1.0f, 2.0f, 3.0f, 0.0f});
  ASSERT_TRUE(p.has_value());
  expect_near(*p, start, 0.0f);  // equal as values; a lane may turn into -0
}

TEST(Predict, BoundsOfTheDelta) {
  const Pose start = sample_pose();
  EXPECT_TRUE(predict(0.25f, start, Vec4{}, Vec4{}).has_value());
  EXPECT_TRUE(predict(-0.0f, start, Vec4{}, Vec4{}).has_value());
  for (float delta : {0.2500001f, -std::numeric_limits<float>::denorm_min(), nan, -nan, inf, -inf}) {
    SCOPED_TRACE(delta);
    EXPECT_EQ(predict(delta, start, Vec4{}, Vec4{}).error().text(), "invalid pose prediction input");
  }
  Pose bad = start;
  bad[2][3] = nan;
  EXPECT_EQ(predict(0.01f, bad, Vec4{}, Vec4{}).error().text(), "invalid pose prediction input");
  EXPECT_EQ(predict(0.01f, start, Vec4{0, 0, 0, inf}, Vec4{}).error().text(), "invalid pose prediction input");
  EXPECT_EQ(predict(0.01f, start, Vec4{}, Vec4{nan, 0, 0, 0}).error().text(), "invalid pose prediction input");
}

TEST(Predict, OverflowsAreRefused) {
  const Pose start = sample_pose();
  // |ω|² overflows to infinity: the estimate of its root is 0 and the length NaN.
  EXPECT_EQ(predict(0.01f, start, Vec4{}, Vec4{3e38f, 3e38f, 0, 0}).error().text(),
            "angular magnitude exceeds finite range");
  Pose far = start;
  far[3] = Vec4{3e38f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(predict(0.25f, far, Vec4{3e38f, 0, 0, 0}, Vec4{}).error().text(), "predicted pose exceeds finite range");
  // Axes that the turn carries past the finite range, where the same axes left unturned pass.
  Pose wide = start;
  wide[0] = Vec4{3e38f, 3e38f, 0.0f, 0.0f};
  EXPECT_TRUE(predict(0.25f, wide, Vec4{}, Vec4{}).has_value());
  EXPECT_EQ(predict(0.25f, wide, Vec4{}, Vec4{0, 0, 3.0f, 0}).error().text(), "predicted pose exceeds finite range");
}

}  // namespace
}  // namespace quor_world::pose
