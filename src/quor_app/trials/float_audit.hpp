#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_tools/race/route.hpp"

// The floating-point audit of a track scene: one table file.
namespace quor_app::float_audit {

[[nodiscard]] Result<> run(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                           const std::filesystem::path& output);

}  // namespace quor_app::float_audit
