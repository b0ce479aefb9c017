/*
 * Checks the maps from two sides: the values and exceptions they hand back, and the choice between
 * the pool and the calling thread. Cases about results run in the test process and hold for
 * whatever worker count it has. Cases that set QUOR_THREADS or look at the pool itself use
 * expect_in_fresh_process, and their bodies must set the variable before the first call that reads
 * it.
 */
#include "quor_tools/runtime/parallel.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace parallel = quor_tools::parallel;

// Zero is refused like malformed text, so it can never become a cap of no workers. The long run of
// nines does not fit std::size_t, and leading zeros do not mean octal.
TEST(Parallel, RequestedThreadCountForms) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"+", std::nullopt},
      {"four", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1", 1},
      {"+8", 8},
      {"0012", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parallel::detail::parse_requested(c.value), c.expected)
        << (c.value ? std::string(*c.value) : std::string("unset"));
  }
}

TEST(Parallel, ResultsKeepItemOrderWhateverFinishesFirst) {
  std::vector<int> delays(64);
  std::mt19937 random(12345);
  // Pauses of 0 to 1999 microseconds from a fixed seed, so that on the pool later indices can
  // finish before earlier ones.
  for (int& d : delays) d = static_cast<int>(random() % 2000);
  for (bool in_parallel : {true, false}) {
    const auto results = parallel::map(delays.size(), in_parallel, [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
      return std::to_string(i * i);
    });
    ASSERT_EQ(results.size(), delays.size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i * i));
  }
}

TEST(Parallel, SequentialPathsRunInOrderOnTheCaller) {
  struct Case {
    std::size_t count;
    bool parallel;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{12, false}}) {
    const pthread_t caller = pthread_self();
    std::vector<std::size_t> order;  // unguarded on purpose: only the caller may touch it
    const auto results = parallel::map(c.count, c.parallel, [&](std::size_t i) {
      EXPECT_TRUE(pthread_equal(pthread_self(), caller));
      order.push_back(i);
      return i + 100;
    });
    ASSERT_EQ(results.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(order[i], i);
      EXPECT_EQ(results[i], i + 100);
    }
  }
}

TEST(Parallel, MapIntoGivesTheMapsResultsInTheRoomItKeeps) {
  for (bool in_parallel : {true, false}) {
    // Growing to 64 keeps these two strings in place, so only the assignments for indices 0 and 1
    // can remove them.
    std::vector<std::string> kept{"stale", "stale"};
    const auto square = [](std::size_t i) { return std::to_string(i * i); };
    parallel::map_into(kept, 64, in_parallel, square);
    EXPECT_EQ(kept, parallel::map(64, in_parallel, square));
    const auto* room = kept.data();
    // Shrinking from 64 elements to 16 leaves the vector's capacity alone, so its storage must not
    // move.
    parallel::map_into(kept, 16, in_parallel, [](std::size_t i) { return std::to_string(i); });
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.data(), room);
    EXPECT_EQ(kept[15], "15");
  }
  std::string caught;
  std::vector<int> out;
  try {
    // On the pool index 9 may record its fault first; index 3 then replaces it, being lower. With
    // fewer than two workers the loop simply ends at index 3.
    parallel::map_into(out, 32, true, [](std::size_t i) -> int {
      if (i == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::runtime_error("item 3");
      }
      if (i == 9) throw std::runtime_error("item 9");
      return static_cast<int>(i);
    });
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "item 3");
}

