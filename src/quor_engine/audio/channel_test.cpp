/*
 * Runs the channel through several producers racing one consumer, a queue that keeps running
 * empty, and a receiver destroyed while a message is still queued. Order is judged by sequence
 * numbers carried in the messages, and the lifetime of queued messages by a shared_ptr's use
 * count. Receiving stays on the test's own thread, since the channel has one consumer.
 */
#include "quor_engine/audio/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace channel = quor_engine::audio::channel;

struct Message {
  std::uint32_t producer = 0;
  std::uint32_t sequence = 0;
};

TEST(Channel, DeliversEachProducersMessagesInOrder) {
  auto [sender, receiver] = channel::unbounded<Message>();
  constexpr std::uint32_t producers = 4;
  constexpr std::uint32_t per_producer = 20'000;
  std::vector<std::thread> threads;
  for (std::uint32_t p = 0; p < producers; ++p) {
    threads.emplace_back([sender = sender, p] {
      for (std::uint32_t i = 0; i < per_producer; ++i) EXPECT_TRUE(sender.send(Message{p, i}));
    });
  }
  // Received while the producers are still sending.
  std::vector<std::uint32_t> next(producers, 0);
  std::uint32_t received = 0;
  std::uint32_t out_of_order = 0;
  // Ends only when all 4 * 20,000 = 80,000 messages are in, so a lost message shows as a hang
  // here, not as a failed expectation.
  while (received < producers * per_producer) {
    auto message = receiver.try_receive();
    if (!message) continue;
    // Only the order within one producer is checked; how the producers interleave is left open.
    if (message->sequence != next[message->producer]) ++out_of_order;
    next[message->producer] = message->sequence + 1;
    ++received;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_EQ(next, std::vector<std::uint32_t>(producers, per_producer));
}

TEST(Channel, ReceivingFromAnEmptyChannelGivesNothingAndLaterMessagesStillArrive) {
  auto [sender, receiver] = channel::unbounded<std::string>();
  EXPECT_FALSE(receiver.try_receive().has_value());
  // Alternating keeps reusing the same few nodes.
  for (int i = 0; i < 100; ++i) {
    sender.send("line " + std::to_string(i));
    EXPECT_EQ(receiver.try_receive(), std::optional<std::string>("line " + std::to_string(i)));
    EXPECT_FALSE(receiver.try_receive().has_value());
  }
}

TEST(Channel, SendingAfterTheReceiverIsGoneIsRefusedAndNothingLeaks) {
  auto counted = std::make_shared<int>(0);
  auto [sender, receiver] = channel::unbounded<std::shared_ptr<int>>();
  sender.send(counted);
  sender.send(counted);
  // The returned temporary dies with this statement and drops its reference, taking the count from
  // 3 to 2.
  EXPECT_TRUE(receiver.try_receive().has_value());
  EXPECT_EQ(counted.use_count(), 2);  // the one still queued
  { auto gone = std::move(receiver); }
  // The refused copy is a by-value argument and is destroyed by the time the call is over.
  EXPECT_FALSE(sender.send(counted));
  EXPECT_EQ(counted.use_count(), 2);
  { auto last = std::move(sender); }
  EXPECT_EQ(counted.use_count(), 1);  // the channel went with its last end and took its messages
}

}  // namespace
