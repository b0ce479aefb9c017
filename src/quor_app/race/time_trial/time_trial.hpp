#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "quor_tools/events/time_trial.hpp"
#include "quor_world/timing/lap_timing.hpp"
#include "quor_world/timing/time_trial.hpp"

// The lap-timed run of every event with a lap count, as a resource of the drive: the start
// countdown, the running laps, completion with its lap results and invalid attempts, the stored
// best times of a persistent run, the run's trace records and the text panel it shows.
namespace quor_app::time_trial {

// The phase as the start lights and the driving keys read it.
struct Countdown {
  std::uint32_t left = 0;  // countdown ticks still to run
};
struct Running {
  std::uint64_t ticks = 0;  // ticks run since the start
  double step = 0.0;        // seconds per tick
};
struct Complete {};
using Phase = std::variant<Countdown, Running, Complete>;

using Mode = quor_tools::time_trial::Mode;

// The trial's run as it stands, for a rewind to put back.
struct Checkpoint {
  quor_world::time_trial::State state;
  std::optional<std::uint64_t> start_tick;
};

// The folder under the data directory that keeps the records, and the records file in it.
inline constexpr std::string_view records_folder = "playtest";
inline constexpr std::string_view records_file = "time-trial-records.tsv";

// The countdown before the timed run, seconds.
inline constexpr double countdown_seconds = 3.0;

struct Trial {
  quor_world::time_trial::State state;
  // The simulation tick just before the timed run's first tick; set by the first `tick` or
  // `invalidate`.
  std::optional<std::uint64_t> start_tick;
  // Present only for a persistent run whose store loaded.
  std::optional<quor_tools::time_trial::Records> records;
  std::uint32_t laps = 1;
  Mode mode = Mode::wheels;
  // A persistent run whose store failed to load, or whose last save failed.
  bool records_unavailable = false;
  // Lap events that show no countdown text and no personal bests; set by the application builder.
  bool plain_timing = false;
  // The trial as the timing of a race against opponents (the driving text calls the event a race).
  bool race = false;

  // A trial of `laps` laps on the fixed step after a countdown of 3 s. A persistent trial keeps its
  // records in "playtest/time-trial-records.tsv" under the data directory; when the folder cannot
  // be made or the file not read, "drive_trial_records event=load_failed error={error}" goes to
  // standard error and the trial runs without records. Prints "drive_trial_event version=1
  // type=countdown laps={laps} mode={mode} persistent={records loaded}". The state's error is
  // returned.
  [[nodiscard]] static std::expected<Trial, std::string> make(std::uint32_t laps, Mode mode, bool persistent);
  // The same with the records under `data_dir` when it is given (a persistent run).
  [[nodiscard]] static std::expected<Trial, std::string> make_in(std::uint32_t laps, Mode mode,
                                                                 const std::optional<std::filesystem::path>& data_dir);

  Phase phase() const;

  // One timed tick of the running phase, with the player's lap events of simulation tick `tick`;
  // outside the running phase nothing happens. Writes the lap and finish records, and stores a
  // finished run with the records. A refusal (tick 0 among them) returns "time-trial state failed
  // after successful vehicle tick" and changes nothing but the start tick.
  [[nodiscard]] std::expected<void, std::string> tick(std::uint64_t tick,
                                                      std::span<const quor_world::lap_timing::Event> events);
  // The tick taken as skipped (the attempt does not count); whether the state found it timed.
  // Writes "drive_trial_event version=1 type=lap_invalidated tick={tick} timed={result}".
  bool invalidate(std::uint64_t tick, std::span<const quor_world::lap_timing::Event> events);
  // Back to the countdown: "drive_trial_event version=1 type=reset laps={laps}".
  void reset();

  Checkpoint checkpoint() const;
  void restore(const Checkpoint& checkpoint);

  // Completed laps that did not count: invalid laps and laps of skipped ticks.
  std::uint32_t invalid_attempts() const noexcept;

  // The text panel: the phase's body, then (unless `plain_timing`) the personal best and
  // "Best times unavailable" when the store is.
  std::string hud() const;
};

// The build identifier a stored run carries.
std::string_view build_identifier();

}  // namespace quor_app::time_trial
