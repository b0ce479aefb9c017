#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/timing/lap_timing.hpp"

// One time-trial attempt on the simulation's fixed tick: a countdown, then the running phase in
// which the laps that lap timing completes are checked against the tick they were reported in
// and the valid ones collected, then the complete phase once the target number of valid laps is
// in.
namespace quor_world::time_trial {

// The valid laps of a finished run and its event time: from the first start of the attempt to
// the end of its last lap.
struct Results {
  std::vector<lap_timing::Completed> laps;
  double event_time = 0.0;

  // The shortest lap (not-a-number ignored); infinity without laps.
  double best_lap() const noexcept;

  bool operator==(const Results&) const = default;
};

struct Countdown {
  bool operator==(const Countdown&) const = default;
};
struct Running {
  bool operator==(const Running&) const = default;
};
struct Complete {
  Results results;
  bool operator==(const Complete&) const = default;
};
using Phase = std::variant<Countdown, Running, Complete>;

class State {
 public:
  // A trial of 1 .. 99 valid laps on a tick of 0.001 .. 0.1 s after a countdown of 0 .. 10 s,
  // which takes ceil(countdown / tick) ticks; without countdown ticks it starts running.
  [[nodiscard]] static Result<State> make(std::uint32_t target_laps, double tick, double countdown);

  // The trial with a time limit of 1 .. 86,400 s.
  [[nodiscard]] Result<State> with_time_limit(double seconds) const;

  // One countdown tick; the last one starts the running phase. Nothing outside the countdown.
  void countdown_tick() noexcept;
  // The whole seconds the countdown shows, never 0: max(ceil(tick (left - 1)), 1); none outside
  // the countdown.
  std::optional<std::uint32_t> countdown_label() const noexcept;

  // A tick of the running phase that is skipped rather than timed: the highest tick number is
  // kept, a start is noted (and the result tells whether it lay within the tick's window), a
  // completed lap raises the last lap number and clears the start.
  bool skip_tick(std::uint64_t tick_number, std::span<const lap_timing::Event> events);
  // A timed tick of the running phase: the tick must follow the last one, each start and
  // completed lap must lie within the tick's window, and a valid lap counts only with every
  // sector present, finite and above 0. The target's last lap completes the trial. Outside the
  // running phase nothing happens. A refusal leaves the state as it was.
  [[nodiscard]] Result<void> finish_tick(std::uint64_t tick_number, std::span<const lap_timing::Event> events);

  // Back to the start of the attempt.
  void reset() noexcept;

  // The window of tick a: from tick (a - 1) to tick a, widened by 1e-7 s either way.
  bool in_window(std::uint64_t tick_number, double time) const noexcept;

  std::optional<double> lap_start;
  std::optional<double> first_start;  // the attempt's first start: where its event time begins
  std::optional<double> time_limit;
  std::vector<lap_timing::Completed> laps;
  Phase phase = Countdown{};
  std::uint32_t countdown_left = 0;
  double tick = 0.0;
  std::uint64_t ticks = 0;
  std::uint32_t target_laps = 1;
  std::uint32_t countdown_ticks = 0;
  std::uint32_t last_lap_number = 0;

  bool operator==(const State&) const = default;
};

// The slack of a tick window, seconds.
inline constexpr double window_slack = 0.0000001;

}  // namespace quor_world::time_trial
