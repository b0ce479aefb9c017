#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app {

// The start-light sequence of the race, a resource: the light textures, the unlit state
// "start_lights_e.tga" first and then each stage's, and the sequence's length in seconds.
struct StartSequence {
  std::vector<std::string> textures;
  float time = 0.0f;

  // From the route's track folder; the loader's error is returned unchanged.
  [[nodiscard]] static Result<StartSequence> load(const std::filesystem::path& game_root,
                                                  const quor_tools::route::Route& route);
};

}  // namespace quor_app
