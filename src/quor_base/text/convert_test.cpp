#include "quor_base/text/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quor_base {
namespace {

TEST(SaturatingCast, TruncatesAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(saturating_cast<std::int32_t>(2.9f), 2);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9f), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  // 2^31 is the first float above the i32 range; the float just below it converts exactly.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.5f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-7.0f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0f), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int16_t>(-32768.9), -32768);
}

TEST(RoundToF32, RoundsToNearestAndOverflowsToInfinity) {
  EXPECT_EQ(round_to_f32(0.1), 0.1f);
  EXPECT_EQ(round_to_f32(3.40282356e38), std::numeric_limits<float>::max());  // just below the half-way point
  EXPECT_EQ(round_to_f32(0x1.ffffffp127), std::numeric_limits<float>::infinity());
  EXPECT_EQ(round_to_f32(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(round_to_f32(std::numeric_limits<double>::quiet_NaN()) != round_to_f32(std::numeric_limits<double>::quiet_NaN()));
}

TEST(Convert, IntegerSumsAndProductsSaturate) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add<std::int64_t>(2, 3), 5);
  EXPECT_EQ(saturating_add<std::int64_t>(max, 1), max);
  EXPECT_EQ(saturating_add<std::int64_t>(min, -1), min);
  EXPECT_EQ(saturating_add<std::uint32_t>(4294967295u, 1u), 4294967295u);
  EXPECT_EQ(saturating_mul<std::int64_t>(-4, 5), -20);
  EXPECT_EQ(saturating_mul<std::int64_t>(max, 2), max);
  EXPECT_EQ(saturating_mul<std::int64_t>(max, -2), min);
  EXPECT_EQ(saturating_mul<std::int64_t>(min, -1), max);
}

}  // namespace
}  // namespace quor_base
