/*
 * Scales an incoming grip by a product of independent factors, one for each part of the tyre's
 * history, and fails if an input, the product or the result is not finite.
 */
#include "quor_world/vehicle/wheel/grip_history.hpp"

#include "quor_world/core/vector.hpp"

namespace quor_world::grip_history {

Result<float> apply(const Input& in, float incoming) {
  if (!finite(incoming)) return fail("invalid incoming grip");
  if (!finite(in.heat) || !finite(in.wear) || !finite(in.retained) || !finite(in.compound) || !finite(in.scale) ||
      !finite(in.front_loss) || !finite(in.rear_loss) || !finite(in.rest_z)) {
    return fail("invalid supplied history grip inputs");
  }
  // A compound of 0.5 is neutral. With scale 1, wear 1, heat 0 with the switch on and nothing
  // retained, the factor is 0.75 * 0.85 = 0.6375.
  float f = in.scale * (1.0f - 0.1f * (in.compound - 0.5f)) * (1.0f - 0.25f * in.wear) *
            (in.heat_switch ? 1.0f - 0.15f * (1.0f - in.heat) : 1.0f) * (1.0f - 0.5f * in.retained);
  // A rest_z of exactly 0 takes the rear loss.
  if (in.flagged) f = f * (1.0f - (in.rest_z > 0.0f ? in.front_loss : in.rear_loss));
  if (!finite(f)) return fail("history grip factor exceeds finite range");
  const float grip = incoming * f;
  if (!finite(grip)) return fail("history-adjusted grip exceeds finite range");
  return grip;
}

}  // namespace quor_world::grip_history
