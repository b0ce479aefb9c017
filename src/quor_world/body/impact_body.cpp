/*
 * Computes new velocities from a body's snapshot without touching the snapshot or keeping state
 * between calls. Input is validated first, then cheap tests on speed and impacts can end the work
 * early. Those early exits return everything as it came, impact history and seed included. Past
 * them the history and `carried` are cleared even if no spin is added, so the same impacts are not
 * counted again.
 */
#include "quor_world/body/impact_body.hpp"

#include <cmath>

#include "quor_world/core/spawn.hpp"

namespace quor_world::impact_body {

namespace {

// 1/√n from the table estimate and one Newton step.
float inverse_root(float n) {
  const float c = spawn::reference_seed(0, n);
  return c + (c * 0.5f) * (1.0f - c * (n * c));
}

Vec4 point_velocity(Vec4 v, Vec4 omega, Vec4 arm) {
  const Vec4 spin = cross(omega, arm);
  return Vec4{v.x + spin.x, v.y + spin.y, v.z + spin.z, v.w + 0.0f};
}

Output unchanged(const Body& b) {
  return Output{b.angular_velocity, b.linear_velocity, b.impacts, b.carried, b.seed};
}

}  // namespace

std::optional<Error> validate(const Body& b) {
  bool ok = positive(b.mass) && positive(b.span) && finite(b.pose) && finite(b.angular_velocity) &&
            finite(b.linear_velocity) && finite(b.contact_point) && finite(b.local_axis) &&
            finite(b.centre_of_mass) && finite(b.carried) && finite(b.gain) && finite(b.wobble) &&
            finite(b.threshold) && finite(b.speed_limit);
  for (float m : b.impacts) ok = ok && finite(m);
  if (!ok) return Error{"invalid collision body input"};
  return std::nullopt;
}

Result<Output> calculate(const Body& b) {
  if (const auto error = validate(b)) return std::unexpected(*error);

  const float q = length_squared(b.linear_velocity);
  float speed = 0.0f;
  if (q != 0.0f) {
    const float c = spawn::reference_seed(0, q);
    const float a = q * c;
    speed = a + (a * 0.5f) * (1.0f - a * c);
  }
  // A speed equal to the limit already counts as too fast, so a limit of 0 rules out every kick.
  if (speed >= b.speed_limit) return unchanged(b);

  float m = b.impacts[0];
  for (float impact : b.impacts) m = impact > m ? impact : m;
  // With threshold 5 and span 10, a largest impact of 12 gives 0.7, and 15 or more gives 1.
  float t = (m - b.threshold) / b.span;
  t = t < 1.0f ? t : 1.0f;
  if (t <= 0.0f) return unchanged(b);

  // A body lying with its axis near the world's x or z gets a stronger kick.
  const Vec4 a = b.local_axis;
  const Pose& p = b.pose;
  Vec4 world = (p[0] * a.x + p[2] * a.z) + (p[1] * a.y + p[3] * a.w);
  const float world_squared = length_squared(world);
  if (world_squared != 0.0f) world = world * inverse_root(world_squared);
  const float reach = std::abs(world.x) > world.z ? std::abs(world.x) : world.z;
  const float factor = reach > 0.7f ? 1.5f : 1.0f;

  // The horizontal axis across the local axis: a × (0, 1, 0).
  Vec4 axis{a.y * 0.0f - a.z, std::abs(a.z * 0.0f - a.x * 0.0f), a.x - a.y * 0.0f, 0.0f};
  const float axis_squared = length_squared(axis);
  // A local axis along y leaves no direction to normalise; leaving here avoids dividing by zero
  // and keeps the seed unadvanced.
  if (axis_squared <= 1e-13f) {
    return Output{b.angular_velocity, b.linear_velocity, {}, 0.0f, b.seed};
  }
  axis = axis * (1.0f / std::sqrt(axis_squared));

  // Unsigned arithmetic wraps modulo 2^32. Seed 1 becomes 2745024, whose bits 16 to 23 hold 41, so
  // the tilt is about -0.68 times `wobble`.
  const std::uint32_t seed = b.seed * 214013u + 2531011u;
  const float tilt = static_cast<float>((seed >> 16) & 0xFFu);
  const float wobble = ((tilt - 127.5f) * b.wobble) * 0.00784313772f;
  Vec4 e{axis.x, wobble, axis.z, 0.0f};
  const float e_squared = (0.0f * 0.0f + e.z * e.z) + (e.x * e.x + e.y * e.y);
  e = e_squared != 0.0f ? e * inverse_root(e_squared) : Vec4{};

  // Mass weakens the kick only above 1000: 2000 halves it, 500 leaves it whole.
  const float heavy = 1000.0f / b.mass;
  const float strength = factor * (b.gain * (t * (heavy < 1.0f ? heavy : 1.0f)));

  const Vec4 arm = b.contact_point - b.centre_of_mass;
  const Vec4 before = point_velocity(b.linear_velocity, b.angular_velocity, arm);
  Vec4 omega = b.angular_velocity;
  Vec4 after = before;
  const Vec4& o = omega;
  const float along = (o.y * e.y + o.x * e.x) + (o.w * e.w + o.z * e.z);
  // A body already turning this way at half the strength or more gains no spin; `after` then
  // equals `before`, leaving the linear velocity as it was.
  if (along < 0.5f * strength) {
    omega = strength * e + omega;
    after = point_velocity(b.linear_velocity, omega, arm);
  }
  const Vec4 linear = b.linear_velocity - (after - before);
  // Finite inputs can still overflow in the products above, for example with a huge gain.
  if (!finite(omega) || !finite(linear)) return fail("nonfinite collision body result");
  return Output{omega, linear, {}, 0.0f, seed};
}

}  // namespace quor_world::impact_body
