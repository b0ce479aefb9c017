#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Lighting and weather effect documents as element trees, for either form (binxml::write or
// xml::write).
namespace quor_fixtures::track_environment {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The root "lighting" with one self-closing "param" per parameter, its one attribute named as
// the parameter.
binxml::Element lighting(const Pairs& params);

// The root "weather_fx_list" with its attributes and one element per effect.
binxml::Element weather_fx(const Pairs& root, const std::vector<std::pair<std::string, Pairs>>& effects);

}  // namespace quor_fixtures::track_environment
