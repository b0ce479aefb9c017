#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_formats/track/start_lights.hpp"
#include "quor_tools/race/route.hpp"

// The race's start-light sequence, read from the track folder of the installation.
namespace quor_tools::start_lights {

// The largest "start_lights.xml" read.
inline constexpr std::size_t max_source_bytes = 65'536;

// Reads the track's "start_lights.xml" (shared by all routes of the track), at most 64 KiB, and
// parses it. Errors: the file's ("{path}: {system error}"), the readers' ("at 0x..: ...") or
// "start-light source exceeds bound".
[[nodiscard]] std::expected<quor_formats::start_lights::Sequence, std::string> load(const std::filesystem::path& game_root,
                                                                                    const route::Route& route);

}  // namespace quor_tools::start_lights
