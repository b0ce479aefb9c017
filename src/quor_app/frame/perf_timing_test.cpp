/*
 * Checks that a start instant is consumed by the stop that follows it, and that the main frame's
 * end reports on the 600th frame and at an exit.
 */
#include "quor_app/frame/perf_timing.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quor_app::perf_timing {
namespace {

using quor_tools::perf::Stage;

// The totals belong to the whole process and may already hold timings, so the test compares
// against an earlier count instead of zero.
std::uint64_t count(Stage slot) { return quor_tools::perf::stage_totals().count(static_cast<std::size_t>(slot)); }

TEST(PerfTiming, AStopAddsOneTimingOnlyAfterAStart) {
  Started start;
  const std::uint64_t before = count(Stage::RenderSchedule);
  stop(start, Stage::RenderSchedule);
  EXPECT_EQ(count(Stage::RenderSchedule), before);
  start.set(std::chrono::steady_clock::now());
  stop(start, Stage::RenderSchedule);
  EXPECT_EQ(count(Stage::RenderSchedule), before + 1);
  stop(start, Stage::RenderSchedule);  // the instant was taken
  EXPECT_EQ(count(Stage::RenderSchedule), before + 1);
}

TEST(PerfTiming, TheReportComesEvery600FramesAndAtTheExit) {
  MainEnd end;
  for (int frame = 1; frame < 600; ++frame) ASSERT_FALSE(end.frame_end(false)) << frame;
  const auto at_600 = end.frame_end(false);
  ASSERT_TRUE(at_600);
  EXPECT_TRUE(at_600->ends_with(" frames=600")) << *at_600;
  // Frame 601 is silent again, so the exit that follows is frame 602.
  EXPECT_FALSE(end.frame_end(false));
  const auto at_exit = end.frame_end(true);
  ASSERT_TRUE(at_exit);
  EXPECT_TRUE(at_exit->ends_with(" frames=602")) << *at_exit;
}

}  // namespace
}  // namespace quor_app::perf_timing
