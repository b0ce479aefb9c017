#include "quor_tools/race/series/series.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace quor_tools::series {
namespace {

TEST(Series, OfferedIdsAreExactAndListed) {
  EXPECT_EQ(offered(),
            "pro_tuned, touring, gt1, gt2, le_mans_series, le_mans, prototype, pro_muscle, "
            "open_wheel, gt_club, prestige, drift_battle");
  EXPECT_TRUE(is_offered("gt1"));
  EXPECT_TRUE(is_offered("drift_battle"));
  EXPECT_FALSE(is_offered("GT1"));
  EXPECT_FALSE(is_offered("gt1 "));
  EXPECT_FALSE(is_offered(""));
}

TEST(Series, MtMatchesTheStandardRecurrenceFromItsOwnSeeding) {
  // The standard library's generator seeded with the same 624 words must give the same draws:
  // only the seeding is this system's own.
  Mt ours(12345);
  std::array<std::uint32_t, 624> words{};
  words[0] = 12345;
  for (std::size_t i = 1; i < words.size(); ++i) words[i] = words[i - 1] * 69069u;
  std::mt19937 reference;
  // Feed the exact state through the stream operator: 624 words then the position.
  std::stringstream state;
  for (auto w : words) state << w << ' ';
  state << 624;
  state >> reference;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ours.next(), reference()) << i;
}

TEST(Series, RangeIsLowPlusDrawModuloWidth) {
  Mt a(7);
  Mt b(7);
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t draw = b.next();
    EXPECT_EQ(a.range(10, 13), 10 + draw % 3);
  }
}

}  // namespace
}  // namespace quor_tools::series
