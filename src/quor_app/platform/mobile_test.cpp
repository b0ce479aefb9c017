/*
 * Checks the thread split as a table of plain values, and the environment flag and compute pool in
 * child processes. The latter two are set once per process, so a case that shared a process with
 * another would see what the other left behind. Each such case sets or clears the variables it
 * depends on, runs the set-up for a given processor count and compares the printed line and the
 * pool.
 */
#include "quor_app/platform/mobile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quor_engine/app/app.hpp"
#include "quor_engine/tasks/tasks.hpp"

namespace {

namespace mobile = quor_app::mobile;

TEST(Mobile, ThreadSplitTable) {
  struct Row {
    std::size_t cores;
    mobile::ThreadSplit split;
  };
  // cores -> quarter rounded, io, async, default compute, preset compute
  const Row rows[] = {
      {1, {0, 1, 1, 1, 1}},    {2, {1, 1, 1, 1, 2}},    {3, {1, 1, 1, 1, 3}},
      {4, {1, 1, 1, 2, 4}},    {6, {2, 2, 2, 2, 4}},    {8, {2, 2, 2, 4, 6}},
      {10, {3, 3, 3, 4, 8}},   {12, {3, 3, 3, 6, 10}},  {16, {4, 4, 4, 8, 14}},
      {20, {5, 4, 4, 12, 18}}, {32, {8, 4, 4, 24, 30}},
  };
  for (const Row& row : rows) EXPECT_EQ(mobile::split(row.cores), row.split) << row.cores << " cores";
  // No processors at all still leaves one compute thread.
  EXPECT_EQ(mobile::split(0).default_compute, 1u);
  // With 0 cores the upper bound is raised to 1 first, so the minimum of 4 cannot win.
  EXPECT_EQ(mobile::split(0).preset_compute, 1u);
}

TEST(Mobile, PresetFlagIsExactlyOne) {
  EXPECT_TRUE(mobile::detail::parse_enabled("1"));
  // Near misses: surrounding spaces, a repeated digit and other words for yes all leave the preset
  // off.
  for (const char* value : {"", "0", "true", " 1", "1 ", "11", "yes"}) {
    EXPECT_FALSE(mobile::detail::parse_enabled(value)) << '"' << value << '"';
  }
  EXPECT_FALSE(mobile::detail::parse_enabled(std::nullopt));
}

// The flag and the pool are fixed once per process, so each case runs in a fresh one.
void expect_in_fresh_process(void (*body)()) {
  // In this style the child starts the test program anew and runs this test up to the statement
  // below, so it does not inherit a pool or a flag from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child are not counted by the parent. They are turned into exit code
  // 1, which the parent then reports as a mismatch with 0.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

struct InitRun {
  std::size_t compute;
  std::string output;
};

// Goes through the detail overload so that the processor count is the test's and not the
// machine's.
InitRun run_init(std::optional<std::size_t> cores) {
  ::testing::internal::CaptureStdout();
  const std::size_t compute = mobile::detail::init_threads(cores);
  return {compute, ::testing::internal::GetCapturedStdout()};
}

void expect_pool(std::size_t threads) {
  const auto* pool = quor_engine::tasks::compute_pool();
  // The assertion returns from this helper on a null pool, before the pointer is used.
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->thread_count(), threads);
  EXPECT_EQ(pool->settings().thread_name, "Compute Task Pool");
  EXPECT_EQ(pool->settings().stack_size, 67'108'864u);
}

TEST(Mobile, DefaultSplitIsSilent) {
  expect_in_fresh_process([] {
    ::unsetenv("QUOR_COMPUTE_SPLIT");
    ::unsetenv("QUOR_MOBILE_PRESET");
    // The default share for 8 cores: 8 less 2 for io and 2 for async is 4.
    const InitRun run = run_init(8);
    EXPECT_EQ(run.compute, 4u);
    EXPECT_EQ(run.output, "");
    expect_pool(4);
  });
}

TEST(Mobile, PresetSplitPrintsItsLine) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_COMPUTE_SPLIT", "preset", 1);
    ::unsetenv("QUOR_MOBILE_PRESET");
    // The preset share for 8 cores: 8 less 2 is 6, which is above the minimum of 4.
    const InitRun run = run_init(8);
    EXPECT_EQ(run.output, "mobile_threads version=1 cores=8 compute=6\n");
    expect_pool(6);
    // The split variable selects the larger share alone; it does not switch on the mobile preset.
    EXPECT_FALSE(mobile::enabled());
  });
}

