/*
 * Captures the process's standard output and error and compares them with the lines the trace
 * functions were given. The thread test cuts the output at line feeds and counts distinct pieces;
 * the others compare the captured text byte for byte.
 */
#include "quor_base/trace.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quor_base::trace {
namespace {

TEST(Trace, LinesFromSeveralThreadsStayWhole) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) line("probe version=1 thread=" + std::to_string(t) + " i=" + std::to_string(i));
    });
  }
  // Joining first ensures that all thread output is written before the capture ends.
  for (auto& thread : threads) thread.join();
  line("last\n");
  const std::string out = testing::internal::GetCapturedStdout();

  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t stop = out.find('\n', start);
    ASSERT_NE(stop, std::string::npos);
    seen.insert(out.substr(start, stop - start));
    start = stop + 1;
  }
  // Each of the 8 * 50 records has its own thread and i pair, so with "last" the set must hold 401
  // entries; a lost record would leave it short.
  EXPECT_EQ(seen.size(), 8u * 50u + 1u);
  EXPECT_TRUE(seen.count("probe version=1 thread=7 i=49"));
  EXPECT_TRUE(seen.count("last"));  // an ending line feed is not doubled
}

// Error lines always end with a line feed of their own, whatever the message holds.
TEST(Trace, ErrorLinesGoToStandardErrorWhole) {
  testing::internal::CaptureStderr();
  error_line("quor-app: failed");
  // The explicit length 10 (3 + 1 + 6) keeps the text after the NUL, which a plain literal would
  // cut off. The expected 29 bytes are 17 + 11 + 1, the final 1 being the empty message's line
  // feed.
  error_line(std::string("nul\0inside", 10));
  error_line("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("quor-app: failed\nnul\0inside\n\n", 29));
}

TEST(Trace, WarningsAreErrorLinesWithTheirWord) {
  testing::internal::CaptureStderr();
  warning("ui font: missing");
  warning("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: ui font: missing\nwarning: \n");
}

}  // namespace
}  // namespace quor_base::trace
