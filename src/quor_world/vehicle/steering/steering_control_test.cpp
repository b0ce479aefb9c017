#include "quor_world/vehicle/steering/steering_control.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"

namespace quor_world::steering_control {
namespace {

using test::refusal;

Record damaged() {
  Record r;
  r.levels = {0.5f, 0.3f, 1.0f, 1.0f};
  r.limit_b = 0.6f;
  r.limit_a = 0.1f;
  r.factor_b = 0.4f;
  r.factor_a = 0.4f;
  r.gains = {0.01f, -0.02f, 0.03f, -0.04f};
  r.shake_scale = 1.0f;
  r.start = 0.2f;
  r.full = 0.8f;
  r.least = 0.1f;
  r.lock_start = 0.2f;
  r.per_wheel = 1;
  return r;
}

TEST(SteeringControl, TheFrontWheelsShakeTheSteeringAndTheSuspensionLimitsTheLock) {
  const auto out = calculate(damaged());
  ASSERT_TRUE(out) << refusal(out);
  // The shake follows the worse front wheel (0.5), not the rear wheels at full damage.
  EXPECT_FLOAT_EQ(out->shake, 0.1f + 0.9f * 0.5f);
  // Wheel B's limit at (0.6 - 0.2) / 0.8 of its effect; wheel A's damage is below the start.
  EXPECT_FLOAT_EQ(out->lock_b, 1.0f - 0.6f * 0.5f);
  EXPECT_EQ(out->lock_a, 1.0f);
  EXPECT_FLOAT_EQ(out->misalignment[0], 0.01f * 0.55f);
  EXPECT_EQ(out->misalignment[2], 0.03f);
  EXPECT_EQ(out->flags, 0x01010000u);

  Record off = damaged();
  off.per_wheel = 0;
  EXPECT_EQ(calculate(off)->misalignment, (std::array<float, 4>{}));
  EXPECT_EQ(calculate(off)->flags, 0u);
  // A damage exactly at a threshold of no width has no effect rather than none at all.
  Record edge = damaged();
  edge.start = edge.full = 0.5f;
  EXPECT_TRUE(calculate(edge));
  edge.factor_a = 1.5f;
  EXPECT_EQ(refusal(calculate(edge)), "invalid steering control input");
}

TEST(SteeringControl, TheResetDrawsTheCarsOwnMisalignmentsAndLockFactors) {
  const ResetRecord r{0.02f, 0.7f, 1.0f, 0.2f, 0.8f, 0.1f, 0.2f, 1};
  const auto out = reset(123456789u, r);
  ASSERT_TRUE(out) << refusal(out);
  damage_random::Generator g(123456789u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out->misalignment[i], (g.draw_unit() * 2.0f - 1.0f) * 0.02f);
    EXPECT_LE(std::fabs(out->misalignment[i]), 0.02f);
  }
  EXPECT_EQ(out->factor_b, g.draw_unit() * (0.7f - 1.0f) + 1.0f);
  EXPECT_EQ(out->factor_a, g.draw_unit() * (0.7f - 1.0f) + 1.0f);
  EXPECT_EQ(out->seed, g.state());
  EXPECT_GE(out->factor_a, 0.7f);
  // Undamaged wheels: the outputs are the plain lock factors.
  EXPECT_EQ(out->output.shake, 0.0f);
  EXPECT_EQ(out->output.lock_b, 1.0f);
  EXPECT_EQ(refusal(reset(1u, {0.02f, 1.5f})), "invalid steering reset parameters");
}

}  // namespace
}  // namespace quor_world::steering_control