TEST(Mobile, MobilePresetChoosesThePresetSplit) {
  expect_in_fresh_process([] {
    ::unsetenv("QUOR_COMPUTE_SPLIT");
    ::setenv("QUOR_MOBILE_PRESET", "1", 1);
    const InitRun run = run_init(8);
    EXPECT_EQ(run.output, "mobile_threads version=1 cores=8 compute=6\n");
    expect_pool(6);
    EXPECT_TRUE(mobile::enabled());
    // Fixed at the first read.
    ::setenv("QUOR_MOBILE_PRESET", "0", 1);
    EXPECT_TRUE(mobile::enabled());
  });
}

TEST(Mobile, TheInstallReportsOnlyThePreset) {
  // The body is a plain function pointer, so its lambda cannot capture the loop's value. An extra
  // environment variable carries it into the child instead.
  for (const char* value : {"1", "true"}) {
    ::setenv("QUOR_TEST_MOBILE_VALUE", value, 1);
    expect_in_fresh_process([] {
      ::setenv("QUOR_MOBILE_PRESET", std::getenv("QUOR_TEST_MOBILE_VALUE"), 1);
      quor_engine::App app;
      ::testing::internal::CaptureStdout();
      mobile::install(app);
      const std::string out = ::testing::internal::GetCapturedStdout();
      // For "1" the line is expected; for "true" the flag is off and the output has to be empty.
      EXPECT_EQ(out, mobile::enabled() ? "mobile_preset version=2 render_rows=720 other_cuts=none\n" : "");
      EXPECT_EQ(mobile::enabled(), std::string(std::getenv("QUOR_MOBILE_PRESET")) == "1");
    });
  }
  ::unsetenv("QUOR_TEST_MOBILE_VALUE");
}

// Both comparisons are exact: "Preset" differs in case and "true" is not "1", so 8 cores get the
// default 4 threads and nothing is printed.
TEST(Mobile, OtherSpellingsKeepTheDefaultSplit) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_COMPUTE_SPLIT", "Preset", 1);
    ::setenv("QUOR_MOBILE_PRESET", "true", 1);
    const InitRun run = run_init(8);
    EXPECT_EQ(run.output, "");
    expect_pool(4);
  });
}

TEST(Mobile, UnknownProcessorCountIsOneCore) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_COMPUTE_SPLIT", "preset", 1);
    // No count is taken as 1 core, and the preset share is capped by that: the smaller of 1 and 4.
    const InitRun run = run_init(std::nullopt);
    EXPECT_EQ(run.output, "mobile_threads version=1 cores=1 compute=1\n");
    expect_pool(1);
  });
}

TEST(Mobile, ExistingPoolIsKept) {
  expect_in_fresh_process([] {
    ::unsetenv("QUOR_COMPUTE_SPLIT");
    ::unsetenv("QUOR_MOBILE_PRESET");
    quor_engine::tasks::init_compute_pool(
        [] { return quor_engine::tasks::PoolSettings{2, "earlier", 0}; });
    // 16 cores would ask for 8 threads, but the pool made above stays with its 2 threads and its
    // own name.
    run_init(16);
    const auto* pool = quor_engine::tasks::compute_pool();
    EXPECT_EQ(pool->thread_count(), 2u);
    EXPECT_EQ(pool->settings().thread_name, "earlier");
  });
}

}  // namespace
