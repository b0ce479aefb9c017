#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"

// The coarse candidate grid of a track: 32 × 32 tiles over the track's x-z rectangle, each tile a
// square of 2^depth × 2^depth cells holding the id of the shape that covers it (0 = none). A
// query rectangle gathers the distinct ids of the cells it overlaps, in the order first met.
namespace quor_world::candidate_grid {

inline constexpr std::size_t tile_count = 1024;
inline constexpr std::size_t tiles_per_row = 32;
inline constexpr std::uint8_t max_tile_depth = 6;
inline constexpr std::size_t max_limit = 25;

struct Tile {
  std::vector<std::uint32_t> cells;  // 4^depth, row-major (row from z, column from x)
  std::uint8_t depth = 0;
};

struct Grid;

// What a run of queries on one grid remembers of the last: the cells that query's rectangle
// covered and the ids it found there. A query whose rectangle covers the same cells takes those
// ids again without walking the grid. Kept only for a grid that does not change while it is
// remembered (a track's grid never does).
struct Reuse {
  const Grid* grid = nullptr;  // none: nothing remembered
  std::size_t limit = 0;
  std::array<std::uint32_t, 4> cells{};  // the rectangle's corners in the finest cells
  std::vector<std::uint32_t> ids;
};

struct Grid {
  std::vector<Tile> tiles;          // tile index = row × 32 + column
  std::array<float, 4> bounds{};    // min x, min z, max x, max z
  bool present = false;

  // The grid of a track without one: well framed, and every query finds nothing.
  static Grid absent();

  // At most `limit` (≤ 25) distinct ids of the cells that the rectangle overlaps.
  [[nodiscard]] Result<std::vector<std::uint32_t>> candidates(std::array<float, 2> query_min, std::array<float, 2> query_max,
                                                              std::size_t limit) const;
  // The same ids, taken from `reuse` when the rectangle covers the cells the query remembered
  // there covered; `reuse` then remembers this query.
  [[nodiscard]] Result<std::span<const std::uint32_t>> candidates(std::array<float, 2> query_min,
                                                                  std::array<float, 2> query_max, std::size_t limit,
                                                                  Reuse& reuse) const;

 private:
  [[nodiscard]] Result<std::array<std::uint32_t, 4>> units(std::array<float, 2> query_min,
                                                           std::array<float, 2> query_max) const;
  void walk(const std::array<std::uint32_t, 4>& units, std::size_t limit, std::vector<std::uint32_t>& ids) const;
};

// A world coordinate on one axis as a grid unit in 0..65535: (c − min) / (max − min) × 65536,
// truncated toward zero and clamped. A value outside the signed 32-bit range (or NaN) before
// truncation is "candidate-grid conversion outside signed range".
[[nodiscard]] Result<std::uint32_t> quantize(float c, float min, float max);

// The clamped cell column (or row) of unit q in a tile of depth d at tile column (or row) k.
std::uint32_t cell_of(std::uint32_t q, std::uint8_t depth, std::uint32_t tile) noexcept;

}  // namespace quor_world::candidate_grid
