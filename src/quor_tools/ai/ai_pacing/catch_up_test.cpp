#include "quor_tools/ai/ai_pacing/catch_up.hpp"

#include <gtest/gtest.h>

namespace quor_tools::ai_pacing {
namespace {

quor_formats::ai::CatchUp config() {
  quor_formats::ai::CatchUp c;
  c.enabled = true;
  c.minDistance = 20.0f;
  c.maxDistance = 220.0f;
  c.powerAtMinDistance = 1.0f;
  c.powerAtMaxDistance = 0.5f;
  c.minSpeed = 5.0f;
  c.minRaceDistance = 100.0f;
  return c;
}

TEST(AiCatchUp, PowerRampsWithTheGapAndStaysBetweenItsEnds) {
  const auto c = config();
  // Ahead of the reference car by 120 m: halfway along the ramp.
  EXPECT_EQ(catch_up_power(c, 30.0f, 1120.0f, 1000.0f, 220.0f), 0.75f);
  EXPECT_EQ(catch_up_power(c, 30.0f, 1600.0f, 1000.0f, 220.0f), 0.5f);  // beyond the far end
  EXPECT_EQ(catch_up_power(c, 30.0f, 1020.0f, 1000.0f, 220.0f), std::nullopt);  // not beyond minDistance
  EXPECT_EQ(catch_up_power(c, 30.0f, 1120.0f, 1000.0f, 420.0f), 0.875f);  // a longer ramp
  // The far end at the near one: any gap beyond it takes the near power.
  EXPECT_EQ(catch_up_power(c, 30.0f, 1500.0f, 1000.0f, 20.0f), 1.0f);

  // With playerCatchup the gap is the other way round.
  auto player = c;
  player.playerCatchup = true;
  EXPECT_EQ(catch_up_power(player, 30.0f, 1120.0f, 1000.0f, 220.0f), std::nullopt);
  EXPECT_EQ(catch_up_power(player, 30.0f, 880.0f, 1000.0f, 220.0f), 0.75f);

  // Behind the reference car, the reverse ramp when it is on.
  auto reverse = c;
  reverse.reverseEnabled = true;
  reverse.reverseMinDistance = 50.0f;
  reverse.reverseMaxDistance = 150.0f;
  reverse.reversePowerAtMinDistance = 1.0f;
  reverse.reversePowerAtMaxDistance = 1.5f;
  EXPECT_EQ(catch_up_power(reverse, 30.0f, 900.0f, 1000.0f, 220.0f), 1.25f);
  EXPECT_EQ(catch_up_power(reverse, 30.0f, 200.0f, 1000.0f, 220.0f), 1.5f);
  EXPECT_EQ(catch_up_power(reverse, 30.0f, 960.0f, 1000.0f, 220.0f), std::nullopt);
  reverse.reverseMaxDistance = 50.0f;
  EXPECT_EQ(catch_up_power(reverse, 30.0f, 900.0f, 1000.0f, 220.0f), 1.0f);
  reverse.enabled = false;
  EXPECT_EQ(catch_up_power(reverse, 30.0f, 1120.0f, 1000.0f, 220.0f), std::nullopt);
}

TEST(AiCatchUp, NoPowerBelowMinSpeedOrWithinMinRaceDistance) {
  const auto c = config();
  EXPECT_EQ(catch_up_power(c, 5.0f, 1120.0f, 1000.0f, 220.0f), std::nullopt);
  EXPECT_EQ(catch_up_power(c, -5.0f, 1120.0f, 1000.0f, 220.0f), std::nullopt);  // the square of the speed
  EXPECT_EQ(catch_up_power(c, -5.5f, 1120.0f, 1000.0f, 220.0f), 0.75f);
  EXPECT_EQ(catch_up_power(c, 30.0f, 100.0f, -20.0f, 220.0f), std::nullopt);  // not beyond minRaceDistance
  EXPECT_EQ(catch_up_power(c, 30.0f, 100.5f, -19.5f, 220.0f), 0.75f);
}

}  // namespace
}  // namespace quor_tools::ai_pacing
