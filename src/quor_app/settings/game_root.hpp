#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_app {

// The source game's installation folder: the path the user gave, as given once it is known to
// be a folder ("game root {}: {system error}", "game root {} is not a folder"), or else the one
// found in the Steam libraries. When none is found the message lists every folder that was tried.
[[nodiscard]] Result<std::filesystem::path> game_root(const std::optional<std::filesystem::path>& given);

// The game root of a menu mode: the last "--game-root" of its arguments (the launcher hands it on
// to the menu modes), else the settings' [game] root (`settings_root`), else the Steam libraries.
[[nodiscard]] Result<std::filesystem::path> game_root_of(const std::vector<std::string>& args,
                                                         const std::optional<std::string>& settings_root);

}  // namespace quor_app
