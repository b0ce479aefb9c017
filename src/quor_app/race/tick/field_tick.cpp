/*
 * Moves a race field of AI opponents and the player's car through one fixed tick and keeps the
 * race's bookkeeping. The shared state is the Opponents inside Driving, where car 0 is the
 * player's and opponent car k owns the driver and AI data at index k - 1. In a tick, pacing and
 * start reactions come before the drivers' controls, the world then moves, and retirements and
 * wrecks are taken out of the standings. Separate steps update distances and laps, close the race
 * once and raise flags, and a restart puts that state back for another run.
 */
#include "quor_app/race/tick/field_tick.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/start/start_lights.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/runtime/perf.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::field_tick {

namespace ai = quor_tools::ai_driver;
namespace sv = quor_tools::source_vehicle;
using quor_base::text::plain;

namespace {

// The AI event records of the field stay in the recent list this many ticks.
constexpr std::uint64_t recent_event_ticks = 60;

// Where the driver's reaction stands.
enum Phase : std::uint8_t {
  undrawn = 0,         // no reaction drawn yet
  held_reacting = 1,   // held, before it revs up
  held_revving = 2,    // held, at full throttle on the handbrake
  released_still = 3,  // released from a car that was not revving
  released_revving = 4,
  driving = 5,
};

// What a driver is told of its race before it drives a tick: its place minus one, the number of
// classified cars and how far through the race it is.
void tell_place(const Opponents& o, std::size_t car, ai::AiDriver& driver) {
  const std::size_t cars = o.world->cars();
  // Without standings the car's index stands in for its place, so car 3 is told position 3 and
  // race fraction 0.
  if (!o.standings) {
    driver.race_position = static_cast<std::uint32_t>(car);
    driver.field_size = static_cast<std::uint32_t>(cars);
    driver.race_fraction = 0.0f;
    return;
  }
  const auto& s = *o.standings;
  const std::size_t place = s.position(car);
  // The place is unsigned, so a position of 0 is kept at 0; subtracting one would wrap to a huge
  // number.
  driver.race_position = static_cast<std::uint32_t>(place > 0 ? place - 1 : 0);
  driver.field_size = static_cast<std::uint32_t>(s.cars.size());
  // With laps of 4000 over 3 laps, a car at distance 6000 is told 0.5. A zero length gives 0 and
  // avoids the division.
  const double length = s.lap_length * static_cast<double>(s.race_laps);
  driver.race_fraction =
      car < s.cars.size() && length > 0.0 ? static_cast<float>(s.cars[car].distance / length) : 0.0f;
}

// Every car but `self`, in car order.
std::vector<ai::Other> others_of(std::span<const ai::Other> all, std::size_t self) {
  std::vector<ai::Other> out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i != self) out.push_back(all[i]);
  }
  return out;
}

// Race seconds come from the tick count, not from a running sum, so no rounding error builds up
// over a long race.
double race_time(const Driving& d) { return static_cast<double>(d.ticks()) * fixed_step_seconds; }

// The pacing's new events: written, kept with the tick, and the old ones dropped.
void take_pacing_events(Driving& d, std::uint64_t next) {
  Opponents& o = *d.opponents;
  // An event of tick 100 is still kept when next is 160 and goes at 161. The window is added to
  // the event's tick because next - 60 would wrap in the first ticks. Events of another segment go
  // at once.
  std::erase_if(o.recent_events, [&](const Opponents::AiEvent& e) {
    return e.segment != d.segment || e.tick + recent_event_ticks < next;
  });
  o.ai_messages.clear();
  const auto& texts = o.pacing->events();
  // The pacing's list is read as one that grows, with pacing_texts_seen as the index of the first
  // unwritten text. If the list has become shorter, the minimum keeps the index in range and
  // nothing is written.
  for (std::size_t i = std::min(o.pacing_texts_seen, texts.size()); i < texts.size(); ++i) {
    quor_base::trace::line("drive_ai_event version=1 segment=" + plain(d.segment) + " tick=" + plain(next) + " " +
                           texts[i]);
    o.recent_events.push_back({d.segment, next, texts[i]});
    o.ai_messages.push_back(texts[i]);
  }
  o.pacing_texts_seen = texts.size();
}

}  // namespace

