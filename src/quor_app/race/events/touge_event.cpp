/*
 * Scores a two-run duel from the state of a drive that has already ticked. tick_in works out how
 * many ticks are new, then, while the trial is running, turns contacts into windows, windows into
 * penalty counters and counter rises into the player's notice. Finish times are copied out of the
 * shared standings on each new tick, and once the trial is complete the first run hands over to
 * the second through restart_on. TougeEvent holds the state throughout, and its arrays put the
 * player at index 0 and the opponent at 1. The formatting functions read that state and change
 * nothing.
 */
#include "quor_app/race/events/touge_event.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <variant>

#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_app/assembly.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_tools/race/standings.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::touge_event {

namespace {

namespace text = quor_base::text;
constexpr double step = static_cast<double>(fixed_step);

// An unset variable and one that doesn't parse as a number both give no smoke contact, so a bad
// value is not an error.
std::optional<double> smoke_contact_setting() {
  const auto value = quor_base::env::var("QUOR_SMOKE_CONTACT");
  if (!value) return std::nullopt;
  const auto parsed = quor_base::parse::f64(*value);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string time_text(std::optional<double> seconds) {
  return seconds ? quor_tools::race::format_time(*seconds) : std::string("DNF");
}

// What a car's damage words add up to; it rises with every damaging impact.
double damage_of(const quor_tools::source_vehicle::Runtime& runtime) {
  const auto levels = car_sample(runtime).damage_levels;
  // The 0.0 start value makes accumulate sum in double; tick_in compares these sums with a strict
  // greater-than to spot new damage.
  return std::accumulate(levels.begin(), levels.end(), 0.0, [](double sum, float v) { return sum + static_cast<double>(v); });
}

// Both windows closed and nothing pending, from tick 0 on: the start of a run.
void start_run(TougeEvent& e) {
  e.windows = {};
  e.last_tick = 0;
  e.wait = 0.0;
}

}  // namespace

TougeEvent TougeEvent::make(const quor_tools::touge::Settings& settings, double route_length) {
  TougeEvent e;
  e.settings = settings;
  e.route_length = route_length;
  e.smoke_contact = smoke_contact_setting();
  return e;
}

void TougeEvent::contact(double d0, double d1, bool damaging) {
  // Measured along the route only. At 200 and 204.4 m the gap of 4.4 m is under 4.5, so both are
  // blamed; at 210 and 200 m only the second car is. Equal distances satisfy neither less-than
  // test and are caught here.
  const bool alongside = std::fabs(d0 - d1) < alongside_metres;
  const std::array<bool, 2> blamed{d0 < d1 || alongside, d1 < d0 || alongside};
  for (std::size_t car = 0; car < 2; ++car) {
    if (!blamed[car]) continue;
    Window& w = windows[car];
    if (!w.open()) {
      // Only a closed window gets the ignore time. Later contacts never extend it, so a string of
      // touches within one window costs a single penalty.
      w = {static_cast<double>(settings.ignore_collision_time), true, damaging};
    } else if (w.pending && !w.damage && damaging) {
      w.damage = true;
    }
  }
}

void TougeEvent::open_player_window() {
  if (!windows[0].open()) windows[0] = {static_cast<double>(settings.ignore_collision_time), true, false};
}

void TougeEvent::run_windows(std::uint64_t ticks, const std::array<bool, 2>& racing) {
  // Keeps the index inside the two-run arrays whatever run holds.
  const std::size_t r = run < 2 ? run : 1;
  for (std::size_t car = 0; car < 2; ++car) {
    Window& w = windows[car];
    for (std::uint64_t k = 0; k < ticks && w.open(); ++k) {
      // With 1 s of ignore time and 0.016 s ticks, 62 ticks leave 0.008 s and the 63rd closes the
      // window.
      if (w.remaining > 0.0) w.remaining -= step;
      // Closed once its time is used up: a window of no time at all still counts its contact.
      if (w.remaining > 0.0) continue;
      w.remaining = 0.0;
      // A car no longer racing loses its pending penalty uncounted, but its window still closes
      // below.
      if (w.pending && racing[car]) {
        auto& counters = car == 0 ? player_penalties : opponent_penalties;
        ++counters[r][w.damage ? 1 : 0];
      }
      w.pending = false;
      w.damage = false;
    }
  }
}

void TougeEvent::update_notice(const std::array<std::uint32_t, 2>& before) {
  const std::size_t r = run < 2 ? run : 1;
  const auto& now = player_penalties[r];
  // The serial rises with each notice, so two penalties of the same kind and length still compare
  // as different.
  const std::uint32_t serial = penalty ? penalty->serial + 1 : 1;
  // When both counters rose in one call, only the damage penalty is shown.
  if (now[1] > before[1]) {
    penalty = Penalty{serial, settings.major_penalty, true};
  } else if (now[0] > before[0]) {
    penalty = Penalty{serial, settings.minor_penalty, false};
  }
}

double TougeEvent::penalty_seconds(std::size_t car, std::size_t r) const {
  const auto& counters = (car == 0 ? player_penalties : opponent_penalties)[r];
  return static_cast<double>(counters[0]) * static_cast<double>(settings.minor_penalty) +
         static_cast<double>(counters[1]) * static_cast<double>(settings.major_penalty);
}

std::vector<quor_tools::touge::Standing> TougeEvent::standings() const {
  std::vector<quor_tools::touge::Standing> out;
  for (std::size_t car = 0; car < 2; ++car) {
    quor_tools::touge::Standing s;
    s.index = car;
    s.first_run = runs[0].times[car];
    s.second_run = runs[1].times[car];
    s.first_penalty = penalty_seconds(car, 0);
    s.second_penalty = penalty_seconds(car, 1);
    out.push_back(s);
  }
  return out;
}

void tick(Driving& d, time_trial::Trial* trial, TougeEvent& e) {
  if (trial != nullptr) tick_in(d, trial->phase(), trial, e);
}

void tick_in(Driving& d, const time_trial::Phase& phase, time_trial::Trial* trial, TougeEvent& e) {
  if (!d.opponents || !d.opponents->world || !d.opponents->standings) return;
  auto& world = *d.opponents->world;
  auto& standings = *d.opponents->standings;
  if (world.cars() < 2 || standings.cars.size() < 2) return;
  using Kind = quor_tools::race::Status::Kind;
  const std::size_t r = e.run < 2 ? e.run : 1;

  // A restart drives the run again from its start: its penalties and times go with it.
  if (d.segment != e.segment) {
    e.segment = d.segment;
    start_run(e);
    e.player_penalties[r] = {};
    e.opponent_penalties[r] = {};
    e.runs[r] = {};
    e.results_printed = false;
  }
  const std::uint64_t now = d.ticks();
  // A rewind goes on from the tick it went back to.
  if (now < e.last_tick) e.last_tick = now;
  // A repeated tick adds no time to windows or wait. The first call after a rewind also stops
  // here: going from tick 500 back to 300 only moves last_tick, and tick 301 then counts as one.
  if (now == e.last_tick) return;
  const std::uint64_t n = now - e.last_tick;
  e.last_tick = now;

  const std::array<double, 2> damage{damage_of(world.runtime(0)), damage_of(world.runtime(1))};
  const bool damaged = damage[0] > e.damage_seen[0] || damage[1] > e.damage_seen[1];
  // Updated in every phase, so damage taken while the trial isn't running is not charged to a
  // later contact.
  e.damage_seen = damage;

  if (const auto* running = std::get_if<time_trial::Running>(&phase)) {
    // 1. The smoke contact of the first run, as the trial's clock reaches it.
    if (e.run == 0 && e.smoke_contact) {
      // Ticks rarely land on the exact time, hence at or past it: for 2.5 s, tick 156 is at 2.496
      // and tick 157 at 2.512. The reset makes it fire once, even if the run is restarted.
      if (static_cast<double>(running->ticks) * step >= *e.smoke_contact) {
        e.smoke_contact.reset();
        e.open_player_window();
      }
    }
    // 2. A contact of the tick, blamed by where the cars are along the route.
    if (!world.contact_pairs().empty() && standings.lap_length > 0.0) {
      // Rescales the standings' distance to route metres, the unit of the alongside limit: 500 of
      // a 2000 lap length on a 1000 m route is 250 m. The check above keeps the divisor positive.
      const auto along = [&](std::size_t car) { return standings.cars[car].distance / standings.lap_length * e.route_length; };
      e.contact(along(0), along(1), damaged);
    }
    // 3, 4. The windows, and the player's notice.
    const auto before = e.player_penalties[r];
    e.run_windows(n, {standings.cars[0].status.is(Kind::Racing), standings.cars[1].status.is(Kind::Racing)});
    e.update_notice(before);
  }

  // 5. The run's finish times.
  const auto take_times = [&] {
    for (std::size_t car = 0; car < 2; ++car) e.runs[r].times[car] = standings.cars[car].finish;
  };
  take_times();
  if (!std::holds_alternative<time_trial::Complete>(phase)) return;

  if (e.run == 0) {
    // 6. The first run ends with both cars done, or 30 s after the player's finish with the
    // other car's time estimated.
    if (!standings.over()) {
      // Grows only while the trial is complete and a car is still out. From 29.95 s, three ticks
      // reach 29.998 and still wait; the fourth passes 30.
      e.wait += static_cast<double>(n) * step;
      if (e.wait < run_end_wait) return;
      const auto speeds = d.opponents->speeds();
      const std::vector<double> wide(speeds.begin(), speeds.end());
      const std::array<std::size_t, 1> players{0};
      standings.finalize(wide, players, static_cast<double>(now) * step);
      // Read again because finalize may have given the other car a finish since the first copy.
      take_times();
    }
    // Without a set-up the duel stays in run 0, and neither the run end nor the results are
    // written.
    if (!e.next_run) return;
    quor_base::trace::line(run_end_line(e));
    NextRun next = std::move(*e.next_run);
    // Moving the contents out leaves the optional engaged, so it is emptied by hand. This comes
    // before the restart, so a failed one is not tried again on the next tick.
    e.next_run.reset();
    restart_on(d, std::move(next.car), std::move(next.line), std::move(next.reset), trial);
    d.set_hold(std::nullopt);
    // A second run whose cars could not start has stopped the drive with the reason.
    if (d.stop_message) return;
    e.run = 1;
    // Adopting the new segment here keeps the next tick from taking the swap for a restart.
    e.segment = d.segment;
    start_run(e);
    // The second run has its own cars, whose damage must not be measured against the first pair's.
    e.damage_seen = {};
    quor_base::trace::line(run_start_line);
    // world and standings were bound before the restart put in new cars, so nothing further may
    // use them in this call.
    return;
  }

  // 7. After the second run, the result records once.
  if (standings.over() && !e.results_printed) {
    // A restart of the second run clears this flag, so the repeated run writes its results again.
    e.results_printed = true;
    for (const auto& line : result_lines(e)) quor_base::trace::line(line);
  }
}

std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                         std::optional<NextRun> next_run, double route_length) {
  QUOR_TRY(auto settings, quor_tools::touge::Settings::load(game_root));
  TougeEvent event = TougeEvent::make(settings, route_length);
  event.next_run = std::move(next_run);
  app.world().insert_resource(std::move(event));
  const auto touge_tick = [](quor_engine::ecs::World& world, TougeEvent& e, Driving& d) {
    // The trial is fetched as a pointer on each tick, and tick does nothing when there is none.
    tick(d, world.resource_mut<time_trial::Trial>(), e);
  };
  assembly::add_discipline_tick(app, "quor_app::touge_event::tick", quor_engine::with_resources(touge_tick));
  return {};
}

