#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app {

// The route's AI racing line for a drive. A drive needs it for its standings, flags and reset
// targets, so its error ends the assembly; drift freestyle, which races nobody, drives on
// without one.
[[nodiscard]] Result<std::optional<quor_tools::ai_driver::Line>> drive_line(
    const std::filesystem::path& game_root, const quor_tools::route::Route& route, bool drift_freestyle);

}  // namespace quor_app
