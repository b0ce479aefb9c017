/*
 * Checks the cap on fixed ticks per frame through the printed line, the stored maximum delta, the
 * ticks a slow frame really runs and the value read from the environment. Standard output is
 * captured around the call because the line is printed there.
 */
#include "quor_app/race/tick/catch_up.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"

namespace {

using quor_engine::App;
namespace time = quor_engine::time;

std::string capped(std::optional<std::uint32_t> configured, time::Duration* max_delta = nullptr) {
  App app;
  app.add_plugin(quor_engine::time_plugin());
  testing::internal::CaptureStdout();
  quor_app::cap_catch_up(app, configured);
  std::string out = testing::internal::GetCapturedStdout();
  if (max_delta != nullptr) *max_delta = app.world().resource<time::VirtualTime>()->max_delta;
  return out;
}

TEST(CatchUp, LineAndMaximumDelta) {
  time::Duration delta{};
  EXPECT_EQ(capped(std::nullopt, &delta), "frame_catch_up max_ticks_per_frame=4 max_delta_ms=64.0\n");
  // 4 x 16'000'001 ns; the line above shows 64.0 because one decimal hides the extra 4 ns.
  EXPECT_EQ(delta.count(), 64'000'004);
  EXPECT_EQ(capped(1, &delta), "frame_catch_up max_ticks_per_frame=1 max_delta_ms=16.0\n");
  EXPECT_EQ(delta.count(), 16'000'001);
  // 0 leaves the engine's own maximum (250 ms) in place.
  EXPECT_EQ(capped(0, &delta), "frame_catch_up max_ticks_per_frame=0 max_delta_ms=250.0\n");
  EXPECT_EQ(delta, time::VirtualTime::default_max_delta);
}

TEST(CatchUp, SlowFrameRunsAtMostTheCap) {
  App app;
  quor_engine::run_config::headless(app);
  // 0.016f widened to double is slightly more than 0.016 s, so four steps last about 64'000'003
  // ns. That still fits the cap of 64'000'004 ns, but would overrun a plain 64 ms.
  app.world().insert_resource(time::FixedTime::from_seconds(static_cast<double>(0.016f)));
  testing::internal::CaptureStdout();
  quor_app::cap_catch_up(app, std::nullopt);
  (void)testing::internal::GetCapturedStdout();
  // Uncapped, 500 ms would hold 31 steps of 16 ms.
  app.world().insert_resource(time::TimeUpdateStrategy{time::ManualDuration{std::chrono::milliseconds(500)}});
  app.update();
  EXPECT_EQ(app.world().resource<time::FixedTime>()->ticks, 4u);
}

}  // namespace

namespace {

// ctest runs every test in a process of its own, so the diagnostics record that this test fixes
// from the environment reaches no other test.
TEST(CatchUp, ReadsTheDiagnostics) {
  ::setenv("QUOR_MAX_TICKS_PER_FRAME", "+1", 1);
  quor_engine::App app;
  testing::internal::CaptureStdout();
  quor_app::cap_catch_up(app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame_catch_up max_ticks_per_frame=1 max_delta_ms=16.0\n");
  ::unsetenv("QUOR_MAX_TICKS_PER_FRAME");
}

}  // namespace
