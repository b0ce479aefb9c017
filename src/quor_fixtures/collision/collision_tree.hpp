#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Writers of the two quantised collision tree files (CQTC and VCQTC) from plain tables. The
// header's counts and section offsets follow from the tables unless a test sets them itself.
namespace quor_fixtures::collision_tree {

struct QuantizedVertex {
  std::uint32_t x = 0;  // 24 bits
  std::uint32_t y = 0;  // 16 bits
  std::uint32_t z = 0;  // 24 bits
};

// A triangle as stored: the first index, the two deltas to the others and the material index.
struct Triangle {
  std::uint32_t a = 0;
  std::uint32_t delta_b = 0;
  std::uint32_t delta_c = 0;
  std::uint32_t material = 0;
};

struct Tree {
  std::array<float, 3> bounds_min{0.0f, 0.0f, 0.0f};
  std::array<float, 3> bounds_max{1.0f, 1.0f, 1.0f};
  std::vector<std::uint32_t> materials{7};
  std::vector<QuantizedVertex> vertices;
  std::vector<Triangle> triangles;
  std::vector<std::uint32_t> nodes;  // entries as stored (24-bit or 16-bit)
  // Each leaf list as its triangle indices (ascending); encoded in the file's own way.
  std::vector<std::vector<std::uint32_t>> leaves;
  std::vector<std::uint8_t> trailing;  // raw bytes after the last leaf list

  // Header overrides: the counts (as stored) and the four section offsets.
  std::optional<std::array<std::uint32_t, 3>> counts;
  std::optional<std::array<std::uint32_t, 4>> sections;
};

// The leaf section offset at which leaf list k begins, for node entries that name it.
std::uint32_t cqtc_leaf_offset(const Tree& tree, std::size_t k);
std::uint32_t vcqtc_leaf_offset(const Tree& tree, std::size_t k);

std::vector<std::uint8_t> cqtc(const Tree& tree);
std::vector<std::uint8_t> vcqtc(const Tree& tree);

// One triangle over three vertices, one material and a root that is a leaf listing it.
Tree minimal_cqtc();
Tree minimal_vcqtc();

// A point quantised onto the tree's bounds (which must hold it), each coordinate rounded to the
// nearest step and kept within the field's width.
QuantizedVertex quantize(const Tree& tree, const std::array<float, 3>& point);

// Triangles over real points inside a box.
struct Soup {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint32_t> materials{7};
  std::vector<std::uint32_t> triangle_materials;  // an index into `materials` per triangle; empty: all 0
};

// The tree of a soup: its points quantised, each triangle turned so that its lowest index comes
// first (its winding kept) and one leaf at the root that lists every triangle.
Tree cqtc_soup(const Soup& soup);
Tree vcqtc_soup(const Soup& soup);

}  // namespace quor_fixtures::collision_tree
