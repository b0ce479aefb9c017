/*
 * Reads a route's grid file to find where a car starts and to refuse a field of cars it cannot
 * hold. Both entry points load "grids.pssg" through the same kept parse and size limit, then ask
 * the grid reader for a marker or a seat count. Any failing step returns its error text at once,
 * so the trace line appears only after a marker has been found and turned into a preview.
 */
#include "quor_app/race/start/grid_slot.hpp"

#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_app {

std::string grid_marker_line(std::string_view name, const quor_formats::grid::Marker& marker) {
  namespace text = quor_base::text;
  // The test compares this text byte for byte, so wording and spacing have to change in both
  // places.
  return "grid marker " + std::string(name) + " raw_matrix=" + text::list(marker.transform) +
         " corners=" + text::list(marker.corners, [](const auto& corner) { return text::list(corner); }) +
         " forward=" + text::list(marker.heading) + "; horizontal preview only, final contact height/offset pending";
}

std::expected<quor_formats::grid::Matrix, std::string> grid_slot(const std::filesystem::path& game_root,
                                                                 const quor_tools::route::Route& route,
                                                                 std::string_view marker) {
  const std::string relative = route.file("grids.pssg");
  const auto read_tree = [](std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); };
  QUOR_TRY(const auto grids, quor_tools::game_file::parse_kept(game_root, relative, max_grid_bytes, read_tree));
  QUOR_TRY(const auto found,
           quor_tools::text_error(quor_formats::grid::read_slot(grids.value, marker, route.subroute())));
  QUOR_TRY(const auto preview, quor_tools::text_error(found.horizontal_preview()));
  quor_base::trace::line(grid_marker_line(marker, found));
  return preview;
}

std::expected<void, std::string> grid_seats(const std::filesystem::path& game_root,
                                            const quor_tools::route::Route& route, std::size_t cars) {
  namespace text = quor_base::text;
  const auto read_tree = [](std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); };
  QUOR_TRY(const auto grids,
           quor_tools::game_file::parse_kept(game_root, route.file("grids.pssg"), max_grid_bytes, read_tree));
  const std::size_t seated = quor_formats::grid::seats(grids.value, route.subroute(), cars);
  if (seated >= cars) return {};
  // A field of zero has already returned above, as seated >= 0 holds for any count, so cars - 1
  // cannot wrap here.
  const std::string opponents = text::plain(cars - 1) + (cars == 2 ? " opponent" : " opponents");
  if (seated == 0) {
    return std::unexpected("the grid of " + route.path() + " has no slot \"slot_00\" for its subroute " +
                           text::plain(route.subroute()) + ": no race can start on it");
  }
  // Slots count from zero and are padded to two digits: 4 seats end at "slot_03", 11 at "slot_10".
  const std::string last = seated - 1 < 10 ? "slot_0" + text::plain(seated - 1) : "slot_" + text::plain(seated - 1);
  // The player takes one seat, so 4 seats leave 3 opponents. A single seat leaves none, and the
  // advice is then to drop the option.
  std::string advice = seated == 1 ? "drive without --opponents" : "ask for --opponents " + text::plain(seated - 1) + " or fewer";
  return std::unexpected("the grid of " + route.path() + " seats " + text::plain(seated) + (seated == 1 ? " car" : " cars") +
                         " (slot_00 to " + last + "): " + text::plain(cars) + " asked for (" + opponents +
                         " and the player); " + advice);
}

}  // namespace quor_app
