#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/track/leaf_query.hpp"
#include "quor_world/track/rectangle_cull.hpp"
#include "quor_world/core/vector.hpp"

// One packed track shape and the walk of its quadtree under a segment. A shape is one collision
// chunk of a track: up to 1024 vertices and 32768 triangles, a quadtree over its x-z rectangle
// whose leaves list triangles, and its bounds.
namespace quor_world::packed_query {

using leaf_query::TriangleIndices;
using leaf_query::Vertex;

inline constexpr std::uint16_t empty_node = 0xFFFF;
inline constexpr std::uint16_t leaf_bit = 0x8000;
inline constexpr std::size_t max_nodes = 1000000;
inline constexpr std::size_t max_vertices = 1024;
inline constexpr std::size_t max_triangles = 32768;
inline constexpr std::size_t max_depth = 64;

// Leaf id (the low 15 bits of a leaf entry) to the triangles it lists.
using LeafMap = std::map<std::uint16_t, std::vector<std::uint16_t>>;

// A node entry is 0xFFFF (empty), a leaf (bit 15 set, leaf id in the low bits) or the index of
// the first of four children: 0 = low x / high z, 1 = high x / high z, 2 = low x / low z,
// 3 = high x / low z.
struct Shape {
  std::vector<Vertex> vertices;
  std::vector<TriangleIndices> triangles;
  std::vector<std::uint16_t> nodes;  // entry 0 is the root
  LeafMap leaves;
  std::array<float, 6> bounds{};  // min x, y, z, max x, y, z
};

struct Outcome {
  std::uint16_t best_triangle = 0;
  Vec4 hit_displacement{};
  float hit_fraction = 0.0f;
  leaf_query::State state = leaf_query::State::none;
};

// A view over one shape; the shape must outlive it.
struct Mesh {
  std::span<const Vertex> vertices;
  std::span<const TriangleIndices> triangles;
  std::span<const std::uint16_t> nodes;
  const LeafMap* leaves = nullptr;
  std::array<float, 6> bounds{};

  static Mesh of(const Shape& shape) noexcept {
    return {shape.vertices, shape.triangles, shape.nodes, &shape.leaves, shape.bounds};
  }

  // The nearest triangle that the segment from start to end meets.
  [[nodiscard]] Result<Outcome> query(const Vec4& start, const Vec4& end, rectangle_cull::Cache& cache) const;

  // The leaf's triangle list, or none when the map lacks it.
  const std::vector<std::uint16_t>* leaf(std::uint16_t id) const;
};

}  // namespace quor_world::packed_query