// An empty result means the driver steers by itself; otherwise the car stands on the handbrake.
// Released with a timer of 0.25 and dt of 0.1, the calls leave 0.15, 0.05 and 0, and the fourth
// call returns empty.
std::optional<Controls> start_reaction(ai::AiDriver& driver, bool held, float dt) {
  // A new reaction is drawn on the first call and whenever held changes, so a driver already
  // driving goes back to waiting if the field is held again.
  if (driver.launch_phase == undrawn || driver.launch_held != held) {
    const float draw = driver.draw_fraction();
    // Read before the phase is overwritten below. A driver released before it began revving waits
    // out its second timer without throttle.
    const bool revving = driver.launch_phase == held_revving;
    driver.launch_timer = held ? held_reaction + held_spread * draw : released_reaction + released_spread * draw;
    driver.launch_held = held;
    driver.launch_phase = held ? held_reacting : revving ? released_revving : released_still;
  }
  if (driver.launch_phase == driving) return std::nullopt;
  if (!held && !(driver.launch_timer > 0.0f)) {
    driver.launch_phase = driving;
    return std::nullopt;
  }
  Controls c;
  c.handbrake = true;
  // The call that brings the timer to zero still reports no throttle for a held car; the next one
  // changes the phase, and the throttle line below already sees it.
  if (driver.launch_timer > 0.0f) {
    driver.launch_timer = std::max(driver.launch_timer - dt, 0.0f);
  } else if (held) {
    driver.launch_phase = held_revving;
  }
  c.throttle = driver.launch_phase == held_revving || driver.launch_phase == released_revving ? 1.0f : 0.0f;
  return c;
}

// The opponents are held only during the countdown, while more than half of the light sequence
// remains. With 6 seconds of lights and a tick of 0.01, 400 ticks left (4 s) holds them and 290
// (2.9 s) does not, so their release reaction runs while the countdown is still going.
bool opponents_held(const time_trial::Trial& trial, const StartSequence* sequence) {
  const auto* counting = std::get_if<quor_world::time_trial::Countdown>(&trial.state.phase);
  if (counting == nullptr) return false;
  const double lights = sequence ? static_cast<double>(sequence->time) : default_sequence_seconds;
  const double remaining = static_cast<double>(trial.state.countdown_left) * trial.state.tick;
  return remaining > lights / 2.0;
}

// Returns controls when an autopilot drives the player's car, an empty optional when none does,
// and an error when the field's autopilot lacks its data. The solo autopilot is used only when
// there are no opponents.
std::expected<std::optional<Controls>, std::string> autopilot(Driving& d) {
  if (!d.opponents && d.autopilot) {
    // Alone on the course: no other car, first of a field of one, and nothing in the way.
    ai::AiDriver& driver = d.autopilot->driver;
    driver.race_position = 0;
    driver.field_size = 1;
    driver.race_fraction = 0.0f;
    const ai::View view = ai::View::of(d.car(), sv::Vec3{});
    return std::optional<Controls>(driver.controls(d.autopilot->data, view, {}, fixed_step));
  }
  if (!d.opponents || !d.opponents->world || !d.opponents->autopilot) return std::optional<Controls>{};
  Opponents& o = *d.opponents;
  if (!o.autopilot_data) return std::unexpected(std::string("the autopilot has no AI data of the player's car"));
  const auto& world = *o.world;
  std::vector<ai::Other> others;
  // Starts at 1 because car 0 is the one being driven, so no car has to be filtered out.
  for (std::size_t i = 1; i < world.cars(); ++i) {
    others.push_back(ai::Other::of(static_cast<std::uint32_t>(i), world.runtime(i)));
  }
  tell_place(o, 0, *o.autopilot);
  const ai::View view = ai::View::of(world.runtime(0), world.obstruction(0));
  return std::optional<Controls>(o.autopilot->controls(*o.autopilot_data, view, others, fixed_step));
}

