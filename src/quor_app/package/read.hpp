#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_app {

// The largest installation file the application reads whole: 256 MiB.
inline constexpr std::uint64_t viewer_limit = 268'435'456;

// The whole file, refused above the viewer limit: "resource exceeds viewer limit", or "resource
// grew beyond viewer limit" for a file that grew past it while it was read. Any other failure is
// the path, ": " and the system's message ("{path}: No such file or directory").
[[nodiscard]] Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path);

}  // namespace quor_app
