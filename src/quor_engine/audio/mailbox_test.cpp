/*
 * Covers the ring's order and overflow, both alone and through the mailbox, and the non-waiting
 * access of the decoder side. The first two tests run on one thread and check exact contents. The
 * last holds the lock on a second thread, using two promises to fix the order of events instead of
 * sleeping.
 */
#include "quor_engine/audio/mailbox.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace {

namespace mailbox = quor_engine::audio::mailbox;

// The sound modules' entry: two 64-bit words.
using Entry = std::array<std::uint64_t, 2>;

std::vector<std::uint64_t> firsts(mailbox::Ring<Entry, 8>& ring) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < ring.size(); ++i) out.push_back(ring[i][0]);
  return out;
}

TEST(Mailbox, DropsItsOldestEntryBeyondCapacity) {
  mailbox::Mailbox<Entry, 8> box;
  for (std::uint64_t i = 1; i <= 8; ++i) EXPECT_FALSE(box.send(Entry{i, 0}));
  EXPECT_TRUE(box.send(Entry{9, 0}));
  EXPECT_TRUE(box.send(Entry{10, 0}));
  box.with([](mailbox::Ring<Entry, 8>& ring) {
    EXPECT_EQ(ring.size(), 8u);
    // Ten sends into eight places: 9 pushed out 1 and 10 pushed out 2.
    EXPECT_EQ(firsts(ring), (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ring.newest()[0], 10u);
    // What a decoder does with five or more waiting: keep only the newest, take the one before.
    ring.drop_oldest(ring.size() - 2);
    EXPECT_EQ(ring.pop().value()[0], 9u);
    EXPECT_EQ(firsts(ring), (std::vector<std::uint64_t>{10}));
  });
}

TEST(Mailbox, RingKeepsOrderAcrossItsWrap) {
  mailbox::Ring<int, 3> ring;
  EXPECT_FALSE(ring.pop().has_value());
  for (int i = 0; i < 5; ++i) ring.push(i);  // 0 and 1 dropped
  // The ring now holds 2, 3, 4 with its start at index 2, so this pop moves the start round to
  // index 0.
  EXPECT_EQ(ring.pop(), std::optional<int>(2));
  ring.push(5);
  EXPECT_TRUE(ring.push(6));  // drops 3
  std::vector<int> left;
  while (auto v = ring.pop()) left.push_back(*v);
  EXPECT_EQ(left, (std::vector<int>{4, 5, 6}));
  ring.push(1);
  // Asks for more than the single entry held; the count is cut to 1, so the size cannot wrap below
  // zero.
  ring.drop_oldest(5);
  EXPECT_TRUE(ring.empty());
}

TEST(Mailbox, TryWithSkipsWhileAnotherThreadHoldsTheLock) {
  mailbox::Mailbox<Entry, 8> box;
  box.send(Entry{1, 0});
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    box.with([&](mailbox::Ring<Entry, 8>&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  // Wait until the holder is inside `with`; otherwise try_with could get the lock first and run.
  held.get_future().wait();
  bool ran = false;
  EXPECT_FALSE(box.try_with([&](mailbox::Ring<Entry, 8>&) { ran = true; }));
  EXPECT_FALSE(ran);
  release.set_value();
  holder.join();
  EXPECT_TRUE(box.try_with([&](mailbox::Ring<Entry, 8>& ring) { ran = ring.size() == 1; }));
  EXPECT_TRUE(ran);
}

}  // namespace
