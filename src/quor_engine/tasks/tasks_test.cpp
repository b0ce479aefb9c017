#include "quor_engine/tasks/tasks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using quor_engine::tasks::ComputePool;
using quor_engine::tasks::PoolSettings;
using quor_engine::tasks::Scope;

constexpr std::size_t stack_64_mib = 67'108'864;

#if defined(__linux__)
TEST(Tasks, WorkersCarryTheirNameAndStackSize) {
  ComputePool pool(PoolSettings{3, "Compute Task Pool", stack_64_mib});
  ASSERT_EQ(pool.thread_count(), 3u);
  const pthread_t caller = pthread_self();
  struct Seen {
    std::string name;
    std::size_t stack = 0;
  };
  std::mutex seen_lock;
  std::vector<Seen> seen;
  // Three tasks that all wait for each other: the caller can hold at most one of them, so at
  // least two must run on workers at the same time.
  std::latch together(3);
  pool.scope([&](Scope& scope) {
    for (int i = 0; i < 3; ++i) {
      scope.spawn([&] {
        together.arrive_and_wait();
        if (pthread_equal(pthread_self(), caller)) return;
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attributes;
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
        }
        const std::lock_guard hold(seen_lock);
        seen.push_back({name, stack});
      });
    }
  });
  ASSERT_GE(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.name, "Compute Task Po");  // the system keeps 15 bytes of the name
    EXPECT_GE(s.stack, stack_64_mib);
  }
}
#endif

