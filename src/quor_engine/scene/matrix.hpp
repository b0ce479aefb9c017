#pragma once

#include <array>

#include "quor_engine/scene/math.hpp"

// 4x4 matrices, projections and frusta for the renderer, in 32-bit floats. Matrices are column
// major, as the shaders read them; projections map view space (looking down -Z, +Y up) to
// Vulkan clip space with reverse-Z depth: the near plane at 1, the far plane at 0.
namespace quor_engine::math {

struct Vec4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
  friend constexpr bool operator==(Vec4, Vec4) = default;
};
constexpr float dot(Vec4 a, Vec4 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

struct Mat4 {
  std::array<Vec4, 4> columns{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}};

  static Mat4 from_affine(const Affine& a) noexcept;
  float at(int row, int column) const noexcept;
  Vec4 row(int r) const noexcept;
  Vec4 operator*(Vec4 v) const noexcept;
  friend Mat4 operator*(const Mat4& a, const Mat4& b) noexcept;
  friend bool operator==(const Mat4&, const Mat4&) = default;
};

// The inverse of an affine transform (a zero determinant gives the identity).
Affine inverse(const Affine& a) noexcept;
// The matrix that transforms normals: the inverse transpose of the 3x3 part.
Mat4 normal_matrix(const Affine& a) noexcept;

// Vertical field of view in radians, width over height, near and far distances (0 < near < far).
Mat4 perspective_reverse_z(float fov_y, float aspect, float near, float far) noexcept;
// The box [left, right] x [bottom, top] x [-far, -near] of view space.
Mat4 orthographic_reverse_z(float left, float right, float bottom, float top, float near, float far) noexcept;

struct Aabb {
  Vec3 centre{};
  Vec3 half_extents{};
  Vec3 min() const noexcept { return centre - half_extents; }
  Vec3 max() const noexcept { return centre + half_extents; }
  static Aabb from_min_max(Vec3 min, Vec3 max) noexcept {
    return Aabb{(min + max) * 0.5f, (max - min) * 0.5f};
  }
  friend bool operator==(const Aabb&, const Aabb&) = default;
};

// Six planes (a, b, c, d with a x + b y + c z + d >= 0 inside): left, right, bottom, top, near,
// far, taken from a clip-from-world matrix.
struct Frustum {
  std::array<Vec4, 6> planes{};
  static Frustum from_clip_from_world(const Mat4& m) noexcept;
  // Whether the box, placed in the world by `world_from_local`, may be inside.
  bool intersects(const Aabb& local, const Affine& world_from_local) const noexcept;
};

}  // namespace quor_engine::math
