/*
 * Applies the wheels' impulses to the body in two separate passes from the same starting
 * velocities: the weighted set yields the predicted pose, the full set the final velocities.
 * Inputs are checked first, because the passes and the load divide by projections and by the step.
 * Each wheel's travel is then clamped and its load derived from the full ground impulse.
 */
#include "quor_world/vehicle/frame/finalize.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/body/pose.hpp"

namespace quor_world::finalize {

namespace {

// Covers the weighted impulses as well as the full ones, since both passes run on every successful
// call.
bool finite_wheel(const Wheel& w) {
  return finite(w.point) && finite(w.axis) && finite(w.normal) && finite(w.axial[0]) && finite(w.axial[1]) &&
         finite(w.ground[0]) && finite(w.ground[1]) && finite(w.travel) && finite(w.lower) && finite(w.upper);
}

}  // namespace

// Feeds the motion left by one impulse into the next, while `centre` stays fixed, so the lever
// arms are those of the start of the step.
Result<dynamics::Velocities> pass(const dynamics::MassView& body, Vec4 centre, const dynamics::Velocities& velocities,
                                  const std::array<Wheel, 4>& wheels, int parity) {
  const std::size_t k = parity == 0 ? 0 : 1;
  dynamics::MotionView motion{velocities.linear, velocities.angular, centre};
  for (const Wheel& w : wheels) {
    QUOR_TRY(motion, dynamics::apply_impulse_at_point(body, motion, w.axis * w.axial[k], w.point));
    // `ground` is the component along the axis, so the whole push along the normal is ground / p.
    // Taking out the axis part leaves (normal - axis * p) * (ground / p). For normal (0.6, 0.8),
    // axis (0, 1) and ground 8, p is 0.8, the whole push is 10 and the remainder is (6, 0).
    const float p = dot(w.axis, w.normal);
    // This is tested even when the ground impulse is zero, so a normal square to the axis is
    // refused whatever the load.
    if (p == 0.0f || !finite(p)) return fail("singular finalizer projection");
    QUOR_TRY(motion,
             dynamics::apply_impulse_at_point(body, motion, (w.normal - w.axis * p) * (w.ground[k] / p), w.point));
  }
  return dynamics::Velocities{motion.linear_velocity, motion.angular_velocity};
}

Result<Finished> finish(const Body& body, const dynamics::Velocities& velocities, const std::array<Wheel, 4>& wheels,
                        const std::array<float, 3>& anchor, float delta) {
  bool ok = dynamics::valid_delta(delta) && positive(anchor[0]) && positive(anchor[1]) && positive(anchor[2]);
  for (const Wheel& w : wheels) ok = ok && finite_wheel(w) && w.lower <= w.upper;
  if (!ok) return fail("invalid finalizer input");

  const dynamics::MassView mass{body.basis, body.mass, anchor[0], anchor[1], anchor[2]};
  const Vec4 centre = body.basis[3];
  Finished out;
  // The weighted impulses move the body as if each had come when it came within the step.
  QUOR_TRY(const dynamics::Velocities early, pass(mass, centre, velocities, wheels, 1));
  // The early velocities serve the pose and are then dropped; the second pass starts again from
  // `velocities`, so no impulse is counted twice.
  QUOR_TRY(out.pose, pose::predict(delta, body.basis, early.linear, early.angular));
  QUOR_TRY(out.velocities, pass(mass, centre, velocities, wheels, 0));

  for (std::size_t i = 0; i < 4; ++i) {
    const Wheel& w = wheels[i];
    WheelResult& r = out.wheels[i];
    r.lower = w.lower;
    r.upper = w.upper;
    // The clamp relies on lower <= upper, checked on entry. A travel equal to a bound is kept, and
    // the offset is then never negative.
    r.travel = w.travel <= w.lower ? w.lower : std::min(w.travel, w.upper);
    r.offset = r.travel - w.lower;
    r.load = w.ground[0] / delta;
    // Finite inputs can still overflow here: 3e38 over a step of 0.001 exceeds the float range.
    if (!finite(r.travel) || !finite(r.offset) || !finite(r.load)) return fail("finalized wheel exceeds finite range");
  }
  return out;
}

}  // namespace quor_world::finalize
