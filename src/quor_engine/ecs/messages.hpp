#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quor_engine::ecs {

class MessageQueue {
 public:
  virtual ~MessageQueue() = default;
  // Called once per frame, before the frame's systems: drops what was sent two frames ago.
  virtual void update() = 0;
};

// Where one reader stands in a queue. Each reader keeps its own cursor (usually in its system's
// local state), so several readers see every message once each.
struct MessageCursor {
  std::uint64_t next = 0;
};

// A double-buffered queue. A message sent in frame N can be read for the rest of frame N and in
// all of frame N + 1, whatever the order of the sender and the readers; then it is gone.
template <class T>
class Messages final : public MessageQueue {
 public:
  void send(T message) {
    current_.push_back(Entry{next_id_++, std::move(message)});
  }

  void update() override {
    previous_ = std::move(current_);
    current_.clear();
  }

  // Calls `fn` with each message the cursor has not yet seen, oldest first, and moves it on.
  template <class F>
  void read(MessageCursor& cursor, F&& fn) const {
    for (const Entry& entry : previous_) {
      if (entry.id >= cursor.next) fn(entry.value);
    }
    for (const Entry& entry : current_) {
      if (entry.id >= cursor.next) fn(entry.value);
    }
    cursor.next = next_id_;
  }

  // Every message still held, without a cursor.
  template <class F>
  void for_each(F&& fn) const {
    for (const Entry& entry : previous_) fn(entry.value);
    for (const Entry& entry : current_) fn(entry.value);
  }

  std::size_t size() const noexcept { return previous_.size() + current_.size(); }
  bool empty() const noexcept { return size() == 0; }

 private:
  struct Entry {
    std::uint64_t id;
    T value;
  };
  std::vector<Entry> previous_;
  std::vector<Entry> current_;
  std::uint64_t next_id_ = 0;
};

}  // namespace quor_engine::ecs
