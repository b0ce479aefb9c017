/*
 * Captures standard output and checks that each distinct text is reported once, first from one
 * thread and then from eight. The record of reported texts lasts as long as the process, so the
 * two tests use different texts.
 */
#include "quor_app/platform/headless_error.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(HeadlessError, EachTextIsPrintedOnce) {
  ::testing::internal::CaptureStdout();
  quor_app::headless_error("hud::draw", "Resource does not exist");
  quor_app::headless_error("hud::draw", "Resource does not exist");
  // The quotes and the line break come out escaped, which keeps the report on one line.
  quor_app::headless_error("hud::draw", "line \"2\"\nfailed");
  // The system is part of the text, so a known error from another system is printed again.
  quor_app::headless_error("sound::mix", "Resource does not exist");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "drive_headless version=1 event=skipped_system error=\"hud::draw Resource does not exist\"\n"
            "drive_headless version=1 event=skipped_system error=\"hud::draw line \\\"2\\\"\\nfailed\"\n"
            "drive_headless version=1 event=skipped_system error=\"sound::mix Resource does not exist\"\n");
}

TEST(HeadlessError, ConcurrentReportsPrintOnce) {
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // 8 threads with 50 calls each make 400 reports of one text, and one line is expected.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) quor_app::headless_error("worker", "same failure");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "drive_headless version=1 event=skipped_system error=\"worker same failure\"\n");
}

}  // namespace
