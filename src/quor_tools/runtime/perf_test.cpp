/*
 * Checks the stage names, the switched-off state and the exact text of the report line. The format
 * tests fill a Figures by hand, so they need neither a clock nor QUOR_PERF_TIMING.
 */
#include "quor_tools/runtime/perf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using quor_tools::perf::Figures;
using quor_tools::perf::Stage;

TEST(Perf, StageNamesInOrder) {
  EXPECT_EQ(quor_tools::perf::name(Stage::DriveTick), "DriveTick");
  EXPECT_EQ(quor_tools::perf::name(Stage::WorldTick), "WorldTick");
  EXPECT_EQ(quor_tools::perf::name(Stage::RenderSchedule), "RenderSchedule");
  // Ties stage_count to the enum: a stage added at the end without raising the constant fails
  // here.
  EXPECT_EQ(static_cast<std::size_t>(Stage::RenderSchedule) + 1, quor_tools::perf::stage_count);
}

// The test runs with QUOR_PERF_TIMING unset (ctest's environment does not set it).
TEST(Perf, DisabledTimingReadsNoClockAndReportsNothing) {
  if (std::getenv("QUOR_PERF_TIMING") != nullptr) GTEST_SKIP() << "QUOR_PERF_TIMING is set";
  EXPECT_FALSE(quor_tools::perf::enabled());
  {
    // The block destroys the timer before the count is read, so a timing recorded by its
    // destructor would show up.
    auto timer = quor_tools::perf::Timer::start(Stage::DriveTick);
    EXPECT_FALSE(timer.started());
  }
  EXPECT_EQ(quor_tools::perf::stage_totals().count(0), 0u);
  EXPECT_EQ(quor_tools::perf::report(), "");
}

TEST(Perf, ReportListsTimedStagesOnly) {
  Figures f;
  f.threads = 6;
  f.totals[static_cast<std::size_t>(Stage::DriveTick)] = 3'000'000;
  f.counts[static_cast<std::size_t>(Stage::DriveTick)] = 2;
  f.totals[static_cast<std::size_t>(Stage::MainSchedule)] = 123'456;
  f.counts[static_cast<std::size_t>(Stage::MainSchedule)] = 1;
  f.world_stages[0] = {"Predict", 500'000, 4};
  // The last world slot has a name but no timings, so it must not appear in the line.
  f.world_stages[10] = {"GroupContacts", 0, 0};
  EXPECT_EQ(quor_tools::perf::format_report(f),
            "perf_timing version=1 threads=6 DriveTick=2x1.5000ms MainSchedule=1x0.1235ms Predict=4x0.1250ms");
}

TEST(Perf, WorldStatisticsArePerWorldTick) {
  Figures f;
  f.threads = 1;
  f.totals[static_cast<std::size_t>(Stage::WorldTick)] = 40'000'000;
  f.counts[static_cast<std::size_t>(Stage::WorldTick)] = 4;
  // Divided by 4 ticks. Exact ties round to the even digit: 3 / 4 = 0.75 prints 0.8, but 1 / 4 =
  // 0.25 prints 0.2 and 5 / 4 = 1.25 prints 1.2.
  f.world = {10, 6, 16, 3, 1, 0, 2, 5};
  EXPECT_EQ(quor_tools::perf::format_report(f),
            "perf_timing version=1 threads=1 WorldTick=4x10.0000ms world_bodies=2.5 world_pieces=1.5 "
            "contacts_wheel=4.0 contacts_body=0.8 contacts_car=0.2 contacts_piece=0.0 world_asleep=0.5 "
            "world_parked=1.2");
}

}  // namespace