// The tick number next is stamped on the events and retirements. A size mismatch or a pacing error
// returns before world.tick is called; callers have to check failure before using the other
// results.
Advanced advance(Driving& d, const Controls& player, bool held, std::uint64_t next) {
  const auto timer = quor_tools::perf::Timer::start(quor_tools::perf::Stage::AiDrivers);
  Opponents& o = *d.opponents;
  auto& world = *o.world;
  const std::size_t n = world.cars();
  Advanced out;
  // Eight cars need seven drivers and seven data sets, since the player has neither. This guards
  // the k - 1 indexing below, and it also rejects an empty world, for which controls[0] would not
  // exist.
  if (o.drivers.size() + 1 != n || o.ai_data.size() + 1 != n) {
    out.failure = "the race field of " + plain(n) + " cars has " + plain(o.drivers.size()) + " AI drivers and " +
                  plain(o.ai_data.size()) + " AI data sets for its opponents";
    return out;
  }

  // (a) The cars as each driver sees the others.
  std::vector<ai::Other> all;
  all.reserve(n);
  // Taken once before any controls are worked out, so the drivers all decide from the same
  // picture, whatever their order.
  for (std::size_t i = 0; i < n; ++i) all.push_back(ai::Other::of(static_cast<std::uint32_t>(i), world.runtime(i)));

  // (c) The pacing of the cars still running, unless the field is held.
  if (!held && o.pacing && d.line) {
    // A plain bool array, because std::vector<bool> packs its bits and cannot be viewed as a span
    // of bool.
    const auto running = std::make_unique<bool[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
      // A car without an entry in the standings counts as racing.
      const bool racing = !o.standings || i >= o.standings->cars.size() ||
                          o.standings->cars[i].status.is(quor_tools::race::Status::Kind::Racing);
      running[i] = racing && !world.retirement(i);
    }
    // Runs ahead of the drivers' controls, so whatever pacing sets in the drivers counts in this
    // same tick.
    auto paced = o.pacing->tick_with_player(*d.line, world.runtime(0), world, o.drivers,
                                            std::span<const bool>(running.get(), n), fixed_step);
    if (!paced) {
      out.failure = paced.error();
      return out;
    }
    take_pacing_events(d, next);
  } else {
    // Clears the previous tick's messages, which would otherwise be shown again.
    o.ai_messages.clear();
  }

  // (d) Each opponent's controls: its start reaction, then its driver.
  std::vector<Controls> controls(n);
  controls[0] = player;
  for (std::size_t k = 1; k < n; ++k) {
    // A retired car keeps default controls, but its slot stays so that the indices still match the
    // world's cars.
    if (world.retirement(k)) continue;
    ai::AiDriver& driver = o.drivers[k - 1];
    if (const auto reacting = start_reaction(driver, held, fixed_step)) {
      controls[k] = *reacting;
      continue;
    }
    tell_place(o, k, driver);
    const ai::View view = ai::View::of(world.runtime(k), world.obstruction(k));
    controls[k] = driver.controls(o.ai_data[k - 1], view, others_of(all, k), fixed_step);
  }

  // (e) Every car, the player's included; the player's lap events are those of its car's move.
  if (auto ticked = world.tick(controls); !ticked) {
    out.failure = ticked.error();
    return out;
  }
  out.lap_events = world.lap_events(0);

  // Retirements of the tick: written, kept, and out of the standings; the others race on.
  if (o.retirements.size() < n) o.retirements.resize(n);
  for (const std::size_t i : world.retired_this_tick()) {
    const auto& retirement = world.retirement(i);
    if (!retirement) continue;
    log_retirement(d, next, i, i < o.names.size() ? o.names[i] : std::string(), retirement->message);
    // Marked before the wreck check below, which looks only at racing cars: a car that retires and
    // loses a wheel in the same tick counts as retired, not wrecked.
    if (o.standings && i < o.standings->cars.size()) {
      o.standings->cars[i].status = quor_tools::race::Status::out(quor_tools::race::Out::Retired);
    }
    if (i == 0) {
      out.player_retired = true;
      out.player_error = retirement->message;
    }
  }
  if (o.standings) {
    std::vector<std::array<bool, 4>> detached(n);
    for (std::size_t i = 0; i < n; ++i) detached[i] = world.runtime(i).detached_wheels();
    for (const std::size_t i : wreck(*o.standings, detached)) {
      // The player's car is marked as wrecked like the others, but no AI event is written for it.
      if (i == 0) continue;
      quor_base::trace::line("drive_ai_event version=1 segment=" + plain(d.segment) + " tick=" + plain(next) +
                             " car=" + plain(i) + " retired=wrecked");
    }
  }
  return out;
}

// Takes racing cars with at least one wheel off out of the race and returns those changed by this
// call. Since the status is no longer Racing afterwards, a car is reported once, not on each later
// tick. Cars beyond the shorter of the two lists are left alone.
std::vector<std::size_t> wreck(quor_tools::race::Standings& standings, std::span<const std::array<bool, 4>> detached) {
  using Kind = quor_tools::race::Status::Kind;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(detached.size(), standings.cars.size()); ++i) {
    auto& status = standings.cars[i].status;
    if (!status.is(Kind::Racing) || std::ranges::none_of(detached[i], [](bool off) { return off; })) continue;
    status = quor_tools::race::Status::out(quor_tools::race::Out::Wrecked);
    out.push_back(i);
  }
  return out;
}

