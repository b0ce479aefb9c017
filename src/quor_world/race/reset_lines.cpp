/*
 * Builds a line measured by distance from route points, finds a position's place along it, and
 * works out where a car is put back and how its drivetrain is left. `make` fills parallel vectors
 * of positions, directions and distances, and the later lookups rely on the strictly rising
 * distances it checked. The tracker projects a position onto segments and remembers the winner,
 * which centres its next search. `target` starts from such a tracked distance and returns one on
 * the same line. The detector, fade and drivetrain code work on their own state and never touch
 * the line.
 */
#include "quor_world/race/reset_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/text/convert.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::reset_lines {

namespace {

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point lerp(const Point& a, const Point& b, float f) {
  return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
}
float dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float norm(const Point& v) { return joint::refined_length(dot(v, v)); }

// The horizontal unit vector from a to b, or zero for points above one another.
Point horizontal(const Point& a, const Point& b) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  const float l = joint::refined_length(dx * dx + dz * dz);
  // Negated so that a NaN length also gives the zero vector instead of being divided by.
  if (!(l > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {dx / l, 0.0f, dz / l};
}

struct Candidate {
  std::size_t segment = 0;
  float distance = 0.0f;
  float error = std::numeric_limits<float>::infinity();
};

// The point of a segment nearest the position, as a distance along the line and its squared gap.
Candidate nearest(const TrackerLine& line, std::size_t segment, const Point& position) {
  const auto& points = line.positions();
  const Point& a = points[segment];
  const Point& b = points[(segment + 1) % points.size()];
  const Point ab = sub(b, a);
  const float q = dot(ab, ab);
  // Two points may coincide while their distances differ; f = 0 then avoids 0/0 and picks the
  // segment's start.
  const float f = q == 0.0f ? 0.0f : std::clamp(dot(sub(position, a), ab) / q, 0.0f, 1.0f);
  const Point gap = sub(position, lerp(a, b, f));
  // f scales the span between stored distances, which need not equal the geometric length.
  // Normalising matters at the end of a loop's closing segment: 75 + 1 * 25 = 100 becomes 0 on a
  // loop of length 100.
  return {segment, line.normalise(line.segment_start(segment) + f * line.segment_span(segment)), dot(gap, gap)};
}

// Of the segments in order, the first with the smallest gap.
template <class Segments>
Candidate best_of(const TrackerLine& line, const Point& position, Segments segments) {
  Candidate best;
  segments([&](std::size_t s) {
    const Candidate c = nearest(line, s, position);
    if (c.error < best.error) best = c;
  });
  return best;
}

}  // namespace

std::optional<TrackerLine> TrackerLine::make(std::span<const LinePoint> points, bool closed, bool backward,
                                             float length) {
  if (!finite(length) || points.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (const float v : points[i]) {
      if (!finite(v)) return std::nullopt;
    }
    if (i > 0 && !(points[i][3] > points[i - 1][3])) return std::nullopt;
  }
  const float first = points.front()[3];
  const float last = points.back()[3];
  // Keeps the closing segment's span above zero: distances 0 to 75 with length 100 leave 25 for
  // the way back.
  if (closed && !(length > last - first)) return std::nullopt;

  TrackerLine line;
  line.closed_ = closed;
  // For an open line this is the last distance itself, the upper clamp in `normalise`; for a loop
  // it is the lap's length, whatever the first distance is.
  line.length_ = closed ? length : last;
  for (const LinePoint& p : points) {
    line.positions_.push_back({p[0], p[1], p[2]});
    line.distances_.push_back(p[3]);
  }
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& here = line.positions_[i];
    // The segment leaving the point (arriving, with `backward`); an open line's ends have only one.
    bool leaving = !backward;
    if (!closed && i == n - 1) leaving = false;
    if (!closed && i == 0) leaving = true;
    if (leaving) {
      line.directions_.push_back(horizontal(here, line.positions_[(i + 1) % n]));
    } else {
      // Adding n before subtracting keeps the unsigned index from wrapping below zero at point 0.
      line.directions_.push_back(horizontal(line.positions_[(i + n - 1) % n], here));
    }
  }
  return line;
}

float TrackerLine::segment_span(std::size_t segment) const noexcept {
  if (segment + 1 < distances_.size()) return distances_[segment + 1] - distances_[segment];
  return length_ - distances_.back() + distances_.front();  // a closed line's way back to the start
}

float TrackerLine::normalise(float d) const {
  const float first = distances_.front();
  if (!closed_) return std::clamp(d, first, length_);
  // fmod keeps the sign of its dividend, so a negative remainder is lifted by one lap: with first
  // 10 and length 100, d = 5 gives -5, then 95, then 105.
  float r = std::fmod(d - first, length_);
  if (r < 0.0f) r += length_;
  if (r >= length_) r = 0.0f;  // a remainder just below zero that rounds up to the length
  return first + r;
}

