/*
 * Turns one frame's view of the race into the table of named values that the speech rules read,
 * and keeps the history a single frame cannot show. Each update takes the frame's events first,
 * then the race state, the followed cars, the timers and one damage sample, and finally writes
 * everything into the value table. The steps share member state: contacts set collision flags that
 * the damage sampling later clears, and the frame counter decides whose turn it is to be
 * refreshed. Facts that last one frame are cleared after publishing, while slots that a frame does
 * not write keep their last value. Pause, restart and flashback each drop a different share of the
 * history.
 */
#include "quor_tools/speech/collector.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quor_tools::speech {
namespace {

constexpr float mph_per_mps = 2.2369363f;

// The fractional part, in [0, 1) for finite values.
float fraction(float x) noexcept {
  // trunc rounds toward zero, so a negative input leaves a negative remainder: -0.25 gives -0.25,
  // which the next line lifts to 0.75.
  float f = x - std::trunc(x);
  if (f < 0.0f) f += 1.0f;
  return f;
}

constexpr float flag(bool b) noexcept { return b ? 1.0f : 0.0f; }

// The first car holding place `position` (1-based) in the running order.
std::optional<std::size_t> car_at(const RaceView& view, std::uint32_t position) {
  // Place 0 means no place. Without this check the search would return the first entry whose
  // position is 0.
  if (position == 0) return std::nullopt;
  for (std::size_t i = 0; i < view.entries.size(); ++i) {
    if (view.entries[i].position == position) return i;
  }
  return std::nullopt;
}

// Key drivers are numbered from 1, so a number that passes here can index keys_ as number - 1. The
// 0 that key_driver_of returns for an unknown car fails the test.
bool is_key_driver(std::int32_t number) noexcept {
  return number >= 1 && number <= static_cast<std::int32_t>(key_drivers);
}

}  // namespace

// Estimated and out cars share the code 0, so a reader of the code cannot tell the two apart.
std::uint8_t status_code(const race::Status& status) noexcept {
  switch (status.kind()) {
    case race::Status::Kind::Racing:
      return racing_code;
    case race::Status::Kind::Finished:
      return finished_code;
    case race::Status::Kind::Estimated:
    case race::Status::Kind::Out:
      return 0;
  }
  // Reached when the kind matches none of the enumerators above; the switch has no default.
  return 0;
}

// Copies an entry into the record and derives lap, time and speeds from it. The old position and
// the refreshed flag are read before they are overwritten, so the assignments at the end must stay
// after the comparisons.
void Record::refresh(const Entry& entry) noexcept {
  // A car that has covered no distance would divide by zero. With 1e-6 laps instead, 2 seconds of
  // race time give a share of 2,000,000, a very slow lap rather than infinity.
  const double share_laps = entry.laps == 0.0 ? 1e-6 : entry.laps;
  lap_time_share = static_cast<float>(entry.race_time / share_laps);
  laps = static_cast<float>(entry.laps);
  lap_fraction = fraction(laps);
  // The lap being driven, counted from 1: a car with 2 completed laps is on lap 3.
  lap = entry.lap_count + 1;
  // The last lap time counts from lap 2 on and when the entry has one; until then the race time
  // per lap covered stands in for it.
  time = entry.has_lap_time && lap > 1 ? static_cast<float>(entry.last_lap_time) : lap_time_share;
  speed_mph = entry.speed * mph_per_mps;
  // The first refresh starts the maximum at the current speed, so a record that was emptied
  // forgets its earlier top speed.
  max_speed_mph = refreshed ? std::max(max_speed_mph, speed_mph) : speed_mph;
  // Key driver and team are taken on the first refresh and then stay fixed until the record is
  // emptied. The previous position starts equal to the current one.
  if (!refreshed) {
    previous_position = entry.position;
    key_driver = entry.key_driver;
    team = entry.team;
  } else if (entry.position != position) {
    // Changes only when the place does: going from 5 to 4 stores 5, and it stays 5 for as long as
    // the car holds place 4.
    previous_position = position;
  }
  position = entry.position;
  grid_slot = entry.grid_slot;
  finished = entry.finished;
  terminal = entry.terminal;
  racing = entry.racing;
  refreshed = true;
}

Collector::Collector() = default;

// Reads a car's key driver number once and answers from the cache afterwards, so later changes in
// the entry are not seen. A car outside the entries gives 0 and is not cached. No reset clears the
// cache.
std::int32_t Collector::key_driver_of(const RaceView& view, std::size_t car) {
  if (car >= view.entries.size()) return 0;
  auto& cached = key_drivers_[car];
  if (!cached) cached = view.entries[car].key_driver;
  return *cached;
}

