#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {

// The textures of livery `livery` of `car` ("cars/{car}/livery_{NN}/textures_high/
// {car}_tex_high_{NN}.pssg" under the base directory) as validated DDS bytes, keyed
// "car{index}/" and the texture ID. A later texture of one ID replaces an earlier one; an ID
// that is not UTF-8 fails the whole load.
[[nodiscard]] Result<TextureBank> load_livery(const std::filesystem::path& base, const quor_tools::car::Car& car,
                                              std::uint64_t index, std::uint64_t livery);

// The kind of car texture ("main", "wheel_tm", ...) a known car material is drawn from, matched
// exactly once white space is trimmed from both ends.
std::optional<std::string_view> diffuse_kind(std::string_view material);

// The car texture that serves as the diffuse map of a material ("{car}_{kind}.tga"), for the
// known car materials, matched exactly once white space is trimmed from both ends.
std::optional<std::string> diffuse(std::string_view material, const quor_tools::car::Car& car);

}  // namespace quor_app
