#pragma once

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
// timing many stages in a row may ask `enabled()` once and tell each timer.
class Timer : public quor_base::StageTimer<Stage, &totals_record> {
 public:
  explicit Timer(Stage stage) noexcept : StageTimer(stage, enabled()) {}
  Timer(Stage stage, bool timing) noexcept : StageTimer(stage, timing) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
};

}  // namespace quor_world::stage_timing
