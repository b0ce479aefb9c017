/*
 * Checks the parsing, the records and the verdict's limits on texts and samples made by hand, so
 * the expected numbers are exact. Only the call to measure looks at the live process, and there
 * the checks are lower bounds.
 */
#include "quor_app/front_end_host/loops.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quor_app::front_end_host::loops;

TEST(Loops, TheLimitIsAPositiveNumberOrNothing) {
  EXPECT_EQ(limit(std::nullopt), std::nullopt);
  // The last entry is one more than 32 bits can hold, and is refused rather than wrapped.
  for (const char* off : {"", "0", "abc", "-3", " 3", "3x", "4294967296"}) EXPECT_EQ(limit(off), std::nullopt) << off;
  EXPECT_EQ(limit("+3"), 3u);
  EXPECT_EQ(limit("4"), 4u);
}

// The 11 is host_entities, the second member of Sample; memory, handles and threads start at 0, so
// a test raises just what it checks.
std::vector<Sample> samples(std::size_t n) { return std::vector<Sample>(n, Sample{0.0, 11, 0, 0}); }

// With L loops the menu is sampled L+1 times; a pass needs five samples, constant host entities,
// and growth within the limits from the middle sample on.
TEST(Loops, TheVerdictNeedsFiveSamplesAndNothingGrowing) {
  // Nothing grows here, so the sample count alone causes the fail.
  EXPECT_EQ(verdict(samples(4)).record,
            "front_end_loops version=1 races=3 private_mb=[0,0,0,0] handles=[0,0,0,0] threads=[0,0,0,0] "
            "host_entities=[11,11,11,11] from_menu=2 growth_mb=0 growth_handles=0 limit_mb_per_race=48 verdict=fail");
  EXPECT_FALSE(verdict(samples(4)).pass);
  EXPECT_TRUE(verdict(samples(5)).pass);
  auto changed = samples(5);
  // Memory, handles and threads stay flat, which leaves the entity count as the sole reason to
  // fail.
  changed[3].host_entities = 12;
  EXPECT_FALSE(verdict(changed).pass);

  const struct {
    double last_mb;
    std::uint32_t last_handles;
    std::uint32_t last_threads;
    bool pass;
  } cases[] = {
      {96.0, 0, 0, true},    // two races after the base (d = 2): 2 x 48
      {96.5, 0, 0, false},
      {0.0, 80, 0, true},    // 2 x 40 handles
      {0.0, 81, 0, false},
      {0.0, 0, 2, true},     // two more threads are tolerated
      {0.0, 0, 3, false},
  };
  for (const auto& c : cases) {
    auto s = samples(5);
    s[4].private_mb = c.last_mb;
    s[4].handles = c.last_handles;
    s[4].threads = c.last_threads;
    EXPECT_EQ(verdict(s).pass, c.pass) << c.last_mb << " " << c.last_handles << " " << c.last_threads;
  }
  // With no samples, k is still raised to 1, hence from_menu=1, and races stays 0 instead of
  // wrapping.
  EXPECT_EQ(verdict({}).record,
            "front_end_loops version=1 races=0 private_mb=[] handles=[] threads=[] host_entities=[] from_menu=1 "
            "growth_mb=0 growth_handles=0 limit_mb_per_race=48 verdict=fail");
}

TEST(Loops, TheSampleMeasuresThisProcess) {
  // 1024 + 2048 = 3072 KiB, or 3 MiB; the Rss line matches neither key.
  EXPECT_EQ(private_mb_of("Rss: 9000 kB\nPrivate_Clean:   1024 kB\nPrivate_Dirty:   2048 kB\n"), 3.0);
  EXPECT_EQ(private_mb_of("garbage"), 0.0);
  EXPECT_EQ(threads_of("Name:\tx\nThreads:\t7\n"), 7u);
  EXPECT_EQ(threads_of("Threads:\tmany\n"), 0u);
  const Sample now = measure(3);
  EXPECT_EQ(now.host_entities, 3u);
#if defined(__linux__)
  EXPECT_GT(now.private_mb, 0.0);
  EXPECT_GE(now.threads, 1u);
  EXPECT_GE(now.handles, 3u);  // standard input, output and error at least
#endif
  // The values all differ, so swapped fields would show in the record.
  EXPECT_EQ(menu_record(2, Sample{12.4, 5, 7, 9}),
            "front_end_loops version=1 event=menu races=2 private_mb=12 handles=7 threads=9 host_entities=5 names= "
            "handle_types=");
}

}  // namespace
