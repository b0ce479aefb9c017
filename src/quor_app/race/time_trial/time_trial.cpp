/*
 * Runs one lap-timed attempt on top of the world's trial state. Simulation ticks and lap events
 * come in on the drive's clock, are shifted to the attempt's own clock and passed to the state;
 * what the state then reports becomes trace lines, a stored record and the panel text. The
 * countdown is not advanced here: ticks are ignored until the state is running. The first tick or
 * skipped tick fixes the start tick, on which the later shifts depend until a reset clears it or a
 * restore replaces it.
 */
#include "quor_app/race/time_trial/time_trial.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/revision.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/race/standings.hpp"

namespace quor_app::time_trial {

namespace tt = quor_world::time_trial;
namespace lt = quor_world::lap_timing;
using quor_base::text::plain;

namespace {

// Both refusals in `tick` return this one text; the state's own error is not passed on.
constexpr std::string_view refused_message = "time-trial state failed after successful vehicle tick";
// The panel lists this many completed laps; the rest are counted.
constexpr std::size_t listed_laps = 6;

void load_failed(std::string_view error) {
  quor_base::trace::error_line("drive_trial_records event=load_failed error=" + std::string(error));
}

// Both failures are logged here and give nullopt, so the caller can go on without records and has
// no error to handle.
std::optional<quor_tools::time_trial::Records> load_records(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / records_folder;
  std::error_code error;
  // The error_code overload reports a failure instead of throwing. A folder that already exists is
  // no error; a plain file in its place is one.
  std::filesystem::create_directories(folder, error);
  if (error) {
    load_failed(folder.string() + ": " + error.message());
    return std::nullopt;
  }
  auto records = quor_tools::time_trial::Records::load(folder / records_file);
  if (!records) {
    load_failed(records.error());
    return std::nullopt;
  }
  return std::move(*records);
}

// The lap events with their clock times counted from the timed run's start.
std::vector<lt::Event> from_start(std::span<const lt::Event> events, std::uint64_t start_tick) {
  // With a start tick of 188 and a step of about 0.016 s the origin is 3.008 s, so a lap started
  // at 188.5 ticks, 3.016 s, becomes 0.008 s.
  const double origin = static_cast<double>(start_tick) * fixed_step_seconds;
  std::vector<lt::Event> out(events.begin(), events.end());
  for (auto& event : out) {
    if (auto* start = std::get_if<lt::Start>(&event)) start->time -= origin;
    // A completed lap carries a duration, not a clock time, so it passes through unshifted.
    if (auto* checkpoint = std::get_if<lt::Checkpoint>(&event)) checkpoint->time -= origin;
  }
  return out;
}

std::string seconds_text(double seconds) { return quor_tools::race::format_time(seconds); }

std::string nanoseconds_text(std::uint64_t nanoseconds) {
  return seconds_text(static_cast<double>(nanoseconds) / 1e9);
}

}  // namespace

std::string_view build_identifier() { return revision(); }

// The data directory is looked up only for a persistent run.
std::expected<Trial, std::string> Trial::make(std::uint32_t laps, Mode mode, bool persistent) {
  return make_in(laps, mode, persistent ? std::optional<std::filesystem::path>(settings::data_dir()) : std::nullopt);
}

std::expected<Trial, std::string> Trial::make_in(std::uint32_t laps, Mode mode,
                                                 const std::optional<std::filesystem::path>& data_dir) {
  // Comes before the records are touched: a refused lap count returns here, with no folder made
  // and no countdown line written.
  QUOR_TRY(auto state, quor_tools::text_error(tt::State::make(laps, fixed_step_seconds, countdown_seconds)));
  Trial trial;
  trial.state = std::move(state);
  trial.laps = laps;
  trial.mode = mode;
  if (data_dir) trial.records = load_records(*data_dir);
  // Tells a store that failed from a run that never asked for one; only the first is reported on
  // the panel.
  trial.records_unavailable = data_dir.has_value() && !trial.records;
  quor_base::trace::line("drive_trial_event version=1 type=countdown laps=" + plain(laps) +
                         " mode=" + std::string(quor_tools::time_trial::mode_name(mode)) +
                         " persistent=" + plain(trial.records.has_value()));
  return trial;
}

Phase Trial::phase() const {
  if (std::holds_alternative<tt::Countdown>(state.phase)) return Countdown{state.countdown_left};
  if (std::holds_alternative<tt::Running>(state.phase)) return Running{state.ticks, state.tick};
  return Complete{};
}

std::expected<void, std::string> Trial::tick(std::uint64_t tick, std::span<const lt::Event> events) {
  // Tick 0 comes before any simulated tick; it has no tick before it to start from.
  if (tick == 0) return std::unexpected(std::string(refused_message));
  // Only the running phase is timed: a finished run is not finished, and stored, again.
  if (!std::holds_alternative<tt::Running>(state.phase)) return {};
  // One tick back, so that the first timed tick counts as 1: a run that begins with tick 189
  // starts from 188.
  if (!start_tick) start_tick = tick - 1;
  // The subtraction is unsigned, so a tick at or before the start gives 0 instead of wrapping
  // round.
  const std::uint64_t own = tick > *start_tick ? tick - *start_tick : 0;
  const std::vector<lt::Event> shifted = from_start(events, *start_tick);
  // Taken before the state advances; a different size afterwards means that a lap was counted in
  // this tick.
  const std::size_t lap_before = state.laps.size();
  // A refusal leaves before the trace lines and the save, but after the start tick has been set.
  if (auto finished = state.finish_tick(own, shifted); !finished) return std::unexpected(std::string(refused_message));

  if (state.laps.size() != lap_before) {
    quor_base::trace::line("drive_trial_event version=1 type=lap tick=" + plain(tick) +
                           " completed=" + plain(state.laps.size()) + " target=" + plain(laps));
  }
  // The call above may have moved the state to its final phase, so the phase is looked at again.
  const auto* done = std::get_if<tt::Complete>(&state.phase);
  if (done == nullptr) return {};
  quor_base::trace::line("drive_trial_event version=1 type=finish tick=" + plain(tick) +
                         " laps=" + plain(done->results.laps.size()) +
                         " seconds=" + quor_base::text::fixed(done->results.event_time, 9) +
                         " best_lap=" + quor_base::text::fixed(done->results.best_lap(), 9) +
                         " invalid_attempts=" + plain(invalid_attempts()));
  if (records) {
    // A failed save does not fail the tick: the run is still finished, and only the flag and the
    // error line tell of it. A later save that works clears the flag.
    if (auto saved = records->record(laps, mode, done->results, build_identifier()); !saved) {
      records_unavailable = true;
      quor_base::trace::error_line("drive_trial_records event=save_failed error=" + saved.error());
    } else {
      records_unavailable = false;
      quor_base::trace::line("drive_trial_records event=saved mode=" +
                             std::string(quor_tools::time_trial::mode_name(mode)) + " laps=" + plain(laps));
    }
  }
  return {};
}

// Unlike `tick`, this accepts tick 0 and does not look at the phase first; the state decides
// whether the tick was timed.
bool Trial::invalidate(std::uint64_t tick, std::span<const lt::Event> events) {
  // Tick 0 has no predecessor, so it is its own start and the attempt's tick is 0.
  if (!start_tick) start_tick = tick > 0 ? tick - 1 : 0;
  const std::uint64_t own = tick > *start_tick ? tick - *start_tick : 0;
  const bool timed = state.skip_tick(own, from_start(events, *start_tick));
  quor_base::trace::line("drive_trial_event version=1 type=lap_invalidated tick=" + plain(tick) +
                         " timed=" + plain(timed));
  return timed;
}

// Records, mode and flags stay, so the stored bests are still shown during the new countdown.
void Trial::reset() {
  state.reset();
  start_tick.reset();
  quor_base::trace::line("drive_trial_event version=1 type=reset laps=" + plain(laps));
}

Checkpoint Trial::checkpoint() const { return Checkpoint{state, start_tick}; }

// Only the attempt goes back. A record saved since the checkpoint stays in the store.
void Trial::restore(const Checkpoint& checkpoint) {
  state = checkpoint.state;
  start_tick = checkpoint.start_tick;
}

// Laps are numbered whether they count or not, so the gap between the last number and the counted
// laps is the invalid ones: last number 2 with one counted lap gives 1. The comparison keeps the
// unsigned subtraction from wrapping.
std::uint32_t Trial::invalid_attempts() const noexcept {
  const std::size_t counted = state.laps.size();
  return state.last_lap_number > counted ? state.last_lap_number - static_cast<std::uint32_t>(counted) : 0;
}

std::string Trial::hud() const {
  std::string body;
  if (std::holds_alternative<tt::Countdown>(state.phase)) {
    // Falls back to 1 when the state has no label, so the panel always has a number to show.
    body = plain(laps) + " laps - ready in " + plain(state.countdown_label().value_or(1)) +
           "\nHeld on the handbrake: hold throttle to rev, launch at GO";
  } else if (const auto* done = std::get_if<tt::Complete>(&state.phase)) {
    const auto& completed = done->results.laps;
    body = "FINISHED\nEvent  " + seconds_text(done->results.event_time);
    for (std::size_t i = 0; i < completed.size() && i < listed_laps; ++i) {
      body += "\nLap " + plain(i + 1) + "  " + seconds_text(completed[i].seconds);
    }
    // With eight laps, six are listed and this line reads "... 2 more laps".
    if (completed.size() > listed_laps) body += "\n... " + plain(completed.size() - listed_laps) + " more laps";
    if (const std::uint32_t invalid = invalid_attempts(); invalid != 0) body += "\nInvalid attempts  " + plain(invalid);
    body += "\nR: restart event | Escape: exit";
  } else {
    const double elapsed = state.tick * static_cast<double>(state.ticks);
    // The GO! line lasts for the first second: at a step of 0.01 s it shows at tick 99 and is gone
    // at tick 100. The lap number comes from counted laps, so an invalid lap does not raise it.
    body = std::string(elapsed < 1.0 ? "GO!\n" : "") + "Lap " + plain(state.laps.size() + 1) + "/" + plain(laps) +
           "   Event " + seconds_text(elapsed);
  }
  if (plain_timing) return body;

  // Stays as it is both without a store and when the store has no entry for this lap count and
  // mode.
  std::string best = "Personal best  --";
  if (records) {
    if (const auto stored = records->best(laps, mode)) {
      best = "PB lap  " + nanoseconds_text(stored->best_lap) + "\nPB event  " + nanoseconds_text(stored->event_time);
    }
  }
  std::string text = body + "\n" + best;
  if (records_unavailable) text += "\nBest times unavailable";
  return text;
}

}  // namespace quor_app::time_trial
