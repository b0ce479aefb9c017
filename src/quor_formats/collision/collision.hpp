#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "quor_formats/core/error.hpp"

// Quantised collision triangle trees. Both kinds the source game stores (the route's CQTC files
// and the track archive's VCQTC entries) hold a triangle soup over vertices quantised onto the
// tree's bounding box, and a quadtree whose leaves list triangle indices. The 52-byte header is
// little-endian; every record after it is big-endian. This module holds the VCQTC reader and
// what both kinds share.
namespace quor_formats::collision {

using Point = std::array<float, 3>;

// Three vertex indices and the index into the tree's material codes.
struct Triangle {
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  std::uint16_t material = 0;

  bool operator==(const Triangle&) const = default;
};

// The mapping from quantised to real coordinates: 24 bits along x and z, 16 along y.
struct Quantization {
  Point min{};
  Point scale{};

  // The eight-byte vertex record (24-bit x, 16-bit y, 24-bit z, big-endian) as a point; each
  // coordinate is one f32 product and one f32 sum.
  Point vertex(std::span<const std::uint8_t, 8> record) const noexcept;
};

// The decoded VCQTC tree. `vertex_section` views the caller's input.
struct Chunk {
  std::vector<std::uint32_t> materials;
  std::vector<Point> vertices;
  std::vector<Triangle> triangles;
  std::vector<std::uint16_t> nodes;
  std::span<const std::uint8_t> vertex_section;
  Point bounds_min{};
  Point bounds_max{};
  // Leaf-list offset within the leaf section to the list's triangle indices.
  std::map<std::uint32_t, std::vector<std::uint16_t>> leaves;
  // The triangle, vertex and material counts as stored: negated.
  std::array<std::int32_t, 3> count_fields{};
};

[[nodiscard]] Result<Chunk> read_vcqtc(std::span<const std::uint8_t> input);

namespace detail {
// The bounds at the start of either header: six finite floats, each minimum below its maximum.
// Each format refuses bad bounds with its own message.
bool bounds_valid(const Point& min, const Point& max) noexcept;
// The per-axis scales; false when one of them is not finite.
bool quantization(const Point& min, const Point& max, Quantization& out) noexcept;
}  // namespace detail

}  // namespace quor_formats::collision
