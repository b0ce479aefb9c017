/*
 * Pins the level picked for ratios below, above and between the strengths and for NaN, and the
 * Manager that make builds from level, size and off.
 */
#include "quor_tools/flashback/flashback.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor_tools::flashback {
namespace {

TEST(Flashback, StarLevelIsTheNearestStrength) {
  // For 0.96 the distances are 0.06 to 0.9 and 0.04 to 1.0, so level 5 wins.
  const struct {
    float ratio;
    std::uint32_t level;
  } cases[] = {
      {0.62f, 1}, {0.0f, 0}, {1.2f, 5}, {0.506f, 0}, {0.606f, 1}, {0.75f, 2},  // 0.75 is nearer 0.706 than 0.8 in float
      {0.83f, 3}, {0.96f, 5},  {-3.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(star_level(c.ratio), c.level) << c.ratio;
}

TEST(Flashback, ManagerAllowanceAndStore) {
  EXPECT_EQ(Manager::make(9, 2, false), (Manager{0, 0, 12000}));
  EXPECT_EQ(Manager::make(5, 2, false).allowed, 0u);
  EXPECT_EQ(Manager::make(0, 2, false).allowed, 5u);
  EXPECT_EQ(Manager::make(3, 2, false).allowed, 2u);
  EXPECT_EQ(Manager::make(0, 2, true).allowed, 0u);  // off: nothing, whatever the level
  EXPECT_EQ(Manager::make(1, 2, true), (Manager{0, 0, 12000}));
  // Sizes 5 and 6 lie past the table's end and must give the last limit, as must the largest
  // 32-bit size below.
  const std::uint32_t limits[] = {3000, 3000, 12000, 30000, 60000, 60000, 60000};
  for (std::uint32_t size = 0; size < 7; ++size) EXPECT_EQ(Manager::make(0, size, false).limit, limits[size]) << size;
  EXPECT_EQ(Manager::make(0, std::numeric_limits<std::uint32_t>::max(), false).limit, 60000u);
}

}  // namespace
}  // namespace quor_tools::flashback
