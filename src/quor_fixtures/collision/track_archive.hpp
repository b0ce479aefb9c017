#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/collision/packed_shapes.hpp"

// A track's collision archive: a JPAK archive of VCQTC trees, each entry named by the grid square
// its chunk covers ("qt_" and the quadrant path, Path::from_name's form).
namespace quor_fixtures::track_archive {

// The tree of a packed patch: its vertices quantised onto its bounds, each triangle turned so that
// its lowest index comes first, its quadtree and leaf lists kept. `material` is the one surface
// code of every triangle.
collision_tree::Tree chunk(const packed_shapes::Shape& shape, std::uint32_t material);

struct Entry {
  std::string name;
  collision_tree::Tree tree;
};

std::vector<std::uint8_t> write(const std::vector<Entry>& entries);

// A flat square of side `size` at (x0, z0) split into 2^depth × 2^depth chunks (depth 1 to 11,
// as the names need), each a patch of
// quads × quads cells at height y (quads a power of two).
std::vector<Entry> flat(float x0, float z0, float size, unsigned depth, unsigned quads, float y, std::uint32_t material);

}  // namespace quor_fixtures::track_archive
