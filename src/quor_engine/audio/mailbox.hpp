#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "quor_base/assert.hpp"

// Mutex-guarded hand-over from the game thread to one decoder on the audio output thread. The
// game side takes the lock and waits for it; the audio side only ever tries it (never waits)
// and, when it is busy, goes on with what it already holds. Nothing here allocates after
// construction.
namespace quor_engine::audio::mailbox {

// A fixed ring of at most N entries, oldest first. Pushing onto a full ring drops its oldest
// entry, so the newest entries are the ones kept.
template <class T, std::size_t N>
class Ring {
  static_assert(N > 0);

 public:
  static constexpr std::size_t capacity = N;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool full() const noexcept { return size_ == N; }

  // Appends `value`; returns whether the oldest entry had to be dropped to make room.
  bool push(T value) {
    const bool dropped = full();
    if (dropped) drop_oldest(1);
    items_[(start_ + size_) % N] = std::move(value);
    ++size_;
    return dropped;
  }
  // Takes the oldest entry out.
  std::optional<T> pop() {
    if (empty()) return std::nullopt;
    std::optional<T> out(std::move(items_[start_]));
    drop_oldest(1);
    return out;
  }
  // The entry `age` places after the oldest (0 is the oldest, size() - 1 the newest).
  T& operator[](std::size_t age) noexcept {
    QUOR_ASSERT(age < size_);
    return items_[(start_ + age) % N];
  }
  const T& operator[](std::size_t age) const noexcept {
    QUOR_ASSERT(age < size_);
    return items_[(start_ + age) % N];
  }
  T& oldest() noexcept { return (*this)[0]; }
  T& newest() noexcept { return (*this)[size_ - 1]; }
  // Drops the `count` oldest entries (all of them when there are fewer).
  void drop_oldest(std::size_t count) noexcept {
    if (count > size_) count = size_;
    start_ = (start_ + count) % N;
    size_ -= count;
  }
  void clear() noexcept { drop_oldest(size_); }

 private:
  std::array<T, N> items_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// A value behind a mutex: `with` waits for the lock (game side), `try_with` never does (audio
// side).
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Calls fn(value) under the lock, waiting for it, and returns what fn returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    const std::lock_guard hold(lock_);
    return std::forward<F>(fn)(value_);
  }
  // Calls fn(value) only when the lock is free at once; returns whether it ran.
  template <class F>
  bool try_with(F&& fn) {
    const std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    std::forward<F>(fn)(value_);
    return true;
  }

 private:
  std::mutex lock_;
  T value_{};
};

// A guarded ring of N entries: the game side posts, the decoder polls.
template <class T, std::size_t N>
class Mailbox {
 public:
  using Queue = Ring<T, N>;

  // Waits for the lock and appends; returns whether the oldest entry was dropped for it.
  bool send(T value) {
    return ring_.with([&](Queue& queue) { return queue.push(std::move(value)); });
  }
  // fn(queue) under the lock, waiting for it.
  template <class F>
  decltype(auto) with(F&& fn) {
    return ring_.with(std::forward<F>(fn));
  }
  // fn(queue) only when the lock is free at once; returns whether it ran.
  template <class F>
  bool try_with(F&& fn) {
    return ring_.try_with(std::forward<F>(fn));
  }

 private:
  Guarded<Queue> ring_;
};

}  // namespace quor_engine::audio::mailbox
