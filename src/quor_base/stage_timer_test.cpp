#include "quor_base/stage_timer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace quor_base {
namespace {

enum class Stage : std::uint8_t { First, Second, Beyond };

StageTotals<2>& record() noexcept {
  static constinit StageTotals<2> totals;
  return totals;
}
using Timer = StageTimer<Stage, &record>;

TEST(StageTimer, TotalsAddPerStageAndIgnoreStagesOutOfRange) {
  StageTotals<2> totals;
  totals.add(0, 5);
  totals.add(0, 7);
  totals.add(1, 0);
  totals.add(2, 100);
  EXPECT_EQ(totals.nanoseconds(0), 12u);
  EXPECT_EQ(totals.count(0), 2u);
  EXPECT_EQ(totals.nanoseconds(1), 0u);
  EXPECT_EQ(totals.count(1), 1u);
  EXPECT_EQ(totals.nanoseconds(2), 0u);
  EXPECT_EQ(totals.count(2), 0u);
}

// A timer adds one timing when it ends, only when it started with timing on, and only once when
// it was moved (the moved-from timer holds no instant any more).
TEST(StageTimer, TimersAddOnceAndOnlyWhenStartedWithTimingOn) {
  {
    Timer off(Stage::First, false);
    EXPECT_FALSE(off.started());
  }
  EXPECT_EQ(record().count(0), 0u);
  {
    Timer on(Stage::First, true);
    EXPECT_TRUE(on.started());
    EXPECT_EQ(on.stage(), Stage::First);
    Timer moved(std::move(on));
    EXPECT_TRUE(moved.started());
    EXPECT_FALSE(on.started());  // the state after a move is the point of this check
  }
  EXPECT_EQ(record().count(0), 1u);
  { Timer beyond(Stage::Beyond, true); }
  EXPECT_EQ(record().count(1), 0u);
}

}  // namespace
}  // namespace quor_base