// The AI pacing's messages say which cars stopped running normally (any kind but 7)
// and which run again (7).
void Collector::pacing(const RaceView& view) {
  for (const Pacing& message : view.pacing) {
    const bool out = message.kind != 7;
    if (message.car < ai_cars) cars_[message.car].terminal = out;
    // The team is taken as long as the car's number is not cached yet. This must come before
    // key_driver_of below, which fills the cache.
    if (message.car >= view.entries.size() || !key_drivers_[message.car]) {
      key_team_ = message.car < view.entries.size() ? view.entries[message.car].team : 0;
    }
    const std::int32_t key = key_driver_of(view, message.car);
    if (is_key_driver(key)) {
      keys_[static_cast<std::size_t>(key - 1)].terminal = out;
      keys_out_ += out ? 1 : -1;
    }
  }
}

// Tyres, engines, spins, rolls and retirements, of the teammate or of car records.
void Collector::car_events(const RaceView& view) {
  using Kind = CarEvent::Kind;
  for (const CarEvent& event : view.car_events) {
    const bool spun = event.kind == Kind::spun || event.kind == Kind::spun_again;
    // The frame's spin and roll flags are raised for any car in the events, whatever the event's
    // value, and they go out in one publish before being cleared.
    if (spun) frame_.ai_spun = true;
    if (event.kind == Kind::rolled) frame_.ai_rolled = true;
    if (teammate_.car && event.car == *teammate_.car) {
      if (event.kind == Kind::engine_blown) teammate_.engine_blown = event.value;
      if (event.kind == Kind::tyre_blown) teammate_.tyre_blown = event.value;
      if (spun) teammate_.spun = event.value;
      if (event.kind == Kind::rolled) teammate_.rolled = event.value;
      // The teammate's events go to the teammate's own flags and do not reach that car's slot in
      // cars_.
      continue;
    }
    if (event.car >= ai_cars) continue;
    CarFlags& car = cars_[event.car];
    if (event.kind == Kind::engine_blown) car.engine_blown = event.value;
    if (event.kind == Kind::tyre_blown) car.tyre_blown = event.value;
    if (spun) car.spun = event.value;
    if (event.kind == Kind::rolled) car.rolled = event.value;
    if (event.kind == Kind::forced_retire) car.forced_retire = event.value;
  }
}

// The race's flags, clock and facts, taken four frames in five while the race runs.
void Collector::race_state(const RaceView& view) {
  // This counter also sets the turns in follow and damage, so it must advance before either of
  // them runs.
  ++frames_;
  // Skipping needs the race to have been running at the last look: frames 1 to 4 are read and
  // frame 5 is skipped. Outside a race each frame is read, so the start is picked up without
  // delay.
  if (frames_ % 5 == 0 && in_race_) return;
  in_race_ = view.in_race && !view.over;
  end_race_ = view.over;
  // The grid state ends as soon as the race runs or is over; a full reset brings it back.
  if (view.in_race || view.over) on_grid_ = false;
  clock_ = view.clock;
  car_count_ = view.car_count;
  event_laps_ = view.event_laps;
  discipline_ = view.discipline;
  if (in_race_) {
    // The pace of the opponents still running at speed.
    double sum = 0.0;
    std::size_t count = 0;
    for (const Entry& e : view.entries) {
      // Cars without distance would divide by zero, and cars at 10 mph or less would spoil the
      // mean. The negated comparisons also drop NaN values. Two cars with 180 and 190 seconds over
      // 2 laps each give 90 and 95, so a pace of 92.5.
      if (!e.is_opponent || e.terminal || !(e.laps > 0.0) || !(e.speed * mph_per_mps > 10.0f)) continue;
      sum += e.race_time / e.laps;
      ++count;
    }
    // With no car to measure, the last known pace stays.
    if (count > 0) pace_time_ = static_cast<float>(sum / static_cast<double>(count));
    running_cars_ = view.running_cars;
  }
  career_ = view.career;
  championship(view);
}

// The championship after the final race of a season: once a car has finished, the player wins
// when its points so far plus this race's are at least every other car's and the rival's.
void Collector::championship(const RaceView& view) {
  if (!career_ || !career_->final_race || career_->points.empty()) return;
  const auto& entries = view.entries;
  // Until a car has finished, the result keeps its earlier value. Afterwards it is worked out anew
  // on each frame that race_state reads, so it can still change while places change.
  if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.finished; })) return;
  const auto score = [&](std::size_t car) {
    const auto& c = *career_;
    // Cars and places beyond the end of the career's tables score 0, so the tables may be shorter
    // than the field.
    const std::uint64_t so_far = car < c.points.size() ? c.points[car] : 0;
    const std::size_t place = entries[car].position == 0 ? 0 : entries[car].position - 1;
    const std::uint64_t race = place < c.position_points.size() ? c.position_points[place] : 0;
    return so_far + race;
  };
  if (view.player >= entries.size()) return;
  const std::uint64_t player = score(view.player);
  bool wins = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Only a higher score beats the player. With 50 + 25 against 57 + 18 both have 75, and the
    // player still wins.
    if (i != view.player && score(i) > player) wins = false;
  }
  // The rival's points are compared as they stand, with no points added for this race.
  if (career_->rival_points && *career_->rival_points > player) wins = false;
  won_championship_ = flag(wins);
}

