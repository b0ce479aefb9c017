#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_tools/race/route.hpp"

// The material and ray reports of a track scene, written into an audit folder.
namespace quor_app::graphics_audit {

// The material report of the route's loaded scene.
[[nodiscard]] Result<> materials_report(const std::filesystem::path& game_root,
                                        const quor_tools::route::Route& route,
                                        const std::filesystem::path& folder);

// The ray report with the sample count text of `QUOR_GRAPHICS_AUDIT_RAYS`.
[[nodiscard]] Result<> ray_report(const std::filesystem::path& game_root,
                                  const quor_tools::route::Route& route,
                                  const std::filesystem::path& folder, std::string_view samples);

}  // namespace quor_app::graphics_audit
