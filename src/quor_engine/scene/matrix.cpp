/*
 * Builds the matrices that carry points from local space to clip space, and culls boxes against
 * the resulting view volume. Affines widen to Mat4 with a bottom row of 0, 0, 0, 1, and matrix
 * products work column by column with the right-hand operand applied first. A frustum is cut from
 * the rows of a clip-from-world matrix, so its planes are in world space and boxes are tested
 * there.
 */
#include "quor_engine/scene/matrix.hpp"

#include <cmath>

namespace quor_engine::math {

namespace {
float component(Vec4 v, int i) noexcept { return i == 0 ? v.x : i == 1 ? v.y : i == 2 ? v.z : v.w; }
}  // namespace

Mat4 Mat4::from_affine(const Affine& a) noexcept {
  Mat4 m;
  for (int c = 0; c < 3; ++c) m.columns[c] = Vec4{a.columns[c].x, a.columns[c].y, a.columns[c].z, 0.0f};
  m.columns[3] = Vec4{a.translation.x, a.translation.y, a.translation.z, 1.0f};
  return m;
}

float Mat4::at(int row, int column) const noexcept { return component(columns[column], row); }

Vec4 Mat4::row(int r) const noexcept { return Vec4{at(r, 0), at(r, 1), at(r, 2), at(r, 3)}; }

Vec4 Mat4::operator*(Vec4 v) const noexcept {
  return Vec4{dot(row(0), v), dot(row(1), v), dot(row(2), v), dot(row(3), v)};
}

Mat4 operator*(const Mat4& a, const Mat4& b) noexcept {
  Mat4 out;
  for (int c = 0; c < 4; ++c) out.columns[c] = a * b.columns[c];
  return out;
}

Affine inverse(const Affine& a) noexcept {
  const Vec3 x = a.columns[0];
  const Vec3 y = a.columns[1];
  const Vec3 z = a.columns[2];
  const Vec3 yz = cross(y, z);
  const float det = dot(x, yz);
  if (det == 0.0f) return Affine{};
  const float inv = 1.0f / det;
  // Rows of the inverse are the cross products of the columns, over the determinant.
  const Vec3 r0 = yz * inv;
  const Vec3 r1 = cross(z, x) * inv;
  const Vec3 r2 = cross(x, y) * inv;
  Affine out;
  // Transposes the rows r0, r1 and r2 into column storage.
  out.columns = {Vec3{r0.x, r1.x, r2.x}, Vec3{r0.y, r1.y, r2.y}, Vec3{r0.z, r1.z, r2.z}};
  // Needs the columns set first, as it runs the old translation through them. Scale 2 with
  // translation (4, 0, 0) gives scale 0.5 and translation (-2, 0, 0), so 3 goes to 10 and back to
  // 5 - 2 = 3.
  out.translation = -out.transform_vector(a.translation);
  return out;
}

// Lengths are not kept: a scale of 2 along X halves a normal's x, so results need normalizing
// under scale. A zero determinant yields the identity, through inverse().
Mat4 normal_matrix(const Affine& a) noexcept {
  const Affine inv = inverse(a);
  Mat4 m;
  // The transpose of the inverse's 3x3 part: column c is row c of the inverse.
  for (int c = 0; c < 3; ++c) {
    m.columns[c] = Vec4{component(Vec4{inv.columns[0].x, inv.columns[0].y, inv.columns[0].z, 0}, c),
                        component(Vec4{inv.columns[1].x, inv.columns[1].y, inv.columns[1].z, 0}, c),
                        component(Vec4{inv.columns[2].x, inv.columns[2].y, inv.columns[2].z, 0}, c), 0.0f};
  }
  return m;
}

Mat4 perspective_reverse_z(float fov_y, float aspect, float near, float far) noexcept {
  const float f = 1.0f / std::tan(fov_y * 0.5f);
  const float range = far - near;
  Mat4 m;
  m.columns[0] = Vec4{f / aspect, 0.0f, 0.0f, 0.0f};
  // Vulkan's clip space has +Y down.
  m.columns[1] = Vec4{0.0f, -f, 0.0f, 0.0f};
  // The -1 puts -z, the distance ahead, into w for the perspective divide. With near 1 and far 5,
  // z = -1 gives (-0.25 + 1.25) / 1 = 1 and z = -5 gives (-1.25 + 1.25) / 5 = 0.
  m.columns[2] = Vec4{0.0f, 0.0f, near / range, -1.0f};
  m.columns[3] = Vec4{0.0f, 0.0f, near * far / range, 0.0f};
  return m;
}

Mat4 orthographic_reverse_z(float left, float right, float bottom, float top, float near, float far) noexcept {
  const float range = far - near;
  Mat4 m;
  m.columns[0] = Vec4{2.0f / (right - left), 0.0f, 0.0f, 0.0f};
  // Y is flipped as in the perspective case: bottom 0 and top 10 send y = 10 to -2 + 1 = -1 and y
  // = 0 to 1.
  m.columns[1] = Vec4{0.0f, -2.0f / (top - bottom), 0.0f, 0.0f};
  m.columns[2] = Vec4{0.0f, 0.0f, 1.0f / range, 0.0f};
  m.columns[3] = Vec4{-(right + left) / (right - left), (top + bottom) / (top - bottom), far / range, 1.0f};
  return m;
}

Frustum Frustum::from_clip_from_world(const Mat4& m) noexcept {
  const Vec4 r0 = m.row(0);
  const Vec4 r1 = m.row(1);
  const Vec4 r2 = m.row(2);
  const Vec4 r3 = m.row(3);
  const auto add = [](Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; };
  const auto sub = [](Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; };
  // Each clip condition, such as -w <= x, becomes a row sum: (r3 + r0) . p >= 0.
  Frustum f;
  // Depth runs from 0 (far) to w (near).
  f.planes = {add(r3, r0), sub(r3, r0), add(r3, r1), sub(r3, r1), sub(r3, r2), r2};
  for (Vec4& p : f.planes) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (len > 0.0f) p = Vec4{p.x / len, p.y / len, p.z / len, p.w / len};
  }
  return f;
}

// Conservative: false means the box is wholly behind one plane, while a box outside near a corner
// of the frustum can still return true.
bool Frustum::intersects(const Aabb& local, const Affine& world_from_local) const noexcept {
  const Vec3 centre = world_from_local.transform_point(local.centre);
  const Vec3 ax = world_from_local.columns[0] * local.half_extents.x;
  const Vec3 ay = world_from_local.columns[1] * local.half_extents.y;
  const Vec3 az = world_from_local.columns[2] * local.half_extents.z;
  for (const Vec4& p : planes) {
    const Vec3 n{p.x, p.y, p.z};
    // The box's reach along n, whatever its rotation or scale. For n = (1, 0, 0) and an unrotated
    // box of half extents (1, 2, 3) it is 1, so a centre 2 behind the plane gives -2 + 1 < 0.
    const float radius = std::fabs(dot(n, ax)) + std::fabs(dot(n, ay)) + std::fabs(dot(n, az));
    if (dot(n, centre) + p.w + radius < 0.0f) return false;
  }
  return true;
}

}  // namespace quor_engine::math
