/*
 * Turns a car's motion into drift state and a running score, tick by tick, and ranks the entrants
 * by it. Entry::update gives each sample to the detector, which measures slide angle, speed and
 * flag distance, and then lets the scorer read the result. Points pass through three stages: the
 * running drift, the open combo and the banked score. Both halves carry state from tick to tick,
 * so samples must come in order with the time step they cover. Finishing banks what is open and
 * freezes the entry.
 */
#include "quor_tools/events/drift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/collision/entities.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_tools::drift {
namespace {

constexpr float degrees_per_radian = 57.295776f;

float horizontal(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[2] - b[2]); }

// A package file of the route and its tree, which views into the bytes kept beside it.
auto package_at(const std::filesystem::path& game_root, const std::string& relative) {
  const auto read_tree = [](std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); };
  return game_file::parse_kept(game_root, relative, entity_geometry::max_source_bytes, read_tree);
}

}  // namespace

Sample Sample::of(const CarReads& car, std::uint32_t position, std::uint32_t cars, float progress, float impact) {
  Sample s;
  s.wheels = car.wheels;
  s.position = position;
  s.cars = cars;
  s.velocity = car.velocity;
  s.heading = {car.pose[8], car.pose[10]};
  s.side = {car.pose[0], car.pose[2]};
  s.progress = progress;
  s.impact = impact;
  return s;
}

void Detector::update(const Settings& settings, std::span<const Vec3> flags, const Sample& sample, float dt) {
  updated = true;
  // The timer grows before an impact clears it, so it reads 0 on the tick of the impact and
  // exactly one dt on the tick after.
  since_collision += dt;
  since_flag_hit += dt;
  if (sample.impact > settings.collision_threshold) since_collision = 0.0;

  const Vec3& v = sample.velocity;
  speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float h = std::sqrt(v[0] * v[0] + v[2] * v[2]);
  float slide = 0.0f;
  if (h > 0.0f) {
    const float heading_length = std::hypot(sample.heading[0], sample.heading[1]);
    const float cosine =
        (v[0] / h) * (sample.heading[0] / heading_length) + (v[2] / h) * (sample.heading[1] / heading_length);
    slide = std::acos(std::clamp(cosine, -1.0f, 1.0f));
    if (h < 1.0f) slide *= h;  // a crawling car slides by little
    // acos gives no side, so the right axis supplies the sign: moving towards the car's right
    // makes the angle negative.
    if (v[0] * sample.side[0] + v[2] * sample.side[1] > 0.0f) slide = -slide;
  }
  angle = slide;
  angle_deg = std::fabs(angle) * degrees_per_radian;

  closeness = 1.0f;
  near_flag = false;
  const float band = settings.close_drift_radius - settings.close_drift_inner_radius;
  for (const Vec3& flag : flags) {
    for (const Vec3& wheel : sample.wheels) {
      // With radii of 1 and 10 m, a wheel 5.5 m away gives (5.5 - 1) / 9 = 0.5. A NaN counts as 0
      // because clamp would let it through.
      float c = (horizontal(wheel, flag) - settings.close_drift_inner_radius) / band;
      c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
      closeness = std::min(closeness, c);
      if (c < 1.0f) near_flag = true;
    }
  }

  progress = sample.progress;
  battle_multiplier = 1.0f;
  if (sample.cars >= 2) {
    const float first = settings.drift_battle_first_multiplier;
    const float last = settings.drift_battle_last_multiplier;
    // Falls evenly from the leader to the last car: with three cars and the defaults 3 and 1,
    // position 1 gets 3 - 1/2 * 2 = 2. The check for two cars keeps the divisor above zero.
    battle_multiplier =
        first - static_cast<float>(sample.position) / static_cast<float>(sample.cars - 1) * (first - last);
  }
  mph = speed * 3600.0f * 0.001f * 0.6213712f;

  // `drifting` still holds the last tick's answer here. By default a drift needs 40 mph to start
  // but then holds down to 20, so it does not flicker around one speed.
  const float exit_or_enter = drifting ? settings.threshold_speed_exit : settings.threshold_speed_enter;
  if (angle_deg < settings.threshold_slide_angle || mph < exit_or_enter) {
    slide_time = 0.0f;
  } else {
    slide_time += dt;
  }
  drifting = slide_time > settings.threshold_slide_time;
}

void Scorer::cue(CueKind kind, std::uint8_t argument) {
  if (with_cues && cues.size() < max_cues) cues.push_back({kind, argument});
}

