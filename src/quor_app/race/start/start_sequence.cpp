/*
 * Loads a route's light sequence and puts the unlit texture ahead of the stage textures.
 */
#include "quor_app/race/start/start_sequence.hpp"

#include "quor_base/result.hpp"
#include "quor_tools/race/start_lights.hpp"

namespace quor_app {

std::expected<StartSequence, std::string> StartSequence::load(const std::filesystem::path& game_root,
                                                              const quor_tools::route::Route& route) {
  QUOR_TRY(auto sequence, quor_tools::start_lights::load(game_root, route));
  StartSequence out;
  // One slot more than was loaded: the unlit texture takes index 0, so loaded texture i ends up at
  // i + 1.
  out.textures.reserve(sequence.textures.size() + 1);
  out.textures.emplace_back("start_lights_e.tga");
  for (auto& texture : sequence.textures) out.textures.push_back(std::move(texture));
  out.time = sequence.time;
  return out;
}

}  // namespace quor_app
