#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The player's reset: a tracker line built from the route's lap progress points, the car's
// distance along it, the detection of a car that has come to rest, the screen fade of a reset and
// the distance the car is put back at, and the drivetrain brought to rest after the placement.
// Lengths use the reciprocal-square-root seed refined once.
namespace quor_world::reset_lines {

using Point = std::array<float, 3>;

// A point of the line: x, y, z and its distance along the line.
using LinePoint = std::array<float, 4>;

class TrackerLine {
 public:
  // None for a length that is not finite, fewer than two points, a coordinate or distance that is
  // not finite, distances that do not strictly increase, or a closed line whose length does not
  // exceed the span from the first to the last distance. Each point's direction is the horizontal
  // unit vector of the segment leaving it (arriving at it with `backward`).
  static std::optional<TrackerLine> make(std::span<const LinePoint> points, bool closed, bool backward, float length);

  // A closed line wraps d into [first, first + length); an open one clamps it to [first, length].
  float normalise(float d) const;
  float step(float d, float delta) const { return normalise(d + delta); }
  // The position and the direction on the line at distance d.
  std::pair<Point, Point> point_at(float d) const;

  const std::vector<Point>& positions() const noexcept { return positions_; }
  const std::vector<Point>& directions() const noexcept { return directions_; }
  const std::vector<float>& distances() const noexcept { return distances_; }
  float length() const noexcept { return length_; }
  bool closed() const noexcept { return closed_; }
  // A closed line has a segment per point, the last one back to the first; an open line one less.
  std::size_t segments() const noexcept { return closed_ ? positions_.size() : positions_.size() - 1; }
  // The distance the segment starts at and the distance it spans.
  float segment_start(std::size_t segment) const noexcept { return distances_[segment]; }
  float segment_span(std::size_t segment) const noexcept;

 private:
  TrackerLine() = default;

  std::vector<Point> positions_;
  std::vector<Point> directions_;
  std::vector<float> distances_;
  float length_ = 0.0f;
  bool closed_ = false;
};

// Follows the car's distance along a line, searching a window round the previous segment first.
struct Tracker {
  bool valid = false;
  std::size_t segment = 0;
  float distance = 0.0f;

  void update(const TrackerLine& line, const Point& position);
};

// Notices a car that has come to rest: true once after 2 s at rest, until it moves again.
struct Detector {
  float timer = 0.0f;

  bool update(const Point& angular_velocity, const Point& velocity, float speed, float dt);
};

// A reset in progress; the runtime keeps the rest of its state.
struct Job {
  float progress = 0.0f;  // 0 to 1 over the reset
  float duration = 0.0f;
  float target = 0.0f;
  std::uint8_t state = 0;

  // 0 at the start and the end, 1 half-way.
  float darkness() const;
};

// The distance along the line at which the car is put back, from the distance it was tracked at.
// On a closed line, with m below 15 the distance moves ahead by 1.5 times the car's distance from
// the line; an open line clamps to `limit` when `clamp` is set.
float target(const TrackerLine& line, const Point& position, float distance, float m, bool clamp, float limit);

// The drivetrain values of the car's simulation state that a placement stops.
struct Drivetrain {
  std::uint32_t wheels = 4;            // at most four are used
  std::array<float, 4> spin{};         // rad/s
  std::array<float, 4> rolling_radius{};
  std::array<float, 10> ratios{};      // gears 0 to 9; 0 for a gear that does not exist
  std::array<float, 32> torque_curve{};  // engine torque over 0 to 1675.5161 rad/s, 31 steps
  std::int32_t gear = 0;
  float engine_speed = 0.0f;  // rad/s
  float idle_speed = 0.0f;
};

// The engine torque of the curve at an engine speed: 0 above 1675.5161 rad/s and where the curve's
// lower sample is 0, else linear between samples.
float curve_torque(const std::array<float, 32>& curve, float engine_speed);

// The wheels stop, the gear with the best torque at rest is selected (gear 0 is stored as 1) and
// the engine turns at the speed that gear gives at rest, or idles for a gear of ratio 0.
void stop_drivetrain(Drivetrain& state);

}  // namespace quor_world::reset_lines