// Who touched whom, and the parts the player's car lost.
void Collector::contacts(const RaceView& view) {
  // Another car's part of a contact: its key driver is in the race and was hit.
  const auto mark_key = [&](std::int32_t key) {
    if (key > 0) key_team_ = key;
    if (is_key_driver(key)) keys_[static_cast<std::size_t>(key - 1)].collision = true;
  };
  for (const Contact& contact : view.contacts) {
    const bool is_player = player_ && contact.car == *player_;
    const bool is_teammate = teammate_.car && contact.car == *teammate_.car;
    // A contact names two cars. The other car's key driver is marked here, whoever reported the
    // contact; the reporting car's own is marked further down when it is neither player nor
    // teammate.
    if (contact.with_car) mark_key(key_driver_of(view, contact.other));
    frame_.car_to_car = contact.with_car;
    if (is_player) {
      player_collision_ = true;
      frame_.player_contact = true;
      if (contact.with_car) {
        frame_.hit_another_car = true;
        // A teammate who is already out does not count as hit by the player. The size check comes
        // before the entry is indexed.
        if (teammate_.car && contact.other == *teammate_.car && contact.other < view.entries.size() &&
            !view.entries[contact.other].terminal) {
          frame_.collided_with_teammate = true;
        }
        frame_.key_contact = key_driver_of(view, contact.other);
      }
    } else if (is_teammate) {
      teammate_collision_ = true;
    } else {
      mark_key(key_driver_of(view, contact.car));
    }
    // Index 0 is left out here, and cars from ai_cars on have no slot. The teammate's car is
    // marked here as well as in its own flag.
    if (contact.car >= 1 && contact.car < ai_cars) cars_[contact.car].collision = true;
  }
  // The numbers are those of part_id: door_bl 22 to door_fr 25 all set the door flag, while the
  // boot, 11, sets none. A lost part stays lost until a full reset, also across a flashback.
  for (const std::uint32_t part : view.lost_parts) {
    if (part == 10) lost_.bonnet = true;
    if (part >= 12 && part <= 17) lost_.bumper = true;
    if (part >= 22 && part <= 25) lost_.door = true;
    if (part == 84) lost_.rear_wing = true;
    if (part == 85) lost_.right_wing = true;
    if (part == 86) lost_.left_wing = true;
    if (part == 87) lost_.front_wing = true;
  }
}

// The cars in road order along the racing line, kept sorted by an insertion sort from
// the last frame's order, which is nearly sorted already.
void Collector::road_order(const RaceView& view) {
  const std::size_t n = view.entries.size();
  // A changed number of cars makes the old order useless, since it may hold indices that no longer
  // exist, so sorting starts again from entry order.
  if (road_.size() != n) {
    road_.resize(n);
    for (std::size_t i = 0; i < n; ++i) road_[i] = i;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t car = road_[i];
    const float d = view.entries[car].line_distance;
    std::size_t j = i;
    // Sorts by rising distance, so the next element is the car ahead. Distances 30, 10 and 20 for
    // cars 0, 1 and 2 give the order 1, 2, 0. The strict comparison leaves cars at equal distance
    // in last frame's order, so they do not swap back and forth.
    while (j > 0 && d < view.entries[road_[j - 1]].line_distance) {
      road_[j] = road_[j - 1];
      --j;
    }
    road_[j] = car;
  }
}

