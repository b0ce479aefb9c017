#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_formats/track/street_lights.hpp"
#include "quor_tools/race/route.hpp"

// The street lights of a track, for the night lights; a track without the file has none.
namespace quor_tools::street_lights {

// The largest "street_lights.xml" read.
inline constexpr std::size_t max_source_bytes = 1'048'576;

// The track folder's "street_lights.xml": an empty list when there is no such file. Errors: the
// file's ("{path}: {system error}"), "street-light source exceeds bound", or the readers'.
[[nodiscard]] std::expected<std::vector<quor_formats::street_lights::Light>, std::string> load(
    const std::filesystem::path& game_root, const route::Route& route);

}  // namespace quor_tools::street_lights
