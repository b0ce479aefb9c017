/*
 * Turns the cars' positions on a line into power and grip factors, one tick at a time. `make`
 * projects the start positions and ends in `reset`, which restores the starting state and reseeds
 * the generator that the draws come from. `tick_with_player` brings distances and places up to
 * date, steps the conveyer belt and the events already fired, fires new ones, and last rebuilds
 * the pace values and writes them out. The steps share vectors indexed by car, while running
 * events name their trigger, event and car by index, so sizes and order in these vectors must hold
 * for the whole race.
 */
#include "quor_tools/ai/ai_pacing/field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <variant>

#include "quor_base/text/text.hpp"
#include "quor_tools/ai/ai_pacing/catch_up.hpp"

namespace quor_tools::ai_pacing {
namespace {

namespace ai = quor_formats::ai;

Vec3 xyz(const source_vehicle::Vec4& v) { return {v[0], v[1], v[2]}; }

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// How far ahead of the car the line's bend is measured.
constexpr float bend_reach = 10.0f;

// The step from one arc to the next: on a loop, wrapped into half a lap either way.
float wrapped(float delta, float length, bool open) {
  // An open line, a length that is not above zero and a step that is not finite come back
  // unchanged, so a caller still has to test the result for NaN or infinity.
  if (open || !(length > 0.0f) || !std::isfinite(delta)) return delta;
  // The result lies in (-length / 2, length / 2]. On a 1000 m loop 985 becomes -15, -992 becomes
  // 8, and both 500 and -500 become 500.
  delta = std::fmod(delta, length);
  if (delta > 0.5f * length) delta -= length;
  if (delta <= -0.5f * length) delta += length;
  return delta;
}

// The mistake kinds, as `ai::mistakes` numbers them.
enum Mistake : std::size_t { heavy, light, late, early, spin, power_spin, lock };

}  // namespace

std::expected<Field, std::string> Field::make(Data data, const ai_driver::Line& line, const Vec3& start,
                                              std::span<const Vec3> positions, std::uint32_t laps,
                                              std::size_t reference, std::uint32_t seed) {
  // The reference index is checked here once; later methods index with it directly, so it must
  // stay below the number of cars.
  if (positions.empty()) return std::unexpected(std::string("pacing field needs at least one car"));
  if (reference >= positions.size()) return std::unexpected(std::string("pacing reference car outside the field"));
  Field field;
  field.data_ = std::move(data);
  field.seed_ = seed;
  field.line_length_ = line.length();
  field.open_line_ = line.open();
  field.start_arc_ = line.project(start, std::nullopt).arc;
  // Zero laps count as one, since a race length of zero would leave a loop's cars past the end
  // from the start.
  field.laps_ = std::max<std::uint32_t>(laps, 1);
  field.reference_ = reference;
  for (const Vec3& position : positions) {
    const auto projection = line.project(position, std::nullopt);
    field.start_arcs_.push_back(projection.arc);
    field.start_hints_.push_back(projection.slot);
  }
  // Comes last because it reads the start arcs, the line length, the seed and the choreographer's
  // data set above.
  field.reset();
  return field;
}

void Field::reset() {
  const std::size_t n = start_arcs_.size();
  // Reseeding comes before the conveyer belt's draws below; any draw added, dropped or moved
  // shifts all that follow and so changes the race a seed gives.
  generator_.seed(seed_);
  time_ = 0.0;
  last_event_.reset();
  running_.clear();
  texts_.clear();
  // Each trigger holds one `rolled` entry per car, so this has to be sized again whenever the
  // field or the trigger list changes.
  triggers_.assign(data_.choreographer.triggers.size(), TriggerState{0, std::nullopt, std::vector<bool>(n, false)});
  pace_.assign(n, Pace{});
  track_.assign(n, Track{});
  damage_.assign(n, Damage{});
  for (std::size_t k = 0; k < n; ++k) {
    // With the start at arc 0 on a 1000 m loop, a car at arc 985 starts at -15 m and one at arc 80
    // at 80 m.
    pace_[k].race_distance = wrapped(start_arcs_[k] - start_arc_, line_length_, open_line_);
    track_[k].arc = start_arcs_[k];
    track_[k].hint = start_hints_[k];
  }
  // The conveyer belt picks its cars by place, so places must be known before the draws.
  rank();

  // The starting phase: which cars the conveyer belt moves, and to which places.
  conveyor_.clear();
  const ai::ConveyerBelt& belt = data_.choreographer.conveyer_belt;
  if (!data_.settings.choreographer || !belt.present || n < belt.min_grid_size) return;
  const auto target = [&](std::uint32_t low, std::uint32_t high) {
    // Widened to 64 bits so that a range over all 32-bit values does not wrap to a span of 0. For
    // 1 to 3 the span is 3 and the draw gives 1, 2 or 3, both ends included.
    const std::uint64_t span = std::uint64_t{high} - low + 1;
    return low + static_cast<std::uint32_t>(generator_() % span);
  };
  std::vector<std::size_t> candidates;
  // An empty range (low above high) skips this direction, which also keeps the subtraction in
  // `target` from wrapping.
  if (belt.min_forwards_place <= belt.max_forwards_place) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k != reference_ && pace_[k].place > belt.max_forwards_place) candidates.push_back(k);
    }
    if (!candidates.empty()) {
      // The car is drawn before its target place; swapping the two would give other results for
      // the same seed.
      const std::size_t car = candidates[draw_below(static_cast<std::uint32_t>(candidates.size()))];
      conveyor_.push_back({car, true, target(belt.min_forwards_place, belt.max_forwards_place), Belt::pending});
    }
  }
  candidates.clear();
  // The target must be a place that exists, so the highest one has to be below the number of cars.
  if (belt.min_backwards_place <= belt.max_backwards_place && belt.max_backwards_place < n) {
    for (std::size_t k = 0; k < n; ++k) {
      // At this point the list holds at most the car moved forwards, so looking at the front is
      // enough to keep one car from being sent both ways.
      const bool moved = !conveyor_.empty() && conveyor_.front().car == k;
      if (k != reference_ && !moved && pace_[k].place < belt.min_backwards_place) candidates.push_back(k);
    }
    if (!candidates.empty()) {
      const std::size_t car = candidates[draw_below(static_cast<std::uint32_t>(candidates.size()))];
      conveyor_.push_back({car, false, target(belt.min_backwards_place, belt.max_backwards_place), Belt::pending});
    }
  }
}

