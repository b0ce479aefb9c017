#pragma once

#include <array>

#include "quor_world/core/error.hpp"

// A deformed wheel is no longer round: five samples of its radius at angles around the rim give
// its shape, and the radius under the wheel is that of the sample nearest its bottom.
namespace quor_world::wheel_radius {

struct Sample {
  float angle = 0.0f;
  float radius = 0.0f;
};
using Samples = std::array<Sample, 5>;

// The radius at the wheel's bottom minus the nominal radius, for a wheel turned by `angle`.
[[nodiscard]] Result<float> adjustment_wide(const Samples& samples, float angle, float nominal);

}  // namespace quor_world::wheel_radius
