/*
 * Finds a pose between two matrices by splitting each into scale, rotation and translation,
 * blending the parts and building a matrix again. Rows 0 to 2 of a matrix are its scaled axes and
 * row 3 is its translation, and both decompose and compose rely on that layout. Rotations pass
 * through quaternions so that the blend stays a rotation. The wheel functions at the end hand
 * their poses on to the loose wheel code.
 */
#include "quor_app/race/tick/pose_motion.hpp"

#include <cmath>

#include "quor_tools/vehicle/loose/loose_wheel.hpp"

namespace quor_app {

namespace {

using quor_world::Mat4;

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
bool finite(V3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

struct Q {
  float x, y, z, w;
};
Q operator+(Q a, Q b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Q operator*(Q a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
float dot(Q a, Q b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
bool finite(Q a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(a.w); }

V3 axis(const Mat4& m, std::size_t i) { return {m.row[i].x, m.row[i].y, m.row[i].z}; }

// The sign of a float as -1 or 1 by its sign bit.
float sign_of(float v) { return std::signbit(v) ? -1.0f : 1.0f; }

// A rotation from its three orthonormal axes, by the largest of the four squared components.
Q from_axes(V3 x, V3 y, V3 z) {
  // The first digit is the axis, the second its component.
  const float m00 = x.x, m01 = x.y, m02 = x.z;
  const float m10 = y.x, m11 = y.y, m12 = y.z;
  const float m20 = z.x, m21 = z.y, m22 = z.z;
  // The branches pick a component whose fourfold square is at least 1 for orthonormal axes, so the
  // square root and division stay well away from zero. The identity has m22 = 1 and sum10 = 2, so
  // four_wsq = 4, inv = 0.25 and the result is (0, 0, 0, 1).
  if (m22 <= 0.0f) {
    const float dif10 = m11 - m00;
    const float omm22 = 1.0f - m22;
    if (dif10 <= 0.0f) {
      const float four_xsq = omm22 - dif10;
      const float inv = 0.5f / std::sqrt(four_xsq);
      return {four_xsq * inv, (m01 + m10) * inv, (m02 + m20) * inv, (m12 - m21) * inv};
    }
    const float four_ysq = omm22 + dif10;
    const float inv = 0.5f / std::sqrt(four_ysq);
    return {(m01 + m10) * inv, four_ysq * inv, (m12 + m21) * inv, (m20 - m02) * inv};
  }
  const float sum10 = m11 + m00;
  const float opm22 = 1.0f + m22;
  if (sum10 <= 0.0f) {
    const float four_zsq = opm22 - sum10;
    const float inv = 0.5f / std::sqrt(four_zsq);
    return {(m02 + m20) * inv, (m12 + m21) * inv, four_zsq * inv, (m01 - m10) * inv};
  }
  const float four_wsq = opm22 + sum10;
  const float inv = 0.5f / std::sqrt(four_wsq);
  return {(m12 - m21) * inv, (m20 - m02) * inv, (m01 - m10) * inv, four_wsq * inv};
}

struct Parts {
  V3 scale;
  Q rotation;
  V3 translation;
};

Parts decompose(const Mat4& m) {
  const V3 x = axis(m, 0), y = axis(m, 1), z = axis(m, 2);
  // A negative determinant means the axes are mirrored, which no quaternion can express. The
  // mirroring goes into scale.x: an x axis of (-1, 0, 0) beside plain y and z axes gives scale.x =
  // -1 and a rotation axis of (1, 0, 0).
  const float det = dot(x, cross(y, z));
  const V3 scale{length(x) * sign_of(det), length(y), length(z)};
  // An axis of zero length makes this division non-finite, which between_poses catches for its
  // earlier pose.
  const Q rotation = from_axes(x * (1.0f / scale.x), y * (1.0f / scale.y), z * (1.0f / scale.z));
  return {scale, rotation, axis(m, 3)};
}

// The inverse of decompose; q must have unit length, or the axes come out skewed in size.
Mat4 compose(V3 s, Q q, V3 t) {
  const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
  const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2;
  const float yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  Mat4 m;
  m.row[0] = {(1.0f - (yy + zz)) * s.x, (xy + wz) * s.x, (xz - wy) * s.x, 0.0f};
  m.row[1] = {(xy - wz) * s.y, (1.0f - (xx + zz)) * s.y, (yz + wx) * s.y, 0.0f};
  m.row[2] = {(xz + wy) * s.z, (yz - wx) * s.z, (1.0f - (xx + yy)) * s.z, 0.0f};
  m.row[3] = {t.x, t.y, t.z, 1.0f};
  return m;
}

// arccos on 0..1 by its polynomial, within 1e-6 radians.
float arccos(float x) {
  // The clamp keeps rounding just above 1 from reaching the square root as a negative number.
  const float root = 1.0f - x < 0.0f ? 0.0f : std::sqrt(1.0f - x);
  return root * (1.5707963f +
                 x * (-0.2145988f +
                      x * (0.08897899f +
                           x * (-0.050174303f +
                                x * (0.03089188f + x * (-0.017088126f + x * (0.00667009f + x * -0.0012624911f)))))));
}

Q slerp(Q q0, Q q1, float alpha) {
  float d = dot(q0, q1);
  // q and -q are the same rotation, so flipping one takes the shorter way round. It also keeps d
  // within the range arccos accepts: -0.8 becomes 0.8, an angle of about 0.64 instead of 2.50.
  if (d < 0.0f) {
    q1 = q1 * -1.0f;
    d = -d;
  }
  // For nearly equal rotations sin(theta) approaches zero and the division below would break down,
  // so a straight blend brought back to unit length is used.
  if (d > 0.99999988f) {
    const Q blend = q0 * (1.0f - alpha) + q1 * alpha;
    return blend * (1.0f / std::sqrt(dot(blend, blend)));
  }
  const float theta = arccos(d);
  return (q0 * std::sin((1.0f - alpha) * theta) + q1 * std::sin(alpha * theta)) * (1.0f / std::sin(theta));
}

}  // namespace

Mat4 between_poses(const Mat4& from, const Mat4& to, float alpha) {
  // Returns the later pose exactly, without the rounding of a split and rebuild.
  if (alpha >= 1.0f) return to;
  const Parts a = decompose(from);
  const Parts b = decompose(to);
  // A move of more than 20 units is taken as a jump and not swept through. A move of 10 at alpha
  // 0.25 is blended and lands 2.5 along the way.
  if (length(b.translation - a.translation) > 20.0f) return to;
  if (!finite(a.translation) || !finite(a.rotation)) return to;
  const Q rotation = slerp(a.rotation, b.rotation, alpha);
  const V3 translation = a.translation * (1.0f - alpha) + b.translation * alpha;
  // Scale is not blended: the earlier pose's scale holds for the whole blend, mirroring included.
  return compose(a.scale, rotation, translation);
}

Mat4 wheel_motion(const quor_tools::source_vehicle::WheelPose& wheel) {
  return quor_tools::loose_wheel::wheel_motion(wheel);
}

// Each result keeps the index of its wheel.
std::array<Mat4, 4> wheel_motions(const std::array<quor_tools::source_vehicle::WheelPose, 4>& wheels) {
  return {wheel_motion(wheels[0]), wheel_motion(wheels[1]), wheel_motion(wheels[2]), wheel_motion(wheels[3])};
}

}  // namespace quor_app
