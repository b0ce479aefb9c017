#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

// A process-wide value that goes from empty to set exactly once and is read-only afterwards.
// Whoever comes first sets it: an explicit set, or the first reader with its default. Readers
// that arrive while it is being set wait for that one initialiser.
namespace quor_base {

template <class T>
class Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Stores `value` unless a value is set already; returns whether this call stored it.
  bool set(T value) {
    const std::lock_guard hold(lock_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, first set to make() when empty.
  template <class Make>
  const T& get_or_init(Make&& make) {
    if (!ready_.load(std::memory_order_acquire)) {
      const std::lock_guard hold(lock_);
      if (!ready_.load(std::memory_order_relaxed)) {
        value_.emplace(std::forward<Make>(make)());
        ready_.store(true, std::memory_order_release);
      }
    }
    return *value_;
  }

  // The value, or null while it is empty.
  const T* get() const noexcept { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex lock_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace quor_base