void Scorer::update(const Settings& settings, const Detector& d, float dt) {
  const float k = level && *level < difficulty_levels ? settings.bias[*level] : 1.0f;

  multiplier = battle ? d.battle_multiplier : 1.0f;
  tick_timer -= dt;
  crash_timer -= dt;
  active = d.updated;

  // A jump of more than half a lap is a lap wrap or a reset: the furthest point starts again.
  const float p = d.progress;
  if (std::fabs(p - last_progress) > 0.5f) {
    last_progress = max_progress = p;
  } else {
    last_progress = p;
    max_progress = std::max(max_progress, p);
  }

  // The side is held while the slide is 90 degrees or more, because the signed angle jumps from
  // +180 to -180 as a car spins through backwards: +170 followed by -170 gives a share of +0.94
  // both times. Under 90 degrees it is taken afresh each tick.
  if (direction == 0) direction = d.angle > 0.0f ? 1 : d.angle < 0.0f ? -1 : 0;
  angle_share = d.mph > 4.0f ? std::fabs(d.angle / std::numbers::pi_v<float>) * static_cast<float>(direction) : 0.0f;
  // max_progress already includes this tick, so the test holds just when the car is at its
  // furthest point. Going back over covered road earns nothing until that point is regained.
  const bool scoring = d.drifting && (settings.ignore_progress || (p > 0.0f && p >= max_progress));
  if (settings.force_active || settings.ignore_progress) active = true;
  if (std::fabs(angle_share) < 0.5f) direction = 0;

  // One impact satisfies the time test on two ticks, its own and the next; the grace timer set
  // below keeps the second from counting as another crash.
  if (d.since_collision <= dt && crash_timer < 0.0f && combo_count != 0) {
    cue(CueKind::crash);
    combo_score = 0.0f;
    combo_count = 0;
    drift_score = 0.0f;
    combo_timer = 0.0f;
    armed = false;
    crash_timer = settings.crash_grace;
    fresh = true;
    ratings = {};
    tick_multiplier = 1.0f;
  }
  if (d.since_flag_hit <= dt) armed = false;

  // A long tick may cover several intervals, each scored in turn. The timer also runs while
  // nothing scores, so no backlog builds up. The interval must be above zero for the loop to end.
  while (tick_timer < 0.0f) {
    tick_timer += settings.score_update_interval;
    if (!scoring) continue;
    cue(CueKind::score_tick);
    // At 45 mph and 30 degrees the defaults give 45 * 30 / 100 = 13.5, cut to 13 points; the next
    // step gives 13.5 * 1.1 = 14.85, cut to 14.
    const float points = std::trunc(d.mph * d.angle_deg / settings.score_divisor * multiplier * k * tick_multiplier);
    drift_score += std::max(points, 1.0f);
    drift_peak = {std::max(drift_peak[0], d.angle_deg), std::max(drift_peak[1], d.mph)};
    scoring_time += dt;
    distance += dt * d.speed;
    top_mph = std::max(top_mph, d.mph);
    tick_multiplier += settings.drift_score_main_multiplier_increase;
    fresh = false;
  }
  // Once a tick, so that entering and leaving a flag's zone are each one tick's events.
  was_near = near;
  near = d.near_flag;

  if (!scoring) {
    if (was_scoring) end_drift(settings.combo_time);
    combo_timer -= dt;
    if (combo_timer < 0.0f && combo_count != 0) bank(settings.combo_time);
  } else {
    drift_time += dt;
    combo_timer = settings.combo_time;
    // The first drift of a combo counts at once. A later one must outlast the minimum length, so a
    // shorter one adds its points without raising the count.
    if (!counted && (drift_time > settings.minimum_combo_drift_length || combo_count == 0)) {
      if (combo_count != 0) {
        cue(CueKind::combo_grows, static_cast<std::uint8_t>(std::min(combo_count + 1, 10)));
      } else {
        cue(CueKind::first_drift);
      }
      combo_count = std::min(combo_count + 1, 99);
      counted = true;
    }
    if (near && !was_near) armed = true;
    // Levels are reached in order, at most one a tick. The bound of 6 keeps the index within the
    // seven ratings that end_drift writes to.
    if (level_index < settings.types.size() && level_index <= 6 && drift_time > settings.types[level_index].time) {
      drift_score = std::max(
          drift_score + std::trunc(static_cast<float>(settings.types[level_index].bonus) * multiplier * k), 1.0f);
      cue(CueKind::level, static_cast<std::uint8_t>(level_index));
      ++level_index;
    }
    // The bonus is paid on leaving the zone, when the closest approach is known: a closest value
    // of 0.25 pays 75 hundredths of the maximum, 750 by default. If the drift ends inside the
    // zone, end_drift disarms it and nothing is paid.
    if (near && !was_near) {
      closest = d.closeness;
    } else if (near) {
      closest = std::min(closest, d.closeness);
    } else if (was_near && armed) {
      cue(CueKind::close_drift);
      ++close_count;
      const float bonus =
          k * multiplier * settings.max_close_drift_bonus * (std::trunc((1.0f - closest) * 100.0f) * 0.01f);
      drift_score += std::trunc(bonus);
      close_awarded = true;
      last_close = closest;
      last_close_bonus = bonus;
    }
  }
  total = banked + (combo_score + drift_score) * static_cast<float>(combo_count);
  was_scoring = scoring;
}

