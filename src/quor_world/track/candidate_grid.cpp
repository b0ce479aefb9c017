#include "quor_world/track/candidate_grid.hpp"

#include <algorithm>
#include <utility>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::candidate_grid {

Grid Grid::absent() {
  Grid grid;
  grid.tiles.assign(tile_count, Tile{{0}, 0});
  grid.bounds = {0.0f, 0.0f, 1.0f, 1.0f};
  return grid;
}

Result<std::uint32_t> quantize(float c, float min, float max) {
  const float scaled = (c - min) / (max - min) * 65536.0f;
  // 2^31 is exact in single precision; NaN fails both comparisons.
  if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f)) {
    return fail("candidate-grid conversion outside signed range");
  }
  const std::int32_t q = quor_base::saturating_cast<std::int32_t>(scaled);
  return static_cast<std::uint32_t>(std::clamp<std::int32_t>(q, 0, 65535));
}

std::uint32_t cell_of(std::uint32_t q, std::uint8_t depth, std::uint32_t tile) noexcept {
  const std::int64_t cell = std::int64_t{q >> (11 - depth)} - (std::int64_t{tile} << depth);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(cell, 0, (std::int64_t{1} << depth) - 1));
}

Result<std::array<std::uint32_t, 4>> Grid::units(std::array<float, 2> query_min, std::array<float, 2> query_max) const {
  // Each axis: the grid's extent and origin, then the query's coordinate, then its conversion.
  const auto convert = [&](std::size_t axis, float c) -> Result<std::uint32_t> {
    const float lo = bounds[axis];
    const float hi = bounds[axis + 2];
    if (!positive(hi - lo) || !finite(lo) || !finite(c)) return fail("invalid candidate-grid bounds or point");
    return quantize(c, lo, hi);
  };
  QUOR_TRY(const auto min_x, convert(0, query_min[0]));
  QUOR_TRY(const auto min_z, convert(1, query_min[1]));
  QUOR_TRY(const auto max_x, convert(0, query_max[0]));
  QUOR_TRY(const auto max_z, convert(1, query_max[1]));
  return std::array<std::uint32_t, 4>{min_x, min_z, max_x, max_z};
}

void Grid::walk(const std::array<std::uint32_t, 4>& units, std::size_t limit, std::vector<std::uint32_t>& ids) const {
  ids.clear();
  if (!present || limit == 0) return;
  const auto [min_x, min_z, max_x, max_z] = units;
  for (std::uint32_t row = min_z >> 11; row <= (max_z >> 11); ++row) {
    for (std::uint32_t column = min_x >> 11; column <= (max_x >> 11); ++column) {
      const Tile& tile = tiles[row * tiles_per_row + column];
      const std::uint32_t side = std::uint32_t{1} << tile.depth;
      const std::uint32_t row_lo = cell_of(min_z, tile.depth, row);
      const std::uint32_t row_hi = cell_of(max_z, tile.depth, row);
      const std::uint32_t col_lo = cell_of(min_x, tile.depth, column);
      const std::uint32_t col_hi = cell_of(max_x, tile.depth, column);
      for (std::uint32_t r = row_lo; r <= row_hi; ++r) {
        for (std::uint32_t c = col_lo; c <= col_hi; ++c) {
          const std::uint32_t id = tile.cells[r * side + c];
          if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
          if (ids.size() >= limit) return;
          // Never more than `limit`: a list takes all its room when it first needs any, so a kept
          // one grows once.
          if (ids.size() == ids.capacity()) ids.reserve(limit);
          ids.push_back(id);
        }
      }
    }
  }
}

Result<std::vector<std::uint32_t>> Grid::candidates(std::array<float, 2> query_min, std::array<float, 2> query_max,
                                                    std::size_t limit) const {
  Reuse fresh;
  QUOR_TRY(candidates(query_min, query_max, limit, fresh));
  return std::move(fresh.ids);
}

Result<std::span<const std::uint32_t>> Grid::candidates(std::array<float, 2> query_min, std::array<float, 2> query_max,
                                                        std::size_t limit, Reuse& reuse) const {
  if (tiles.size() != tile_count || limit > max_limit || !(query_min[0] <= query_max[0]) ||
      !(query_min[1] <= query_max[1])) {
    return fail("invalid candidate-grid framing");
  }
  // Remembered ids were found on this grid, so its tiles passed these checks then.
  const bool known = reuse.grid == this && reuse.limit == limit;
  if (!known) {
    for (const Tile& tile : tiles) {
      if (tile.depth > max_tile_depth || tile.cells.size() != (std::size_t{1} << (2 * tile.depth))) {
        return fail("invalid candidate-grid tile");
      }
    }
  }
  QUOR_TRY(const auto corners, units(query_min, query_max));
  // A unit's cell in a tile of depth d is its bits above 11 - d: at most six levels, the same
  // bits above 5 put it in the same cell of every tile.
  std::array<std::uint32_t, 4> cells{};
  for (std::size_t k = 0; k < 4; ++k) cells[k] = corners[k] >> (11 - max_tile_depth);
  if (known && reuse.cells == cells) return std::span<const std::uint32_t>(reuse.ids);
  reuse.grid = nullptr;
  walk(corners, limit, reuse.ids);
  reuse.grid = this;
  reuse.limit = limit;
  reuse.cells = cells;
  return std::span<const std::uint32_t>(reuse.ids);
}

}  // namespace quor_world::candidate_grid
