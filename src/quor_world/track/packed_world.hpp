#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/track/candidate_grid.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/track/rectangle_cull.hpp"
#include "quor_world/core/vector.hpp"

// The first hit of a segment on a track's static collision surface: the candidate grid names the
// shapes near the segment, and each is queried with the full segment.
namespace quor_world::packed_world {

inline constexpr std::size_t max_shapes = 4096;
inline constexpr std::size_t candidate_limit = 25;

struct ShapeView {
  packed_query::Mesh mesh;
  std::span<const std::uint32_t> materials;  // one code per triangle
};

// Where the shapes of a track live. Ids run from 1 to size(); shape(k) is only asked for such ids,
// and the views it hands out must stay valid for the query.
class ShapeSource {
 public:
  virtual ~ShapeSource() = default;
  virtual std::size_t size() const = 0;
  virtual ShapeView shape(std::uint32_t id) const = 0;
};

struct QueryResult {
  bool found = false;
  Vec4 normal{};  // unit, w = 0
  std::uint16_t triangle = 0;
  float fraction = 0.0f;  // of the segment from start to end
  std::uint32_t material = 0;
  std::uint32_t shape = 0;
  std::vector<std::uint32_t> candidates;  // as the grid returned them
};

// `shape_count` must equal the source's size. On equal fractions the earlier candidate wins.
[[nodiscard]] Result<QueryResult> query_sequential(const candidate_grid::Grid& grid, std::size_t shape_count,
                                                   const ShapeSource& source, const Vec4& start, const Vec4& end,
                                                   rectangle_cull::Cache& cache);
// The same query with the grid's candidates reused as `reuse` allows (see `candidate_grid::Reuse`);
// the candidates are then those `reuse` holds, and the result's own list stays empty.
[[nodiscard]] Result<QueryResult> query_sequential(const candidate_grid::Grid& grid, std::size_t shape_count,
                                                   const ShapeSource& source, const Vec4& start, const Vec4& end,
                                                   rectangle_cull::Cache& cache, candidate_grid::Reuse& reuse);

}  // namespace quor_world::packed_world
