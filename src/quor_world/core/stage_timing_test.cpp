/*
 * Checks the stage names, the range check on totals, and that timers and the contact counter add
 * to the shared totals once timing is on.
 */
#include "quor_world/core/stage_timing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_world::stage_timing {
namespace {

TEST(StageTiming, DebugNamesInOrder) {
  const char* names[] = {"Predict",    "Islands",  "IslandPack", "IslandFrame",  "IslandStore",  "FramePlain",
                         "FrameCar",   "FrameGroup", "GroupPrepare", "GroupSolved", "GroupContacts"};
  for (std::uint8_t i = 0; i < stage_count; ++i) {
    EXPECT_EQ(debug(static_cast<Stage>(i)), names[i]);
  }
}

TEST(StageTiming, OutOfRangeStageHasNoTotals) {
  EXPECT_FALSE(totals(stage_count).has_value());
  EXPECT_FALSE(totals(255).has_value());
}

// Timing is process-wide and cannot be switched off, so this one test walks the whole life:
// off (timers record nothing), then on.
TEST(StageTiming, TimersAddOnlyOnceEnabled) {
  // The totals belong to the whole process, so the checks compare with a baseline instead of zero.
  const auto before = *totals(static_cast<std::uint8_t>(Stage::FramePlain));
  // Skipped when timing is already on, as when the tests are repeated in one process.
  if (!enabled()) {
    {
      Timer timer(Stage::FramePlain);
      EXPECT_FALSE(timer.started());
    }
    record_group_contacts(5);
    EXPECT_EQ(*totals(static_cast<std::uint8_t>(Stage::FramePlain)), before);
  }

  enable();
  EXPECT_TRUE(enabled());
  {
    // The inner scope ends the timer, which records on destruction, before the totals are read
    // again.
    Timer timer(Stage::FramePlain);
    EXPECT_TRUE(timer.started());
    EXPECT_EQ(timer.stage(), Stage::FramePlain);
  }
  const auto after = *totals(static_cast<std::uint8_t>(Stage::FramePlain));
  EXPECT_EQ(after.calls, before.calls + 1);
  // Not strictly greater: so short a scope may measure zero nanoseconds.
  EXPECT_GE(after.nanoseconds, before.nanoseconds);

  const auto contacts_before = *totals(static_cast<std::uint8_t>(Stage::GroupContacts));
  record_group_contacts(7);
  record_group_contacts(0);
  const auto contacts_after = *totals(static_cast<std::uint8_t>(Stage::GroupContacts));
  EXPECT_EQ(contacts_after.nanoseconds, contacts_before.nanoseconds + 7'000'000u);
  // The count of 0 adds no contacts but is still a call, so two calls share 7,000,000.
  EXPECT_EQ(contacts_after.calls, contacts_before.calls + 2);

  // No test times this stage.
  EXPECT_EQ(*totals(static_cast<std::uint8_t>(Stage::IslandStore)), (Totals{0, 0}));
}

}  // namespace
}  // namespace quor_world::stage_timing
