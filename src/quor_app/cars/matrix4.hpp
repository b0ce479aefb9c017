#pragma once

#include <cstddef>
#include <optional>

#include "quor_app/package/car.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_world/core/vector.hpp"

// The general 4x4 matrix operations the car presentation needs beyond composing placements
// (quor_formats::scene::compose): column-major, 32-bit floats throughout.
namespace quor_app::matrix4 {

float determinant(const Matrix4& m) noexcept;

// The inverse by cofactors; none when the determinant is 0 or not finite. The caller decides
// which determinants are too small to trust.
std::optional<Matrix4> inverse(const Matrix4& m) noexcept;

// a times b: b applied first.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) noexcept;

// The matrix as scale, rotation and translation: the scale is each axis's length, the rotation
// that of the normalised axes (none for an axis without length).
quor_engine::transform::Transform transform_of(const Matrix4& m);

// The same matrix in the runtime's row form: row i is column i here (the axes, then the origin).
quor_world::Mat4 to_mat4(const Matrix4& m) noexcept;

// The inverse of to_mat4: a matrix in the runtime's row form (or its rows) as a matrix here.
template <class Rows>
Matrix4 from_rows(const Rows& rows) noexcept {
  Matrix4 m{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) m[4 * i + k] = rows[i][k];
  }
  return m;
}

}  // namespace quor_app::matrix4
