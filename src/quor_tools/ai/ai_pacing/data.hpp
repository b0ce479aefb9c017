#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_formats/track/ai_choreographer.hpp"
#include "quor_tools/ai/ai_pacing/settings.hpp"

namespace quor_tools::ai_pacing {

// What the pacing of one race reads from the installation's AI folder, with the settings it was
// read for.
struct Data {
  Settings settings;
  std::optional<quor_formats::ai::CatchUp> catch_up;  // none: catch-up off
  quor_formats::ai::Choreographer choreographer;

  // The catch-up configuration the settings name ("ai/catchup.xml"; a file without it fails with
  // "catchup.xml has no config {name}") and the choreographer set of the discipline
  // ("ai/ai_choreographer.xml"). File and reader errors pass unchanged.
  [[nodiscard]] static std::expected<Data, std::string> load_for(const std::filesystem::path& game_root,
                                                                 const Settings& settings, std::string_view discipline);
};

}  // namespace quor_tools::ai_pacing
