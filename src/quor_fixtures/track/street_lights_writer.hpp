#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Street-light placements: the root "streetlights" with one "light" per attribute list.
namespace quor_fixtures::street_lights {

using Pairs = std::vector<std::pair<std::string, std::string>>;

binxml::Element tree(const std::vector<Pairs>& lights);

}  // namespace quor_fixtures::street_lights
