/*
 * Checks the suffix through a set-and-clear cycle and the start-up notice through captured
 * standard error.
 */
#include "quor_app/trials/perf_test_label.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_app/testing/test_run.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::perf_test {
namespace {

TEST(PerfTest, SuffixCarriesTheLabelOnlyWhileOneIsSet) {
  EXPECT_EQ(stats_suffix(), "");
  set_label("shadows");
  EXPECT_EQ(stats_suffix(), " perf_test=shadows");
  // The label is process-wide, so clearing it also keeps it out of later tests.
  set_label(std::nullopt);
  EXPECT_EQ(stats_suffix(), "");
}

TEST(PerfTest, InstallSaysOnceThatTheSwitchesAreSpecifiedNowhere) {
  quor_engine::App app;
  for (const bool set : {false, true}) {
    // Constructed in the second round only; the first round expects silence and so needs
    // QUOR_PERF_TEST unset in the surrounding environment.
    std::optional<quor_app::options::test::ScopedEnv> env;
    if (set) env.emplace("QUOR_PERF_TEST", "1");
    ::testing::internal::CaptureStderr();
    install(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              set ? "the performance test's switches (QUOR_PERF_TEST) are specified nowhere; the run goes on without them\n"
                  : "");
  }
}

}  // namespace
}  // namespace quor_app::perf_test
