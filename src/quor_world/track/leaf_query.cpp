#include "quor_world/track/leaf_query.hpp"

#include "quor_world/track/triangle.hpp"

namespace quor_world::leaf_query {

Result<void> Cursor::visit(std::span<const Vertex> vertices, std::span<const TriangleIndices> triangles,
                           std::span<const std::uint16_t> leaf) {
  if (leaf.size() > max_leaf_triangles) return fail("authored leaf-size bound exceeded");
  for (const std::uint16_t t : leaf) {
    if (t >= triangles.size()) return fail("leaf triangle outside table");
    for (const std::uint16_t v : triangles[t]) {
      if (v >= vertices.size()) return fail("leaf vertex outside table");
    }
  }
  for (const std::uint16_t t : leaf) {
    const TriangleIndices& tri = triangles[t];
    const auto hit = triangle::query(origin, current_displacement, point(vertices[tri[0]]), point(vertices[tri[1]]),
                                     point(vertices[tri[2]]));
    if (!hit) continue;
    current_fraction = current_fraction * hit->t;
    current_displacement = full_displacement * current_fraction;
    best_triangle = t;
    hit_displacement = current_displacement;
    hit_fraction = current_fraction;
    state = current_fraction == 0.0f ? State::hit_at_start : State::hit;
    if (state == State::hit_at_start) break;
  }
  return {};
}

}  // namespace quor_world::leaf_query
