#include "quor_world/vehicle/force/surface_drag.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/step/dynamics.hpp"

namespace quor_world::surface_drag {

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

Result<Output> apply(const Input& in) {
  const Body& body = in.body;
  if (!finite(in.delta) || !(in.delta >= 0.0f) || in.delta > 0.1f || !finite(in.speed) || !positive(body.mass) ||
      !positive(body.inertia[0]) || !positive(body.inertia[1]) || !positive(body.inertia[2]) ||
      !finite(in.velocity) || !finite(in.angular_velocity) || !finite(body.basis)) {
    return fail("invalid supplied surface drag body");
  }

  // On an all-kind-1 car the drag ramps in over 3 to 6 m/s whatever the materials say.
  const float ramp = clamp01((in.speed - 3.0f) * 0.33333334f);
  bool all_kind1 = true;
  for (const Wheel& w : in.wheels) all_kind1 = all_kind1 && (w.kind & 1u) != 0;

  std::array<float, 4> c{};
  for (std::size_t k = 0; k < 4; ++k) {
    const Wheel& w = in.wheels[k];
    if (!finite(w.point) || !finite(w.spin) || !finite(w.radius) || !finite(w.base) || !(w.radius > 0.0f)) {
      return fail("invalid supplied surface drag wheel");
    }
    if (w.kind == no_material) continue;
    if (w.low_speed == w.high_speed || !finite(w.low_speed) || !finite(w.high_speed) || !finite(w.gain)) {
      return fail("invalid supplied surface drag material");
    }
    const float x = all_kind1 ? ramp : clamp01((in.speed - w.low_speed) / (w.high_speed - w.low_speed));
    c[k] = w.base + w.gain * x;
  }

  // Each wheel takes most of the car's mean drag, so one wheel on grass slows the others too.
  const float mean = 0.95f * (((c[0] + c[1]) + c[2]) + c[3]) / 4.0f;
  std::array<float, 4> y{};
  for (std::size_t k = 0; k < 4; ++k) {
    y[k] = mean + 0.050000012f * c[k];
    if (!finite(y[k])) return fail("surface drag coefficient exceeds finite range");
  }

  const dynamics::MassView mass{body.basis, body.mass, body.inertia[0], body.inertia[1], body.inertia[2]};
  Output out{in.velocity, in.angular_velocity, {}};
  for (std::size_t k = 0; k < 4; ++k) {
    const Wheel& w = in.wheels[k];
    out.spin[k] = w.spin;
    if (!(y[k] > 0.0f)) continue;
    const Vec4 u = out.velocity + cross(out.angular_velocity, w.point);
    const float s = length_squared(u);
    if (!finite(s)) return fail("surface drag requires nonzero finite point velocity");
    // A contact point at rest gives drag no direction to act in: the wheel is left alone, so a
    // car standing still on a dragging surface stays as it is.
    if (s == 0.0f) continue;
    float r = spawn::reference_seed(0, s);
    r = r + 0.5f * r * (1.0f - s * r * r);
    const Vec4 impulse = u * r * (-in.delta * body.mass * y[k]);
    QUOR_TRY(const dynamics::Velocities v,
             dynamics::apply_impulse(mass, out.velocity, out.angular_velocity, impulse, w.point));
    out.velocity = v.linear;
    out.angular_velocity = v.angular;
    if (w.spin > 0.0f) out.spin[k] = std::max(w.spin - in.delta * y[k] / w.radius, 0.0f);
  }
  return out;
}

}  // namespace quor_world::surface_drag
