/*
 * Blends the driver's lock angle with the travel angle of the steered axle's midpoint, weighted by
 * speed.
 */
#include "quor_world/vehicle/steering/steering_feedback.hpp"

#include <algorithm>
#include <cmath>

namespace quor_world::steering_feedback {

Result<float> calculate(const Record& r) {
  const bool inputs = finite(r.steering) && finite(r.lock) && finite(r.speed) && finite(r.lateral) && finite(r.up) &&
                      finite(r.forward) && finite(r.position) && finite(r.velocity) && finite(r.angular_velocity) &&
                      finite(r.contact_a) && finite(r.contact_b) && finite(r.direction) && finite(r.reference);
  if (!inputs) return fail("nonfinite steering feedback input");
  float angle = r.lock * r.steering;
  // The sign of the speed is dropped: 2 gives 0, 3 gives 0.5, and 4 or more gives 1. At 0 the
  // division below is skipped, so a standing car yields no 0 / 0.
  const float g = std::clamp((std::fabs(r.speed) - 2.0f) * 0.5f, 0.0f, 1.0f);
  if (g > 0.0f) {
    Vec4 mid = (r.contact_a + r.contact_b) * 0.5f - r.position;
    mid.w = 0.0f;
    const Vec4 v = r.velocity + cross(r.angular_velocity, mid);
    const double lateral = dot(v, r.lateral);
    const double longitudinal = dot(v, r.forward);
    // The plain quotient, unlike atan2, gives the same angle when both components change sign, so
    // reversing along a line reads as driving forward along it.
    const float travel = static_cast<float>(std::atan(lateral / longitudinal));
    angle = (1.0f - g) * angle + g * travel;
  }
  if (!finite(angle)) return fail("nonfinite steering feedback output");
  return angle;
}

}  // namespace quor_world::steering_feedback
