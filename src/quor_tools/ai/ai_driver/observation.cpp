/*
 * Works out which cars a driver takes notice of in a tick. `measure_gaps` projects the other cars
 * onto the line and writes one signed gap for each, in the order of the cars; `observable_with`
 * needs those gaps in that same order to sort cars into kinds and pick a few of them.
 * `update_alone` then turns the picked distances into the remembered `alone` state. Only the slot
 * hints and that state outlast the tick.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_tools/ai/ai_driver/control_law.hpp"

namespace quor_tools::ai_driver {
namespace {

constexpr float view_range = 200.0f;  // m, along the line
constexpr float near_range = 20.0f;   // m, within which cars are placed around this one
constexpr float degrees = 57.29578f;

// The best record of the kinds asked for by a measure, starting from a best of 200 and taking
// only strictly better candidates, so the earliest record wins a tie.
template <typename Wanted, typename Measure>
std::optional<std::size_t> best_record(std::span<const Observed> records, Wanted wanted, Measure measure) {
  std::optional<std::size_t> best;
  float best_value = view_range;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (records[k].taken || !wanted(records[k])) continue;
    const float v = measure(records[k]);
    if (v < best_value) {
      best = k;
      best_value = v;
    }
  }
  return best;
}

}  // namespace

// `gaps` must be at least as long as `tick.others`, because it is written by position without a
// check. Positive gaps lie ahead.
void measure_gaps(AiDriver& driver, const Tick& tick, std::span<float> gaps) {
  const Line& line = *tick.line;
  const float length = line.length();
  for (std::size_t k = 0; k < tick.others.size(); ++k) {
    const Other& other = tick.others[k];
    // Hints are keyed by the race index and not by the position in the span, so they stay with
    // their car. A car seen for the first time is projected without one.
    auto hint = std::find_if(driver.other_hints.begin(), driver.other_hints.end(),
                             [&](const auto& h) { return h.first == other.index; });
    const LineProjection at =
        line.project(other.position, hint == driver.other_hints.end() ? std::nullopt : std::optional(hint->second));
    if (hint == driver.other_hints.end()) {
      driver.other_hints.emplace_back(other.index, at.slot);
    } else {
      hint->second = at.slot;
    }
    float gap = at.arc - tick.arc;
    if (std::isfinite(gap) && length > 0.0f) {
      if (line.open()) {
        gap = std::clamp(gap, -length, length);
      } else {
        // On a closed line the gap is taken the short way round, within (-length / 2, length / 2].
        // With length 1000, own arc 950 and the other car at 20, the gap of -930 becomes 70 ahead.
        if (gap > length / 2.0f) gap -= length;
        if (gap <= -length / 2.0f) gap += length;
      }
    }
    gaps[k] = gap;
  }
}

Observation observable_with(const View& view, std::span<const Other> others, std::span<const float> gaps) {
  Observation out;
  const Vec3 p = xyz(view.position);
  const Vec3 f = xyz(view.forward);
  const Vec3 r = xyz(view.right);
  if (others.size() <= 4) {
    for (std::size_t k = 0; k < others.size(); ++k) {
      // Written as a negated comparison so that a gap that is not a number is rejected as well.
      if (!(std::fabs(gaps[k]) < view_range)) continue;
      const Vec3 d = sub3(others[k].position, p);
      // With four cars or fewer nothing needs choosing: those in range are taken as they come,
      // with kind 0. The stored index is the position in `others`, not the race index.
      out.picked[out.count++] = Observed{static_cast<std::uint32_t>(k), gaps[k], length3(d), gaps[k], 0, true};
    }
    return out;
  }

  std::array<Observed, max_records> records{};
  std::size_t n = 0;
  std::size_t near = 0;
  std::size_t behind_close = 0;
  std::size_t left_beside = 0;
  std::size_t right_beside = 0;
  const float h = view.half_width;
  for (std::size_t k = 0; k < others.size() && n < max_records; ++k) {
    const float gap = gaps[k];
    if (!(std::fabs(gap) < view_range)) continue;
    const Other& o = others[k];
    const Vec3 d = sub3(o.position, p);
    const float lateral = -dot3(d, r);
    const float distance = length3(d);
    Observed rec{static_cast<std::uint32_t>(k), gap, distance, 0.0f, 0, false};
    // Beyond the near range, distances along the line replace the straight-line ones. These cars
    // get kind 1 or 5 but do not add to `near`.
    if (std::fabs(gap) > near_range) {
      rec.kind = gap > 0.0f ? 1 : 5;
      rec.distance = std::fabs(gap);
      rec.longitudinal = gap;
    } else {
      rec.longitudinal = dot3(f, d);
      if (std::fabs(lateral) >= 2.0f * h) {
        // Rounding can push the cosine just past 1, where `acos` gives no number, hence the clamp.
        // The zero test avoids dividing by zero.
        const float a = distance > 0.0f ? std::acos(std::clamp(dot3(f, d) / distance, -1.0f, 1.0f)) * degrees : 0.0f;
        Vec3 other_rear{}, own_front{}, other_front{}, own_rear{};
        for (std::size_t i = 0; i < 3; ++i) {
          other_rear[i] = o.position[i] + o.forward[i] * o.rear;
          other_front[i] = o.position[i] + o.forward[i] * o.front;
          own_front[i] = p[i] + f[i] * view.front;
          own_rear[i] = p[i] + f[i] * view.rear;
        }
        // A car counts as beside until it is clear by more than a metre at either end. A rear
        // bumper 0.75 ahead of this car's front gives -0.25, so it is not yet ahead.
        const float ahead = dot3(f, sub3(other_rear, own_front)) - 1.0f;
        const float behind = dot3(f, sub3(other_front, own_rear)) + 1.0f;
        if (ahead > 0.0f) {
          rec.kind = a < 15.0f ? 1 : (lateral > 0.0f ? 3 : 2);
        } else if (behind >= 0.0f) {
          rec.kind = lateral > 0.0f ? 7 : 6;
        } else {
          rec.kind = a > 165.0f ? 4 : 5;
        }
      } else {
        rec.kind = dot3(f, d) > 0.0f ? 1 : 4;
      }
      if (rec.kind == 1) ++near;
    }
    if (rec.kind == 4) ++behind_close;
    if (rec.kind == 6) ++left_beside;
    if (rec.kind == 7) ++right_beside;
    records[n++] = rec;
  }
  std::span<Observed> all{records.data(), n};
  const auto pick = [&](std::optional<std::size_t> k) {
    if (!k) return;
    // Marked before copying, so later searches skip this record.
    all[*k].taken = true;
    out.picked[out.count++] = all[*k];
  };
  // The returned predicate refers to the braced list, which lives only until the end of the full
  // expression. Use it inside the call and do not store it.
  const auto of = [](std::initializer_list<std::uint8_t> kinds) {
    return [kinds](const Observed& o) { return std::find(kinds.begin(), kinds.end(), o.kind) != kinds.end(); };
  };
  const auto by_distance = [](const Observed& o) { return o.distance; };
  // Ahead: the nearest along the line of the cars in lane, else the nearest of those ahead.
  if (near > 0) {
    pick(best_record(all, of({1}), [](const Observed& o) { return o.longitudinal; }));
  } else {
    pick(best_record(all, of({1, 2, 3}), by_distance));
  }
  // Behind: the closest following car in lane, else the nearest one further back.
  if (behind_close > 0) {
    pick(best_record(all, of({4}), [](const Observed& o) { return -o.longitudinal; }));
  } else {
    pick(best_record(all, of({5}), by_distance));
  }
  // Beside: the rearmost car on the left and the foremost on the right.
  if (left_beside + right_beside > 0) {
    pick(best_record(all, of({6}), [](const Observed& o) { return o.longitudinal; }));
    pick(best_record(all, of({7}), [](const Observed& o) { return -o.longitudinal; }));
  }
  while (out.count < max_picks) {
    const auto k = best_record(all, [](const Observed&) { return true; }, by_distance);
    if (!k) break;
    pick(k);
  }
  return out;
}

// Two thresholds keep the state from flickering: with Off at 30 and On at 50, a car at 40 changes
// nothing. With no car observed, `nearest` stays infinite and counts as alone.
void update_alone(AiDriver& driver, const Observation& observation) {
  float nearest = std::numeric_limits<float>::infinity();
  for (const Observed& o : observation.cars()) nearest = std::fmin(nearest, o.distance);
  const Parameters& p = driver.parameters;
  if (driver.memory.alone) {
    if (nearest < p.raAloneDistanceOff) driver.memory.alone = false;
  } else if (nearest > p.raAloneDistanceOn) {
    driver.memory.alone = true;
  }
}

}  // namespace quor_tools::ai_driver
