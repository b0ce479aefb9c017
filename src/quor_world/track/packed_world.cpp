/*
 * Finds the first surface a segment meets among many shapes. The grid turns the segment's x-z box
 * into candidate ids, each candidate is queried with the whole segment, and the smallest fraction
 * is kept. Both public forms share this path and differ in who owns the candidate list: one moves
 * it into the result, the other leaves it with the caller.
 */
#include "quor_world/track/packed_world.hpp"

#include <algorithm>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/track/packed_shape.hpp"

namespace quor_world::packed_world {

namespace {

// The nearest hit among the grid's candidates, which stay in `reuse`.
Result<QueryResult> first_hit(const candidate_grid::Grid& grid, std::size_t shape_count, const ShapeSource& source,
                              const Vec4& start, const Vec4& end, rectangle_cull::Cache& cache,
                              candidate_grid::Reuse& reuse) {
  // A count that disagrees with the source would let an id reach past its shapes.
  if (!finite(start) || !finite(end) || shape_count > max_shapes || shape_count != source.size()) {
    return fail("invalid packed-world segment or shape count");
  }
  QueryResult result;
  if (!grid.present) return result;
  // The segment may run either way along x or z, so the box corners are sorted per axis: x from 5
  // to 2 asks for 2 to 5.
  QUOR_TRY(const auto ids, grid.candidates({std::min(start.x, end.x), std::min(start.z, end.z)},
                                           {std::max(start.x, end.x), std::max(start.z, end.z)}, candidate_limit,
                                           reuse));
  for (const std::uint32_t id : ids) {
    // Ids count from 1, so 0 is refused as well as anything past the last shape, before the source
    // is asked.
    if (id == 0 || id > shape_count) return fail("packed-world candidate absent");
    const ShapeView view = source.shape(id);
    QUOR_TRY(const auto hit, packed_shape::query(view.mesh, view.materials, start, end, cache));
    if (!hit) continue;
    // Fractions compare across shapes because each gets the same start and end. A second 0.5
    // leaves the first in place, while 0.25 replaces it.
    if (!result.found || hit->fraction < result.fraction) {
      result.found = true;
      result.normal = hit->normal;
      result.triangle = hit->triangle;
      result.fraction = hit->fraction;
      result.material = hit->material;
      result.shape = id;
    }
  }
  return result;
}

}  // namespace

Result<QueryResult> query_sequential(const candidate_grid::Grid& grid, std::size_t shape_count,
                                     const ShapeSource& source, const Vec4& start, const Vec4& end,
                                     rectangle_cull::Cache& cache) {
  candidate_grid::Reuse fresh;
  QUOR_TRY(auto result, first_hit(grid, shape_count, source, start, end, cache, fresh));
  result.candidates = std::move(fresh.ids);
  return result;
}

Result<QueryResult> query_sequential(const candidate_grid::Grid& grid, std::size_t shape_count,
                                     const ShapeSource& source, const Vec4& start, const Vec4& end,
                                     rectangle_cull::Cache& cache, candidate_grid::Reuse& reuse) {
  return first_hit(grid, shape_count, source, start, end, cache, reuse);
}

}  // namespace quor_world::packed_world
