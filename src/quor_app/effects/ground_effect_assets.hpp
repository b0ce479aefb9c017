#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Texture banks of the ground effects (skid marks, debris): packages of textures only, read
// under the game root.
namespace quor_app::ground_effect_assets {

// The named textures of the package at `path` under the game root, each as a DDS file with its
// mip chain, by name; a name the package lacks is left out. Errors: the file's, or the package's
// prefixed with its path.
[[nodiscard]] Result<std::map<std::string, std::vector<std::uint8_t>, std::less<>>> package(
    const std::filesystem::path& game_root, std::string_view path, std::span<const std::string_view> names);

}  // namespace quor_app::ground_effect_assets