// The player and the teammate every frame; the cars one place ahead and behind, the
// leader and the road neighbours one kind a frame in turn.
void Collector::follow(const RaceView& view, float step) {
  std::uint32_t position = 0;
  if (player_) {
    // The index is in range because update sets player_ only after checking it against this view's
    // entries.
    const Entry& e = view.entries[*player_];
    position = e.position;
    player_record_.refresh(e);
    const bool same = last_player_position_ && *last_player_position_ == e.position;
    if (last_player_position_ && !same) {
      frame_.moved_track_position = true;
      // Counts the places gained in this frame: from 5 to 3 gives 2. A lost place leaves it at 0,
      // and so does position 0, which means no place.
      if (e.position > 0 && e.position < *last_player_position_) frame_.overtaken = *last_player_position_ - e.position;
    }
    // Starts again from 0 when the place changes and also on the first frame after a reset, when
    // there is no last position to compare with.
    timers_.player_position = same ? timers_.player_position + step : 0.0f;
    last_player_position_ = e.position;
    // A best position of 0 means none yet, so it must not take part in the minimum.
    if (e.position > 0) best_position_ = best_position_ == 0 ? e.position : std::min(best_position_, e.position);
  }

  if (teammate_.car) {
    const Entry& e = view.entries[*teammate_.car];
    // Must be compared before the refresh below, which overwrites the record's position with the
    // entry's.
    const bool same = teammate_.record.refreshed && teammate_.record.position == e.position;
    timers_.teammate_position = same ? timers_.teammate_position + step : 0.0f;
    teammate_.record.refresh(e);
  }

  std::array<std::optional<std::size_t>, 5> targets{};
  // Without a known place there is no car ahead or behind; place 0 would otherwise make the leader
  // the car behind.
  targets[static_cast<std::size_t>(Follow::ahead)] = position > 1 ? car_at(view, position - 1) : std::nullopt;
  targets[static_cast<std::size_t>(Follow::behind)] = position > 0 ? car_at(view, position + 1) : std::nullopt;
  targets[static_cast<std::size_t>(Follow::leader)] = car_at(view, 1);
  if (player_) {
    // The order does not wrap around: the car farthest along has none ahead on the road, and the
    // one least far has none behind.
    const auto at = std::find(road_.begin(), road_.end(), *player_);
    if (at != road_.end()) {
      if (std::next(at) != road_.end()) targets[static_cast<std::size_t>(Follow::road_ahead)] = *std::next(at);
      if (at != road_.begin()) targets[static_cast<std::size_t>(Follow::road_behind)] = *std::prev(at);
    }
  }
  for (std::size_t f = 0; f < followed_.size(); ++f) {
    Followed& followed = followed_[f];
    // The targets are found anew each frame, but a record is refreshed only on its turn. When the
    // car changes, the record is emptied so that the old car's data is not taken for the new
    // one's, and it stays unrefreshed until its turn comes.
    if (targets[f] != followed.car) {
      followed = {targets[f], {}, 0.0f};
    } else if (followed.car) {
      followed.time_in_position += step;
    }
  }
  const auto refresh = [&](Follow f) {
    Followed& followed = followed_[static_cast<std::size_t>(f)];
    // followed.car equals this frame's target by now, so it is a valid index into the entries.
    if (followed.car) followed.record.refresh(view.entries[*followed.car]);
  };
  // Each kind gets one turn in four counted frames, so its record can lag the view by a few
  // frames.
  switch (frames_ % 4) {
    case 1:
      refresh(Follow::ahead);
      break;
    case 2:
      refresh(Follow::leader);
      break;
    case 3:
      refresh(Follow::road_ahead);
      refresh(Follow::road_behind);
      break;
    default:
      refresh(Follow::behind);
      break;
  }
}

// The timers that run while their condition holds.
void Collector::timers(const RaceView& view, float step) {
  const auto run = [step](float& timer, bool condition) { timer = condition ? timer + step : 0.0f; };
  // Compares the laps covered with last frame's, so follow must have refreshed the player's record
  // already. The limit is 0.00001 of a lap per frame, 5 cm on a 5 km lap. Moving backwards counts
  // as sitting too.
  const bool sat = in_race_ && player_ && last_player_laps_ && player_record_.laps - *last_player_laps_ < 0.00001f;
  run(timers_.sat_on_track, sat);
  // Must follow the comparison above; stored earlier, the difference would be 0 on each frame.
  if (player_) last_player_laps_ = player_record_.laps;
  run(timers_.slipstream, view.slipstream_drag <= 0.6f);
  run(timers_.wrong_way, view.wrong_way);
  run(timers_.off_track, view.off_track);
  // Reads this frame's contact flag, so contacts must run before and clear_frame after.
  run(timers_.no_collision, !frame_.player_contact);
}

