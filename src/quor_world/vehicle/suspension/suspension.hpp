#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The springs of the four wheels: the rest deflections that carry the car's weight, and each
// substep's spring, damper, bump-stop and anti-roll impulses. Wheels 0 and 1 are the front axle,
// 2 and 3 the rear.
namespace quor_world::suspension {

// One wheel's spring input (44 bytes, in this order).
struct WheelInput {
  float travel = 0.0f;
  // velocity v, stiffness s, rest term p, stop travel h
  Vec4 spring;
  // damping c, knee speed q, high-speed factor a, extension factor b
  Vec4 damper;
  float bump_gain = 0.0f;
  float anti_roll_gain = 0.0f;
};
static_assert(sizeof(WheelInput) == 44);

// The negative spring deflection that carries each wheel's share of the weight at rest: each axle
// carries the weight by the lever rule, half per wheel, over the wheel's spring rate. `z` are the
// wheels' longitudinal positions, `k` their spring rates.
[[nodiscard]] Result<std::array<float, 4>> rest_preloads(const std::array<float, 4>& z, const std::array<float, 4>& k,
                                                         float mass, float gravity);

// The impulses of one substep of length `delta`; `scale` is the suspension scale e.
[[nodiscard]] Result<std::array<float, 4>> impulses(const std::array<WheelInput, 4>& inputs, float scale, float delta);

}  // namespace quor_world::suspension
