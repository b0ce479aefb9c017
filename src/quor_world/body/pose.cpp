#include "quor_world/body/pose.hpp"

#include <cstdint>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"

#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::pose {

namespace {

// Truncation toward zero as the hardware conversion does it: out of range gives 0x80000000 on
// both sides, where the saturating helper would give the nearer end.
std::int32_t truncate_i32(float value) {
  if (!(value < 2147483648.0f && value > -2147483648.0f)) return INT32_MIN;
  return quor_base::saturating_cast<std::int32_t>(value);
}

// |ω| from the table estimate with one refinement step.
float magnitude(float q) {
  const float s = spawn::reference_seed(0, q);
  float len = q * s;
  len = len + len * 0.5f * (1.0f - len * s);
  return len;
}

}  // namespace

Result<Mat4> rotation(float angle, Vec4 axis) {
  if (!finite(angle) || !finite(axis)) return fail("invalid bounded rotation input");

  const float t = angle * 0.63661975f;
  const std::int32_t k = truncate_i32(t < 0.0f ? t - 0.5f : t + 0.5f);
  const float kf = static_cast<float>(k);
  const float x = (angle + kf * -1.5707963f) + kf * -7.54979e-8f;
  const float x2 = x * x;
  const float polyc = ((x2 * -0.0013602249f + 0.041656695f) * x2 - 0.49999902f) * x2 + 1.0f;
  const float polys = x + (x * x2) * ((x2 * -0.00019507270f + 0.0083320756f) * x2 - 0.16666652f);
  const auto ku = static_cast<std::uint32_t>(k);
  float s = (ku & 1u) ? polyc : polys;
  float c = (ku & 1u) ? polys : polyc;
  if (ku & 2u) s = -s;
  if ((ku + 1u) & 2u) c = -c;

  const float m = 1.0f - c;
  const float ax = axis.x;
  const float ay = axis.y;
  const float az = axis.z;
  const float xy = ax * ay;
  const float xz = ax * az;
  const float yz = ay * az;
  Mat4 r;
  r[0] = Vec4{m * ax * ax + c, m * xy + s * az, m * xz - s * ay, 0.0f};
  r[1] = Vec4{m * xy - s * az, m * ay * ay + c, m * yz + s * ax, 0.0f};
  r[2] = Vec4{m * xz + s * ay, m * yz - s * ax, m * az * az + c, 0.0f};
  r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  if (!lanes::all_finite(r)) return fail("rotation exceeds finite range");
  return r;
}

Result<Pose> predict(float delta, const Pose& pose, const Vec4& linear_velocity, const Vec4& angular_velocity) {
  // 0 <= delta <= 0.25 is false for NaN and the infinities, as the finite test was. The values
  // are tested together, one test for all six rows.
  const lanes::Bits faults = (lanes::nonfinite_top_bits(pose[0]) | lanes::nonfinite_top_bits(pose[1])) |
                             (lanes::nonfinite_top_bits(pose[2]) | lanes::nonfinite_top_bits(pose[3])) |
                             (lanes::nonfinite_top_bits(linear_velocity) | lanes::nonfinite_top_bits(angular_velocity));
  if (!(delta >= 0.0f && delta <= 0.25f) || !lanes::finite_lanes(faults)) {
    return fail("invalid pose prediction input");
  }
  Pose out = pose;
  bool turned = false;
  const float q = length_squared(angular_velocity);
  if (q >= 1.1754944e-38f) {
    const float len = magnitude(q);
    if (!finite(len)) return fail("angular magnitude exceeds finite range");
    if (len > 1e-17f) {
      const Vec4 axis = angular_velocity * (1.0f / len);
      QUOR_TRY(const auto r, rotation(delta * len, axis));
      const Mat4 axes = physical_pose::multiply(pose, r);
      for (std::size_t i = 0; i < 3; ++i) out[i] = axes[i];
      turned = true;
    }
  }
  const lanes::Lanes origin = lanes::splat(delta) * lanes::of(linear_velocity) + lanes::of(pose[3]);
  out[3] = lanes::vec(origin);
  // Axes left unturned are the input's, tested above.
  lanes::Bits moved = lanes::nonfinite_top_bits(origin);
  if (turned) {
    moved |= lanes::nonfinite_top_bits(out[0]) | lanes::nonfinite_top_bits(out[1]) | lanes::nonfinite_top_bits(out[2]);
  }
  if (!lanes::finite_lanes(moved)) return fail("predicted pose exceeds finite range");
  return out;
}

}  // namespace quor_world::pose
