/*
 * Adds a product of two sines of the distance to the steering, scaled by shake and speed, and
 * clamps the sum.
 */
#include "quor_world/vehicle/steering/steering_input.hpp"

#include <algorithm>
#include <cmath>

#include "quor_world/core/vector.hpp"

namespace quor_world::steering_input {

Result<float> condition(const Input& in) {
  if (!finite(in.steering) || !finite(in.shake) || !finite(in.speed) || !finite(in.distance)) {
    return fail("nonfinite steering input");
  }
  float s = in.steering;
  if (in.shake > 0.0f) {
    const double d = in.distance;
    float q = static_cast<float>(std::sin(8.0 * d) * std::sin(5.3 * d));
    if (in.shake < 0.5f) q = -std::fabs(q);
    // Speed 2.5 gives half the shake, and reversing gives none. At full reach an amount of 0.25
    // peaks at 0.625 * 0.14 = 0.0875.
    const float reach = std::min(std::max(0.2f * in.speed, 0.0f), 1.0f);
    s = s + reach * (in.shake + 1.0f) * 0.5f * q * 0.14f;
  }
  s = std::clamp(s, -1.0f, 1.0f);
  if (!finite(s)) return fail("nonfinite conditioned steering input");
  return s;
}

}  // namespace quor_world::steering_input
