#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_base/stage_timer.hpp"

// Process-wide timing of the stages of a world advance. Off until `enable` is called; a timer
// then costs one byte load.
namespace quor_world::stage_timing {

enum class Stage : std::uint8_t {
  Predict,
  Islands,
  IslandPack,
  IslandFrame,
  IslandStore,
  FramePlain,
  FrameCar,
  FrameGroup,
  GroupPrepare,
  GroupSolved,
  GroupContacts,
};
inline constexpr std::uint8_t stage_count = 11;

// "Predict", "Islands", ... exactly as the enumerators are spelled.
std::string_view debug(Stage stage) noexcept;

// Switches timing on for the rest of the process; there is no way back.
void enable() noexcept;
bool enabled() noexcept;

struct Totals {
  std::uint64_t nanoseconds = 0;
  std::uint64_t calls = 0;
  bool operator==(const Totals&) const = default;
};

// The totals of stage 0 to 10; an out-of-range stage has none.
std::optional<Totals> totals(std::uint8_t stage) noexcept;

// Counts the contact records of one group island: when timing is on, adds count × 1,000,000 to the
// `GroupContacts` total and 1 to its calls, so the mean "milliseconds" per call reads as contacts.
void record_group_contacts(std::uint64_t count) noexcept;

// The process-wide totals TOTALS (nanoseconds per stage) and COUNTS (calls per stage), which the
// timers add to; read them with `totals`.
quor_base::StageTotals<stage_count>& totals_record() noexcept;

// Times one stage from construction to destruction, on every path out of the scope. A caller
// timing many stages in a row may ask `enabled()` once and tell each timer. Reading the clock
// and adding to the totals happen out of line, in cold functions: timing is off in every run but
// a measured one, and a timer inlined whole laid its clock reads and atomic adds between the
// advance's hot lines at each of the frame's timers.
class Timer {
 public:
  explicit Timer(Stage stage) noexcept : Timer(stage, enabled()) {}
  Timer(Stage stage, bool timing) noexcept : stage_(stage) {
    if (timing) [[unlikely]] start_ = now();
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() {
    if (start_) [[unlikely]] add_since(stage_, *start_);
  }

  Stage stage() const noexcept { return stage_; }
  bool started() const noexcept { return start_.has_value(); }

 private:
  [[gnu::cold]] static std::chrono::steady_clock::time_point now() noexcept;
  [[gnu::cold]] static void add_since(Stage stage, std::chrono::steady_clock::time_point start) noexcept;

  Stage stage_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace quor_world::stage_timing