// One car's damage a frame, in turn. A collision flag stays set until a sample of the
// car's damage shows it has settled (a change below 1 percent).
void Collector::damage(const RaceView& view) {
  const std::size_t n = view.entries.size();
  // Guards the remainder below against a division by zero.
  if (n == 0) return;
  // With 20 cars, each one is sampled once in 20 counted frames, so a collision flag can wait that
  // long for its first sample.
  const std::size_t car = static_cast<std::size_t>(frames_ % n);
  if (player_ && car == *player_) {
    const Car& c = view.player_car;
    for (std::size_t k = 0; k < regions_.size(); ++k) regions_[k] = c.regions[k] * 100.0f;
    body_damage_ = *std::max_element(regions_.begin(), regions_.end());
    total_damage_ = c.total().damage_percent;
    // The change is taken against the last sample made under a collision flag. From 12 to 20
    // percent the change is 8: it is added to the lap damage and the flag stays. The next sample
    // at 20 gives 0 and clears the flag.
    if (player_collision_) {
      const float change = std::fabs(total_damage_ - last_total_);
      last_total_ = total_damage_;
      damage_last_accident_ = change;
      lap_damage_ += change;
      if (change < 1.0f) player_collision_ = false;
    }
  }
  const float percent = view.entries[car].damage_percent;
  if (teammate_.car && car == *teammate_.car && teammate_collision_) {
    const float change = std::fabs(percent - teammate_.last_damage);
    teammate_.last_damage = percent;
    teammate_.collision_damage = change;
    if (const std::int32_t key = key_driver_of(view, car); is_key_driver(key)) {
      keys_[static_cast<std::size_t>(key - 1)].collision_damage = change;
    }
    if (change < 1.0f) teammate_collision_ = false;
  }
  // Not an else branch: the player's and the teammate's cars are sampled here too when their index
  // has a slot.
  if (car < ai_cars) {
    CarFlags& flags = cars_[car];
    flags.distance = fraction(static_cast<float>(view.entries[car].laps));
    if (flags.collision) {
      const float change = std::fabs(percent - flags.last_damage);
      flags.last_damage = percent;
      flags.collision_damage = change;
      if (const std::int32_t key = key_driver_of(view, car); is_key_driver(key)) {
        keys_[static_cast<std::size_t>(key - 1)].collision_damage = change;
      }
      if (change < 1.0f) flags.collision = false;
    }
  }
}

// A new lap of the player starts the lap damage again.
void Collector::lap_crossing() {
  crossed_line_ = false;
  // The comparison is strictly less, so a record that falls back to a lower lap after a flashback
  // is not a crossing. The flag is true for the one update in which the lap rises.
  if (player_ && remembered_lap_ < player_record_.lap) {
    crossed_line_ = true;
    previous_lap_damage_ = lap_damage_;
    lap_damage_ = 0.0f;
    remembered_lap_ = player_record_.lap;
  }
}

// Runs one frame and returns a reference to the collector's own table, which the next call
// overwrites. The step is the time added to each running timer.
const Values& Collector::update(const RaceView& view, float step) {
  paused_ = false;
  if (key_drivers_.size() != view.entries.size()) key_drivers_.resize(view.entries.size());
  // An index outside the entries becomes no player, which lets the later steps use *player_
  // without checking it again.
  player_ = view.player < view.entries.size() ? std::optional(view.player) : std::nullopt;
  const auto teammate = view.teammate && *view.teammate < view.entries.size() ? view.teammate : std::nullopt;
  // A new teammate must not inherit the old one's record or time in position.
  if (teammate != teammate_.car) {
    teammate_.car = teammate;
    teammate_.record = {};
    timers_.teammate_position = 0.0f;
  }
  // The order matters: the events of the frame mark the cars first, the race state and the
  // followed cars come next, the damage samples read the collision flags the contacts set, and
  // the lap crossing uses the player's refreshed lap.
  pacing(view);
  car_events(view);
  // While inactive, the clock, race flags and frame counter stand still, but events, contacts and
  // timers go on.
  if (active_) race_state(view);
  contacts(view);
  road_order(view);
  follow(view, step);
  timers(view, step);
  damage(view);
  // The damage of the previous lap is published as it stood before this frame's crossing.
  const float damage_in_previous_lap = previous_lap_damage_;
  lap_crossing();
  publish(view);
  // In the update that reports a crossing, this slot still holds the lap before the one just
  // finished; the finished lap's damage follows in the next update.
  values_[slot("damageTakenInPrevLap")] = damage_in_previous_lap;
  // Must come after publish, which reads the frame's facts.
  clear_frame();
  // Terminal damage of the player's car freezes the race state until a restart or flashback.
  if (player_ && view.entries[*player_].terminal) active_ = false;
  return values_;
}

