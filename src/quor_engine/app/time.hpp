#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace quor_engine::time {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

// Seconds to a duration, rounded to the nearest nanosecond; negative and NaN give zero, values
// beyond the range saturate.
Duration from_seconds(double seconds) noexcept;
double seconds(Duration duration) noexcept;
// Milliseconds as a 64-bit float: seconds + nanoseconds / 10^9, times 1000.
double milliseconds(Duration duration) noexcept;

// The wall clock as the frame loop sees it: advanced once per frame by the update strategy.
struct RealTime {
  std::optional<Instant> startup;
  std::optional<Instant> last_update;
  Duration delta{0};
  Duration elapsed{0};
};

// The game clock that feeds the frame systems and the fixed loop. One frame adds at most
// `max_delta`; time beyond it is dropped rather than run late.
struct VirtualTime {
  static constexpr Duration default_max_delta = std::chrono::milliseconds(250);
  Duration max_delta = default_max_delta;
  bool paused = false;
  double relative_speed = 1.0;
  Duration delta{0};
  Duration elapsed{0};
};

// The fixed-rate clock: the fixed loop driver runs one fixed tick per whole `timestep` in the
// accumulator (`overstep`).
struct FixedTime {
  explicit FixedTime(Duration step) noexcept : timestep(step) {}
  // A period given in seconds as a 32-bit float is widened to double before conversion, so
  // 0.016f is 0.01600000075995922 s.
  static FixedTime from_seconds(double period) noexcept { return FixedTime(time::from_seconds(period)); }

  Duration timestep;
  Duration overstep{0};
  Duration delta{0};
  Duration elapsed{0};
  std::uint64_t ticks = 0;

  // The share of a tick that the accumulator holds, 0 to 1.
  double overstep_fraction() const noexcept;
};

// The clock that systems read: the virtual clock in frame stages, the fixed clock while the
// fixed-rate stages run.
struct Time {
  Duration delta{0};
  Duration elapsed{0};
  bool fixed = false;

  float delta_secs() const noexcept { return static_cast<float>(seconds(delta)); }
  double delta_secs_f64() const noexcept { return seconds(delta); }
  double elapsed_secs_f64() const noexcept { return seconds(elapsed); }
};

// How the clocks advance each frame. Automatic reads the steady clock; a manual duration
// advances by exactly that much per update (offline renders and window-less runs). A system may
// rewrite the resource each frame before the clock update.
struct Automatic {};
struct ManualDuration {
  Duration per_update;
};
using TimeUpdateStrategy = std::variant<Automatic, ManualDuration>;

// One frame's clock update: real time by the strategy, then the virtual clock. `now` is the
// steady clock's reading for the automatic strategy.
void advance(RealTime& real, VirtualTime& clock, const TimeUpdateStrategy& strategy, Instant now) noexcept;

}  // namespace quor_engine::time
