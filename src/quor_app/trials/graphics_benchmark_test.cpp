/*
 * Checks the benchmark's arithmetic and its frame counting without waiting for real time. The
 * summary tests feed fixed samples, and the frame tests pass made-up clock values to
 * Benchmark::frame, so the expected figures are exact. Just the installation test runs the system
 * through an App on the real clock.
 */
#include "quor_app/trials/graphics_benchmark.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quor_app::graphics_benchmark;
using Clock = std::chrono::steady_clock;

TEST(GraphicsBenchmark, FiguresOfTenSamples) {
  // Out of order on purpose, since the percentiles depend on summarize sorting them. The sum is
  // 55, hence the mean of 5.5.
  const std::vector<double> samples{3, 1, 2, 10, 4, 5, 9, 6, 8, 7};
  const Summary s = summarize(samples);
  EXPECT_EQ(summary_line(s),
            "graphics_benchmark version=1 scope=main_schedule_wall_interval warmup_frames=240 samples=10 "
            "mean_ms=5.500000 p50_ms=5.000000 p95_ms=10.000000 p99_ms=10.000000 max_ms=10.000000 "
            "over_16_667_ms=0 over_33_333_ms=0 interval_rate_hz=181.818182");
}

TEST(GraphicsBenchmark, OverCountsAreStrict) {
  // Two samples sit exactly on a limit. The first is not over 1000/60, which leaves three, and the
  // third is not over 1000/30, which leaves just 40.
  const Summary s = summarize(std::vector<double>{1000.0 / 60.0, 16.7, 1000.0 / 30.0, 40.0});
  EXPECT_EQ(s.over_16_667_ms, 3u);
  EXPECT_EQ(s.over_33_333_ms, 1u);
}

TEST(GraphicsBenchmark, WarmUpThenTargetSamples) {
  // Frames 1 ms apart for 240 warm-up frames, then intervals of 1..10 ms.
  Benchmark bench(10);
  Clock::time_point now{};
  for (int frame = 1; frame <= 240; ++frame) {
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(bench.frame(now).has_value());
  }
  // The 1 ms warm-up steps moved the clock mark but left no samples.
  EXPECT_TRUE(bench.samples.empty());
  std::optional<std::pair<std::string, std::string>> lines;
  for (int ms = 1; ms <= 10; ++ms) {
    now += std::chrono::milliseconds(ms);
    lines = bench.frame(now);
    EXPECT_EQ(lines.has_value(), ms == 10);
  }
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(bench.done);
  // 240 warm-up frames plus 10 measured ones; the first measured interval starts at the last
  // warm-up frame.
  EXPECT_EQ(bench.frames, 250u);
  EXPECT_NE(lines->first.find(" samples=10 mean_ms=5.500000 p50_ms=5.000000 p95_ms=10.000000 p99_ms=10.000000 "),
            std::string::npos);
  EXPECT_NE(lines->first.find("interval_rate_hz=181.818182"), std::string::npos);
  EXPECT_EQ(lines->second, "graphics_benchmark_samples_ms [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0]");
  // Done: nothing more is taken.
  EXPECT_FALSE(bench.frame(now + std::chrono::seconds(1)).has_value());
  // A finished benchmark returns before touching its state, so the late frame adds no sample.
  EXPECT_EQ(bench.samples.size(), 10u);
}

TEST(GraphicsBenchmark, TargetOneReportsAtFrame241) {
  Benchmark bench(1);
  Clock::time_point now{};
  for (int frame = 1; frame <= 240; ++frame) {
    now += std::chrono::microseconds(16'667);
    ASSERT_FALSE(bench.frame(now).has_value());
  }
  // Differs from the warm-up step, so a warm-up interval leaking into the samples would change the
  // mean.
  now += std::chrono::microseconds(12'500);
  auto lines = bench.frame(now);
  ASSERT_TRUE(lines.has_value());
  EXPECT_NE(lines->first.find("samples=1 mean_ms=12.500000 p50_ms=12.500000 p95_ms=12.500000 p99_ms=12.500000 "
                              "max_ms=12.500000"),
            std::string::npos);
}

TEST(GraphicsBenchmark, InstalledIntoTheLastStage) {
  quor_engine::App app;
  install(app, 5);
  app.update();
  ASSERT_NE(app.world().resource<Benchmark>(), nullptr);
  // One update runs the last stage once. Times are not checked here, as they come from the real
  // clock.
  EXPECT_EQ(app.world().resource<Benchmark>()->frames, 1u);
  EXPECT_EQ(app.world().resource<Benchmark>()->target, 5u);
}

}  // namespace
