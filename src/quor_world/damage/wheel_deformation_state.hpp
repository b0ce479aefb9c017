#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"

// The wheel deformation of a whole Standard image: the car's lattice and wheels read from the
// image, the wheels' new shifts, tilts, rotations, damaged flags and outlines written into a copy.
namespace quor_world::wheel_deformation_state {

// `image` must hold the 33,792 words of a Standard image; it is left as it was.
[[nodiscard]] Result<std::vector<std::uint32_t>> calculate(std::span<const std::uint32_t> image);

}  // namespace quor_world::wheel_deformation_state
