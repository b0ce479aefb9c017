/*
 * Vector lengths, quaternion rotations and the composition of affine transforms. Rotating a vector
 * relies on a unit quaternion, which nothing here checks. Products of quaternions and of affines
 * apply the right-hand operand first, so a * b means b, then a.
 */
#include "quor_engine/scene/math.hpp"

#include <cmath>

namespace quor_engine::math {

float length(Vec3 v) noexcept { return std::sqrt(dot(v, v)); }

Vec3 normalize(Vec3 v) noexcept {
  const float len = length(v);
  // Negated so that a NaN length also returns zero; a test for len <= 0.0f would let it through.
  if (!(len > 0.0f)) return Vec3{};
  return v * (1.0f / len);
}

Quat Quat::from_axis_angle(Vec3 axis, float radians) noexcept {
  const Vec3 a = normalize(axis);
  const float s = std::sin(radians * 0.5f);
  return Quat{a.x * s, a.y * s, a.z * s, std::cos(radians * 0.5f)};
}

Quat Quat::from_basis(Vec3 x, Vec3 y, Vec3 z) noexcept {
  // The standard conversion of a rotation matrix, branching on the largest diagonal term so the
  // square root never sees a small or negative number.
  const float trace = x.x + y.y + z.z;
  Quat q;
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = Quat{(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
  } else if (x.x > y.y && x.x > z.z) {
    const float s = std::sqrt(1.0f + x.x - y.y - z.z) * 2.0f;
    q = Quat{0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
  } else if (y.y > z.z) {
    const float s = std::sqrt(1.0f + y.y - x.x - z.z) * 2.0f;
    q = Quat{(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
  } else {
    // A half turn about Z lands here: diagonal (-1, -1, 1) gives s = 4 and q = (0, 0, 1, 0).
    const float s = std::sqrt(1.0f + z.z - x.x - y.y) * 2.0f;
    q = Quat{(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
  }
  // Takes out the length error left by rounding or a slightly skewed basis.
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return Quat{q.x / n, q.y / n, q.z / n, q.w / n};
}

Quat operator*(Quat a, Quat b) noexcept {
  return Quat{
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  };
}

// Expands q v q* for a unit q; t is the shared term 2(u x v).
Vec3 operator*(Quat q, Vec3 v) noexcept {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

Affine operator*(const Affine& a, const Affine& b) noexcept {
  Affine out;
  // Columns are directions, so a's translation must not reach them; b's translation is a point and
  // takes it.
  for (int i = 0; i < 3; ++i) out.columns[i] = a.transform_vector(b.columns[i]);
  out.translation = a.transform_point(b.translation);
  return out;
}

}  // namespace quor_engine::math
