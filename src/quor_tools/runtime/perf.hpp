#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quor_base/stage_timer.hpp"

// Run-long timings of the named simulation and presentation stages, switched on by
// QUOR_PERF_TIMING, and the one-line report that also carries the physics world's own stage
// timings.
namespace quor_tools::perf {

enum class Stage : std::uint8_t {
  DriveTick,
  AiDrivers,
  WorldTick,
  VehicleStage,
  BodyContacts,
  CarPairs,
  PieceContacts,
  WorldAdvance,
  Commit,
  PropCommit,
  LiftSunk,
  PanelSettle,
  WorldClone,
  Continuous,
  PropClone,
  PropDetect,
  PropApply,
  BodyEvents,
  LooseParts,
  DamageParts,
  PropPresent,
  MainSchedule,
  RenderSchedule,
};
inline constexpr std::size_t stage_count = 23;
inline constexpr std::size_t world_stat_count = 8;

// The stage's name as the report prints it ("DriveTick", ...).
std::string_view name(Stage stage) noexcept;

// Process-wide counters, zero at start and never reset: TOTALS (nanoseconds per stage) and
// COUNTS (completed timings per stage), which the timers add to, ...
quor_base::StageTotals<stage_count>& stage_totals() noexcept;

// ... and WORLD, the world statistics (bodies, pieces, wheel contacts, body contacts, car
// contacts, piece contacts, asleep bodies, parked bodies) that the multi-car tick adds one tick
// of at a time.
void add_world_statistics(const std::array<std::uint64_t, world_stat_count>& tick) noexcept;

// Whether QUOR_PERF_TIMING is set (any value, even an empty one). Read once; the first call
// that finds it set also switches on the physics world's stage timing.
bool enabled() noexcept;

// Times one stage until it is destroyed. A timer started while timing is off holds no instant:
// it reads no clock and touches no counter.
class Timer : public quor_base::StageTimer<Stage, &stage_totals> {
 public:
  static Timer start(Stage stage) noexcept { return Timer(stage, enabled()); }
  Timer(Timer&&) noexcept = default;

 private:
  Timer(Stage stage, bool timing) noexcept : StageTimer(stage, timing) {}
};

// The report line (without a line end), or empty when timing is off.
std::string report();

// The counters a report is made from, for the report and its tests.
struct Figures {
  std::size_t threads = 1;
  std::array<std::uint64_t, stage_count> totals{};
  std::array<std::uint64_t, stage_count> counts{};
  std::array<std::uint64_t, world_stat_count> world{};
  // The physics world's stages in their order: name, nanoseconds, count.
  struct WorldStage {
    std::string_view name;
    std::uint64_t nanoseconds = 0;
    std::uint64_t count = 0;
  };
  std::array<WorldStage, 11> world_stages{};
};
std::string format_report(const Figures& figures);

}  // namespace quor_tools::perf
