/*
 * Runs the clock of a day-long event on top of a timed run, together with the lamps, log records
 * and HUD line that depend on it. `install` stores the event as a resource and registers three
 * systems. The fixed-step `tick` takes race time from the trial, turns it into a day fraction,
 * settles the lamps from that and writes records when something changes. The event and the lamp
 * state remember the last tick and segment between calls, which is how repeats, rewinds and
 * restarts are told apart. The frame system only reads what `tick` left behind.
 */
#include "quor_app/race/presentation/le_mans_event.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::le_mans_event {

namespace {

namespace text = quor_base::text;
namespace tod = quor_tools::time_of_day;
using quor_tools::race::Status;

// Lamps switched within the first quarter second of race time are at their end state at once.
constexpr double settle = 0.25;
// The timer value given to lamps that must be fully on at once, and the cap from which a
// switch-off counts down.
constexpr double full_on = 9.0;
constexpr double seconds_per_day = 86'400.0;

}  // namespace

double day_fraction(double t, double limit, double scale) {
  // Clamping stops the clock at the limit and keeps it at the start for negative times.
  const double clamped = std::clamp(t, 0.0, limit);
  const double day = LeMansEvent::start_of_day + clamped * scale / seconds_per_day;
  // Taking off the whole days wraps past midnight: 720 s at a scale of 60 is half a day, 0.625 +
  // 0.5 = 1.125, which leaves 0.125 or 03:00.
  double f = day - std::floor(day);
  // Written as a negated comparison so that a not-a-number result also lands on 0; the second test
  // keeps the fraction below 1.
  if (!(f >= 0.0) || f >= 1.0) f = 0.0;
  return f;
}

namespace {

// Writes one record per car in finishing order. It reads the opponents and the time scale without
// testing them, so the caller must have made sure of both.
void print_results(const LeMansEvent& e, const Driving& d, const quor_tools::race::Standings& standings) {
  std::vector<double> factors;
  std::vector<std::int32_t> classes;
  for (const Entrant& entrant : e.entrants) {
    factors.push_back(entrant.progress);
    // Class numbers above 5 share class 5 for the class places, so 7 counts as 5; the printed
    // class text is left as it is.
    classes.push_back(static_cast<std::int32_t>(std::min<std::uint32_t>(entrant.class_number, 5)));
  }
  const auto order = standings.lemans_results_order(factors);
  const auto class_places = standings.class_positions(classes);
  const auto& names = d.opponents->names;
  std::size_t place = 0;
  for (const std::size_t car : order) {
    ++place;
    const auto& entry = standings.cars[car];
    // Names and class texts are looked up by car index and may be shorter than the field, hence
    // the fallbacks.
    const std::string name = car < names.size() ? names[car] : "?";
    const std::string class_text = car < e.entrants.size() ? e.entrants[car].class_text : "";
    // Without a lap length there is nothing to measure progress against, so it prints as 0.
    const double progress = standings.lap_length > 0.0 ? standings.folded_progress(car) : 0.0;
    // Finish times are stored in race seconds and printed as clock time: 1440 s at a scale of 60
    // is a full day. A car without one is listed as DNF.
    const std::string time = entry.finish ? quor_tools::race::format_lemans_time(*entry.finish * *e.time_scale)
                                          : std::string("DNF");
    quor_base::trace::line("drive_lemans_result version=1 place=" + text::plain(place) + " car=" + text::plain(car) +
                           " name=" + name + " class=" + class_text + " class_place=" +
                           text::plain(class_places[car] + 1) + " progress=" + text::fixed(progress, 3) +
                           " time=" + time + " status=" + quor_tools::race::status_text(entry.status));
  }
}

}  // namespace

std::optional<double> race_time(const time_trial::Trial* trial, std::uint64_t tick) {
  // A trial in another phase gives no time at all, which callers treat differently from a time of
  // 0.
  if (trial == nullptr || !std::holds_alternative<time_trial::Running>(trial->phase())) return std::nullopt;
  // With no start tick recorded the current tick stands in, giving 0. The comparison below keeps
  // the unsigned subtraction from wrapping when the tick lies before the start.
  const std::uint64_t start = trial->start_tick.value_or(tick);
  return static_cast<double>(tick > start ? tick - start : 0) * static_cast<double>(fixed_step);
}

