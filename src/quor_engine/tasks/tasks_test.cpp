#include "quor_engine/tasks/tasks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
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
