#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_tools/race/route.hpp"

// A route's prepared lap progress: its gates and whether the route is run once from start to
// finish.
namespace quor_tools::lap_progress {

struct LapProgress {
  bool single_run = false;
};

// Not built yet: reading the route's lap data comes with the lap-timing subsystem. Until then
// this says so, and callers that only adjust the run when the progress loads go on unchanged.
std::expected<LapProgress, std::string> load_route(const std::filesystem::path& game_root,
                                                    const route::Route& route);

}  // namespace quor_tools::lap_progress