std::string clock_line(const LeMansEvent& e, std::optional<double> time, bool lit) {
  const std::string lights = lit ? "  lights on" : "";
  const std::string clock = tod::clock_text(e.time_of_day);
  // The remaining time needs both the limit and the scale; with either missing only the clock is
  // shown.
  if (!e.time_limit || !e.time_scale) return "Le Mans " + clock + lights;
  // No race time counts as nothing elapsed, so the full duration shows before the start. The floor
  // at 0 holds once the limit has passed.
  const double remaining = std::max(*e.time_limit - time.value_or(0.0), 0.0) * *e.time_scale;
  std::string left = tod::clock_text(remaining / seconds_per_day);
  // A full day to go reads as such, not as midnight.
  if (remaining >= seconds_per_day && left == "00:00:00") left = "24:00:00";
  return "Le Mans " + clock + "  remaining " + left + lights;
}

void tick(const Driving& d, const time_trial::Trial* trial, LeMansEvent& e, vehicle_lights::State& lights) {
  const std::uint64_t now = d.ticks();
  // The lamp state's epoch is the segment it was last stepped in, so a mismatch means a new
  // segment even if the tick number is the same.
  const bool new_segment = lights.epoch != d.segment;
  const bool changed = now < e.last_tick || new_segment;
  // A repeated tick must do nothing, or the lamp and record steps would run again for the same
  // moment.
  if (!changed && now == e.last_tick) return;
  // A rewind or a restart re-arms the results.
  if (changed) e.results_printed = false;
  e.last_tick = now;

  const quor_tools::race::Standings* standings =
      d.opponents && d.opponents->standings ? &*d.opponents->standings : nullptr;
  // The standings decide the end when there are opponents with standings; otherwise a completed
  // trial does.
  const bool over = standings != nullptr ? standings->over()
                                         : trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase());
  const std::optional<double> time = race_time(trial, now);
  const bool finished_run = trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase());
  // The printed flag is still false on the tick that ends the event, so the clock gets one last
  // update before it freezes.
  if (over && e.results_printed) {
    // Frozen at the end.
  } else if (time && e.time_limit && e.time_scale) {
    // Computed afresh from the race time rather than added up, so a rewind puts the clock back
    // correctly.
    e.time_of_day = day_fraction(*time, *e.time_limit, *e.time_scale);
  } else if (!finished_run) {
    // A finished timed run keeps the clock where the run ended rather than turning it back.
    e.time_of_day = LeMansEvent::start_of_day;
  }

  bool wanted = false;
  if (e.headlight_mode == 2) {
    wanted = true;
  } else if (e.headlight_mode == 1 && e.timeline) {
    // A timeline that has no value for the flag leaves the lamps unwanted.
    wanted = e.timeline->flag("enableHeadlights", e.time_of_day).value_or(false);
  }
  // Lamps already forced on override the headlight mode, even mode 0, and skip the gradual
  // switch-on below.
  const bool forced = lights.on;
  wanted = wanted || forced;

  if (new_segment || lights.last_tick != now) {
    // A new segment or a step backwards has no meaningful elapsed time, so the timer does not move
    // by it.
    const double dt =
        new_segment || now < lights.last_tick ? 0.0 : static_cast<double>(now - lights.last_tick) * static_cast<double>(fixed_step);
    lights.epoch = d.segment;
    lights.last_tick = now;
    double& timer = lights.model.value;
    // A missing race time counts as 0, so before the run starts the lamps also switch at once. At
    // 0.016 s a tick, ticks 0 to 15 after the start are early and tick 16, at 0.256 s, is not.
    const bool early = time.value_or(0.0) < settle;
    if (wanted) {
      // A negative timer means dark, so counting up starts from 0 rather than from the negative
      // value.
      timer = early || forced ? full_on : dt + std::max(timer, 0.0);
    } else {
      // The cap makes the fade-out independent of how long the lamps burned: a timer of 30 drops
      // to 9 before the step is taken off. Once below 0 it is set to the dark value and stays
      // there.
      timer = early || timer < 0.0 ? vehicle_lights::dark : std::min(timer, full_on) - dt;
    }
  }

  const double intensity = lights.model.intensity();
  const bool lit = intensity > 0.0;
  // The clamp keeps the conversion to an unsigned hour in range; 0.625 of a day gives 15.
  const auto hour = static_cast<std::uint32_t>(std::clamp(std::floor(e.time_of_day * 24.0), 0.0, 23.0));
  const std::uint8_t lit_value = lit ? 1 : 0;
  // A record is written only when the lamps or the clock hour change. The initial "unknown" lamp
  // value forces the first one.
  if (lit_value != e.last_lit || !e.hour_known || hour != e.last_hour) {
    std::size_t cars_lit = 0;
    for (std::size_t i = 0; i < d.cars(); ++i) {
      if (lights.car(i).first) ++cars_lit;
    }
    std::optional<std::string> sky;
    if (e.timeline) {
      if (const auto value = e.timeline->value("skyTime", e.time_of_day)) {
        const auto [first, second, blend] = tod::sky_textures(*value);
        sky = "(" + text::plain(first) + ", " + text::plain(second) + ", " + text::debug(blend) + ")";
      }
    }
    quor_base::trace::line("drive_time_of_day version=1 segment=" + text::plain(d.segment) + " tick=" +
                           text::plain(now) + " clock=" + tod::clock_text(e.time_of_day) + " day=" +
                           text::plain(tod::is_day(e.time_of_day)) + " headlights=" + (lit ? "on" : "off") +
                           " intensity=" + text::fixed(intensity, 3) + " cars_lit=" + text::plain(cars_lit) +
                           " sky=" + text::optional(sky, [](const std::string& s) { return s; }));
    e.last_lit = lit_value;
    e.last_hour = hour;
    e.hour_known = true;
  }

  if (over && !e.results_printed) {
    // Set even when nothing is printed, because the same flag freezes the clock above. A race of
    // one car, or one without a scale, writes no results.
    e.results_printed = true;
    if (standings != nullptr && d.cars() > 1 && e.time_scale) print_results(e, d, *standings);
  }
}

