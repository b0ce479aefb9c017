#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Process-wide counters, zero at start and never reset: nanoseconds and completed timings per
// stage, and the world statistics (bodies, pieces, wheel contacts, body contacts, car contacts,
// piece contacts, asleep bodies, parked bodies) that the multi-car tick adds to.
extern std::array<std::atomic<std::uint64_t>, stage_count> TOTALS;
extern std::array<std::atomic<std::uint64_t>, stage_count> COUNTS;
extern std::array<std::atomic<std::uint64_t>, world_stat_count> WORLD;

// Whether QUOR_PERF_TIMING is set (any value, even an empty one). Read once; the first call
// that finds it set also switches on the physics world's stage timing.
bool enabled() noexcept;

// Times one stage until it is destroyed. A timer started while timing is off holds no instant:
// it reads no clock and touches no counter.
class Timer {
 public:
  static Timer start(Stage stage) noexcept;
  Timer(Timer&& other) noexcept : stage_(other.stage_), start_(other.start_) { other.start_.reset(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer& operator=(Timer&&) = delete;
  ~Timer();

  Stage stage() const noexcept { return stage_; }
  bool started() const noexcept { return start_.has_value(); }

 private:
  Timer(Stage stage, std::optional<std::chrono::steady_clock::time_point> start) noexcept
      : stage_(stage), start_(start) {}
  Stage stage_;
  std::optional<std::chrono::steady_clock::time_point> start_;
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
