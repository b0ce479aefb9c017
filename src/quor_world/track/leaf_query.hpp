#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The running state of one segment query over the leaves of one packed shape. Every hit shortens
// the segment, so a later triangle can only win by being nearer.
namespace quor_world::leaf_query {

using Vertex = std::array<float, 3>;                // x, y, z
using TriangleIndices = std::array<std::uint16_t, 3>;  // vertex indices in stored order

inline constexpr std::size_t max_leaf_triangles = 256;

enum class State : std::uint8_t { hit = 0, hit_at_start = 1, none = 2 };

struct Cursor {
  Vec4 origin{};
  Vec4 full_displacement{};
  Vec4 current_displacement{};
  std::uint16_t best_triangle = 0;
  Vec4 hit_displacement{};
  float hit_fraction = 0.0f;
  State state = State::none;
  float current_fraction = 1.0f;

  static Cursor start(const Vec4& origin, const Vec4& displacement) noexcept {
    Cursor c;
    c.origin = origin;
    c.full_displacement = displacement;
    c.current_displacement = displacement;
    return c;
  }

  // Tests the leaf's triangles in list order. The whole list is checked against the tables first,
  // so a bad leaf changes nothing. `finite_vertices`: the caller has found every vertex finite,
  // so the triangles' corners need no test of their own.
  [[nodiscard]] Result<void> visit(std::span<const Vertex> vertices, std::span<const TriangleIndices> triangles,
                                   std::span<const std::uint16_t> leaf, bool finite_vertices = false);
};

inline Vec4 point(const Vertex& v) noexcept { return {v[0], v[1], v[2], 1.0f}; }

}  // namespace quor_world::leaf_query
