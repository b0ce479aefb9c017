/*
 * Picks the brake line nearest ahead of an arc, and separately interpolates a distance from grip
 * tables. The two public functions share no state. `grip_distance` first clamps the speed, then
 * reads one table or blends two through `table_value`, which relies on that clamp. Tables must
 * ascend in grip and their points in speed, since both searches stop at the first entry not below
 * the value.
 */
#include "quor_tools/ai/ai_driver/brake_lines.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "quor_base/assert.hpp"

namespace quor_tools::ai_driver {
namespace {

bool valid(const quor_formats::ai::BrakeData& b) {
  return b.max_speed > 0.0f && b.min_speed > 0.0f && b.distance_modifier > 0.0f;
}

// One table's distance at speed s (s is never negative or NaN here).
float table_value(const quor_formats::ai::GripTable& table, float s) {
  const auto& points = table.speed_distance;
  QUOR_ASSERT(!points.empty());
  constexpr float floor = 0.000001f;
  // Below the first point the distance falls linearly to 0: with a first point of speed 10 and
  // distance 4, speed 5 gives 2.
  if (s <= points[0].speed) return points[0].distance * s / std::max(points[0].speed, floor);
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (s <= points[i].speed) {
      const auto& a = points[i - 1];
      const auto& b = points[i];
      return a.distance + (b.distance - a.distance) * (s - a.speed) / std::max(b.speed - a.speed, floor);
    }
  }
  if (points.size() == 1) return points[0].distance;
  // Beyond the last point the last two points' slope carries on.
  const auto& a = points[points.size() - 2];
  const auto& b = points.back();
  return b.distance + (b.distance - a.distance) * (s - b.speed) / (b.speed - a.speed);
}

}  // namespace

std::pair<std::size_t, float> next_brake_line(const AiData& data, float arc) {
  const auto& lines = data.brake_lines;
  QUOR_ASSERT(!lines.empty());
  const bool any_valid = std::any_of(lines.begin(), lines.end(), [](const BrakeLine& l) { return valid(l.second); });
  const float length = data.line.length();
  std::size_t best = lines.size();
  float best_distance = 0.0f;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With no valid line at all nothing is skipped, so `best` still ends as a real index.
    if (any_valid && !valid(lines[i].second)) continue;
    float d = std::fmod(lines[i].first - arc, length);
    // `fmod` keeps the dividend's sign, so a line already passed comes out negative: length 1000,
    // arc 900 and a line at 100 give -800, then 200 ahead.
    if (d < 0.0f) d += std::fabs(length);
    // Total order: a NaN distance sorts after every number, so a line with one never wins.
    if (best == lines.size() || std::strong_order(d, best_distance) < 0) {
      best = i;
      best_distance = d;
    }
  }
  return {best, best_distance};
}

float grip_distance(std::span<const quor_formats::ai::GripTable> tables, float grip, float speed) {
  QUOR_ASSERT(!tables.empty());
  const float s = speed > 0.0f ? speed : 0.0f;  // NaN counts as 0
  std::size_t k = 0;
  while (k < tables.size() && tables[k].grip < grip) ++k;
  if (k == 0) return table_value(tables.front(), s);
  if (k == tables.size()) return table_value(tables.back(), s);
  const auto& lower = tables[k - 1];
  const auto& upper = tables[k];
  // The search left lower.grip < grip <= upper.grip, so the divisor is above 0 and t lies in (0,
  // 1].
  const float t = (grip - lower.grip) / (upper.grip - lower.grip);
  const float a = table_value(lower, s);
  return a + t * (table_value(upper, s) - a);
}

}  // namespace quor_tools::ai_driver