void Scorer::end_drift(float combo_time) {
  if (distance > longest_distance) {
    longest_distance = distance;
    longest_score = std::trunc(drift_score);
  }
  peak = {std::max(peak[0], drift_peak[0]), std::max(peak[1], drift_time)};
  combo_timer = combo_time;
  if (level_index > 0) {
    const std::size_t i = level_index - 1;
    ratings[i].count += 1;
    ratings[i].score += drift_score;
    drifts += 1;
    if (drift_score > static_cast<float>(best_drift)) {
      best_drift = quor_base::saturating_cast<std::int32_t>(drift_score);
      best_drift_level = static_cast<std::int32_t>(i);
    }
    const float n = static_cast<float>(drifts);
    mean_distance += (distance - mean_distance) / n;
    mean_peak = {mean_peak[0] + (drift_peak[0] - mean_peak[0]) / n, mean_peak[1] + (drift_peak[1] - mean_peak[1]) / n};
  }
  level_index = 0;
  combo_score += drift_score;
  drift_score = 0.0f;
  drift_time = 0.0f;
  drift_peak = {};
  distance = 0.0f;
  closest = 1.0f;
  armed = false;
  was_scoring = false;
  counted = false;
  tick_multiplier = 1.0f;
}

void Scorer::bank(float combo_time) {
  if (!finishing) cue(CueKind::banked);
  // Takes in a drift still running when the race ends. After an ordinary combo timeout the drift
  // has already ended and this adds zeros.
  end_drift(combo_time);
  const float count = static_cast<float>(combo_count);
  for (std::size_t i = 0; i < ratings.size(); ++i) {
    banked_ratings[i].score += ratings[i].score * count;
    banked_ratings[i].count += ratings[i].count;
    ratings[i] = {};
  }
  const float value = combo_score * count;
  banked += value;
  best_combo = std::max(best_combo, value);
  combo_timer = 0.0f;
  combo_score = 0.0f;
  combo_count = 0;
  tick_multiplier = 1.0f;
}

void Entry::update(const Settings& settings, std::span<const Vec3> flags, const Sample& sample, float dt) {
  if (finished) return;
  detector.update(settings, flags, sample, dt);
  scorer.update(settings, detector, dt);
}

void Entry::finish_race(const Settings& settings, const RaceResult& result, SimulatedRace& race, float factor) {
  if (finished) return;
  scorer.finishing = true;
  scorer.bank(settings.combo_time);
  if (!result.finished) {
    const float laps = static_cast<float>(result.laps);
    // 1000 points at 0.5 of 2 laps become 2 / 0.5 * 1000 = 4000. The progress checks rule out a
    // division by zero and a factor below one.
    if (result.speed > 2.2352002f && scorer.last_progress > 0.0f && scorer.last_progress < laps) {
      scorer.banked = laps / scorer.last_progress * scorer.banked;
    }
    if (scorer.total == 0.0f) {
      scorer.banked = scorer.total = race.drift_score(result.laps, factor);
      estimated = true;
    }
  }
  finished = true;
}

std::vector<std::size_t> classification(std::span<const Entry> entries, std::span<const std::size_t> order) {
  auto key = [&](std::size_t index) {
    if (index >= entries.size()) return std::numeric_limits<std::int64_t>::min();
    const Entry& e = entries[index];
    // Integer keys give the sort a consistent order even if a score is NaN, and let 500.9 and
    // 500.2 tie, so that those two keep their incoming order.
    return quor_base::saturating_cast<std::int64_t>(e.finished ? e.scorer.banked : e.scorer.total);
  };
  std::vector<std::size_t> out(order.begin(), order.end());
  std::ranges::stable_sort(out, [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  return out;
}

std::expected<std::vector<Vec3>, std::string> close_drift_flags(const std::filesystem::path& game_root,
                                                                const route::Route& route) {
  QUOR_TRY(const auto objects, package_at(game_root, route.file("objects.ens")));
  QUOR_TRY(const auto types, package_at(game_root, route.track_file("objecttypes.pssg")));
  QUOR_TRY(const auto entities, text_error(quor_formats::entities::read(objects.value, types.value)));
  std::vector<Vec3> flags;
  for (const auto& entity : entities) {
    if (quor_base::utf8::lossy(entity.id).find("close_drift_flag") == std::string::npos) continue;
    flags.push_back({entity.placement[12], entity.placement[13], entity.placement[14]});
  }
  return flags;
}

bool split_contacts(std::span<const Contact> contacts, std::span<const std::uint32_t> flag_bodies) {
  return std::ranges::any_of(contacts, [&](const Contact& c) {
    // The body check comes first because a track contact may carry a number equal to a flag body's
    // id.
    return c.other_body && std::ranges::find(flag_bodies, c.body) != flag_bodies.end();
  });
}

}  // namespace quor_tools::drift
