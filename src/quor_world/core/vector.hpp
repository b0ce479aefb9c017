#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_base/assert.hpp"

// Four-lane vectors and row-stored 4x4 matrices of the physics world.
//
// Positions carry w = 1, directions, velocities and impulses w = 0. Every lane operation acts on
// all four lanes, so w is carried through sums and tested for finiteness like the others. Sums
// whose grouping matters are spelled out where they are used; the helpers here fix the two that
// are shared everywhere: squared length (x·x + y·y) + (z·z + w·w) and the dot product in the same
// grouping.
namespace quor_world {

inline std::uint32_t bits(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
inline float from_bits(std::uint32_t word) noexcept { return std::bit_cast<float>(word); }

// Finite: the exponent field is not all ones.
inline bool finite(float value) noexcept { return (bits(value) << 1) < 0xFF000000u; }
// The top bit is set for the bit pattern of an infinity or a NaN, clear for a finite value (an
// exponent of all ones carries into it). Or-ed over many values, a loop of these becomes a few
// vector operations where a chain of `finite` tests would branch.
inline std::uint32_t nonfinite_top_bit(std::uint32_t word) noexcept { return (word & 0x7f800000u) + 0x00800000u; }
inline bool finite_top_bit(std::uint32_t faults) noexcept { return (faults >> 31) == 0; }
// Positive: finite, above zero and not -0 (positive subnormals count).
inline bool positive(float value) noexcept { return finite(value) && value > 0.0f; }
// A normal number: exponent field neither all zeros nor all ones.
inline bool normal(float value) noexcept {
  const std::uint32_t exponent = (bits(value) >> 23) & 0xFFu;
  return exponent != 0 && exponent != 0xFFu;
}

struct Vec4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  constexpr float operator[](std::size_t lane) const noexcept {
    return lane == 0 ? x : lane == 1 ? y : lane == 2 ? z : w;
  }
  constexpr float& operator[](std::size_t lane) noexcept {
    return lane == 0 ? x : lane == 1 ? y : lane == 2 ? z : w;
  }
};

constexpr Vec4 operator+(Vec4 a, Vec4 b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr Vec4 operator-(Vec4 a, Vec4 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr Vec4 operator-(Vec4 a) noexcept { return {-a.x, -a.y, -a.z, -a.w}; }
constexpr Vec4 operator*(Vec4 a, float s) noexcept { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
constexpr Vec4 operator*(float s, Vec4 a) noexcept { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
// Lane-by-lane product.
constexpr Vec4 operator*(Vec4 a, Vec4 b) noexcept { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }

// (a.x·b.x + a.y·b.y) + (a.z·b.z + a.w·b.w)
constexpr float dot(Vec4 a, Vec4 b) noexcept { return (a.x * b.x + a.y * b.y) + (a.z * b.z + a.w * b.w); }
// (x² + y²) + (z² + w²)
constexpr float length_squared(Vec4 a) noexcept { return dot(a, a); }
// a × b over lanes 0-2, w = 0.
constexpr Vec4 cross(Vec4 a, Vec4 b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Every lane is tested, with no early exit: nearly every value checked is finite, and a chain of
// branches costs more than reading the four words.
inline bool finite(const Vec4& a) noexcept {
  const std::uint32_t x = bits(a.x) << 1;
  const std::uint32_t y = bits(a.y) << 1;
  const std::uint32_t z = bits(a.z) << 1;
  const std::uint32_t w = bits(a.w) << 1;
  const std::uint32_t xy = x > y ? x : y;
  const std::uint32_t zw = z > w ? z : w;
  return (xy > zw ? xy : zw) < 0xFF000000u;
}
inline bool bits_equal(const Vec4& a, const Vec4& b) noexcept {
  return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && bits(a.w) == bits(b.w);
}

// A 4x4 matrix stored as four rows of four. A pose holds the body's x, y and z axes in world
// coordinates (w = 0) in rows 0-2 and the origin (w = 1) in row 3: a local point p maps to
// p.x·row0 + p.y·row1 + p.z·row2 + p.w·row3, and A·B first applies A, then B.
struct Mat4 {
  std::array<Vec4, 4> row{};

  constexpr const Vec4& operator[](std::size_t i) const noexcept { return row[i]; }
  constexpr Vec4& operator[](std::size_t i) noexcept { return row[i]; }

  static constexpr Mat4 identity() noexcept {
    return Mat4{{Vec4{1.0f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 1.0f, 0.0f},
                 Vec4{0.0f, 0.0f, 0.0f, 1.0f}}};
  }
};
using Pose = Mat4;

inline bool finite(const Mat4& m) noexcept {
  std::uint32_t largest = 0;
  for (const Vec4& r : m.row) {
    for (const float v : {r.x, r.y, r.z, r.w}) {
      const std::uint32_t b = bits(v) << 1;
      largest = largest > b ? largest : b;
    }
  }
  return largest < 0xFF000000u;
}
inline bool bits_equal(const Mat4& a, const Mat4& b) noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!bits_equal(a.row[i], b.row[i])) return false;
  }
  return true;
}

// Records of the physics world are fixed arrays of 32-bit words with floats stored as their bit
// patterns. These read and write floats, vectors and matrices at a word index.
inline float load_f32(std::span<const std::uint32_t> words, std::size_t at) {
  QUOR_ASSERT(at < words.size());
  return from_bits(words[at]);
}
inline void store_f32(std::span<std::uint32_t> words, std::size_t at, float value) {
  QUOR_ASSERT(at < words.size());
  words[at] = bits(value);
}
inline Vec4 load_vec(std::span<const std::uint32_t> words, std::size_t at) {
  QUOR_ASSERT(at + 4 <= words.size());
  return {from_bits(words[at]), from_bits(words[at + 1]), from_bits(words[at + 2]), from_bits(words[at + 3])};
}
inline void store_vec(std::span<std::uint32_t> words, std::size_t at, Vec4 value) {
  QUOR_ASSERT(at + 4 <= words.size());
  for (std::size_t i = 0; i < 4; ++i) words[at + i] = bits(value[i]);
}
inline Mat4 load_mat(std::span<const std::uint32_t> words, std::size_t at) {
  QUOR_ASSERT(at + 16 <= words.size());
  Mat4 m;
  for (std::size_t i = 0; i < 4; ++i) m.row[i] = load_vec(words, at + 4 * i);
  return m;
}
inline void store_mat(std::span<std::uint32_t> words, std::size_t at, const Mat4& value) {
  QUOR_ASSERT(at + 16 <= words.size());
  for (std::size_t i = 0; i < 4; ++i) store_vec(words, at + 4 * i, value.row[i]);
}

}  // namespace quor_world
