/*
 * Runs the quadtree walk of one mesh, then turns the winning triangle index into a unit normal and
 * a material code.
 */
#include "quor_world/track/packed_shape.hpp"

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::packed_shape {

Result<std::optional<Hit>> query(const packed_query::Mesh& shape, std::span<const std::uint32_t> materials,
                                 const Vec4& start, const Vec4& end, rectangle_cull::Cache& cache) {
  // This lets the last line index materials with a triangle index that was checked only against
  // the triangle table.
  if (materials.size() != shape.triangles.size()) return fail("packed-shape material count mismatch");
  QUOR_TRY(const auto outcome, shape.query(start, end, cache));
  if (outcome.state == leaf_query::State::none) return std::optional<Hit>{};

  // The walk has proven the triangle and its vertices against the tables.
  const auto& tri = shape.triangles[outcome.best_triangle];
  const Vec4 a = leaf_query::point(shape.vertices[tri[0]]);
  const Vec4 b = leaf_query::point(shape.vertices[tri[1]]);
  const Vec4 c = leaf_query::point(shape.vertices[tri[2]]);
  const Vec4 n = cross(b - a, c - a);
  const float s = (n.x * n.x + n.y * n.y) + n.z * n.z;
  // A triangle whose corners lie on one line has no normal, and an infinite s would leave no
  // usable reciprocal.
  if (s == 0.0f || !finite(s)) return fail("packed-shape normal exceeds supported range");
  const float r = spawn::reference_seed(0, s);
  // One Newton step on the estimate of 1/sqrt(s): with s = 4 and r = 0.49 it gives 0.245 × 0.0396
  // + 0.49 = 0.4997.
  const float refined = (r * 0.5f) * (1.0f - (s * r) * r) + r;
  const Vec4 normal = n * refined;
  if (!finite(normal)) return fail("packed-shape normal is nonfinite");
  return std::optional<Hit>{Hit{normal, outcome.best_triangle, outcome.hit_fraction, materials[outcome.best_triangle]}};
}

}  // namespace quor_world::packed_shape
