#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

// Shared cells that the game thread writes and the audio output thread reads without a lock:
// a float held as the bits of one atomic 32-bit word, and a pair of floats held in one atomic
// 64-bit word, so that a reader never sees half of one update and half of another. Loads and
// stores are relaxed: each cell is a value of its own, ordered against nothing else.
namespace quor_engine::audio::cells {

class F32 {
 public:
  constexpr F32() noexcept = default;
  explicit F32(float value) noexcept : bits_(std::bit_cast<std::uint32_t>(value)) {}

  float load() const noexcept { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float value) noexcept { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }
  // Stores `value` and returns the value it replaced.
  float exchange(float value) noexcept {
    return std::bit_cast<float>(bits_.exchange(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed));
  }

 private:
  std::atomic<std::uint32_t> bits_{0};
};

// Two floats, [0] in the low half of the word and [1] in the high half.
class F32Pair {
 public:
  constexpr F32Pair() noexcept = default;
  F32Pair(float first, float second) noexcept : bits_(pack(first, second)) {}

  std::array<float, 2> load() const noexcept {
    const std::uint64_t bits = bits_.load(std::memory_order_relaxed);
    return {std::bit_cast<float>(static_cast<std::uint32_t>(bits)),
            std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32))};
  }
  void store(float first, float second) noexcept { bits_.store(pack(first, second), std::memory_order_relaxed); }

 private:
  static std::uint64_t pack(float first, float second) noexcept {
    return std::uint64_t{std::bit_cast<std::uint32_t>(first)} |
           (std::uint64_t{std::bit_cast<std::uint32_t>(second)} << 32);
  }
  std::atomic<std::uint64_t> bits_{0};
};

// A lock taken on the audio thread would defeat the point of these cells.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace quor_engine::audio::cells
