/*
 * Checks that a Once keeps its first value whether it came from set or from a reader's default,
 * also when eight threads ask together.
 */
#include "quor_base/once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quor_base {
namespace {

TEST(Once, FirstSetOrFirstReaderWins) {
  Once<std::string> a;
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_TRUE(a.set("first"));
  EXPECT_FALSE(a.set("second"));
  EXPECT_EQ(a.get_or_init([] { return std::string("default"); }), "first");

  Once<std::string> b;
  EXPECT_EQ(b.get_or_init([] { return std::string("default"); }), "default");
  EXPECT_FALSE(b.set("late"));
  EXPECT_EQ(*b.get(), "default");
}

TEST(Once, ConcurrentReadersShareOneInitialiser) {
  Once<int> value;
  std::atomic<int> calls{0};
  std::vector<std::thread> readers;
  std::vector<int> seen(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it, and each thread writes only its
    // own element of seen.
    readers.emplace_back([&, t] { seen[t] = value.get_or_init([&] { return ++calls * 10; }); });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(calls.load(), 1);
  // A second initialiser run would have returned 20.
  for (int s : seen) EXPECT_EQ(s, 10);
}

}  // namespace
}  // namespace quor_base