std::pair<Point, Point> TrackerLine::point_at(float d) const {
  d = normalise(d);
  // Finds the first point beyond d, so the one before it starts the segment; a d exactly on a
  // point belongs to the segment leaving it.
  const auto above = std::upper_bound(distances_.begin(), distances_.end(), d);
  const std::size_t i = above == distances_.begin() ? 0 : static_cast<std::size_t>(above - distances_.begin()) - 1;
  if (!closed_ && i + 1 >= positions_.size()) return {positions_.back(), directions_.back()};
  const std::size_t next = (i + 1) % positions_.size();
  const float span = segment_span(i);
  const float f = span > 0.0f ? std::clamp((d - distances_[i]) / span, 0.0f, 1.0f) : 0.0f;
  Point direction = lerp(directions_[i], directions_[next], f);
  const float l = norm(direction);
  // Opposite directions cancel half-way between two points; the zero vector is then returned as it
  // is.
  if (l > 0.0f) direction = {direction[0] / l, direction[1] / l, direction[2] / l};
  return {lerp(positions_[i], positions_[next], f), direction};
}

void Tracker::update(const TrackerLine& line, const Point& position) {
  const std::size_t n = line.positions().size();
  const std::size_t count = line.segments();
  // The remembered segment may come from a line with more segments, so it is checked before it is
  // used as an index.
  if (valid && segment < count) {
    const Candidate window = best_of(line, position, [&](auto visit) {
      if (line.closed()) {
        // Starts two segments back, wrapping past the start: on a loop of 4 at segment 3 this is
        // (3 + 4 - 2) % 4 = 1, and the visits run 1, 2, 3, 0.
        const std::size_t start = (segment + n - std::min<std::size_t>(2, n)) % n;
        for (std::size_t k = 0; k < std::min<std::size_t>(n, 8); ++k) visit((start + k) % n);
      } else {
        const std::size_t from = segment >= 2 ? segment - 2 : 0;
        for (std::size_t s = from; s < std::min(segment + 6, count); ++s) visit(s);
      }
    });
    // The error is a squared gap, so 900 accepts a car within 30 units; at 31 units, 961 leads to
    // the full search.
    if (window.error <= 900.0f) {
      segment = window.segment;
      distance = window.distance;
      return;
    }
  }
  const Candidate all = best_of(line, position, [&](auto visit) {
    for (std::size_t s = 0; s < count; ++s) visit(s);
  });
  valid = true;
  segment = all.segment;
  distance = all.distance;
}

bool Detector::update(const Point& angular_velocity, const Point& velocity, float speed, float dt) {
  if (speed <= 0.17f && norm(angular_velocity) + norm(velocity) <= 0.8f) {
    // The step that reaches 2 still returns false and the next one fires. Adding 2 then lifts the
    // timer to at least 4, past the firing range, so it stays quiet until movement clears it.
    if (timer < 2.0f) {
      timer += dt;
      return false;
    }
    if (timer < 3.0f) {
      timer += 2.0f;
      return true;
    }
    return false;
  }
  timer = 0.0f;
  return false;
}

float Job::darkness() const {
  if (!(progress > 0.0f)) return 0.0f;
  return std::clamp(1.0f - 2.0f * std::fabs(progress - 0.5f), 0.0f, 1.0f);
}

float target(const TrackerLine& line, const Point& position, float distance, float m, bool clamp, float limit) {
  if (line.closed()) {
    if (m >= 15.0f) return line.normalise(distance);
    const Point on_line = line.point_at(distance).first;
    // The gap is measured to the line point at the tracked distance and includes height: 4 units
    // off at distance 10 gives 10 + 1.5 * 4 = 16.
    return line.normalise(distance + 1.5f * norm(sub(position, on_line)));
  }
  const float r = line.normalise(distance);
  return clamp && r > limit ? limit : r;
}

float curve_torque(const std::array<float, 32>& curve, float engine_speed) {
  if (engine_speed > 1675.5161f) return 0.0f;
  const float x = std::max(engine_speed, 0.0f) * 0.018501762f;
  // Capping at 30 keeps i + 1 inside the table; at the top speed x is about 31, so the fraction is
  // about 1 and yields the last sample.
  const auto i = static_cast<std::size_t>(std::clamp(quor_base::saturating_cast<std::int32_t>(x), 0, 30));
  if (curve[i] == 0.0f) return 0.0f;
  return curve[i] + (x - static_cast<float>(i)) * (curve[i + 1] - curve[i]);
}

void stop_drivetrain(Drivetrain& state) {
  // The car is placed at rest: every speed below derives from a road speed of zero.
  constexpr float road_speed = 0.0f;
  for (std::size_t w = 0; w < std::min<std::size_t>(state.wheels, 4); ++w) {
    state.spin[w] = road_speed / state.rolling_radius[w];
  }
  std::int32_t winner = 0;
  float best = 0.0f;
  for (std::int32_t g = 0; g < 10; ++g) {
    const float ratio = state.ratios[static_cast<std::size_t>(g)];
    // A missing gear would divide zero by zero below.
    if (ratio == 0.0f) continue;
    const float torque = curve_torque(state.torque_curve, road_speed / ratio);
    // Strict, so equal torques keep the lower gear, and gear 0 remains the winner when no torque
    // is above zero.
    if (torque > best) {
      best = torque;
      winner = g;
    }
  }
  const float ratio = state.ratios[static_cast<std::size_t>(winner)];
  // Reads the winner's own ratio before gear 0 is stored as 1, so gear 1's ratio plays no part in
  // that case.
  state.engine_speed = ratio == 0.0f ? state.idle_speed : road_speed / ratio;
  state.gear = winner == 0 ? 1 : winner;
}

}  // namespace quor_world::reset_lines
