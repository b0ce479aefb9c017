#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "quor_world/core/error.hpp"

// Putting a car on the ground at a starting marker: the marker rectangle gives a reference point,
// and the car is aligned to the ground that the caller's cast finds below it. This is the placing
// half of the spawn module; its numeric seed lives with the world's core (core/spawn.hpp).
namespace quor_world::spawn {

using Point = std::array<float, 3>;

// A rigid frame: three axis columns and a translation.
struct Pose {
  Point x{1, 0, 0};
  Point y{0, 1, 0};
  Point z{0, 0, 1};
  Point translation{};

  // translation + y · p.y + (x · p.x + z · p.z), in that order of summation.
  Point transform(const Point& point) const noexcept;

  bool operator==(const Pose&) const = default;
};

// One wheel of the car: its position in the car's frame, its radius (positive) and one further
// value, which only has to be finite.
struct Wheel {
  Point position{};
  float radius = 0.0f;
  float extra = 0.0f;
};

// The ground found below a point: its height, or none when the cast found nothing down to the
// lowest height it was given. Its errors pass through the placement unchanged.
using GroundCast = std::function<Result<std::optional<float>>(const Point& point, float lowest)>;

// The lowest height every ground cast searches to.
inline constexpr float ground_search_floor = -2000.0f;

struct Placement {
  Pose pose;                       // x across the car, y along the ground normal, z forward
  std::uint32_t wheels_on_ground = 0;

  bool operator==(const Placement&) const = default;
};

// The point `setback` behind the front edge (p0 to p1) of a marker rectangle on its centre line,
// moved `lateral` across it; p2 to p0 runs along the rectangle.
[[nodiscard]] Result<Point> reference_front_aligned_center(const std::array<Point, 3>& rectangle, float setback,
                                                           float lateral);

// v scaled to unit length: with `estimated`, by one refined reciprocal-square-root estimate;
// otherwise by the exact square root.
[[nodiscard]] Result<Point> normalize(const Point& v, bool estimated);

// The car aligned to the ground below `marker_position`, facing `marker_direction` (the four wheels
// in the runtime's order: the wheelbase is wheel 0 to wheel 2 along z, the track wheel 0 to wheel 1
// along x). `floor` must lie above the search floor.
[[nodiscard]] Result<Placement> align_below(const Point& marker_position, const Point& marker_direction,
                                            std::span<const Wheel, 4> wheels, bool estimated,
                                            const GroundCast& ground_cast, float floor);

}  // namespace quor_world::spawn