void standings(Driving& d) {
  Opponents& o = *d.opponents;
  if (!o.standings || !d.line) return;
  const auto& world = *d.world;
  const auto held = o.positions();
  const std::vector<ai::Vec3> positions(held.begin(), held.end());
  std::vector<std::size_t> lap_timed;
  for (std::size_t i = 0; i < world.cars(); ++i) {
    // Only cars with both a lap timing and a lap course are listed, which is what allows the
    // timing to be dereferenced in the last loop.
    if (world.runtime(i).lap_timing() && world.runtime(i).lap_course()) lap_timed.push_back(i);
  }
  const double now = race_time(d);
  o.standings->update(*d.line, positions, lap_timed, now);
  for (const std::size_t i : lap_timed) o.standings->line_crossing(i, world.runtime(i).lap_timing()->laps, now);
}

void finish(Driving& d, bool started) {
  Opponents& o = *d.opponents;
  const auto& world = *o.world;
  const double now = race_time(d);
  // Decided once at the top, because both the finalizing here and the result lines at the end
  // depend on it, with the flag step between them seeing the final statuses.
  const bool closing = o.standings && o.standings->over() && !o.classified;
  if (closing) {
    using Kind = quor_tools::race::Status::Kind;
    auto& s = *o.standings;
    std::vector<bool> racing;
    // Remembered before finalize changes the statuses, so that only cars it takes out are written
    // as removed, not those that were out already.
    for (const auto& car : s.cars) racing.push_back(car.status.is(Kind::Racing));
    const auto speeds = o.speeds();
    const std::vector<double> wide(speeds.begin(), speeds.end());
    // The player is listed: a player still racing when the race closes is removed, not estimated.
    const std::array<std::size_t, 1> players{0};
    s.finalize(wide, players, now);
    for (std::size_t i = 0; i < s.cars.size(); ++i) {
      if (racing[i] && s.cars[i].status.is(Kind::Out)) {
        quor_base::trace::line("drive_ai_event version=1 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                               " car=" + plain(i) + " retired=removal");
      }
    }
  }

  if (o.flags && o.standings && d.line) {
    std::vector<quor_tools::race_flags::CarState> cars;
    cars.reserve(world.cars());
    for (std::size_t i = 0; i < world.cars(); ++i) {
      cars.push_back({flat_pose(world.runtime(i).pose()), world.runtime(i).velocity()});
    }
    for (const auto& raised : o.flags->step(started, *d.line, *o.standings, cars, fixed_step)) {
      quor_base::trace::line("drive_race_flag version=1 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                             " flag=" + raised.flag + " car=" + (raised.car ? plain(*raised.car) : std::string("none")) +
                             " position=" + quor_base::text::fixed(raised.position, 1));
    }
    // The fourth entry of the pose is the car's position; the yellow state is the one at the
    // player's place along the line.
    const auto p = world.runtime(0).pose()[3];
    o.yellow = o.flags->yellow(d.line->arc({p[0], p[1], p[2]}));
  }

  if (closing) {
    for (const auto& line : o.standings->classification(o.names)) quor_base::trace::line("drive_race_result " + line);
    // Keeps later calls from finalizing and writing the results again until a restart clears it.
    o.classified = true;
  }
}

// The standings begin from what positions() gives at this moment, so the cars must be back at
// their starting places before this is called.
std::expected<void, std::string> restart(Driving& d) {
  Opponents& o = *d.opponents;
  for (auto& driver : o.drivers) driver.reset();
  if (o.standings && d.line) {
    const auto held = o.positions();
    const std::vector<ai::Vec3> starts(held.begin(), held.end());
    o.standings->reset(*d.line, starts);
  }
  o.recent_events.clear();
  o.ai_messages.clear();
  if (o.pacing) o.pacing->reset();
  // Goes back together with the pacing: an old count would make the first texts of a list that
  // starts over look already written.
  o.pacing_texts_seen = 0;
  // The player's autopilot comes with the run, not on first use: it is kept and starts again.
  if (o.autopilot) o.autopilot->reset();
  // Flags only move forward: a restarted race takes a fresh set on the same rules.
  if (o.flags && d.line) {
    o.flags = quor_tools::race_flags::RaceFlags::on_line(o.flags->rules(), d.line->open(), d.cars(), d.line->length());
  }
  o.yellow = false;
  o.classified = false;
  std::fill(o.retirements.begin(), o.retirements.end(), std::nullopt);
  return {};
}

}  // namespace quor_app::field_tick
