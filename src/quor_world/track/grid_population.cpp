/*
 * Turns chunk names into squares of the grid and paints a list of such squares, each with its id,
 * into a tiled grid. Building goes over the entries twice: the first pass checks them and finds
 * how finely each tile must be divided, the second writes the ids. Cells are allocated only
 * between the two, once their total is known to be within the bound.
 */
#include "quor_world/track/grid_population.hpp"

#include <algorithm>
#include <unordered_set>

#include "quor_world/core/vector.hpp"

namespace quor_world::grid_population {

Result<Path> Path::from_name(std::string_view name) {
  constexpr std::string_view prefix = "qt_";
  constexpr std::string_view suffix = ".vcqtc";
  // Prefix and suffix take 3 + 6 = 9 characters, so the length test keeps them from overlapping
  // and the subtraction below from wrapping.
  if (name.size() < 9 || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return fail("invalid grid chunk name");
  }
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  Path path;
  // Half the grid for the first pair, halved after each; at the eleventh it is 0x20, the side of
  // the smallest square.
  std::uint32_t weight = 0x8000;
  std::size_t pieces = 0;
  while (true) {
    const std::size_t cut = middle.find('_');
    const std::string_view piece = middle.substr(0, cut);
    ++pieces;
    const auto bit = [](char c) { return c == '0' || c == '1'; };
    if (pieces > max_depth || piece.size() != 2 || !bit(piece[0]) || !bit(piece[1])) {
      return fail("unsupported grid chunk path");
    }
    if (piece[0] == '1') path.x += weight;
    if (piece[1] == '1') path.z += weight;
    weight >>= 1;
    if (cut == std::string_view::npos) break;
    middle.remove_prefix(cut + 1);
  }
  path.depth = static_cast<std::uint8_t>(pieces);
  return path;
}

Result<candidate_grid::Grid> build(std::array<float, 4> bounds, std::span<const Entry> entries) {
  bool ok = !entries.empty() && entries.size() <= max_entries;
  for (const float b : bounds) ok = ok && finite(b);
  ok = ok && bounds[0] < bounds[2] && bounds[1] < bounds[3] && finite(bounds[2] - bounds[0]) &&
       finite(bounds[3] - bounds[1]);
  if (!ok) return fail("invalid grid population bounds or count");

  std::array<std::uint8_t, candidate_grid::tile_count> depths{};
  std::unordered_set<std::uint32_t> seen;
  for (const Entry& e : entries) {
    const std::uint8_t depth = e.path.depth;
    if (e.id == 0 || !seen.insert(e.id).second || depth < 1 || depth > max_depth) {
      return fail("invalid population ID or depth");
    }
    const std::uint32_t size = 65536u >> depth;
    // A depth-5 square has side 2048 and must start at multiples of 2048. Aligned and below 65536,
    // it ends inside the grid, which keeps the second pass's tile indices in range.
    if (e.path.x >= 65536u || e.path.z >= 65536u || ((e.path.x | e.path.z) & (size - 1)) != 0) {
      return fail("invalid population coordinates");
    }
    // Five levels choose the tile; the rest subdivide it.
    const std::size_t tile = (e.path.z >> 11) * candidate_grid::tiles_per_row + (e.path.x >> 11);
    const std::uint8_t inner = depth > 5 ? static_cast<std::uint8_t>(depth - 5) : 0;
    // The deepest square in a tile sets its division. A square of depth 5 or less adds 0 to its
    // first tile only, which is enough as every tile starts at 0.
    depths[tile] = std::max(depths[tile], inner);
  }
  std::size_t total = 0;
  for (const std::uint8_t d : depths) total += std::size_t{1} << (2 * d);
  if (total > max_cells) return fail("population cell allocation bound exceeded");

  candidate_grid::Grid grid;
  grid.tiles.resize(candidate_grid::tile_count);
  for (std::size_t i = 0; i < candidate_grid::tile_count; ++i) {
    grid.tiles[i].depth = depths[i];
    grid.tiles[i].cells.assign(std::size_t{1} << (2 * depths[i]), 0);
  }
  for (const Entry& e : entries) {
    const std::uint32_t size = 65536u >> e.path.depth;
    const std::uint32_t x0 = e.path.x;
    const std::uint32_t z0 = e.path.z;
    const std::uint32_t x1 = x0 + size - 1;
    const std::uint32_t z1 = z0 + size - 1;
    for (std::uint32_t row = z0 >> 11; row <= (z1 >> 11); ++row) {
      for (std::uint32_t column = x0 >> 11; column <= (x1 >> 11); ++column) {
        candidate_grid::Tile& tile = grid.tiles[row * candidate_grid::tiles_per_row + column];
        const std::uint32_t side = std::uint32_t{1} << tile.depth;
        // cell_of clamps to the tile, so a square reaching beyond it fills it to the edge. A
        // depth-7 square at 0 spans units 0 to 511: cell 0 alone in a depth-2 tile, cells 0 to 3
        // in a depth-4 one.
        for (std::uint32_t r = candidate_grid::cell_of(z0, tile.depth, row);
             r <= candidate_grid::cell_of(z1, tile.depth, row); ++r) {
          for (std::uint32_t c = candidate_grid::cell_of(x0, tile.depth, column);
               c <= candidate_grid::cell_of(x1, tile.depth, column); ++c) {
            tile.cells[r * side + c] = e.id;
          }
        }
      }
    }
  }
  grid.bounds = bounds;
  grid.present = true;
  return grid;
}

}  // namespace quor_world::grid_population
