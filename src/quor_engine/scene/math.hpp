#pragma once

#include <array>

// The small amount of vector maths the engine's transforms need, in 32-bit floats.
namespace quor_engine::math {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend constexpr Vec3 operator+(Vec3 a, Vec3 b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3 operator-(Vec3 a, Vec3 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr Vec3 operator-(Vec3 a) noexcept { return {-a.x, -a.y, -a.z}; }
  friend constexpr Vec3 operator*(Vec3 a, float s) noexcept { return {a.x * s, a.y * s, a.z * s}; }
  friend constexpr Vec3 operator*(float s, Vec3 a) noexcept { return a * s; }
  friend constexpr Vec3 operator*(Vec3 a, Vec3 b) noexcept { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  Vec3& operator+=(Vec3 b) noexcept { return *this = *this + b; }
  Vec3& operator-=(Vec3 b) noexcept { return *this = *this - b; }
  friend constexpr bool operator==(Vec3, Vec3) = default;
};

constexpr float dot(Vec3 a, Vec3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 v) noexcept;
// The unit vector along v; the zero vector stays zero.
Vec3 normalize(Vec3 v) noexcept;

// A rotation as a unit quaternion.
struct Quat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  static constexpr Quat identity() noexcept { return Quat{}; }
  static Quat from_axis_angle(Vec3 axis, float radians) noexcept;
  // The rotation whose columns are the given orthonormal basis (x, y, z axes).
  static Quat from_basis(Vec3 x_axis, Vec3 y_axis, Vec3 z_axis) noexcept;
  friend Quat operator*(Quat a, Quat b) noexcept;
  friend Vec3 operator*(Quat q, Vec3 v) noexcept;
  friend constexpr bool operator==(Quat, Quat) = default;
};

// An affine transform as a 3x3 matrix (columns) and a translation.
struct Affine {
  std::array<Vec3, 3> columns{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  Vec3 translation{};

  Vec3 transform_point(Vec3 p) const noexcept {
    return columns[0] * p.x + columns[1] * p.y + columns[2] * p.z + translation;
  }
  Vec3 transform_vector(Vec3 v) const noexcept { return columns[0] * v.x + columns[1] * v.y + columns[2] * v.z; }
  friend Affine operator*(const Affine& a, const Affine& b) noexcept;
  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace quor_engine::math