TEST(Tasks, EveryTaskFinishesAndTheEarliestFaultIsRethrown) {
  for (std::size_t threads : {0u, 1u, 4u}) {
    ComputePool pool(PoolSettings{threads, "test", 0});
    std::atomic<int> finished{0};
    std::string caught;
    try {
      pool.scope([&](Scope& scope) {
        for (int i = 0; i < 40; ++i) {
          scope.spawn([&finished, i] {
            ++finished;
            if (i == 7 || i == 23 || i == 31) throw std::runtime_error("task " + std::to_string(i));
          });
        }
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(finished.load(), 40) << threads;
    EXPECT_EQ(caught, "task 7") << threads;
  }
}

TEST(Tasks, QueuedTasksStartInSpawnOrderPastTheQueuesFirstRoom) {
  // Without workers the caller runs the queue after the body, front first. A first scope moves
  // the queue's front along its room, so the second one's 200 tasks wrap around the room's end
  // and grow it while wrapped; the order holds throughout.
  ComputePool pool(PoolSettings{0, "test", 0});
  for (const int count : {50, 200, 130}) {
    std::vector<int> order;
    pool.scope([&](Scope& scope) {
      for (int i = 0; i < count; ++i) scope.spawn([&order, i] { order.push_back(i); });
    });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i) << count;
  }
}

TEST(Tasks, NestedScopesOnOneWorkerComplete) {
  ComputePool pool(PoolSettings{1, "test", 0});
  std::atomic<int> leaves{0};
  pool.scope([&](Scope& outer) {
    for (int i = 0; i < 4; ++i) {
      outer.spawn([&] {
        pool.scope([&](Scope& inner) {
          for (int j = 0; j < 4; ++j) inner.spawn([&] { ++leaves; });
        });
      });
    }
  });
  EXPECT_EQ(leaves.load(), 16);
}

TEST(Tasks, ChunksCoverTheRangeOnceInOrderAndTheLowestFaultIsRethrown) {
  struct Case {
    std::size_t threads, count, chunks;
  };
  // Up to 256 chunks each has a claim flag: with few chunks a place, those of one place share a
  // line of their own ({4, 10, 4}), with more they sit side by side ({1, 300, 200}, {2, 256, 256});
  // past 256 they are claimed in order ({2, 1000, 300}).
  const Case cases[] = {{0, 10, 4},   {1, 10, 4}, {4, 10, 4},    {4, 3, 8},     {4, 1, 4},
                        {8, 1000, 8}, {3, 7, 1},  {1, 300, 200}, {2, 256, 256}, {2, 1000, 300}};
  for (const Case& c : cases) {
    ComputePool pool(PoolSettings{c.threads, "test", 0});
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> seen(c.count);
      std::mutex ranges_lock;
      std::vector<std::pair<std::size_t, std::size_t>> ranges;
      pool.for_chunks(c.count, c.chunks, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ++seen[i];
        const std::lock_guard hold(ranges_lock);
        ranges.emplace_back(begin, end);
      });
      for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << c.threads << " " << i;
      // Contiguous ranges, no more of them than asked and than there are indices.
      std::sort(ranges.begin(), ranges.end());
      ASSERT_LE(ranges.size(), std::min(c.count, c.chunks));
      ASSERT_EQ(ranges.front().first, 0u);
      for (std::size_t r = 1; r < ranges.size(); ++r) ASSERT_EQ(ranges[r].first, ranges[r - 1].second);
      ASSERT_EQ(ranges.back().second, c.count);
    }
    std::atomic<int> ran{0};
    std::string caught;
    try {
      pool.for_chunks(c.count, c.chunks, [&](std::size_t begin, std::size_t end) {
        ++ran;
        if (end == c.count || begin >= c.count / 2) throw std::runtime_error("from " + std::to_string(begin));
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    const std::size_t chunks = std::min(c.count, c.chunks);
    EXPECT_EQ(ran.load(), static_cast<int>(chunks)) << c.threads;
    // The lowest chunk whose start is in the upper half (or the last, when it is the only one).
    std::size_t lowest = c.count;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t begin = k * c.count / chunks, end = (k + 1) * c.count / chunks;
      if (end == c.count || begin >= c.count / 2) {
        lowest = begin;
        break;
      }
    }
    EXPECT_EQ(caught, "from " + std::to_string(lowest)) << c.threads << " " << c.count;
  }
}

TEST(Tasks, ChunksSpreadOverTheWorkersAndNestWithoutStarving) {
  ComputePool pool(PoolSettings{3, "test", 0});
  // Four chunks that all wait for each other can only finish on four threads at once.
  std::latch together(4);
  pool.for_chunks(4, 4, [&](std::size_t, std::size_t) { together.arrive_and_wait(); });
  // Fork-joins opened inside chunks and inside scope tasks.
  std::atomic<int> leaves{0};
  pool.scope([&](Scope& scope) {
    for (int t = 0; t < 3; ++t) {
      scope.spawn([&] {
        pool.for_chunks(6, 3, [&](std::size_t begin, std::size_t end) {
          pool.for_chunks(end - begin, 2, [&](std::size_t b, std::size_t e) { leaves += static_cast<int>(e - b); });
        });
      });
    }
  });
  EXPECT_EQ(leaves.load(), 18);
}

// Fork-joins from two threads at once on one pool (only one of them can be the one the idle
// workers join directly; the other's helpers go through the queue), many chunks claimed in order,
// and pauses longer than the workers' spin between rounds, so that they are woken from sleep: every
// index runs once, in every round, and the lowest failing chunk's exception comes back.
TEST(Tasks, ForkJoinsFromSeveralCallersWithPausesCoverEveryIndexOnce) {
  ComputePool pool(PoolSettings{4, "test", 0});
  constexpr std::size_t count = 600;
  const auto caller = [&](std::size_t chunks, std::size_t rounds, bool pause) {
    for (std::size_t round = 0; round < rounds; ++round) {
      std::vector<std::atomic<int>> seen(count);
      pool.for_chunks(count, chunks, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ++seen[i];
      });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << chunks << " " << round << " " << i;
      if (pause && round % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400));
    }
  };
  std::thread other([&] { caller(20, 400, true); });
  caller(300, 200, false);
  caller(7, 400, true);
  other.join();
  for (const std::size_t chunks : {std::size_t{5}, std::size_t{300}}) {
    std::string caught;
    try {
      pool.for_chunks(count, chunks, [&](std::size_t begin, std::size_t) {
        if (begin >= count / 3) throw std::runtime_error("from " + std::to_string(begin));
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    std::size_t lowest = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
      lowest = k * count / chunks;
      if (lowest >= count / 3) break;
    }
    EXPECT_EQ(caught, "from " + std::to_string(lowest)) << chunks;
  }
}

TEST(Tasks, ProcessPoolIsCreatedOnce) {
  const bool existed = quor_engine::tasks::compute_pool() != nullptr;  // only on a repeated run
  int calls = 0;
  auto& first = quor_engine::tasks::init_compute_pool([&] {
    ++calls;
    return PoolSettings{2, "first", 0};
  });
  auto& second = quor_engine::tasks::init_compute_pool([&] {
    ++calls;
    return PoolSettings{5, "second", 0};
  });
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(quor_engine::tasks::compute_pool(), &first);
  EXPECT_EQ(calls, existed ? 0 : 1);
  EXPECT_EQ(first.settings().thread_name, "first");
  EXPECT_EQ(first.thread_count(), 2u);
}

}  // namespace
