#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Day-night timelines: the root "daynight" with one flat "timepoint" per attribute list, in the
// order given ("clock1" is an attribute like the others).
namespace quor_fixtures::daynight {

using Pairs = std::vector<std::pair<std::string, std::string>>;

binxml::Element tree(const std::vector<Pairs>& timepoints);

}  // namespace quor_fixtures::daynight