// Keeps the top 24 of the 32 bits, which a float holds exactly, and scales them by 2^-24. The
// result is in [0, 1) and cannot round up to 1, so a chance of 1 succeeds on every draw and a
// chance of 0 on none.
float Field::draw_fraction() { return static_cast<float>(generator_() >> 8) * (1.0f / 16777216.0f); }

// `bound` must not be 0. The callers pass 4 or the size of a list they have found not to be empty.
std::uint32_t Field::draw_below(std::uint32_t bound) { return static_cast<std::uint32_t>(generator_() % bound); }

void Field::rank() {
  std::vector<std::size_t> order(pace_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A distance that is not a number counts as the last.
  const auto key = [&](std::size_t k) {
    // A NaN compares false with everything and would break the ordering the sort relies on; minus
    // infinity gives it a definite place at the back.
    const double d = pace_[k].race_distance;
    return std::isnan(d) ? -std::numeric_limits<double>::infinity() : d;
  };
  // The stable sort keeps cars at equal distance in index order, so places do not flicker between
  // tied cars.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  for (std::size_t place = 0; place < order.size(); ++place) pace_[order[place]].place = static_cast<std::uint32_t>(place);
}

void Field::follow(const ai_driver::Line& line, std::size_t car, const Vec3& position, const Vec3& velocity) {
  Track& t = track_[car];
  const auto projection = line.project(position, t.hint);
  // Adding steps instead of reading the arc is what lets the distance grow over several laps: from
  // arc 995 to arc 3 on a 1000 m loop adds 8 m. It holds as long as a car moves less than half a
  // lap per tick.
  const float delta = wrapped(projection.arc - t.arc, line_length_, open_line_);
  // A step that is not finite leaves the distance, the arc and the hint at their last good values,
  // so one bad projection does not spoil the sum for the rest of the race.
  if (std::isfinite(delta)) {
    pace_[car].race_distance += delta;
    t.arc = projection.arc;
    t.hint = projection.slot;
  }
  t.offset = projection.offset;
  t.position = position;
  t.speed = length(velocity);
}

std::string Field::event_text(const Running& running, std::string_view state) const {
  const ai::Event& event = data_.choreographer.events[running.event];
  std::string text = "event=" + event.name + " car=" + std::to_string(running.car) +
                     " trigger=" + data_.choreographer.triggers[running.trigger].name + " state=" + std::string(state);
  if (const auto* engine = std::get_if<ai::BlowEngine>(&event.kind)) {
    text += " engine=" + quor_base::text::plain(engine->engine_damage) +
            " radiator=" + quor_base::text::plain(engine->radiator_damage);
  } else if (std::holds_alternative<ai::BlowTyre>(event.kind)) {
    text += " wheel=" + std::to_string(running.wheel);
  }
  return text;
}

// Takes each conveyor from pending to moving and on to arrived or expired, both of which are
// final. The first tick after a reset just sets it moving; its place is first tested a tick later,
// even if the car is there already.
void Field::step_conveyor() {
  const ai::ConveyerBelt& belt = data_.choreographer.conveyer_belt;
  for (Conveyor& c : conveyor_) {
    const Pace& p = pace_[c.car];
    const auto text = [&](std::string_view state) {
      texts_.push_back("conveyor car=" + std::to_string(c.car) + " state=" + std::string(state) +
                       " target_place=" + std::to_string(c.target) + " place=" + std::to_string(p.place));
    };
    if (c.state == Belt::pending) {
      c.state = Belt::moving;
      text(c.forwards ? "forwards" : "backwards");
    } else if (c.state == Belt::moving) {
      if (c.forwards ? p.place <= c.target : p.place >= c.target) {
        c.state = Belt::arrived;
        text("arrived");
      } else if (p.race_distance > belt.max_sleep_distance) {
        c.state = Belt::expired;
        text("expired");
      }
    }
  }
}

void Field::step_events(std::span<const bool> active, float dt) {
  const auto& events = data_.choreographer.events;
  std::vector<Running> kept;
  kept.reserve(running_.size());
  // Works on a copy of each record and collects the survivors in `kept`, in their old order;
  // leaving a record out of `kept` is how an event ends.
  for (Running r : running_) {
    const ai::Event& event = events[r.event];
    r.time += dt;
    if (r.state == EventState::pending) {
      // The limit matters to a car that is still too slow: one that reaches `min_speed` in the
      // tick the limit passes starts its event all the same.
      const bool timed_out = data_.choreographer.triggers[r.trigger].use_time_limit && r.time > event.state_time_limit;
      if (!active[r.car] || damage_[r.car].retire || (track_[r.car].speed < event.min_speed && timed_out)) {
        texts_.push_back("event=" + event.name + " car=" + std::to_string(r.car) + " aborted");
        continue;
      }
      if (track_[r.car].speed < event.min_speed) {
        kept.push_back(r);
        continue;
      }
      r.state = EventState::running;
      // The clock restarts so that a mistake's timeout does not include the time spent waiting.
      r.time = 0.0f;
      Damage& damage = damage_[r.car];
      if (std::holds_alternative<ai::BlowTyre>(event.kind)) {
        damage.wheel_lost[r.wheel] = 1;
        damage.retire = true;
      } else if (const auto* engine = std::get_if<ai::BlowEngine>(&event.kind)) {
        // Damage goes into the lasting record because `pace_cars` rebuilds the pace values each
        // tick. An engine damage of 0.25 leaves 0.75 of the power.
        damage.power *= 1.0f - engine->engine_damage;
        damage.ratio = std::max({damage.ratio, engine->engine_damage, engine->radiator_damage});
        damage.retire = true;
      }
      texts_.push_back(event_text(r, "started"));
      kept.push_back(r);
      continue;
    }
    // Blown tyres and engines have no timeout, so their records stay in the list until the reset
    // and keep the car busy. With a timeout of 0.5 s and ticks of 0.016 s a mistake ends on the
    // 32nd tick after its start.
    const auto* mistake = std::get_if<ai::Mistake>(&event.kind);
    if (mistake && r.time >= mistake->timeout) {
      texts_.push_back(event_text(r, "ended"));
      continue;
    }
    kept.push_back(r);
  }
  running_ = std::move(kept);
}

bool Field::racing(std::size_t car, std::span<const ai_driver::AiDriver> drivers, std::span<const bool> active) const {
  // Three laps of a 1000 m loop make 3000 m; an open line is driven once, whatever the lap count.
  const double race_length = open_line_ ? double{line_length_} : double{line_length_} * laps_;
  // The test for car 0 must come before `car - 1`, which would wrap round to a huge index.
  return car != reference_ && car >= 1 && car - 1 < drivers.size() && active[car] && !damage_[car].retire &&
         pace_[car].race_distance < race_length;
}

void Field::fire_triggers(std::span<ai_driver::AiDriver> drivers, std::span<const bool> active) {
  const ai::Choreographer& c = data_.choreographer;
  const std::size_t n = pace_.size();
  const double reference_distance = pace_[reference_].race_distance;
  const Vec3& reference_position = track_[reference_].position;
  std::vector<bool> busy(n, false);
  // Pending events count too, so a car waiting to reach its speed is not given a second event.
  for (const Running& r : running_) busy[r.car] = true;

  for (std::size_t ti = 0; ti < c.triggers.size(); ++ti) {
    const ai::Trigger& trigger = c.triggers[ti];
    TriggerState& state = triggers_[ti];
    std::vector<std::size_t> allowed;
    for (std::size_t e : trigger.events) {
      if (data_.settings.mistakes || !std::holds_alternative<ai::Mistake>(c.events[e].kind)) allowed.push_back(e);
    }
    // Checked afresh for each trigger, since one that fires earlier in this loop sets
    // `last_event_`. With a spacing above 0 that shuts out the triggers after it in the same tick;
    // with a spacing of 0 several can fire together.
    const bool blocked = allowed.empty() || state.started >= trigger.max_events || time_ < trigger.min_time ||
                         (state.last_start && time_ - *state.last_start < trigger.min_event_separation) ||
                         (last_event_ && time_ - *last_event_ < c.event_spacing);

    struct Candidate {
      std::size_t car;
      float chance;
      double ahead;
    };
    std::vector<Candidate> fresh;
    // This loop also runs for a blocked trigger, so that cars leaving the candidates have their
    // roll cleared. Cars that come in meanwhile are not marked and get their roll once the block
    // is over.
    for (std::size_t k = 0; k < n; ++k) {
      const double ahead = pace_[k].race_distance - reference_distance;
      const float crow = length(minus(track_[k].position, reference_position));
      std::optional<float> chance;
      if (racing(k, drivers, active) && !busy[k] && pace_[k].race_distance > trigger.min_race_distance &&
          ahead >= trigger.min_distance_ahead && ahead <= trigger.max_distance_ahead && crow >= trigger.min_distance &&
          (trigger.max_distance <= 0.0f || crow <= trigger.max_distance)) {
        if (trigger.positions.empty()) chance = 1.0f;
        for (const ai::TriggerPosition& position : trigger.positions) {
          // A negative index counts from the back: with 12 cars, -1 is place 11. The first
          // position that matches decides the chance, even if a later one names the same place.
          const std::int64_t place = position.index >= 0 ? position.index : std::int64_t(n) + position.index;
          if (place == std::int64_t{pace_[k].place}) {
            chance = position.chance;
            break;
          }
        }
      }
      // A car with an event is no candidate, so its mark is cleared while the event lasts and it
      // can be rolled again afterwards.
      if (!chance) {
        state.rolled[k] = false;
      } else if (!state.rolled[k]) {
        fresh.push_back({k, *chance, ahead});
      }
    }
    if (blocked || fresh.empty()) continue;
    // Without this the candidates stay in car index order. The sort is stable, so equally near
    // cars keep that order.
    if (trigger.select_closest) {
      std::ranges::stable_sort(fresh, {}, [](const Candidate& x) { return std::fabs(x.ahead); });
    }
    for (const Candidate& candidate : fresh) {
      // Marked before the draw, so a failed roll is not repeated each tick. Candidates after the
      // one that succeeds are left unmarked and remain due for a roll.
      state.rolled[candidate.car] = true;
      // Chances multiply: 0.6 for the trigger and 0.5 for the position succeed when the draw is
      // below 0.3.
      if (!(draw_fraction() < trigger.chance * candidate.chance)) continue;
      Running r;
      r.trigger = ti;
      // A single allowed event is taken without a draw, so the number of draws per start depends
      // on the trigger's list.
      r.event = allowed.size() == 1 ? allowed[0] : allowed[draw_below(static_cast<std::uint32_t>(allowed.size()))];
      r.car = candidate.car;
      if (std::holds_alternative<ai::BlowTyre>(c.events[r.event].kind)) r.wheel = draw_below(4);
      // The record starts as pending, and `step_events` has already run in this tick, so the event
      // can begin on the next tick at the earliest.
      running_.push_back(r);
      busy[r.car] = true;
      ++state.started;
      state.last_start = time_;
      last_event_ = time_;
      break;
    }
  }
}

void Field::pace_cars(const ai_driver::Line& line, std::span<ai_driver::AiDriver> drivers) {
  const ai::Manager& m = data_.choreographer.manager;
  const bool on = data_.settings.choreographer;
  for (std::size_t k = 0; k < pace_.size(); ++k) {
    Pace& p = pace_[k];
    const Damage& d = damage_[k];
    // Everything but the distance and the place is set back to neutral or to the lasting damage,
    // so the factors multiplied in below do not build up from tick to tick.
    p.pace_ratio = 1.0f;
    p.pace_floor = 0.0f;
    p.power_factor = d.power;
    p.grip_factor = 1.0f;
    p.damage_ratio = d.ratio;
    p.wheel_lost = d.wheel_lost;
    p.retire = d.retire ? 1 : 0;
    p.let_pass = 0;
    // Leaves out the manager's rules alone: damage is already copied above, and belt and mistakes
    // are applied after this loop.
    if (!on || !m.enable) continue;

    // The race start: from the first factor to the second over the two distances.
    const float distance = static_cast<float>(p.race_distance);
    float factor = m.race_start_factor_1;
    if (distance > m.race_start_distance_1) {
      // The second distance is tested before dividing, so a second distance at or below the first
      // is a plain switch and not a division by zero. From 1.3 to 1.0 over 0 to 200 m, a car at
      // 100 m gets 1.15.
      factor = distance >= m.race_start_distance_2
                   ? m.race_start_factor_2
                   : m.race_start_factor_1 + (distance - m.race_start_distance_1) /
                                                 (m.race_start_distance_2 - m.race_start_distance_1) *
                                                 (m.race_start_factor_2 - m.race_start_factor_1);
    }
    p.pace_ratio *= factor;

    // Yielding to a car half a lap or more up that closes from behind.
    if (!open_line_ && line_length_ > 0.0f) {
      for (std::size_t j = 0; j < pace_.size(); ++j) {
        if (j == k) continue;
        // Positive when car j is behind car k on the track, whatever lap either is on.
        const float behind = wrapped(track_[k].arc - track_[j].arc, line_length_, false);
        // The lead need not be a whole lap, because a car about to lap is still short of one: 50 m
        // behind on a 1000 m loop means 950 m up. A rival 50 m behind on the same lap is at -50 m
        // and is not let by.
        if (behind > 0.0f && behind <= m.lapping_yield_distance &&
            pace_[j].race_distance - p.race_distance >= 0.5 * double{line_length_}) {
          p.let_pass = 1;
        }
      }
    }

    // Grip for a car driven off the line in a bend.
    const float offset = std::fabs(track_[k].offset);
    if (offset > m.min_distance_offline) {
      const auto here = line.at(track_[k].arc);
      const auto ahead = line.at(track_[k].arc + bend_reach);
      // Rounding can push the dot product of two unit directions just past 1, where acos gives
      // NaN; the clamp prevents that. A right-angled turn within the reach measures about 0.157
      // rad/m.
      const float bend = std::acos(std::clamp(dot(here.direction, ahead.direction), -1.0f, 1.0f)) / bend_reach;
      if (bend > m.min_curve_offline) {
        // Equal or reversed distances give the full assist at once instead of dividing by zero.
        // Between 0.25 m and 0.5 m, an offset of 0.375 m gives half of it.
        const float reach = m.max_distance_offline > m.min_distance_offline
                                ? std::min((offset - m.min_distance_offline) /
                                               (m.max_distance_offline - m.min_distance_offline),
                                           1.0f)
                                : 1.0f;
        // The direction ahead leans towards the normal when the line bends to that side, so the
        // product is positive when the offset has the same sign as the bend.
        const bool inside = track_[k].offset * dot(ahead.direction, here.normal) > 0.0f;
        p.grip_factor *= 1.0f + reach * (inside ? m.max_assist_inside : m.max_assist_outside);
      }
    }
  }

  for (const Conveyor& c : conveyor_) {
    if (c.state != Belt::moving) continue;
    const ai::ConveyerBelt& belt = data_.choreographer.conveyer_belt;
    // Multiplies onto the power left by damage. Once the car has arrived or expired the factor is
    // gone on the next rebuild.
    pace_[c.car].power_factor *= c.forwards ? belt.forwards_multiple : belt.backwards_multiple;
  }

  for (const Running& r : running_) {
    const auto* mistake = std::get_if<ai::Mistake>(&data_.choreographer.events[r.event].kind);
    // Events start only on cars with a driver; a tick handed fewer drivers leaves the others be.
    if (r.state != EventState::running || !mistake || r.car - 1 >= drivers.size()) continue;
    Pace& p = pace_[r.car];
    const ai_driver::Parameters& parameters = drivers[r.car - 1].parameters;
    // Runs after the manager's rules, so halving or raising scales the race-start factor, while
    // `late` overrides it with 0.
    switch (mistake->kind) {
      case heavy: p.pace_floor = 1.0f; break;
      case light: p.pace_ratio *= 0.5f; break;
      case late: p.pace_ratio = 0.0f; break;
      case early: p.pace_ratio *= 1.5f; break;
      case spin: p.grip_factor *= parameters.mistakeEntrySpinRearGrip; break;
      case power_spin: p.grip_factor *= parameters.mistakePowerSpinRearGrip; break;
      case lock: p.grip_factor *= parameters.mistakeBrakeLockGrip; break;
      default: break;
    }
  }
}

std::expected<std::vector<std::optional<Output>>, std::string> Field::tick_with_player(
    const ai_driver::Line& line, const source_vehicle::CarRuntime& player, source_vehicle::FieldRuntime& world,
    std::span<ai_driver::AiDriver> drivers, std::span<const bool> flags, float dt) {
  const std::size_t n = pace_.size();
  // Written as a negation so that a NaN is refused too. All checks come before the first change,
  // so a refused tick leaves the field as it was.
  if (!(dt > 0.0f) || !std::isfinite(dt)) return std::unexpected(std::string("pacing tick needs a positive finite dt"));
  if (world.cars() != n) {
    return std::unexpected("pacing field has " + std::to_string(n) + " cars, the world " + std::to_string(world.cars()));
  }
  if (flags.size() < n) return std::unexpected(std::string("pacing flags shorter than the field"));
  // Fewer drivers than AI cars are allowed; the cars left over are followed and ranked but get no
  // output.
  if (drivers.size() + 1 > n) return std::unexpected(std::string("more AI drivers than AI cars"));

  // Car 0 is read from `player`, not from the world's own entry for it.
  follow(line, 0, xyz(player.pose()[3]), xyz(player.velocity()));
  for (std::size_t k = 1; k < n; ++k) {
    const source_vehicle::CarRuntime& car = world.car(k);
    follow(line, k, xyz(car.pose()[3]), xyz(car.velocity()));
  }
  rank();
  time_ += dt;

  if (data_.settings.choreographer) {
    step_conveyor();
    // Stepping old events before firing new ones gives each new event at least one tick as
    // pending.
    step_events(flags, dt);
    fire_triggers(drivers, flags);
  }
  pace_cars(line, drivers);

  // The catch-up measures from the reference car, up to the lead's distance when it says so.
  const auto& config = data_.catch_up;
  const float reference_distance = static_cast<float>(pace_[reference_].race_distance);
  double leader = -std::numeric_limits<double>::infinity();
  // `leader` is the first argument on purpose: a NaN distance then loses the comparison and is
  // passed over.
  for (const Pace& p : pace_) leader = std::max(leader, p.race_distance);
  float upper = config ? config->maxDistance : 0.0f;
  // The range is widened, not narrowed: with a `maxDistance` of 220 and a leader 300 m ahead of
  // the reference car it becomes 300, with a leader 100 m ahead it stays 220.
  if (config && config->useLeadForMaxDistance && leader - reference_distance >= config->maxDistance) {
    upper = static_cast<float>(leader - reference_distance);
  }
  const bool catching = config && (config->enabled || config->reverseEnabled);

  std::vector<std::optional<Output>> outputs(n);
  for (std::size_t k = 1; k < n; ++k) {
    // A skipped car keeps an empty output, and neither its driver nor its entry in the world is
    // touched, so values from an earlier tick stay there.
    if (k == reference_ || k - 1 >= drivers.size() || !flags[k]) continue;
    ai_driver::AiDriver& driver = drivers[k - 1];
    const Pace& p = pace_[k];
    driver.pace_ratio = p.pace_ratio;
    driver.pace_floor = p.pace_floor;
    driver.damage_ratio = p.damage_ratio;
    driver.wheel_lost = p.wheel_lost;
    driver.let_pass = p.let_pass;
    driver.retire = p.retire;
    float power = 1.0f;
    if (catching) {
      power = catch_up_power(*config, track_[k].speed, static_cast<float>(p.race_distance), reference_distance, upper)
                  .value_or(1.0f);
    }
    Output out;
    // fmax and fmin keep the bounds when the product is not a number.
    out.power = std::fmin(std::fmax(power * p.power_factor, 0.1f), 2.0f);
    for (std::size_t w = 0; w < 4; ++w) out.grip[w] = driver.wheel_grip[w] * p.grip_factor;
    world.write_pacing(k, out.power, out.grip);
    outputs[k] = out;
  }
  return outputs;
}

}  // namespace quor_tools::ai_pacing
