/*
 * Turns the relative velocity, impact speed and mass term into one ratio and settles the lattice
 * only when that ratio rounds to a float above 1. Checks run first, then the scalar work, then the
 * transform into the deformation frame, and the settle comes last, so an earlier refusal leaves
 * the caller's settled lists untouched. The by-value forms work on a copy because the in-place
 * form changes the settle mode while it runs.
 */
#include "quor_world/deformation/callback/contact_preparation.hpp"

#include <cmath>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/convert.hpp"

#include "quor_world/core/spawn.hpp"

namespace quor_world::contact_preparation {

namespace {

bool inputs_valid(const Input& in) {
  if (!positive(in.factor_a) || !positive(in.factor_b) || !positive(in.factor_c) || !positive(in.divisor)) {
    return false;
  }
  if (!finite(in.normal) || !finite(in.velocity) || !finite(in.transform) || !finite(in.impact_speed) ||
      !finite(in.curve_gain)) {
    return false;
  }
  for (const float v : in.point) {
    if (!finite(v)) return false;
  }
  for (const float v : in.speed_curve) {
    if (!finite(v)) return false;
  }
  return true;
}

// The curve sample at the impact speed, linearly interpolated between the 10 m/s samples.
double curve_value(const Input& in) {
  // 15 m/s gives 33.48, so i = 3 and f is about 0.348: sample 3 weighs 0.652 and sample 4 weighs
  // 0.348.
  const float x = in.impact_speed * 2.232f;
  if (x < 0.0f) return in.curve_gain * in.speed_curve[0];
  if (x >= 150.0f) return in.speed_curve[15] * in.curve_gain;
  const auto step = quor_base::saturating_cast<std::uint32_t>(std::floor(x * 0.1f));
  // The cap keeps i + 1 within the sixteen samples.
  const std::size_t i = step >= 14 ? 14 : step;
  const double f = (static_cast<double>(x) - 10.0 * static_cast<double>(i)) * 0.10000000149011612;
  return ((1.0 - f) * static_cast<double>(in.speed_curve[i]) + f * static_cast<double>(in.speed_curve[i + 1])) *
         static_cast<double>(in.curve_gain);
}

}  // namespace

Result<Prepared> calculate(const Input& input) { return calculate(input, deformation_settle::standard()); }

Result<Prepared> calculate(const Input& in, const deformation_settle::Service& settle) {
  Input copy = in;
  deformation_settle::Output settled;
  deformation_settle::Scratch scratch;
  QUOR_TRY(auto prepared, calculate_in(copy, settle, settled, scratch));
  if (auto* activated = std::get_if<Activated>(&prepared)) activated->settle = std::move(settled);
  return prepared;
}

Result<Prepared> calculate_in(Input& in, const deformation_settle::Service& settle,
                              deformation_settle::Output& settled, deformation_settle::Scratch& scratch) {
  if (auto checked = settle.validate(in.settle); !checked) return std::unexpected(checked.error());
  if (!inputs_valid(in)) return fail("invalid contact preparation input");

  // Only the approaching part of the velocity counts.
  Vec4 v = in.velocity;
  const Vec4 n = in.normal;
  // A positive d means separation. With n = (1, 0, 0, 0), velocity (2, 3, 0, 0) becomes (0, 3, 0,
  // 0): tangential motion stays. The removal is exact only for a unit normal.
  const float d = (n.x * v.x + n.y * v.y) + (n.z * v.z + n.w * v.w);
  if (d > 0.0f) v = v - n * d;

  const float m = in.factor_b * (in.factor_a * in.factor_c);
  const float q = (v.y * v.y + v.x * v.x) + (v.z * v.z + v.w * v.w);
  // Factors that are each valid can still multiply to infinity or to zero.
  if (!positive(m) || !finite(q)) return fail("nonfinite contact preparation intermediate");

  // r serves as an estimate of 1 / sqrt(q), and the speed is refined by one Newton step: q = 4
  // with r = 0.49 gives y = 1.96 and speed 1.9988. A zero q is kept away from the reciprocal.
  const float r = q == 0.0f ? 0.0f : spawn::reference_seed(0, q);
  const float y = q * r;
  const float speed = y + (y * 0.5f) * (1.0f - r * y);

  const double c = curve_value(in);
  const float per_mass = in.impact_speed / m;
  const double wide = (static_cast<double>(speed) / (static_cast<double>(in.divisor) * static_cast<double>(m))) * c *
                      static_cast<double>(per_mass);
  // Doubles at or beyond this round to infinity as floats; the conversion itself is only defined
  // inside the float range.
  constexpr double float_overflow = 0x1.ffffffp127;
  // The negated comparison also catches NaN, for which every ordering test is false.
  if (!(std::fabs(wide) < float_overflow)) return fail("nonfinite contact preparation scalar");
  const float s = static_cast<float>(wide);

  // The double limit is 1 + 2^-24, the largest value that still rounds to 1.0f.
  if (per_mass < 1.0f || wide <= 1.0000000596046448 || in.inactive == 1 || in.settle.mode == 1) {
    return NotActivated{s};
  }

  const float rr = r + (r * 0.5f) * (1.0f - r * y);
  // With w = 0 the frame's translation drops out; the point below has w = 1 and takes it in.
  const Vec4 dir{v.x * rr, v.y * rr, v.z * rr, 0.0f};
  const Mat4& t = in.transform;
  const Vec4 direction = (t[3] * dir.w + t[1] * dir.y) + (t[2] * dir.z + t[0] * dir.x);
  const Vec4 p{in.point[0], in.point[1], in.point[2], 1.0f};
  const Vec4 point = (t[1] * p.y + t[3] * p.w) + (t[2] * p.z + t[0] * p.x);
  if (!finite(direction) || !finite(point)) return fail("nonfinite contact preparation transform");

  const std::uint32_t mode = in.settle.mode;
  in.settle.mode = 1;
  auto made = settle.calculate_into(in.settle, settled, scratch);
  // Restored before the error check, so a failed settle also hands back the caller's mode.
  in.settle.mode = mode;
  if (!made) return std::unexpected(made.error());
  return Activated{{}, point, direction, s, s};
}

}  // namespace quor_world::contact_preparation
