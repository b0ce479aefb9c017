/*
 * Loads the AI driver's line for a route; when that fails, drift_freestyle goes on without a line
 * and other runs get the loader's error.
 */
#include "quor_app/race/run_end/drive_line.hpp"

namespace quor_app {

std::expected<std::optional<quor_tools::ai_driver::Line>, std::string> drive_line(
    const std::filesystem::path& game_root, const quor_tools::route::Route& route, bool drift_freestyle) {
  auto line = quor_tools::ai_driver::Line::load_route(game_root, route);
  if (line) return std::move(*line);
  if (drift_freestyle) return std::nullopt;
  return std::unexpected(line.error());
}

}  // namespace quor_app
