#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes start-light descriptions: the root "startLightSequence" with "lights" and "sequence",
// and one "stage" per texture with ids from 1.
namespace quor_fixtures::start_lights {

binxml::Element tree(const std::string& object, const std::vector<std::string>& textures, const std::string& time);
std::vector<std::uint8_t> write(const std::string& object, const std::vector<std::string>& textures,
                                const std::string& time);

}  // namespace quor_fixtures::start_lights
