#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quor_world/track/candidate_grid.hpp"
#include "quor_world/core/error.hpp"

// Builds a track's candidate grid from its chunks. Each chunk's archive entry name encodes the
// square of the grid it covers as a path of quadrant choices.
namespace quor_world::grid_population {

inline constexpr std::size_t max_entries = 4096;
inline constexpr std::uint8_t max_depth = 11;
inline constexpr std::size_t max_cells = 0x100000;

struct Path {
  std::uint32_t x = 0;  // grid units of the square's low corner
  std::uint32_t z = 0;
  std::uint8_t depth = 0;  // the square's side is 65536 >> depth

  // "qt_" + pairs of "0"/"1" separated by "_" + ".vcqtc"; each pair halves the square, its first
  // character choosing the high x half and its second the high z half.
  [[nodiscard]] static Result<Path> from_name(std::string_view name);

  bool operator==(const Path&) const = default;
};

struct Entry {
  std::uint32_t id = 0;  // at least 1
  Path path;
};

// bounds: min x, min z, max x, max z. A later entry overwrites an earlier one where they overlap.
[[nodiscard]] Result<candidate_grid::Grid> build(std::array<float, 4> bounds, std::span<const Entry> entries);

}  // namespace quor_world::grid_population
