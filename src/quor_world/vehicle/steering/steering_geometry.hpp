#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The steered pair of a car and its track and wheelbase, found once when the car is built from the
// four wheel positions (x lateral, z longitudinal): the front wheel on the +x side is A, the
// other front wheel B.
namespace quor_world::steering_geometry {

struct Geometry {
  std::uint64_t b = 0;
  std::uint64_t a = 0;
  float lock = 0.0f;
  float track = 0.0f;      // x of A minus x of B
  float wheelbase = 0.0f;  // front minus rear, from the halves of the wheels' z
};

[[nodiscard]] Result<Geometry> initialize(const std::array<Vec4, 4>& positions, float lock);

}  // namespace quor_world::steering_geometry