void Collector::publish(const RaceView& view) {
  Values& v = values_;
  const Entry* player = player_ ? &view.entries[*player_] : nullptr;
  const Record& p = player_record_;
  const auto& ahead = followed_[static_cast<std::size_t>(Follow::ahead)];
  const auto& behind = followed_[static_cast<std::size_t>(Follow::behind)];
  const auto& leader = followed_[static_cast<std::size_t>(Follow::leader)];
  const auto& road_ahead = followed_[static_cast<std::size_t>(Follow::road_ahead)].record;
  const auto& road_behind = followed_[static_cast<std::size_t>(Follow::road_behind)].record;
  const auto known_or = [](const Followed& f, std::int32_t value) {
    return static_cast<float>(f.record.refreshed ? value : -1);
  };

  // Turns 0 as soon as the player finishes, even while the race goes on for others.
  v[slot("inRace")] = flag(in_race_ && !(player && player->finished));
  v[slot("endRace")] = flag(end_race_);
  v[slot("onStartingGrid")] = flag(on_grid_);
  v[slot("startAfterRestart")] = flag(start_after_restart_);
  v[slot("playerPos")] = static_cast<float>(p.position);
  v[slot("playerPrevPosition")] = static_cast<float>(p.previous_position);
  v[slot("plBestPosInRace")] = static_cast<float>(best_position_);
  v[slot("playerTime")] = p.time;
  v[slot("playerLap")] = static_cast<float>(p.lap);
  v[slot("playerLapDist")] = p.lap_fraction;
  v[slot("playerCarSpeed")] = p.speed_mph;
  v[slot("maxPlayerCarSpeed")] = p.max_speed_mph;
  v[slot("playerFinished")] = flag(player && player->finished);
  // Unsigned division, as the rules expect: 100 when the player starts last, else 0.
  v[slot("playerStartPosPercentage")] =
      car_count_ == 0 ? 0.0f : static_cast<float>((p.grid_slot + 1) / car_count_ * 100);

  v[slot("plTimeInCurrentPos")] = timers_.player_position;
  v[slot("leadTimeInCurrentPos")] = leader.time_in_position;
  v[slot("plus1TimeInCurrentPos")] = behind.time_in_position;
  v[slot("minus1TimeInCurrentPos")] = ahead.time_in_position;
  v[slot("tmTimeInCurrentPos")] = timers_.teammate_position;
  v[slot("carPosPlus1Time")] = behind.record.time;
  v[slot("carPosMinus1Time")] = ahead.record.time;
  v[slot("carAheadLap")] = static_cast<float>(road_ahead.lap);
  v[slot("carBehindLap")] = static_cast<float>(road_behind.lap);
  v[slot("carAheadDistance")] = road_ahead.lap_fraction;
  v[slot("carBehindDistance")] = road_behind.lap_fraction;
  v[slot("carAheadSpeed")] = road_ahead.speed_mph;
  v[slot("carBehindSpeed")] = road_behind.speed_mph;
  // A car that is not racing counts as terminal here as well.
  v[slot("carAheadTerminal")] = flag(!(road_ahead.racing && !road_ahead.terminal));
  v[slot("carBehindTerminal")] = flag(!(road_behind.racing && !road_behind.terminal));
  v[slot("leadingCarKeyDriver")] = known_or(leader, leader.record.key_driver);
  v[slot("carPosMinus1KeyDriver")] = known_or(ahead, ahead.record.key_driver);
  v[slot("leadingCarTeam")] = known_or(leader, leader.record.team);
  // Follows the current leader's team during the race too, not just after the finish.
  v[slot("raceWinnerTeam")] = known_or(leader, leader.record.team);
  v[slot("firstCarFinished")] = flag(leader.record.finished);

  v[slot("playerCollision")] = flag(player_collision_);
  v[slot("hitAnotherCar")] = flag(frame_.hit_another_car);
  v[slot("carToCarCollision")] = flag(frame_.car_to_car);
  v[slot("playerCollideWithTeammate")] = flag(frame_.collided_with_teammate);
  v[slot("teammateCollision")] = flag(teammate_collision_);
  v[slot("noCollisionTime")] = timers_.no_collision;
  v[slot("timeOffTrack")] = timers_.off_track;
  v[slot("wrongWayTime")] = timers_.wrong_way;
  v[slot("satOnTrackTime")] = timers_.sat_on_track;
  v[slot("slipStreamTime")] = timers_.slipstream;
  v[slot("droveOffTrack")] = flag(view.off_track);

  v[slot("raceTime")] = static_cast<float>(clock_);
  v[slot("numCarsInRace")] = static_cast<float>(car_count_);
  v[slot("currentTrackLaps")] = static_cast<float>(event_laps_);
  v[slot("currentPaceTime")] = pace_time_;
  v[slot("numRunningCars")] = static_cast<float>(running_cars_);
  v[slot("isNormalRace")] = flag(discipline_ == Discipline::normal_race);
  v[slot("isTouge")] = flag(discipline_ == Discipline::touge);
  v[slot("isLeMans")] = flag(discipline_ == Discipline::le_mans);
  v[slot("isDriftBattle")] = flag(discipline_ == Discipline::drift_battle);
  v[slot("isDriftFreeStyle")] = flag(discipline_ == Discipline::drift_free_style);
  v[slot("isDestructionDerby")] = flag(discipline_ == Discipline::demolition_derby);
  v[slot("isDrift")] = flag(discipline_ == Discipline::drift_battle || discipline_ == Discipline::drift_free_style);

  v[slot("totalDam")] = total_damage_;
  v[slot("bodyDam")] = body_damage_;
  v[slot("damLastAccident")] = damage_last_accident_;
  v[slot("terminalDam")] = flag(player && player->terminal);
  v[slot("frontDam")] = regions_[0];
  v[slot("rearDam")] = regions_[1];
  v[slot("rightDam")] = regions_[2];
  v[slot("leftDam")] = regions_[3];
  // The mechanical and wheel values come straight from this frame's view, while the totals and
  // regions above date from the player's last sampling turn, so the two can disagree for some
  // frames.
  const Car& car = view.player_car;
  v[slot("engDam")] = car.mechanical[3] * 100.0f;
  v[slot("radiatorDam")] = car.mechanical[4] * 100.0f;
  v[slot("gearboxDam")] = car.mechanical[5] * 100.0f;
  const auto& w = car.wheels;  // front left, front right, rear left, rear right
  // The sum x 25 is the mean of four wheels in percent: 1, 0.5, 0 and 0 give 37.5. The axle values
  // use x 50 for the same reason.
  v[slot("tyreDamage")] = (w[0] + w[1] + w[2] + w[3]) * 25.0f;
  v[slot("frontTyreDamage")] = (w[0] + w[1]) * 50.0f;
  v[slot("rearTyreDam")] = (w[2] + w[3]) * 50.0f;
  v[slot("frontLeftTyreDam")] = w[0] * 100.0f;
  v[slot("frontRightTyreDam")] = w[1] * 100.0f;
  v[slot("rearLeftTyreDam")] = w[2] * 100.0f;
  v[slot("rearRightTyreDam")] = w[3] * 100.0f;
  v[slot("playerCrossedSFLine")] = flag(crossed_line_);
  v[slot("lossFrontWing")] = flag(lost_.front_wing);
  v[slot("lossRearWing")] = flag(lost_.rear_wing);
  v[slot("lossLeftWing")] = flag(lost_.left_wing);
  v[slot("lossRightWing")] = flag(lost_.right_wing);
  v[slot("lossDoor")] = flag(lost_.door);
  v[slot("lossBumper")] = flag(lost_.bumper);
  v[slot("looseBonnet")] = flag(lost_.bonnet);
  v[slot("isPlayerCarOpenCockpit")] = flag(view.open_cockpit);

  // The career's facts; the win counts keep their last values without them.
  const CareerFacts none;
  const CareerFacts& career = career_ ? *career_ : none;
  v[slot("isFinalRace")] = flag(career.final_race);
  v[slot("isFinalCareerEvent")] = flag(career.final_event);
  if (career_) {
    v[slot("numRaceWins")] = static_cast<float>(career.race_wins);
    v[slot("numEventWins")] = static_cast<float>(career.event_wins);
  }
  v[slot("wonChampionship")] = won_championship_;
  v[slot("bonusObjWinPos")] = career.bonus_position;
  v[slot("hasNoDamageObj")] = flag(career.damage_objective);
  v[slot("anyDamageIndOn")] = flag(career.any_damage_indicator);
  // Taken only while the player drives the last lap of the final race: in a 5 lap race that is lap
  // 5, with 4 completed. After the line the lap is 6, and the value stays as it was.
  if (career.final_race && p.lap == event_laps_) one_two_ = career.one_two;
  v[slot("1_2Finish")] = one_two_;

  v[slot("playerPrevLapTime")] = player ? static_cast<float>(player->last_lap_time) : 0.0f;
  // An unknown maximum speed of 0 gives a ratio of 0 rather than a division by zero.
  v[slot("playerCarRevRatio")] = view.max_engine_speed > 0.0f ? view.engine_speed / view.max_engine_speed : 0.0f;
  v[slot("playerGoodStart")] = flag(!view.bad_start);
  v[slot("carsPlayerOverTook")] = static_cast<float>(frame_.overtaken);
  v[slot("usedFlashback")] = flag(used_flashback_);
  v[slot("targetTime")] = -1.0f;
  v[slot("targetSpeed")] = -1.0f;
  v[slot("teamDriverChampWinPos")] = 0.0f;
  v[slot("aiSpin")] = flag(frame_.ai_spun);
  v[slot("aiRoll")] = flag(frame_.ai_rolled);
  v[slot("playerVehicleID")] = static_cast<float>(view.player_vehicle);
  v[slot("teammateVehicleID")] = static_cast<float>(view.teammate_vehicle);
  v[slot("teammateNumber")] = static_cast<float>(view.teammate_number);
  v[slot("playerCollWithKeyPlayer")] = static_cast<float>(frame_.key_contact);
  v[slot("keyDriversOut")] = static_cast<float>(keys_out_);
  v[slot("keyTeamInRace")] = static_cast<float>(key_team_);

  const Record& tm = teammate_.record;
  v[slot("playerHasTeammate")] = flag(teammate_.car.has_value());
  v[slot("teammatePos")] = static_cast<float>(tm.position);
  v[slot("teammateLap")] = static_cast<float>(tm.lap);
  v[slot("teammateFinished")] = flag(tm.finished);
  v[slot("teammateTermDam")] = flag(tm.terminal);
  v[slot("teammateTotDam")] = teammate_.car ? view.entries[*teammate_.car].damage_percent : 0.0f;
  v[slot("teamDamFromCollision")] = teammate_.collision_damage;
  v[slot("teammateTyreBlown")] = flag(teammate_.tyre_blown);
  v[slot("teammateSpun")] = flag(teammate_.spun);
  v[slot("teammateRoll")] = flag(teammate_.rolled);
  v[slot("teammateEngBlown")] = flag(teammate_.engine_blown);

  // Without drift data both slots keep the values of the last frame that had some.
  if (view.drift) {
    v[slot("currentDriftType")] = static_cast<float>(view.drift->type) - 1.0f;
    v[slot("lostCombo")] = flag(view.drift->lost_combo);
  }
  v[slot("playerMovedTrackPos")] = flag(frame_.moved_track_position);

  // The slots are numbered from 1 and the array from 0: car index 0 is published as number 1.
  for (std::size_t n = 1; n <= ai_cars; ++n) {
    const CarFlags& c = cars_[n - 1];
    v[ai_slot(AiKind::Collision, n)] = flag(c.collision);
    v[ai_slot(AiKind::CollisionDam, n)] = c.collision_damage;
    v[ai_slot(AiKind::Distance, n)] = c.distance;
    v[ai_slot(AiKind::TermDam, n)] = flag(c.terminal);
    v[ai_slot(AiKind::TyreBlown, n)] = flag(c.tyre_blown);
    v[ai_slot(AiKind::EngBlown, n)] = flag(c.engine_blown);
    v[ai_slot(AiKind::Spun, n)] = flag(c.spun);
    v[ai_slot(AiKind::Roll, n)] = flag(c.rolled);
    v[ai_slot(AiKind::ForcedRetire, n)] = flag(c.forced_retire);
  }
  for (std::size_t n = 1; n <= key_drivers; ++n) {
    const KeyFlags& k = keys_[n - 1];
    v[key_slot(KeyKind::Collision, n)] = flag(k.collision);
    v[key_slot(KeyKind::CollisionDam, n)] = k.collision_damage;
    v[key_slot(KeyKind::TermDam, n)] = flag(k.terminal);
  }
}

