#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

// A value behind a mutex that remembers a holder leaving by an exception: the value may be half
// changed then, so every later access is refused as poisoned instead of reading it.
namespace quor_base {

struct Poisoned {};

template <class T>
class PoisonLock {
 public:
  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Runs `fn(value)` holding the lock. A poisoned lock runs nothing; an exception from `fn`
  // poisons the lock and goes on to the caller.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, Poisoned> {
    using R = std::invoke_result_t<F, T&>;
    const std::lock_guard hold(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::unexpected(Poisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(fn)(value_);
        return {};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quor_base
