#pragma once

// The driver's suit, tinted with the three colours the database gives the car's livery: the
// suit texture's mask says, in its red, green and blue channels, where each tint applies.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::suit {

using Rgb = std::array<std::uint8_t, 3>;
using Tints = std::array<Rgb, 3>;

// "R,G,B": three comma-separated fields, each trimmed of white space, an optional '+' and
// decimal digits of at most 255. Anything else is no tint.
std::optional<Rgb> parse(std::string_view text);

// The tints of each livery name, in order: the first vehicle_livery row whose "file_stringid" is
// the name, its "driver_suit_id", the first driver_suit row of that "id" and its three tints. A
// name that resolves to nothing usable has none. A missing table is an error.
[[nodiscard]] Result<std::vector<std::optional<Tints>>> resolve(const quor_formats::database::Database& database,
                                                                std::span<const std::string> liveries);
// `resolve` over the installation's record database.
[[nodiscard]] Result<std::vector<std::optional<Tints>>> read(const std::filesystem::path& game_root,
                                                             std::span<const std::string> liveries);

// The RGBA8 levels of a source-game texture; nothing when its data falls short of its levels.
std::optional<std::vector<texture_upload::Level>> decode(const quor_formats::texture::Texture& texture);

// The tinted suit levels, each pixel stored B, G, R, A: each suit level takes the mask level of
// its size, or the first one, sampled at the nearest pixel.
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>> tinted_levels(std::span<const texture_upload::Level> suit,
                                                                          std::span<const texture_upload::Level> mask,
                                                                          const Tints& tints);

// The tinted suit as a DDS image named "driver_suit" (BGRA8, the suit's first level's size and
// its level count).
[[nodiscard]] Result<quor_formats::texture::Dds> tinted_dds(std::span<const texture_upload::Level> suit,
                                                           std::span<const texture_upload::Level> mask,
                                                           const Tints& tints);

}  // namespace quor_app::suit
