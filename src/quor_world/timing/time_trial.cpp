/*
 * Advances one attempt tick by tick. countdown_tick uses up the ticks that reset loaded, then
 * finish_tick turns start and completion events into collected laps and finally a Complete phase
 * holding the results; both do nothing outside their own phase. finish_tick and skip_tick share
 * the tick counter and the open lap's start, so timed ticks can follow skipped ones.
 */
#include "quor_world/timing/time_trial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/text/convert.hpp"

namespace quor_world::time_trial {

double Results::best_lap() const noexcept {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& lap : laps) {
    if (!std::isnan(lap.seconds)) best = std::min(best, lap.seconds);
  }
  return best;
}

Result<State> State::make(std::uint32_t target_laps, double tick, double countdown) {
  // Not-a-number makes each range comparison false, so the finiteness tests are what keep it out.
  if (target_laps < 1 || target_laps > 99 || !std::isfinite(tick) || tick < 0.001 || tick > 0.1 ||
      !std::isfinite(countdown) || countdown < 0.0 || countdown > 10.0) {
    return fail("invalid time-trial configuration");
  }
  State state;
  state.target_laps = target_laps;
  state.tick = tick;
  // 3 s at 0.016 s is 187.5, rounded up to 188 ticks. reset must come after this, because it loads
  // countdown_left and picks the phase from this count.
  state.countdown_ticks = quor_base::saturating_cast<std::uint32_t>(std::ceil(countdown / tick));
  state.reset();
  return state;
}

Result<State> State::with_time_limit(double seconds) const {
  if (!std::isfinite(seconds) || seconds < 1.0 || seconds > 86'400.0) return fail("invalid time-trial time limit");
  State state = *this;
  state.time_limit = seconds;
  return state;
}

void State::countdown_tick() noexcept {
  if (!std::holds_alternative<Countdown>(phase)) return;
  if (countdown_left > 0) --countdown_left;
  if (countdown_left == 0) phase = Running{};
}

std::optional<std::uint32_t> State::countdown_label() const noexcept {
  if (!std::holds_alternative<Countdown>(phase)) return std::nullopt;
  // Subtracting as double keeps a count of 0 from wrapping. With 188 ticks of 0.016 s left this
  // leaves 187, or 2.992 s, shown as 3.
  const double left = static_cast<double>(countdown_left) - 1.0;
  return std::max<std::uint32_t>(quor_base::saturating_cast<std::uint32_t>(std::ceil(tick * left)), 1);
}

bool State::in_window(std::uint64_t a, double time) const noexcept {
  const double n = static_cast<double>(a);
  return time >= tick * (n - 1.0) - window_slack && time <= tick * n + window_slack;
}

bool State::skip_tick(std::uint64_t tick_number, std::span<const lap_timing::Event> events) {
  ticks = std::max(ticks, tick_number);
  bool timed = false;
  for (const auto& event : events) {
    if (const auto* start = std::get_if<lap_timing::Start>(&event)) {
      // With several starts the last one decides the result. A start outside the window is still
      // kept as lap_start.
      timed = in_window(tick_number, start->time);
      lap_start = start->time;
      if (!first_start) first_start = start->time;
    } else if (const auto* lap = std::get_if<lap_timing::Completed>(&event)) {
      last_lap_number = std::max(last_lap_number, lap->lap);
      lap_start.reset();
    }
  }
  return timed;
}

namespace {

bool sectors_sound(const lap_timing::Completed& lap) {
  // all_of holds for an empty list, hence the separate test.
  return !lap.sectors.empty() && std::ranges::all_of(lap.sectors, [](const std::optional<double>& s) {
    return s && std::isfinite(*s) && *s > 0.0;
  });
}

}  // namespace

Result<void> State::finish_tick(std::uint64_t tick_number, std::span<const lap_timing::Event> events) {
  if (!std::holds_alternative<Running>(phase)) return {};
  if (tick_number != ticks + 1 || tick * static_cast<double>(tick_number) > 86'400.0) {
    return fail("invalid time-trial tick");
  }
  // Events are applied to a copy, so a refusal halfway through the list drops the earlier ones
  // too.
  State next = *this;
  next.ticks = tick_number;
  std::optional<double> last_end;  // the end of the last lap counted in this tick
  for (const auto& event : events) {
    if (const auto* start = std::get_if<lap_timing::Start>(&event)) {
      // An open lap refuses a new start, so when both fall in one tick the completion must come
      // first.
      if (next.lap_start || !std::isfinite(start->time) || !in_window(tick_number, start->time)) {
        return fail("invalid time-trial lap start");
      }
      next.lap_start = start->time;
      if (!next.first_start) next.first_start = start->time;
    } else if (const auto* lap = std::get_if<lap_timing::Completed>(&event)) {
      if (!next.lap_start) return fail("time-trial finish without start");
      const double end = *next.lap_start + lap->seconds;
      if (lap->lap == std::numeric_limits<std::uint32_t>::max() || !std::isfinite(lap->seconds) ||
          !(lap->seconds > 0.0) || !in_window(tick_number, end)) {
        return fail("invalid time-trial completed lap");
      }
      // A lap that is not valid skips the sector checks and is not collected, yet it still closes
      // the open start and raises the lap number.
      if (lap->valid) {
        if (lap->missed_gate || !sectors_sound(*lap)) return fail("invalid time-trial completed lap");
        next.laps.push_back(*lap);
        last_end = end;
      }
      next.last_lap_number = std::max(next.last_lap_number, lap->lap);
      next.lap_start.reset();
    }
  }
  // Only a valid lap sets last_end, so a tick without one cannot complete the trial.
  if (last_end && next.laps.size() >= next.target_laps) {
    next.phase = Complete{Results{next.laps, *last_end - next.first_start.value_or(*last_end)}};
  }
  *this = std::move(next);
  return {};
}

// The target, tick length, countdown length and time limit stay as configured.
void State::reset() noexcept {
  laps.clear();
  lap_start.reset();
  first_start.reset();
  ticks = 0;
  countdown_left = countdown_ticks;
  // Emplaced rather than assigned from a temporary phase: g++ 12 under the sanitizers misreads
  // the temporary's inactive alternatives as uninitialized.
  if (countdown_ticks == 0) {
    phase.emplace<Running>();
  } else {
    phase.emplace<Countdown>();
  }
}

}  // namespace quor_world::time_trial