TEST(Parallel, EachRunsEveryIndexOnceAndRethrowsTheLowestFailure) {
  for (bool in_parallel : {true, false}) {
    std::vector<std::atomic<int>> runs(64);
    parallel::each(runs.size(), in_parallel, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // Index 9 fails at once, index 3 only after a pause; on the pool every index runs all the
    // same, while the loop on the calling thread stops at index 3.
    std::vector<std::atomic<int>> reached(32);
    // The same condition by which each picks the pool; with a single worker, in_parallel alone
    // would predict the wrong counts.
    const bool spread = in_parallel && parallel::workers() >= 2;
    std::string caught;
    try {
      parallel::each(reached.size(), in_parallel, [&](std::size_t i) {
        ++reached[i];
        if (i == 3) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          throw std::runtime_error("item 3");
        }
        if (i == 9) throw std::runtime_error("item 9");
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, "item 3") << in_parallel;
    // Reads as (spread || i <= 3) ? 1 : 0, so all 32 indices on the pool, but only 0 to 3 on the
    // calling thread.
    for (std::size_t i = 0; i < reached.size(); ++i) EXPECT_EQ(reached[i].load(), spread || i <= 3 ? 1 : 0) << i;
  }
}

// Covers its own path: map keeps one fault slot per index and scans them from 0, where each keeps
// just the lowest fault under a lock.
TEST(Parallel, LowestFailingIndexIsRethrown) {
  // Index 9 fails at once, index 3 only after a pause: the map still reports index 3.
  std::string caught;
  try {
    parallel::map(32, true, [](std::size_t i) -> int {
      if (i == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::runtime_error("item 3");
      }
      if (i == 9 || i == 17) throw std::runtime_error("item " + std::to_string(i));
      return static_cast<int>(i);
    });
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "item 3");
}

// The pool and QUOR_THREADS are fixed once per process, so these cases each run in a fresh one.
void expect_in_fresh_process(void (*body)()) {
  // This style runs the test binary anew for the child instead of only forking, so the cached
  // request and the pool start out unset there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child do not reach the parent's results, so the exit code carries
  // them over.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Holds because map tests the count before it calls workers(), which would create the pool.
TEST(Parallel, NoItemsNeverCreatesThePool) {
  expect_in_fresh_process([] {
    ::unsetenv("QUOR_THREADS");
    EXPECT_TRUE(parallel::map(0, true, [](std::size_t) { return 1; }).empty());
    EXPECT_EQ(parallel::map(1, true, [](std::size_t) { return 7; }), std::vector<int>{7});
    EXPECT_EQ(quor_engine::tasks::compute_pool(), nullptr);
  });
}

// workers() is min(1, 1) = 1, below the 2 a fork-join needs, so all 40 items stay on the caller.
// That check itself creates the pool.
TEST(Parallel, OneRequestedThreadMakesEveryMapSequential) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_THREADS", "1", 1);
    const pthread_t caller = pthread_self();
    const auto results = parallel::map(40, true, [&](std::size_t i) {
      EXPECT_TRUE(pthread_equal(pthread_self(), caller));
      return i;
    });
    EXPECT_EQ(results.size(), 40u);
    EXPECT_EQ(parallel::workers(), 1u);
    // The fallback pool, sized by the request.
    const auto& settings = parallel::pool().settings();
    EXPECT_EQ(settings.thread_name, "quor compute");
    EXPECT_EQ(settings.stack_size, 67'108'864u);
    EXPECT_EQ(parallel::pool().thread_count(), 1u);
  });
}

// The pool already exists with 3 threads when pool() is first called, so the settings built from
// the request go unused and workers() is min(3, 64) = 3.
TEST(Parallel, LargerRequestAddsNoThreadsToAnExistingPool) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_THREADS", "64", 1);
    quor_engine::tasks::init_compute_pool(
        [] { return quor_engine::tasks::PoolSettings{3, "Compute Task Pool", 67'108'864}; });
    EXPECT_EQ(parallel::requested(), 64u);
    EXPECT_EQ(parallel::workers(), 3u);
    EXPECT_EQ(parallel::pool().thread_count(), 3u);
  });
}

// The cap limits how work is cut, not the pool: workers() is min(5, 2) = 2, so a map makes at most
// 4 x 2 = 8 chunks while 5 threads remain.
TEST(Parallel, SmallerRequestCapsTheWorkers) {
  expect_in_fresh_process([] {
    ::setenv("QUOR_THREADS", "+2", 1);
    quor_engine::tasks::init_compute_pool(
        [] { return quor_engine::tasks::PoolSettings{5, "Compute Task Pool", 0}; });
    EXPECT_EQ(parallel::workers(), 2u);
    EXPECT_EQ(parallel::pool().thread_count(), 5u);
  });
}

}  // namespace
