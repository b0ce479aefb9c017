#pragma once

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// Derives each wheel's suspension axis from its mount point and the car's suspension tilt and lean,
// and links each suspension record to its wheel record. Runs once, when the car's suspension is
// configured.
namespace quor_world::suspension_context {

// Returns the updated state block (the image prefix); the input is left as it was.
[[nodiscard]] Result<standard_image::Prefix> initialize(const standard_image::Prefix& state);

}  // namespace quor_world::suspension_context
