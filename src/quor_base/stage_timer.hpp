#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// Run-long timing of a fixed set of named stages, shared by the physics world's own stages and
// the application's performance timers: per stage, the nanoseconds spent and the timings
// completed, added to from any thread, zero at start and never reset.
namespace quor_base {

template <std::size_t N>
class StageTotals {
 public:
  constexpr StageTotals() = default;
  StageTotals(const StageTotals&) = delete;
  StageTotals& operator=(const StageTotals&) = delete;

  // Adds one timing of `nanoseconds` to `stage`; a stage out of range is ignored.
  void add(std::size_t stage, std::uint64_t nanoseconds) noexcept {
    if (stage >= N) return;
    nanoseconds_[stage].fetch_add(nanoseconds);
    counts_[stage].fetch_add(1);
  }

  // Adds the time from `start` until now as one timing of `stage`.
  void add_since(std::size_t stage, std::chrono::steady_clock::time_point start) noexcept {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    add(stage, nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0);
  }

  // Each read on its own; a stage out of range has 0.
  std::uint64_t nanoseconds(std::size_t stage) const noexcept { return stage < N ? nanoseconds_[stage].load() : 0; }
  std::uint64_t count(std::size_t stage) const noexcept { return stage < N ? counts_[stage].load() : 0; }

 private:
  std::array<std::atomic<std::uint64_t>, N> nanoseconds_{};
  std::array<std::atomic<std::uint64_t>, N> counts_{};
};

// Times one stage from its start until it is destroyed, on every path out of the scope, into the
// totals that `Record()` returns (a function, so the totals stay in their module's source file).
// A timer started while timing is off holds no instant: it reads no clock and touches no total.
template <class Stage, auto Record>
class StageTimer {
 public:
  StageTimer(Stage stage, bool timing) noexcept : stage_(stage) {
    if (timing) start_ = std::chrono::steady_clock::now();
  }
  StageTimer(StageTimer&& other) noexcept : stage_(other.stage_), start_(other.start_) { other.start_.reset(); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  StageTimer& operator=(StageTimer&&) = delete;
  ~StageTimer() {
    if (start_) Record().add_since(static_cast<std::size_t>(stage_), *start_);
  }

  Stage stage() const noexcept { return stage_; }
  bool started() const noexcept { return start_.has_value(); }

 private:
  Stage stage_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace quor_base
