/*
 * Builds the sequence with its stages first, then moves it into the root behind the lights
 * element. The stage count comes from the texture list, so two textures give numStages 2 and
 * stages 1 and 2; an empty list gives numStages 0 and no stages.
 */
#include "quor_fixtures/track/start_lights_writer.hpp"

namespace quor_fixtures::start_lights {

binxml::Element tree(const std::string& object, const std::vector<std::string>& textures, const std::string& time) {
  binxml::Element sequence{"sequence", {{"numStages", std::to_string(textures.size())}, {"time", time}}, {}, {}};
  for (std::size_t k = 0; k < textures.size(); ++k) {
    sequence.children.push_back({"stage", {{"id", std::to_string(k + 1)}, {"texture", textures[k]}}, {}, {}});
  }
  return binxml::Element{"startLightSequence", {}, {}, {{"lights", {{"object", object}}, {}, {}}, std::move(sequence)}};
}

std::vector<std::uint8_t> write(const std::string& object, const std::vector<std::string>& textures,
                                const std::string& time) {
  return binxml::write(tree(object, textures, time));
}

}  // namespace quor_fixtures::start_lights
