/*
 * Checks the wheel damage calculation against values worked out by hand. The cases start from one
 * helper with fixed limits and change only the fields they are about. They cover the choice
 * between tilt and offset, the clamp, the rate correction, the zero angle limit and the three
 * error messages.
 */
#include "quor_world/damage/wheel_damage.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"

namespace quor_world::wheel_damage {
namespace {

using test::refusal;

Input bent(float value, float angle, Vec4 offset) {
  Input in;
  in.value = value;
  in.angle = angle;
  in.offset = offset;
  in.angle_limit = 10.0f;
  in.offset_limit = 0.1f;
  return in;
}

TEST(WheelDamage, TheWorseOfTiltAndHubOffset) {
  // 0.1 rad of a 10° limit, against an offset of 0.05 of 0.1.
  const Input tilted = bent(0.2f, -0.1f, {0.03f, 0.0f, 0.04f, 0.0f});
  EXPECT_NEAR(**raw_ratio(tilted), 0.1f / (10.0f * 0.017453292f), 1e-6f);
  EXPECT_NEAR(*calculate(tilted), 0.5729578f, 1e-6f);
  // The offset's length is 0.1, equal to its limit, so the ratio is about 1 and beats the tilt's
  // 0.057.
  const Input shifted = bent(0.2f, 0.01f, {0.06f, 0.0f, 0.08f, 0.0f});
  EXPECT_NEAR(*calculate(shifted), 1.0f, 1e-3f);
  // The damage never falls, and never passes 1.
  EXPECT_EQ(*calculate(bent(0.9f, 0.0f, {})), 0.9f);
  // 1 rad is about 5.73 times the limit, so the clamp decides the result.
  EXPECT_EQ(*calculate(bent(0.1f, 1.0f, {})), 1.0f);
  // With the rate flag the offset is taken back by s u.
  Input moving = bent(0.0f, 0.0f, {0.05f, 0.0f, 0.0f, 0.0f});
  moving.rate_flag = true;
  moving.step = 0.5f;
  // 0.5 * 0.1 cancels the 0.05 offset exactly, which takes the branch for a zero length.
  moving.rate = {0.1f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(**raw_ratio(moving), 0.0f);
}

TEST(WheelDamage, AnAngleLimitOfZeroLeavesTheDamage) {
  Input in = bent(0.3f, 1.0f, {1.0f, 0.0f, 0.0f, 0.0f});
  in.angle_limit = 0.0f;
  // An offset limit of 0 is accepted only because the angle limit is 0 too.
  in.offset_limit = 0.0f;
  EXPECT_FALSE(*raw_ratio(in));
  EXPECT_EQ(*calculate(in), 0.3f);
}

TEST(WheelDamage, Refusals) {
  Input in = bent(0.0f, 0.0f, {});
  in.angle_limit = -1.0f;
  EXPECT_EQ(refusal(calculate(in)), "invalid visual wheel damage input");
  in.angle_limit = 10.0f;
  in.offset_limit = 0.0f;
  EXPECT_EQ(refusal(calculate(in)), "invalid visual wheel damage input");
  in = bent(0.0f, std::nanf(""), {});
  EXPECT_EQ(refusal(calculate(in)), "invalid visual wheel damage input");
  in = bent(0.0f, 0.0f, {3e38f, 3e38f, 0.0f, 0.0f});
  // Each component is finite, but its square is not.
  EXPECT_EQ(refusal(calculate(in)), "visual wheel damage exceeds finite range");
  in = bent(0.0f, 0.0f, {1e19f, 0.0f, 0.0f, 0.0f});
  // The square, 1e38, still fits a float; dividing the length 1e19 by 1e-30 does not.
  in.offset_limit = 1e-30f;
  EXPECT_EQ(refusal(calculate(in)), "nonfinite visual wheel damage result");
}

}  // namespace
}  // namespace quor_world::wheel_damage
