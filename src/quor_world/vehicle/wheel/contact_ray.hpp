#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Each wheel's cast against the ground: a segment along the body's up axis through the wheel's
// lowest point, covering its whole travel with 0.25 m to spare at either end. Its parameter is the
// travel at which the tyre would touch what the cast hits.
namespace quor_world::contact_ray {

// The cast's spare length beyond either end of the travel.
inline constexpr float spare = 0.25f;

struct Segment {
  Vec4 start;   // the line at `upper` (hit fraction 0)
  Vec4 end;     // the line at `lower` (hit fraction 1)
  float lower = 0.0f;
  float upper = 0.0f;
};

// `mounts` are the wheels' mount points in the world, `offsets` their hub shifts in body space.
[[nodiscard]] Result<std::array<Segment, 4>> prepare(const Pose& basis, const std::array<Vec4, 4>& mounts,
                                                     const std::array<Vec4, 4>& offsets,
                                                     const std::array<float, 4>& radii,
                                                     const std::array<float, 4>& lower_stops,
                                                     const std::array<float, 4>& tops);

// The normal, tilted towards the axis in steps of 0.05 until it lies within about 80 degrees of it.
[[nodiscard]] Result<Vec4> regularize(Vec4 normal, Vec4 axis);

}  // namespace quor_world::contact_ray
