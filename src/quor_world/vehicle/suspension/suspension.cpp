/*
 * Computes spring deflections and impulses from its arguments alone and keeps nothing between
 * calls. `rest_preloads` splits the weight over the axles, and `impulses` sums the spring, damper,
 * bump-stop and anti-roll forces of a wheel and multiplies them by the step length. Both check
 * their inputs first and each result as it is made, so the caller gets four finite numbers or an
 * error.
 */
#include "quor_world/vehicle/suspension/suspension.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_world/step/dynamics.hpp"

namespace quor_world::suspension {

Result<std::array<float, 4>> rest_preloads(const std::array<float, 4>& z, const std::array<float, 4>& k, float mass,
                                           float gravity) {
  bool ok = positive(mass) && finite(gravity) && gravity >= 0.0f;
  // A spring rate of zero passes here; the division by it then gives no finite number and is
  // refused in the loop below.
  for (std::size_t i = 0; i < 4; ++i) ok = ok && finite(z[i]) && finite(k[i]) && k[i] >= 0.0f;
  if (!ok) return fail("invalid Standard preload inputs");

  const float front_arm = std::fabs(z[0] + z[1]) / 2.0f;
  const float rear_arm = std::fabs(z[2] + z[3]) / 2.0f;
  const float span = front_arm + rear_arm;
  if (span == 0.0f || !finite(span)) return fail("degenerate preload axle span");

  // Worked in double; the rear share is narrowed before its division, as the car always had it.
  const double weight = static_cast<double>(mass) * static_cast<double>(gravity);
  // An axle's share grows with the other axle's arm. With arms of 1 in front and 2 behind and a
  // weight of 12000, each front wheel carries 12000 * 2 * 0.5 / 3 = 4000 and each rear wheel 2000;
  // a front rate of 40000 then gives -0.1.
  const double front_share = -(weight * rear_arm * 0.5 / span);
  const float rear_share = quor_base::round_to_f32(-(weight * front_arm * 0.5 / span));
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = i < 2 ? quor_base::round_to_f32(front_share / static_cast<double>(k[i]))
                   : quor_base::round_to_f32(static_cast<double>(rear_share) / static_cast<double>(k[i]));
    if (!finite(out[i])) return fail("preload exceeds finite range");
  }
  return out;
}

Result<std::array<float, 4>> impulses(const std::array<WheelInput, 4>& inputs, float scale, float delta) {
  if (!dynamics::valid_delta(delta)) return fail("solver delta must be positive and at most 0.25 seconds");
  if (!positive(scale)) return fail("invalid suspension scale");
  for (const WheelInput& in : inputs) {
    // All four wheels are checked before any is worked out, since a wheel also reads its partner's
    // travel. The stop travel must be above zero because it is a divisor.
    if (!finite(in.travel) || !finite(in.spring) || !finite(in.damper) || !finite(in.bump_gain) ||
        !finite(in.anti_roll_gain) || !(in.damper.y >= 0.0f) || !(in.spring.w > 0.0f)) {
      return fail("invalid suspension inputs");
    }
  }

  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const WheelInput& in = inputs[i];
    const float v = in.spring.x, s = in.spring.y, p = in.spring.z, h = in.spring.w;
    const float c = in.damper.x, q = in.damper.y, a = in.damper.z, b = in.damper.w;

    // Past the knee speed the damper runs at its high-speed rate; it extends at its own factor.
    float rate = scale * c;
    // The factor is 1 at the knee and falls towards a, so the rate has no jump. With q = 0.1, a =
    // 0.5 and v = 0.2 it is 0.5 + 0.5 * 0.5 = 0.75.
    if (v > 0.0f && q < v) {
      rate = rate * (a + (q / v) * (1.0f - a));
    } else if (v <= 0.0f) {
      // v is negative here, so the minus sign makes the factor match the other direction. At v = 0
      // the division is skipped, because q is never negative.
      if (q < std::fabs(v)) rate = rate * (a - (q / v) * (1.0f - a));
      rate = rate * b;
    }
    const float damping = v == 0.0f ? 0.0f : v * rate;

    // The bump stop rises steeply to its full gain at the stop travel.
    const float g = std::min(in.travel / h, 1.0f);
    float bump = 0.0f;
    // The twelfth power is even, so without this test a negative travel would also push. At half
    // the stop travel the stop gives 0.5^12, about 0.0002 of its gain.
    if (g > 0.0f) {
      const float g2 = g * g;
      const float g4 = g2 * g2;
      bump = in.bump_gain * (g4 * g4 * g4);
    }

    const std::size_t pair = i < 2 ? 0 : 2;
    const float axle_mean = (inputs[pair].travel + inputs[pair + 1].travel) / 2.0f;
    // Multiplied out, the spring part is s * (scale * travel - p), so the scale does not touch the
    // rest term. Travels of 0.06 and 0.02 on one axle give anti-roll parts of +0.02 and -0.02
    // times the gain.
    const float force =
        scale * s * (in.travel - p / scale) + damping + bump + (in.travel - axle_mean) * in.anti_roll_gain;
    out[i] = delta * force;
    if (!finite(out[i])) return fail("suspension impulse exceeds finite range");
  }
  return out;
}

}  // namespace quor_world::suspension
