/*
 * Turns the state of the drive into what the race display shows. gather copies the car, trial,
 * field and event resources into a Reading, and frame combines it with the HudState carried
 * between frames to rebuild the HudView, which timing_text then puts into words. Timers, the
 * best-lap marks and the trip distance live in HudState, since the view is reset on each frame.
 * Apart from this chain, car_pose finds a car's pose by index and WorldRecord::load looks up the
 * record time for a route and car.
 */
#include "quor_app/race/presentation/race_hud.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/presentation/driving_text.hpp"
#include "quor_app/race/presentation/track_model.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::race_hud {

namespace {

// 60 / (2 * pi): 100 rad/s is about 955 rpm.
constexpr float rpm_per_radian_per_second = 9.549296f;
constexpr double kph_per_metre_per_second = 3.6;
constexpr double km_per_mile = 1.609344;
constexpr float mark_seconds = 5.0f;
constexpr float list_seconds = 10.0f;
constexpr float list_renewed_seconds = 5.0f;
constexpr float wrong_way_show_seconds = 4.0f;
constexpr float wrong_way_hide_seconds = 2.0f;
constexpr float wrong_way_speed = 3.0f;        // m/s
// Compared with velocity dotted with the line direction. For a unit direction the car must go
// backwards along the line faster than 1 m/s, so sliding sideways doesn't count.
constexpr float wrong_way_dot = -1.0f;
constexpr double le_mans_day = 86400.0;
constexpr std::uint32_t all_ones = std::numeric_limits<std::uint32_t>::max();

float magnitude(const std::array<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Copies the labels once. While the map is empty it tries again each frame, so labels that arrive
// late are still picked up; after that, changes in them are not read.
void fill_labels(HudView& view, const pause_menu::Labels* labels) {
  if (!view.labels.empty() || labels == nullptr) return;
  for (const std::string_view key : label_keys) view.labels.emplace(std::string(key), std::string(labels->get(key)));
}

// Runs the mark beside the best lap. A changed best lap sets the flags and a risen lap counter
// starts the timer; the mark needs both. The flags are dropped whenever the mark is not shown, so
// a new best that arrives with the timer at zero is forgotten unless the counter rises in that
// same frame.
void best_mark(HudState::Best& best, HudView& view, const Reading& r, float step) {
  if (r.best_lap != best.seen) {
    best.seen = r.best_lap;
    if (r.best_lap) {
      best.new_best = true;
      std::optional<double> reference = best.record;
      // The lower of the two records is the one to beat. With 92.0 held and a world record of
      // 90.5, a lap of 91.0 is only a new best, while 90.1 beats the record and becomes the held
      // one. A world record of zero or less counts as none.
      if (r.world_record && *r.world_record > 0.0) {
        reference = reference ? std::min(*reference, *r.world_record) : *r.world_record;
      }
      if (reference && *r.best_lap < *reference) {
        best.beat_record = true;
        best.record = r.best_lap;
      }
    }
  }
  // The frame that sets the timer shows the mark for its whole 5 s: the steps count from the
  // next frame on, as the list timer's do.
  bool set = false;
  // Empty on the first frame, which only notes the counter, so starting with laps already counted
  // shows no mark. A falling counter ends the mark at once.
  if (best.laps_seen) {
    if (r.lap_counter > *best.laps_seen) {
      best.timer = mark_seconds;
      set = true;
    }
    if (r.lap_counter < *best.laps_seen) best.timer = 0.0f;
  }
  best.laps_seen = r.lap_counter;
  if (!set) best.timer = std::max(best.timer - step, 0.0f);
  view.best_mark_shown = best.timer > 0.0f && best.new_best;
  if (!view.best_mark_shown) best.new_best = false;
  view.best_mark_record = view.best_mark_shown && best.beat_record;
  if (!view.best_mark_record) best.beat_record = false;
}

// Shows the warning after 4 s of driving backwards without a break and hides it after 2 s without
// a break of not doing so. One timer serves both waits, so each frame that goes the other way
// starts the wait again: 3.9 s backwards and one good frame begins again from zero. Standing still
// or having no line direction counts as not backwards.
void wrong_way(HudState::WrongWay& w, HudView& view, const Reading& r, float step) {
  bool backwards = false;
  if (r.line_direction && magnitude(r.velocity) > wrong_way_speed) {
    const auto& d = *r.line_direction;
    // Height is left out of the direction test, though the speed check above includes it.
    backwards = r.velocity[0] * d[0] + r.velocity[2] * d[2] < wrong_way_dot;
  }
  if (backwards) {
    if (w.shown) {
      w.timer = 0.0f;
    } else {
      w.timer += step;
      if (w.timer >= wrong_way_show_seconds) {
        w.shown = true;
        w.timer = 0.0f;
      }
    }
  } else if (w.shown) {
    w.timer += step;
    if (w.timer >= wrong_way_hide_seconds) {
      w.shown = false;
      w.timer = 0.0f;
    }
  } else {
    w.timer = 0.0f;
  }
  view.wrong_way = w.shown;
}

// Adds up distance from ticks rather than frame time: 20 m/s with 3 new ticks adds 60 * fixed_step
// metres, and a frame without new ticks adds nothing. The current speed stands for all ticks since
// the last call. Another run or a tick count that went back starts again at zero.
void trip(HudState::Trip& t, HudView& view, const Reading& r) {
  if (t.valid && r.run == t.run && r.ticks >= t.tick) {
    t.metres += static_cast<double>(magnitude(r.velocity)) * static_cast<double>(r.ticks - t.tick) *
                static_cast<double>(fixed_step);
  } else {
    t.metres = 0.0;
  }
  t.valid = true;
  t.run = r.run;
  t.tick = r.ticks;
  view.trip_metres = t.metres;
}

// The listed positions (0-based indices into the order) for the player at `at` of `size`.
std::vector<std::size_t> listed(std::size_t at, std::size_t size) {
  std::vector<std::size_t> out;
  // In a field of eight, index 0 or 1 lists 0 to 3, index 4 lists 3 to 5 and index 7 lists 5 to 7.
  // Fields below five list everyone. The later branches therefore have at >= 2, so at - 2 cannot
  // wrap.
  if (at <= 1 || size < 5) {
    for (std::size_t k = 0; k < std::min<std::size_t>(4, size); ++k) out.push_back(k);
  } else if (at + 1 == size) {
    out = {at - 2, at - 1, at};
  } else {
    out = {at - 1, at, at + 1};
  }
  return out;
}

// Decides how long the standings list stays up. Each new crossing by the player (car 0) opens it
// for 10 s and notes which cars have already made that crossing; another car reaching it later
// keeps the list up for at least 5 s more.
void list_timer(HudState::List& list, const Reading::Field& field, float step) {
  const std::size_t count = field.crossings.empty() ? 0 : field.crossings[0].size();
  const auto crossed = [&](std::size_t index) {
    std::vector<bool> out;
    for (const auto& c : field.crossings) out.push_back(c.size() > index);
    return out;
  };
  // Before the player's first crossing there is nothing to compare, and a restart that empties the
  // crossings resets the list here.
  if (count == 0) {
    list = {};
    return;
  }
  const std::size_t index = count - 1;
  // Returns without taking off a step, so the opening frame has the full time.
  if (list.crossing != index) {
    list.crossing = index;
    list.timer = list_seconds;
    list.had_crossed = crossed(index);
    return;
  }
  list.timer = std::max(list.timer - step, 0.0f);
  const auto now = crossed(index);
  for (std::size_t k = 0; k < now.size() && k < list.had_crossed.size(); ++k) {
    if (now[k] && !list.had_crossed[k]) {
      // Only ever lengthens: with 7 s left it stays 7, with 1 s left it becomes 5.
      list.timer = std::max(list.timer, list_renewed_seconds);
      list.had_crossed = now;
      break;
    }
  }
}

// Builds the player's position and the listed rows. Gaps are taken at the player's latest
// crossing, so a car that hasn't made that crossing gets a row without a gap.
Standing standing_of(const Reading::Field& field) {
  Standing s;
  const auto& order = field.order;
  const auto found = std::ranges::find(order, std::size_t{0});
  // If car 0 is not in the order, the position falls back to 1.
  const std::size_t at = found == order.end() ? 0 : static_cast<std::size_t>(found - order.begin());
  s.position = static_cast<std::uint32_t>(at + 1);
  s.field_size = static_cast<std::uint32_t>(std::max(field.names.size(), order.size()));
  const std::size_t player_count = field.crossings.empty() ? 0 : field.crossings[0].size();
  std::optional<double> reference;
  for (const std::size_t k : listed(at, order.size())) {
    const std::size_t car = order[k];
    Split split;
    split.name = car < field.names.size() ? field.names[car] : std::string();
    split.position = static_cast<std::uint32_t>(k + 1);
    split.player = car == 0;
    if (player_count > 0 && car < field.crossings.size() && field.crossings[car].size() >= player_count) {
      const double time = field.crossings[car][player_count - 1];
      // The first listed car with a time is the reference and shows its full time; the rest show
      // their difference from it. Times of 185.20 and 186.45 give "03:05.20" and "+00:01.25". The
      // reference need not be the leader, as the rows may start further down.
      if (!reference) {
        reference = time;
        split.gap = gap_time(time);
      } else {
        split.gap = (time < *reference ? "-" : "+") + gap_time(std::fabs(time - *reference));
      }
    }
    s.splits.push_back(std::move(split));
  }
  return s;
}

}  // namespace

// An unknown key comes back as its own text, so a missing label shows up on screen as the key.
std::string HudView::label(std::string_view key) const {
  if (const auto found = labels.find(key); found != labels.end()) return found->second;
  return std::string(key);
}

// Rounds to milliseconds and then cuts to hundredths: 61.239 gives "01:01.23". NaN and negative
// times give "00:00.00", and minutes run past 59 without an hours field.
std::string gap_time(double seconds) {
  const double t = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  const auto ms = quor_base::saturating_cast<std::uint64_t>(std::round(t * 1000.0));
  return fmt::format("{:02}:{:02}.{:02}", ms / 60'000, (ms / 1000) % 60, (ms % 1000) / 10);
}

void frame(HudState& state, HudView& view, const Reading& r, const pause_menu::Labels* labels) {
  // A zero step holds the mark, list and wrong-way timers during a pause.
  const float step = r.paused ? 0.0f : static_cast<float>(r.frame_step);
  // The labels are carried across the reset, or fill_labels would have to copy them again every
  // frame.
  auto kept = std::move(view.labels);
  view = HudView{};
  view.labels = std::move(kept);
  fill_labels(view, labels);

  const bool multi = r.field.has_value();
  const Reading::Trial* trial = r.trial ? &*r.trial : nullptr;
  using Phase = Reading::Trial::Phase;
  if (trial != nullptr) {
    if (trial->phase == Phase::running) view.race_time = trial->elapsed;
    if (trial->phase == Phase::complete) view.race_time = trial->total;
    view.lap_total_known = true;
    view.lap_total = trial->laps;
    switch (trial->phase) {
      case Phase::countdown: view.lap = 1; break;
      // lap_index counts finished laps, so the current lap is one more, held at the total: with 3
      // laps, an index of 3 still shows 3.
      case Phase::running: view.lap = std::min(quor_base::saturating_add<std::uint32_t>(trial->lap_index, 1), trial->laps); break;
      case Phase::complete: view.lap = trial->laps; break;
    }
  } else {
    // The all-ones counter is passed through, since adding one would wrap it to 0.
    view.lap = r.lap_counter == all_ones ? all_ones : r.lap_counter + 1;
  }
  if (r.le_mans_scale) {
    // Race time is scaled and taken off a full day: 600 s at a scale of 24 leaves 72000 s. No race
    // time yet counts as zero, and the result stops at zero.
    view.le_mans_remaining = std::max(le_mans_day - view.race_time.value_or(0.0) * *r.le_mans_scale, 0.0);
  }
  view.event_kind = r.event_kind;
  view.gear = driving_text::gear_text(r.gear);

  // Must come before the lap time is chosen, because that reads the timer updated here.
  best_mark(state.best, view, r, step);
  view.best_lap = r.best_lap;
  if (r.lap_start) view.lap_time = r.lap_clock - *r.lap_start;
  // The finished lap's time replaces the running one while the mark timer runs, whether or not the
  // lap was a best. Outside the running phase the next line blanks both.
  if (state.best.timer > 0.0f && r.last_lap) view.lap_time = r.last_lap;
  if (trial != nullptr && trial->phase != Phase::running) view.lap_time.reset();

  // Shows the countdown label, then the go text for the first second of running; only in a field,
  // and not with plain timing.
  if (trial != nullptr && multi && !trial->plain_timing) {
    if (trial->phase == Phase::countdown && trial->countdown_label) {
      view.centre_text = std::to_string(*trial->countdown_label);
    } else if (trial->phase == Phase::running && trial->elapsed < 1.0) {
      view.centre_text = view.label("osd_GO");
    }
  }

  if (trial != nullptr && multi) {
    // The timer is stepped first, so standing_list_shown already reflects a crossing made in this
    // frame.
    list_timer(state.list, *r.field, step);
    view.standing = standing_of(*r.field);
    view.standing_list_shown = state.list.timer > 0.0f;
    view.yellow_flag = r.field->yellow;
  } else {
    // Without a trial or a field the list state is dropped, so nothing carries over into a later
    // event.
    state.list = {};
  }

  view.engine_rpm = std::max(r.engine_speed * rpm_per_radian_per_second, 0.0f);
  const float max_rpm = r.max_engine_speed * rpm_per_radian_per_second;
  // Picks the smallest of three dials for the engine's top speed, and the redline follows the
  // dial: 8500 rpm gives a 10000 dial with its redline at 8000, while exactly 8000 stays on the
  // 8000 dial.
  view.tacho_scale = max_rpm > 10000.0f ? 12000.0f : max_rpm > 8000.0f ? 10000.0f : 8000.0f;
  view.redline_start = view.tacho_scale - 2000.0f;
  view.shift_light_early = r.engine_speed >= 0.9f * r.max_engine_speed;
  view.shift_light_late = r.engine_speed >= 0.95f * r.max_engine_speed;

  // No switches in the reading means the defaults of Switches.
  const Reading::Switches switches = r.switches.value_or(Reading::Switches{});
  view.imperial = switches.imperial;
  view.show_timing = switches.timing;
  view.show_standing = switches.standing && trial != nullptr && multi;
  view.show_speed = switches.speed;
  view.show_map = switches.map && r.line_direction.has_value();
  view.overlay = switches.overlay || r.overlay;

  // 50 m/s is 180 km/h, or about 111.8 mph when imperial.
  view.speed = static_cast<double>(magnitude(r.velocity)) * kph_per_metre_per_second;
  if (view.imperial) view.speed /= km_per_mile;
  trip(state.trip, view, r);
  wrong_way(state.wrong_way, view, r, step);
  view.penalty = r.penalty;
  view.input_levels = r.input_levels;
}

std::string timing_text(const HudView& v) {
  const auto time = [](const std::optional<double>& t) {
    return t ? driving_text::time_text(*t) : std::string("-:--.---");
  };
  std::string text = v.lap_total_known ? fmt::format("{} {}/{}", v.label("osd_lap"), v.lap, v.lap_total)
                                       : fmt::format("{} {}", v.label("osd_lap"), v.lap);
  if (v.race_time) {
    std::string race = v.label("osd_race");
    // toupper is undefined for negative values, so the byte goes through unsigned char first.
    for (char& c : race) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += fmt::format("\n{}  {}", race, driving_text::time_text(*v.race_time));
  }
  text += fmt::format("\n{}  {}", v.label("osd_laptime"), time(v.lap_time));
  std::string mark;
  // The mark sits behind the best time and names either the record or the personal best, never
  // both.
  if (v.best_mark_shown) mark = "  " + v.label(v.best_mark_record ? "osd_wr" : "osd_pb");
  text += fmt::format("\n{}  {}{}", v.label("osd_best"), time(v.best_lap), mark);
  return text;
}

// Needs the Driving resource and returns nothing without it. Every other resource is optional: a
// missing one leaves its fields at their defaults, which frame reads as that feature being absent.
std::optional<Reading> gather(quor_engine::ecs::World& world, double frame_step) {
  const auto* driving = world.resource<Driving>();
  if (driving == nullptr) return std::nullopt;
  Reading r;
  const auto& car = driving->car();
  const std::span<const std::uint32_t> record(car.world().outer.image);
  namespace sr = quor_world::state_record;
  r.gear = sr::read(record, sr::gear);
  r.engine_speed = sr::read_float(record, sr::engine_speed);
  r.max_engine_speed = sr::read_float(record, sr::max_engine_speed);
  const auto v = car.velocity();
  r.velocity = {v[0], v[1], v[2]};
  if (const auto& lap = car.lap_timing()) {
    r.lap_start = lap->lap_start;
    r.lap_clock = lap->time;
    if (lap->last) r.last_lap = lap->last->seconds;
    r.best_lap = lap->best;
    r.lap_counter = lap->laps;
  }
  if (const auto* trial = world.resource<time_trial::Trial>()) {
    Reading::Trial t;
    const auto& state = trial->state;
    t.lap_index = static_cast<std::uint32_t>(state.laps.size());
    t.laps = trial->laps;
    t.plain_timing = trial->plain_timing;
    const auto phase = trial->phase();
    if (std::holds_alternative<time_trial::Countdown>(phase)) {
      t.phase = Reading::Trial::Phase::countdown;
      t.countdown_label = state.countdown_label();
    } else if (const auto* running = std::get_if<time_trial::Running>(&phase)) {
      t.phase = Reading::Trial::Phase::running;
      // Ticks times the step length: 250 ticks of 0.01 s are 2.5 s.
      t.elapsed = running->step * static_cast<double>(running->ticks);
    } else {
      t.phase = Reading::Trial::Phase::complete;
      if (const auto* done = std::get_if<quor_world::time_trial::Complete>(&state.phase)) {
        t.total = done->results.event_time;
      }
    }
    r.trial = t;
  }
  if (driving->opponents && driving->opponents->world) {
    const auto& o = *driving->opponents;
    Reading::Field field;
    field.names = o.names;
    field.yellow = o.yellow;
    if (o.standings) {
      field.order = o.standings->order();
      for (const auto& entrant : o.standings->cars) field.crossings.push_back(entrant.lap_ends);
    }
    // Without an order the cars are listed by index, which puts the player, car 0, first.
    if (field.order.empty()) {
      for (std::size_t k = 0; k < driving->cars(); ++k) field.order.push_back(k);
    }
    r.field = std::move(field);
  }
  if (driving->line) {
    // The fourth row of the pose is the car's position.
    const auto pose = car.pose();
    const auto target = driving->line->reset_target({pose[3][0], pose[3][1], pose[3][2]});
    r.line_direction = target.direction;
  }
  r.input_levels = {driving->last_controls.throttle, driving->last_controls.brake};
  r.paused = driving->paused;
  r.frame_step = frame_step;
  r.run = driving->segment;
  r.ticks = driving->ticks();
  if (const auto* menu = world.resource<pause_menu::PauseMenu>()) {
    // Only the unit comes from the menu; the other switches keep their defaults.
    Reading::Switches s;
    s.imperial = menu->miles;
    r.switches = s;
  }
  if (const auto* post = world.resource<post_race::PostRace>(); post != nullptr && post->stage.kind != post_race::Stage::Kind::Hidden) {
    r.overlay = true;
  }
  if (const auto* replay = world.resource<replay::Replay>();
      replay != nullptr && replay->playback == replay::Playback::playing) {
    r.overlay = true;
  }
  if (const auto* record = world.resource<WorldRecord>()) r.world_record = record->seconds;
  // Drift is asked first, so with both resources present the kind is 1 or 2 and the touge penalty
  // is not read.
  if (const auto* drift = world.resource<drift_event::DriftEvent>()) {
    r.event_kind = drift->mode() == 2 ? 2 : 1;
  } else if (const auto* touge = world.resource<touge_event::TougeEvent>()) {
    r.event_kind = 3;
    r.penalty = touge->penalty;
  }
  if (const auto* le_mans = world.resource<le_mans_event::LeMansEvent>()) r.le_mans_scale = le_mans->time_scale;
  return r;
}

// Index 0 comes from the driving state itself, the others from the opponents' world under the same
// index. An index past its cars, or no such world, gives nothing.
std::optional<std::array<float, 16>> car_pose(const Driving& driving, std::size_t index) {
  if (index == 0) return flat_pose(driving.car().pose());
  const auto& o = driving.opponents;
  if (!o || !o->world || index >= o->world->cars()) return std::nullopt;
  return flat_pose(o->world->runtime(index).pose());
}

// Follows the route to its track model id and the car's file name to its grade, then finds the
// record row with both. A gap anywhere on the way returns nothing.
std::optional<double> WorldRecord::load(const std::filesystem::path& game_root, std::string_view route,
                                        std::string_view car) {
  const auto database = quor_tools::read_database(game_root);
  if (!database) return std::nullopt;
  const auto model = race_osd::track_model(*database, route);
  if (!model) return std::nullopt;
  const auto model_id = model->int_("id");
  const auto* vehicles = database->table("vehicle");
  const auto* records = database->table("world_record");
  if (!model_id || vehicles == nullptr || records == nullptr) return std::nullopt;
  const auto same = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  std::optional<std::int32_t> grade;
  for (const auto values : vehicles->rows) {
    const quor_formats::database::Row row(*vehicles, values);
    // File names are compared without regard to case, and the first match decides: if its grade is
    // empty, no later row is tried.
    if (const auto file = row.text("file_string"); file && same(*file, car)) {
      grade = row.int_("vehicle_grade_id");
      break;
    }
  }
  if (!grade) return std::nullopt;
  for (const auto values : records->rows) {
    const quor_formats::database::Row row(*records, values);
    // Both sides are optionals, but the model id and grade were checked above, so an empty column
    // cannot match.
    if (row.int_("track_model_id") == model_id && row.int_("vehicle_grade_id") == grade) {
      const auto seconds = row.float_("world_record");
      // The first matching row is final; a time that is missing, zero or negative ends the search
      // without a record.
      if (seconds && *seconds > 0.0f) return static_cast<double>(*seconds);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// load widens a float to double, so narrowing it back here recovers the same value before it is
// printed.
std::string record_line(std::string_view route, std::string_view car, double seconds) {
  return fmt::format("osd_record version=1 event=world_record route={} car={} seconds={}", route, car,
                     quor_base::text::plain(static_cast<float>(seconds)));
}

}  // namespace quor_app::race_hud
