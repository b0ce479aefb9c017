/*
 * Turns deltas, impulses and accelerations into substep counts and velocity changes for a single
 * body. The impulse functions build on one another: the world-point form makes an arm and calls
 * the velocity form, which calls the angular one, where the body is checked. Inputs are tested
 * before the arithmetic and results after it, so finite inputs that overflow come back as an
 * error. Nothing is kept between calls.
 */
#include "quor_world/step/dynamics.hpp"

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"

namespace quor_world::dynamics {

namespace {
constexpr std::string_view bad_delta = "solver delta must be positive and at most 0.25 seconds";
}

bool valid_delta(float delta) noexcept { return positive(delta) && delta <= 0.25f; }

Result<Substeps> substeps(float delta) {
  if (!valid_delta(delta)) return fail(bad_delta);
  // 999.99994 rather than 1000, so that 0.01 gives 9 and a whole millisecond stays one substep.
  const float per_second = from_bits(0x4479FFFFu);
  // The bound on delta keeps the product below 250, and the cast drops the fraction: 0.25 gives
  // 249.
  std::uint32_t count = quor_base::saturating_cast<std::uint32_t>(delta * per_second);
  // A delta under about 1 ms truncates to 0, which would make the inverse infinite. 0.0009 becomes
  // one substep of its full length.
  if (count < 1) count = 1;
  const float inverse = 1.0f / static_cast<float>(count);
  return Substeps{count, delta * inverse, inverse};
}

Result<Vec4> angular_impulse(const MassView& body, Vec4 impulse, Vec4 arm) {
  // The whole pose must be finite, including the position row the projection never reads.
  if (!positive(body.mass) || !positive(body.ixx) || !positive(body.iyy) || !positive(body.izz) ||
      !finite(body.pose) || !finite(impulse) || !finite(arm)) {
    return fail("invalid impulse body or vectors");
  }
  const Vec4 torque = cross(arm, impulse);
  // Each moment holds only about its own axis, so the torque is projected onto the axes, divided
  // there and summed back in world terms.
  const float l0 = dot(body.pose[0], torque) / body.ixx;
  const float l1 = dot(body.pose[1], torque) / body.iyy;
  const float l2 = dot(body.pose[2], torque) / body.izz;
  const Vec4 change = body.pose[0] * l0 + body.pose[1] * l1 + body.pose[2] * l2;
  // A tiny moment passes the first check, yet the quotient can still overflow.
  if (!finite(change)) return fail("angular impulse exceeds finite range");
  return change;
}

Result<Velocities> apply_impulse(const MassView& body, Vec4 linear_velocity, Vec4 angular_velocity, Vec4 impulse,
                                 Vec4 arm) {
  // This runs first, so a bad body is reported ahead of a bad velocity, and the division by mass
  // below has a positive divisor.
  QUOR_TRY(const auto change, angular_impulse(body, impulse, arm));
  if (!finite(linear_velocity) || !finite(angular_velocity)) return fail("nonfinite impulse velocity");
  const Velocities out{impulse * (1.0f / body.mass) + linear_velocity, angular_velocity + change};
  if (!finite(out.linear) || !finite(out.angular)) return fail("impulse velocity exceeds finite range");
  return out;
}

Result<MotionView> apply_impulse_at_point(const MassView& body, const MotionView& motion, Vec4 impulse, Vec4 point) {
  // Subtracting two finite points can still overflow; the arm check in angular_impulse then
  // refuses it.
  if (!finite(motion.centre_of_mass) || !finite(point)) return fail("nonfinite world impulse point");
  QUOR_TRY(const auto v, apply_impulse(body, motion.linear_velocity, motion.angular_velocity, impulse,
                                       point - motion.centre_of_mass));
  return MotionView{v.linear, v.angular, motion.centre_of_mass};
}

Result<Vec4> point_velocity(const MotionView& motion, Vec4 point) {
  const Vec4& v = motion.linear_velocity;
  const Vec4& w = motion.angular_velocity;
  if (!finite(v) || !finite(w) || !finite(motion.centre_of_mass) || !finite(point)) {
    return fail("nonfinite point velocity input");
  }
  const Vec4 r = point - motion.centre_of_mass;
  const Vec4 spin = cross(w, r);
  // The fourth component comes from the linear velocity alone; adding 0.0f turns -0 into +0.
  const Vec4 out{v.x + spin.x, v.y + spin.y, v.z + spin.z, v.w + 0.0f};
  if (!finite(r) || !finite(out)) return fail("point velocity exceeds finite range");
  return out;
}

Result<MotionView> apply_solver_contribution(const MotionView& motion, Vec4 linear_acceleration,
                                             Vec4 angular_acceleration, float delta) {
  if (!valid_delta(delta)) return fail(bad_delta);
  if (!finite(motion.linear_velocity) || !finite(motion.angular_velocity) || !finite(motion.centre_of_mass) ||
      !finite(linear_acceleration) || !finite(angular_acceleration)) {
    return fail("nonfinite solver contribution");
  }
  const Vec4 dv = linear_acceleration * delta;
  // Reusing dv gives the ½·a·Δt² term: -8 over 0.25 s makes dv -2 and moves the centre by -2 ×
  // 0.125 = -0.25.
  const MotionView out{dv + motion.linear_velocity, angular_acceleration * delta + motion.angular_velocity,
                       dv * (0.5f * delta) + motion.centre_of_mass};
  if (!finite(out.linear_velocity) || !finite(out.angular_velocity) || !finite(out.centre_of_mass)) {
    return fail("solver contribution exceeds finite range");
  }
  return out;
}

}  // namespace quor_world::dynamics
