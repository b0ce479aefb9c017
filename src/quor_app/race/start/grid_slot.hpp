#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor_formats/track/grid.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app {

// The size limit of a route's "grids.pssg", far above any real one.
inline constexpr std::size_t max_grid_bytes = 16 * 1024 * 1024;

// The upright preview transform of a starting-grid marker ("slot_00") of the route's subroute,
// read from the route's "grids.pssg"; prints the "grid marker ..." line. Errors are the file's
// ("{path}: {system error}") or the readers' ("at 0x..: ...").
[[nodiscard]] std::expected<quor_formats::grid::Matrix, std::string> grid_slot(const std::filesystem::path& game_root,
                                                                               const quor_tools::route::Route& route,
                                                                               std::string_view marker);

// Refuses a field of `cars` cars (the player and `cars - 1` opponents) that the route's grid
// cannot seat, before any car is loaded: "the grid of {route} seats {n} cars (slot_00 to
// slot_{n-1}): {cars} asked for ({cars - 1} opponents and the player); ask for --opponents {n - 1}
// or fewer". A grid file that cannot be read gives its own error.
[[nodiscard]] std::expected<void, std::string> grid_seats(const std::filesystem::path& game_root,
                                                          const quor_tools::route::Route& route, std::size_t cars);

// "grid marker {name} raw_matrix=[..] corners=[[..], ..] forward=[..]; horizontal preview only, ..."
std::string grid_marker_line(std::string_view name, const quor_formats::grid::Marker& marker);

}  // namespace quor_app