void install(quor_engine::App& app, LeMansEvent event) {
  using quor_engine::ecs::World;
  namespace ui = quor_engine::ui::node;
  namespace ui_text = quor_engine::ui::text;
  app.world().insert_resource(std::move(event));
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::le_mans_event::tick",
                 [](World& world) -> quor_engine::SystemResult {
                   auto* e = world.resource_mut<LeMansEvent>();
                   auto* lights = world.resource_mut<vehicle_lights::State>();
                   const auto* d = world.resource<Driving>();
                   if (e == nullptr || lights == nullptr || d == nullptr) {
                     // These three resources are required, so a missing one is reported as an
                     // error; the trial may be absent and is passed on as a null pointer.
                     return std::unexpected(std::string("Resource does not exist"));
                   }
                   tick(*d, world.resource<time_trial::Trial>(), *e, *lights);
                   return {};
                 })
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::startup, "quor_app::le_mans_event::spawn_hud", [](World& world) {
    ui::Node n;
    // The node starts with empty text and the frame system fills it in.
    n.position = ui::Position::absolute;
    n.offsets = {ui::Val::percent(38.0f), ui::Val::automatic(), ui::Val::px(8.0f), ui::Val::automatic()};
    world.spawn_with(n, LeMansHud{}, ui_text::Text{""}, ui_text::TextFont{ui_text::default_font(), 18.0f},
                     ui_text::TextColour{ui::Colour::srgb(1.0f, 0.9f, 0.6f, 1.0f)});
  });
  app.add_system(quor_engine::Stage::update, "quor_app::le_mans_event::show_hud", [](World& world) {
    const auto* e = world.resource<LeMansEvent>();
    const auto* lights = world.resource<vehicle_lights::State>();
    const auto* d = world.resource<Driving>();
    if (e == nullptr || lights == nullptr || d == nullptr) return;
    const std::string line =
        clock_line(*e, race_time(world.resource<time_trial::Trial>(), d->ticks()), lights->model.intensity() > 0.0);
    // Text is rewritten only when it differs, since the clock line often stays the same from one
    // frame to the next.
    for (const auto entity : world.query<const LeMansHud>().entities()) world.set_if_neq(entity, ui_text::Text{line});
  });
}

}  // namespace quor_app::le_mans_event
