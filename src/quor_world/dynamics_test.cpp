/*
 * Pins the substep split to exact counts and bit patterns for accepted deltas, and checks that
 * refused ones give the one message. Both tests walk a table and trace the delta, so that a
 * failing row names itself.
 */
#include "quor_world/dynamics.hpp"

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
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->count, c.count);
    // The bits fix the order of rounding too: a substep delta taken as delta / count may differ in
    // the last place from delta × inverse.
    EXPECT_EQ(bits(result->delta), c.delta_bits);
    EXPECT_EQ(bits(result->inverse), bits(1.0f / static_cast<float>(c.count)));
  }
}

TEST(Substeps, RefusesDeltasThatAreNotPositiveOrTooLong) {
  // The values crowd both limits, and NaN stands apart: it fails every ordered comparison, so a
  // check written as delta <= 0 || delta > 0.25 would accept it.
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

}  // namespace
}  // namespace quor_world::dynamics