void Collector::clear_frame() { frame_ = Frame{}; }

// Empties the records but keeps which cars are followed and their times in position. The next
// refresh of each record then counts as its first, so top speed and previous position start again.
void Collector::clear_followed() {
  player_record_ = {};
  teammate_.record = {};
  for (Followed& followed : followed_) followed.record = {};
}

void Collector::pause() {
  // Repeated calls while paused do nothing; the next update ends the pause.
  if (paused_) return;
  clear_frame();
  clear_followed();
  paused_ = true;
}

// Both kinds of reset drop the timers, the followed cars and the flags of all cars. The partial
// one keeps the player's damage, lost parts, best position and lap count.
void Collector::reset(bool full) {
  timers_ = {};
  frame_.overtaken = 0;
  clear_followed();
  for (Followed& followed : followed_) followed = {};
  // With no last position, the jump to the restored place is not reported as a change of place or
  // an overtake.
  last_player_position_.reset();
  last_player_laps_.reset();
  cars_ = {};
  keys_ = {};
  keys_out_ = 0;
  // Of the teammate's data only the car index survives.
  const auto teammate = teammate_.car;
  teammate_ = {};
  teammate_.car = teammate;
  player_collision_ = false;
  teammate_collision_ = false;
  if (full) {
    // A restart: a new race on the grid with a repaired car.
    previous_lap_damage_ = 0.0f;
    lap_damage_ = 0.0f;
    // The race starts on lap 1, so the first refreshed lap is not taken for a line crossing.
    remembered_lap_ = 1;
    regions_ = {};
    body_damage_ = 0.0f;
    total_damage_ = 0.0f;
    last_total_ = 0.0f;
    damage_last_accident_ = 0.0f;
    lost_ = {};
    best_position_ = 0;
    on_grid_ = true;
    start_after_restart_ = true;
    used_flashback_ = false;
    // -1 marks both results as undecided, apart from the 0 and 1 of a decided championship.
    one_two_ = -1.0f;
    won_championship_ = -1.0f;
  } else {
    // Lets race_state run again after the player's car was terminal. The full reset leaves this to
    // restart.
    active_ = true;
  }
}

void Collector::restart() {
  reset(true);
  active_ = true;
}

void Collector::flashback() {
  reset(false);
  // Set after the reset and kept through later flashbacks until a restart clears it.
  used_flashback_ = true;
}

}  // namespace quor_tools::speech
