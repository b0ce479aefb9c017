#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"

// One impact on a car, turned into damage of its handling block: each damage region takes its
// share by the impact point's distance from its box, the car's damage random generator picks a
// major, a minor or a plain hit, and the handling effects are evaluated again.
namespace quor_world::collision_damage {

struct Impact {
  Vec4 point;                // world, w exactly 1
  float strength = 0.0f;
  std::uint32_t random = 0;  // the car's damage random state
};

// A collision (of the body) or a landing (of a wheel): each has its own damage thresholds.
enum class Side : std::uint8_t { collision = 0, landing = 1 };

struct Outcome {
  std::uint32_t random = 0;
  bool applied = false;
};

struct Calculated {
  std::vector<std::uint32_t> image;
  std::uint32_t random = 0;
  bool applied = false;
};

// The validation alone.
[[nodiscard]] Result<void> check(standard_image::ConstView car, const Impact& impact, Side side);
// The impact after validation, written into `car` only when it succeeds.
[[nodiscard]] Result<Outcome> apply(standard_image::View car, const Impact& impact, Side side,
                                    vehicle_handling::Queries queries);
// Validation, then `apply`.
[[nodiscard]] Result<Outcome> calculate_in_place(standard_image::View car, const Impact& impact, Side side,
                                                 vehicle_handling::Queries queries = std::nullopt);
// The same on a copy of the car's image.
[[nodiscard]] Result<Calculated> calculate_with_queries(std::span<const std::uint32_t> car, const Impact& impact,
                                                        Side side, vehicle_handling::Queries queries);

}  // namespace quor_world::collision_damage
