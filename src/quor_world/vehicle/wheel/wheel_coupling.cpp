/*
 * Measures the coupling by experiment: it records the velocity at each hub, applies a small
 * impulse along one wheel's axis at a time, and reads how the hub velocities change. The
 * differences, scaled to a unit impulse, fill the spring matrix directly and the contact matrix
 * after a projection on the ground normal.
 */
#include "quor_world/vehicle/wheel/wheel_coupling.hpp"

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::wheel_coupling {

Result<Coupling> prepare(const dynamics::MassView& body, const dynamics::MotionView& motion,
                         const std::array<Wheel, 4>& wheels) {
  // The probe is small against the body so that the response stays linear.
  const float probe = 0.0001f * body.mass;
  const float inverse = 1.0f / probe;
  // A mass of zero or below gives no usable probe and is refused here.
  bool ok = positive(probe) && finite(inverse);
  for (const Wheel& wheel : wheels) ok = ok && finite(wheel.hub) && finite(wheel.axis) && finite(wheel.normal);
  if (!ok) return fail("invalid wheel coupling inputs");

  Coupling out;
  std::array<Vec4, 4> before{};
  for (std::size_t i = 0; i < 4; ++i) {
    QUOR_TRY(before[i], dynamics::point_velocity(motion, wheels[i].hub));
    out.hub_speeds[i] = dot(wheels[i].axis, before[i]);
  }

  for (std::size_t j = 0; j < 4; ++j) {
    // Each probe starts from the same unprobed motion, so the responses do not add up from wheel
    // to wheel.
    QUOR_TRY(const dynamics::MotionView probed,
             dynamics::apply_impulse_at_point(body, motion, wheels[j].axis * probe, wheels[j].hub));
    for (std::size_t i = 0; i < 4; ++i) {
      QUOR_TRY(const Vec4 after, dynamics::point_velocity(probed, wheels[i].hub));
      // A mass term of 1000 gives a probe of 0.1, so a change of 0.0002 becomes 0.002 per unit
      // impulse.
      const Vec4 d = (after - before[i]) * inverse;
      const float along = dot(wheels[i].axis, d);
      out.spring[j][i] = along;
      const float projection = dot(wheels[i].axis, wheels[j].normal);
      // An axis at right angles to the normal would make the division below impossible.
      if (projection == 0.0f || !finite(projection)) return fail("singular wheel coupling projection");
      float r = spawn::reference_seed(1, projection);
      // One Newton step towards 1 / projection.
      r = r + r * (1.0f - projection * r);
      // Takes out the motion along wheel i's axis, then measures the rest along wheel j's normal.
      // If that unit axis and normal coincide, the entry is about 0.
      out.contact[j][i] = dot(wheels[j].normal, d - wheels[i].axis * along) * r;
    }
  }

  bool finite_out = true;
  for (std::size_t j = 0; j < 4; ++j) {
    finite_out = finite_out && finite(out.hub_speeds[j]);
    for (std::size_t i = 0; i < 4; ++i)
      finite_out = finite_out && finite(out.spring[j][i]) && finite(out.contact[j][i]);
  }
  if (!finite_out) return fail("wheel coupling exceeds finite range");
  return out;
}

}  // namespace quor_world::wheel_coupling
