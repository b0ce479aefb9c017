#pragma once

// Packed shapes and a shape source shared by the track-query and packed-contact tests.
#include <cstdint>
#include <utility>
#include <vector>

#include "quor_fixtures/collision/collision_shapes.hpp"
#include "quor_fixtures/collision/packed_shapes.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/track/packed_world.hpp"

namespace quor_world::test {

inline packed_query::Shape to_shape(const quor_fixtures::packed_shapes::Shape& s) {
  packed_query::Shape out;
  out.vertices = s.vertices;
  out.triangles = s.triangles;
  out.nodes = s.nodes;
  for (const auto& [id, list] : s.leaves) out.leaves[id] = list;
  out.bounds = s.bounds;
  return out;
}

inline convex_distance::ContactDirections contact_table(float radius = 0.0f) {
  convex_distance::ContactDirections t;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < dirs.size(); ++i) t.directions[i] = {dirs[i][0], dirs[i][1], dirs[i][2], dirs[i][3]};
  t.radius = radius;
  return t;
}

// Two triangles over [x0, x1] × [z0, z1] at height y, one leaf. Wound up (+y normal) or down.
inline packed_query::Shape flat_chunk(float x0, float z0, float x1, float z1, float y = 0.0f, bool up = true) {
  packed_query::Shape s;
  s.vertices = {{x0, y, z0}, {x0, y, z1}, {x1, y, z0}, {x1, y, z1}};
  if (up) {
    s.triangles = {{0, 1, 2}, {2, 1, 3}};
  } else {
    s.triangles = {{0, 2, 1}, {2, 3, 1}};
  }
  s.nodes = {0x8000};
  s.leaves[0] = {0, 1};
  s.bounds = {x0, y - 1.0f, z0, x1, y + 1.0f, z1};
  return s;
}

// The test's stand-in for a track: shape k is entry k − 1, and every fetch is counted.
class ShapeList final : public packed_world::ShapeSource {
 public:
  struct Entry {
    packed_query::Shape shape;
    std::vector<std::uint32_t> materials;
  };
  std::vector<Entry> entries;
  mutable std::vector<std::uint32_t> fetched;

  void add(packed_query::Shape shape, std::uint32_t material) {
    std::vector<std::uint32_t> codes(shape.triangles.size(), material);
    entries.push_back({std::move(shape), std::move(codes)});
  }
  std::size_t size() const override { return entries.size(); }
  packed_world::ShapeView shape(std::uint32_t id) const override {
    fetched.push_back(id);
    const Entry& e = entries.at(id - 1);
    return {packed_query::Mesh::of(e.shape), e.materials};
  }
};

}  // namespace quor_world::test
