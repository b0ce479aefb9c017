/*
 * Converts between seconds and whole nanoseconds, and moves the real and virtual clocks forward
 * once per update, deriving the virtual step from the real one.
 */
#include "quor_engine/app/time.hpp"

#include <cmath>
#include <limits>

namespace quor_engine::time {

Duration from_seconds(double value) noexcept {
  // Written as a negated comparison so that NaN, which compares false, also ends here.
  if (!(value > 0.0)) return Duration{0};
  const double ns = std::round(value * 1e9);
  // Stops just short of the 64-bit limit, since casting a double beyond it is undefined.
  if (ns >= 9.2e18) return Duration{std::numeric_limits<Duration::rep>::max()};
  return Duration{static_cast<Duration::rep>(ns)};
}

double seconds(Duration duration) noexcept {
  const auto count = duration.count();
  return static_cast<double>(count / 1'000'000'000) + static_cast<double>(count % 1'000'000'000) / 1e9;
}

double milliseconds(Duration duration) noexcept { return seconds(duration) * 1000.0; }

double FixedTime::overstep_fraction() const noexcept {
  if (timestep.count() <= 0) return 0.0;
  return static_cast<double>(overstep.count()) / static_cast<double>(timestep.count());
}

void advance(RealTime& real, VirtualTime& clock, const TimeUpdateStrategy& strategy, Instant now) noexcept {
  Instant next = now;
  const auto* manual = std::get_if<ManualDuration>(&strategy);
  // Manual steps count from the last update rather than from `now`, so they stay exact.
  if (manual != nullptr) next = real.last_update.value_or(real.startup.value_or(now)) + manual->per_update;
  if (!real.startup) real.startup = now;
  // The first automatic update has nothing to measure from and advances by zero; the first
  // manual one advances by its duration like every other.
  const Instant previous = real.last_update.value_or(manual != nullptr ? *real.startup : next);
  real.delta = next > previous ? std::chrono::duration_cast<Duration>(next - previous) : Duration{0};
  real.elapsed += real.delta;
  real.last_update = next;

  // The cap comes before the speed: a 400 ms frame at speed 2 is cut to 250 ms, then doubled to
  // 500 ms, while real time keeps the full 400 ms.
  Duration delta = real.delta < clock.max_delta ? real.delta : clock.max_delta;
  if (clock.paused) {
    delta = Duration{0};
  } else if (clock.relative_speed != 1.0) {
    delta = from_seconds(seconds(delta) * clock.relative_speed);
  }
  clock.delta = delta;
  clock.elapsed += delta;
}

}  // namespace quor_engine::time
