/*
 * Works out one wheel's ground distance and bump height from its cast. resolve checks the input
 * and pulls the normal towards the up axis, then returns early with the no-ground mark and the old
 * bump if there is no usable hit. Otherwise it samples noise for the bump and adds the tyre's
 * radius offset. No state is kept here between calls.
 */
#include "quor_world/vehicle/wheel/contact_material.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"

namespace quor_world::contact_material {

namespace {

// cos 65°: a hit steeper than this is a wall, not ground.
constexpr float steepest = 0.42261827f;
constexpr float fraction_slack = 0.000001f;
constexpr float coordinate_limit = 2147483520.0f;  // 2^31 - 128

// The lattice value of cell (x, y), worked in single precision.
std::int32_t lattice(std::int32_t x, std::int32_t y) {
  const float key = static_cast<float>(x * 256 + y) + 2.158833f;
  const float value = std::sqrt(key) * 987345.6f;
  // Only the low 8 bits count, so a product that rounds one unit differently changes the cell.
  return quor_base::saturating_cast<std::int32_t>(value) & 0xFF;
}

}  // namespace

Result<float> noise(float a, float b) {
  const float big_a = 256.0f * a;
  const float big_b = 256.0f * b;
  if (!finite(big_a) || !finite(big_b) || std::fabs(big_a) >= coordinate_limit ||
      std::fabs(big_b) >= coordinate_limit) {
    return fail("material coordinates exceed integer conversion range");
  }
  const std::int32_t ia = quor_base::saturating_cast<std::int32_t>(big_a);
  const std::int32_t ib = quor_base::saturating_cast<std::int32_t>(big_b);
  const std::int32_t fa = ia & 0xFF;
  const std::int32_t fb = ib & 0xFF;
  // The shift and mask round down for negatives too: a = -0.25 gives ia = -64, so cell 255 with fa
  // = 192.
  const std::int32_t x = (ia >> 8) & 0xFF;
  const std::int32_t y = (ib >> 8) & 0xFF;
  const std::int32_t x1 = (x + 1) & 0xFF;
  const std::int32_t y1 = (y + 1) & 0xFF;
  const auto row = [&](std::int32_t yy) { return (lattice(x, yy) * (256 - fa) + lattice(x1, yy) * fa) >> 8; };
  // Each pair of weights sums to 256, so the shifts bring the blend back to 0..255 before
  // centring.
  const std::int32_t value = ((row(y1) * fb + row(y) * (256 - fb)) >> 8) - 128;
  return static_cast<float>(value);
}

Result<Contact> resolve(const Input& in) {
  const Mechanics& m = in.mechanics;
  // The negated comparisons also refuse NaN.
  if (in.wheel > 3 || !finite(in.normal) || !finite(in.up) || !finite(in.segment.start) ||
      !finite(in.segment.end) || !(m.noise_scale > 0.0f) || !finite(m.sink_depth) || !finite(m.bump_blend) ||
      !(in.fraction >= -fraction_slack && in.fraction <= 1.0f + fraction_slack)) {
    return fail("invalid contact material inputs");
  }
  Contact out;
  QUOR_TRY(out.normal, contact_ray::regularize(in.normal, in.up));
  if (!(in.hit && dot(in.normal, in.up) > steepest)) {
    out.distance = no_ground;
    out.bump = in.bump;
    out.accepted = false;
    return out;
  }

  float a = 0.0f, b = 0.0f;
  if (m.kind == travelled_bumps) {
    a = in.travelled / m.noise_scale;
    // Gives each wheel its own row of the lattice.
    b = static_cast<float>(in.wheel);
  } else {
    a = in.segment.start.x / m.noise_scale;
    b = in.segment.start.z / m.noise_scale;
  }
  QUOR_TRY(const float pattern, noise(a, b));
  // Bumps fade in from standstill to 10 m/s.
  const float fade = std::min(0.1f * in.speed, 1.0f);
  // The last factor is 1/128: amplitude 128, pattern 64 and fade 0.5 give 32.
  out.bump = (1.0f - m.bump_blend + m.bump_blend * in.blend_factor) * fade * m.noise_amplitude * pattern * 0.0078125f;

  QUOR_TRY(const float offset, wheel_radius::adjustment_wide(in.samples, in.angle, in.radius));
  const contact_ray::Segment& s = in.segment;
  // Fraction 0 is the upper end: 0.55 to -0.45 at 0.5 gives 0.05 before the other terms.
  out.distance = offset + (s.upper + (s.lower - s.upper) * in.fraction + m.factor * out.bump - m.sink_depth) -
                 in.contact_offset;
  out.accepted = true;
  return out;
}

}  // namespace quor_world::contact_material
