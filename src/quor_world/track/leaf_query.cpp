/*
 * Clips one segment against the triangles of a leaf and keeps the nearest hit. The cursor carries
 * the shortened segment from one visit to the next, so leaves visited later compete with hits
 * already found.
 */
#include "quor_world/track/leaf_query.hpp"

#include "quor_world/track/triangle.hpp"

namespace quor_world::leaf_query {

Result<void> Cursor::visit(std::span<const Vertex> vertices, std::span<const TriangleIndices> triangles,
                           std::span<const std::uint16_t> leaf, bool finite_vertices) {
  if (leaf.size() > max_leaf_triangles) return fail("authored leaf-size bound exceeded");
  for (const std::uint16_t t : leaf) {
    if (t >= triangles.size()) return fail("leaf triangle outside table");
    for (const std::uint16_t v : triangles[t]) {
      if (v >= vertices.size()) return fail("leaf vertex outside table");
    }
  }
  // A segment that is not finite meets no triangle; it is checked once, and again after each hit
  // shortens it.
  bool finite_segment = triangle::finite3(origin) && triangle::finite3(current_displacement);
  for (const std::uint16_t t : leaf) {
    if (!finite_segment) break;
    const TriangleIndices& tri = triangles[t];
    const Vec4 a = point(vertices[tri[0]]);
    const Vec4 b = point(vertices[tri[1]]);
    const Vec4 c = point(vertices[tri[2]]);
    if (!finite_vertices && !(triangle::finite3(a) && triangle::finite3(b) && triangle::finite3(c))) continue;
    const auto hit = triangle::query_finite(origin, current_displacement, a, b, c);
    if (!hit) continue;
    // The hit's t is a fraction of the shortened segment, so the product is one of the full
    // segment: a hit at 0.5 and then another at 0.5 leave 0.25.
    current_fraction = current_fraction * hit->t;
    current_displacement = full_displacement * current_fraction;
    best_triangle = t;
    hit_displacement = current_displacement;
    hit_fraction = current_fraction;
    // At fraction zero the segment has no length left, so no later triangle in the leaf can be
    // nearer.
    state = current_fraction == 0.0f ? State::hit_at_start : State::hit;
    if (state == State::hit_at_start) break;
    finite_segment = triangle::finite3(current_displacement);
  }
  return {};
}

}  // namespace quor_world::leaf_query
