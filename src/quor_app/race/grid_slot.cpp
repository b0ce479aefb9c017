/*
 * Reads one marker of a route's grid file as a matrix: the file is parsed into a tree, the
 * marker's slot is looked up in it, and the slot's horizontal preview is returned. Each step can
 * fail, and its error goes to the caller as text.
 */
#include "quor_app/race/grid_slot.hpp"

#include "quor_base/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_app {

std::string grid_marker_line(std::string_view name, const quor_formats::grid::Marker& marker) {
  namespace text = quor_base::text;
  return "grid marker " + std::string(name) + " raw_matrix=" + text::list(marker.transform) +
         " corners=" + text::list(marker.corners, [](const auto& corner) { return text::list(corner); }) +
         " forward=" + text::list(marker.heading) + "; horizontal preview only, final contact height/offset pending";
}

std::expected<quor_formats::grid::Matrix, std::string> grid_slot(const std::filesystem::path& game_root,
                                                                 const quor_tools::route::Route& route,
                                                                 std::string_view marker) {
  const std::string relative = route.file("grids.pssg");
  const auto read_tree = [](std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); };
  const auto grids = quor_tools::game_file::parse_kept(game_root, relative, max_grid_bytes, read_tree);
  if (!grids) return std::unexpected(grids.error());
  const auto found = quor_formats::grid::read_slot(grids->value, marker, route.subroute());
  if (!found) return std::unexpected(found.error().text());
  const auto preview = found->horizontal_preview();
  if (!preview) return std::unexpected(preview.error().text());
  // Written only once the preview has succeeded, so a marker that fails at the file, the slot or
  // the preview leaves no marker line.
  quor_base::trace::line(grid_marker_line(marker, *found));
  return *preview;
}

}  // namespace quor_app