// Times here are raw and the penalties are counts, unlike result_lines, which adds penalties to
// the times and prints them as seconds.
std::string run_end_line(const TougeEvent& e) {
  const auto pair = [](const std::array<std::uint32_t, 2>& p) {
    return "[" + text::plain(p[0]) + ", " + text::plain(p[1]) + "]";
  };
  return "drive_touge version=1 event=run_end run=1 times=" + text::list(e.runs[0].times, [](const std::optional<double>& t) { return text::optional(t); }) +
         " penalties=[" + pair(e.player_penalties[0]) + ", " + pair(e.opponent_penalties[0]) + "]";
}

namespace {

// An entrant's runs with their penalty seconds, and their sum when both were driven.
struct Penalised {
  std::optional<double> round1;
  std::optional<double> round2;
  std::optional<double> total;
};

Penalised penalised(const quor_tools::touge::Standing& s) {
  Penalised p;
  if (s.first_run) p.round1 = *s.first_run + s.first_penalty;
  if (s.second_run) p.round2 = *s.second_run + s.second_penalty;
  // No partial sums: a car missing either run has no total, which prints as DNF.
  if (p.round1 && p.round2) p.total = *p.round1 + *p.round2;
  return p;
}

}  // namespace

std::vector<post_race::Row> TougeEvent::results(std::span<const post_race::Row> rows) const {
  if (run == 0) return {rows.begin(), rows.end()};
  std::vector<post_race::Row> out;
  std::optional<double> winner;
  for (const auto& s : quor_tools::touge::classify(standings())) {
    const auto row = std::ranges::find(rows, s.index, &post_race::Row::car);
    if (row == rows.end()) continue;
    const std::optional<double> total = penalised(s).total;
    out.push_back(*row);
    // The winner is the first classified car that has a row, so gaps and places refer to the rows
    // given. Totals of 120 and 125 s give times of 120 and 5.
    if (out.size() == 1) {
      winner = total;
      out.back().time = total;
    } else {
      out.back().time = winner && total ? std::optional<double>(*total - *winner) : total;
    }
    out.back().place = static_cast<std::uint32_t>(out.size());
  }
  return out;
}

std::vector<std::string> result_lines(const TougeEvent& e) {
  std::vector<std::string> out;
  std::size_t place = 0;
  for (const auto& s : quor_tools::touge::classify(e.standings())) {
    ++place;
    const Penalised p = penalised(s);
    out.push_back("drive_touge version=1 event=result place=" + text::plain(place) + " car=" + text::plain(s.index) +
                  " round1=" + time_text(p.round1) + " round2=" + time_text(p.round2) + " penalties=[" +
                  text::debug(s.first_penalty) + ", " + text::debug(s.second_penalty) + "] total=" +
                  time_text(p.total));
  }
  return out;
}

}  // namespace quor_app::touge_event
