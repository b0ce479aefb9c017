/*
 * Implements the 4x4 matrix operations over a flat array of sixteen floats in which element (r, c)
 * sits at 4 * c + r. The determinant and the inverse both start from one set of twelve 2x2 minors,
 * so the inverse can test the determinant before it divides by it. The product is handed to the
 * scene module's composition, and the remaining functions convert a matrix into the engine's
 * transform or the runtime's row form. Nothing here keeps state between calls.
 */
#include "quor_app/cars/matrix4.hpp"

#include <cmath>

#include "quor_formats/render/scene.hpp"

namespace quor_app::matrix4 {

namespace {

// The cofactor terms shared by the determinant and the inverse (the 2x2 minors of the upper
// and lower row pairs), in the usual Laplace expansion along those pairs.
struct Minors {
  float s0, s1, s2, s3, s4, s5;  // rows 0 and 1
  float c0, c1, c2, c3, c4, c5;  // rows 2 and 3
};

// Element at row r, column c.
float at(const Matrix4& m, int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; }

// Index k stands for the same column pair in both halves: 0 to 5 are columns 01, 02, 03, 12, 13,
// 23. The formulas below rely on this numbering, so it can't be changed in one place alone.
Minors minors(const Matrix4& m) {
  Minors n{};
  n.s0 = at(m, 0, 0) * at(m, 1, 1) - at(m, 1, 0) * at(m, 0, 1);
  n.s1 = at(m, 0, 0) * at(m, 1, 2) - at(m, 1, 0) * at(m, 0, 2);
  n.s2 = at(m, 0, 0) * at(m, 1, 3) - at(m, 1, 0) * at(m, 0, 3);
  n.s3 = at(m, 0, 1) * at(m, 1, 2) - at(m, 1, 1) * at(m, 0, 2);
  n.s4 = at(m, 0, 1) * at(m, 1, 3) - at(m, 1, 1) * at(m, 0, 3);
  n.s5 = at(m, 0, 2) * at(m, 1, 3) - at(m, 1, 2) * at(m, 0, 3);
  n.c5 = at(m, 2, 2) * at(m, 3, 3) - at(m, 3, 2) * at(m, 2, 3);
  n.c4 = at(m, 2, 1) * at(m, 3, 3) - at(m, 3, 1) * at(m, 2, 3);
  n.c3 = at(m, 2, 1) * at(m, 3, 2) - at(m, 3, 1) * at(m, 2, 2);
  n.c2 = at(m, 2, 0) * at(m, 3, 3) - at(m, 3, 0) * at(m, 2, 3);
  n.c1 = at(m, 2, 0) * at(m, 3, 2) - at(m, 3, 0) * at(m, 2, 2);
  n.c0 = at(m, 2, 0) * at(m, 3, 1) - at(m, 3, 0) * at(m, 2, 1);
  return n;
}

// Each upper minor meets the lower minor of the two columns it leaves out, so the indices add up
// to 5. For a diagonal of 2, 3, 4, 1, s0 = 6 and c5 = 4, the other products vanish, and the result
// is 24.
float determinant_of(const Minors& n) {
  return n.s0 * n.c5 - n.s1 * n.c4 + n.s2 * n.c3 + n.s3 * n.c2 - n.s4 * n.c1 + n.s5 * n.c0;
}

}  // namespace

float determinant(const Matrix4& m) noexcept { return determinant_of(minors(m)); }

std::optional<Matrix4> inverse(const Matrix4& m) noexcept {
  const Minors n = minors(m);
  const float det = determinant_of(n);
  // The finite test also turns away NaN, which compares unequal to 0 and would otherwise spread
  // into every element.
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const float k = 1.0f / det;
  // Row r, column c of the inverse.
  float r[4][4];
  // Entry (r, c) is the cofactor of m's element (c, r), already transposed. Columns 0 and 1
  // therefore use the lower minors, columns 2 and 3 the upper ones. With the diagonal 2, 3, 4, 1
  // this entry is 3 * 4 / 24 = 0.5.
  r[0][0] = (at(m, 1, 1) * n.c5 - at(m, 1, 2) * n.c4 + at(m, 1, 3) * n.c3) * k;
  r[0][1] = (-at(m, 0, 1) * n.c5 + at(m, 0, 2) * n.c4 - at(m, 0, 3) * n.c3) * k;
  r[0][2] = (at(m, 3, 1) * n.s5 - at(m, 3, 2) * n.s4 + at(m, 3, 3) * n.s3) * k;
  r[0][3] = (-at(m, 2, 1) * n.s5 + at(m, 2, 2) * n.s4 - at(m, 2, 3) * n.s3) * k;
  r[1][0] = (-at(m, 1, 0) * n.c5 + at(m, 1, 2) * n.c2 - at(m, 1, 3) * n.c1) * k;
  r[1][1] = (at(m, 0, 0) * n.c5 - at(m, 0, 2) * n.c2 + at(m, 0, 3) * n.c1) * k;
  r[1][2] = (-at(m, 3, 0) * n.s5 + at(m, 3, 2) * n.s2 - at(m, 3, 3) * n.s1) * k;
  r[1][3] = (at(m, 2, 0) * n.s5 - at(m, 2, 2) * n.s2 + at(m, 2, 3) * n.s1) * k;
  r[2][0] = (at(m, 1, 0) * n.c4 - at(m, 1, 1) * n.c2 + at(m, 1, 3) * n.c0) * k;
  r[2][1] = (-at(m, 0, 0) * n.c4 + at(m, 0, 1) * n.c2 - at(m, 0, 3) * n.c0) * k;
  r[2][2] = (at(m, 3, 0) * n.s4 - at(m, 3, 1) * n.s2 + at(m, 3, 3) * n.s0) * k;
  r[2][3] = (-at(m, 2, 0) * n.s4 + at(m, 2, 1) * n.s2 - at(m, 2, 3) * n.s0) * k;
  r[3][0] = (-at(m, 1, 0) * n.c3 + at(m, 1, 1) * n.c1 - at(m, 1, 2) * n.c0) * k;
  r[3][1] = (at(m, 0, 0) * n.c3 - at(m, 0, 1) * n.c1 + at(m, 0, 2) * n.c0) * k;
  r[3][2] = (-at(m, 3, 0) * n.s3 + at(m, 3, 1) * n.s1 - at(m, 3, 2) * n.s0) * k;
  r[3][3] = (at(m, 2, 0) * n.s3 - at(m, 2, 1) * n.s1 + at(m, 2, 2) * n.s0) * k;
  Matrix4 out{};
  for (int row = 0; row < 4; ++row) {
    // r is indexed row first but Matrix4 stores columns first, so r[0][3] lands in out[12].
    for (int column = 0; column < 4; ++column) out[static_cast<std::size_t>(4 * column + row)] = r[row][column];
  }
  return out;
}

// The arguments are swapped because compose takes the matrix applied first as its first argument.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) noexcept { return quor_formats::scene::compose(b, a); }

}  // namespace quor_app::matrix4

namespace quor_app::matrix4 {

quor_engine::transform::Transform transform_of(const Matrix4& m) {
  namespace math = quor_engine::math;
  const math::Vec3 x{m[0], m[1], m[2]};
  const math::Vec3 y{m[4], m[5], m[6]};
  const math::Vec3 z{m[8], m[9], m[10]};
  quor_engine::transform::Transform t;
  t.translation = {m[12], m[13], m[14]};
  t.scale = {math::length(x), math::length(y), math::length(z)};
  // Normalising a zero-length axis would divide by zero, so one such axis leaves the whole
  // rotation at its default.
  if (t.scale.x > 0.0f && t.scale.y > 0.0f && t.scale.z > 0.0f) {
    t.rotation = math::Quat::from_basis(math::normalize(x), math::normalize(y), math::normalize(z));
  }
  return t;
}

quor_world::Mat4 to_mat4(const Matrix4& m) noexcept {
  quor_world::Mat4 out;
  // Four consecutive floats become one row, so values keep their storage order and m[12] to m[15]
  // form row 3.
  for (std::size_t i = 0; i < 4; ++i) out[i] = quor_world::Vec4{m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]};
  return out;
}

}  // namespace quor_app::matrix4
