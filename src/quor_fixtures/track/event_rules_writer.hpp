#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the event rule files of "gameconfig": "drift.xml", "touge.xml" and
// "demolition_derby.xml", each a root element with its values as attributes.
namespace quor_fixtures::event_rules {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// "DriftSettings" with the attributes, one "DriftType" child per entry of `types` and one
// "DifficultyBias" child per entry of `biases`.
binxml::Element drift(Attributes settings, const std::vector<Attributes>& types = {},
                      const std::vector<Attributes>& biases = {});
// "TougeSettings" with the attributes.
binxml::Element touge(Attributes settings);
// "DemolitionDerbySettings" with the attributes.
binxml::Element demolition(Attributes settings);

// "DriftPool" with one "Entry" child per entry of `entries` (the drift pools of the simulated
// rivals, "gameconfig/drift_pool.xml").
binxml::Element drift_pool(const std::vector<Attributes>& entries);

// The values the sample installation carries: drift levels and biases as a game would set them,
// touge penalties and the derby's countdowns.
Attributes sample_drift();
std::vector<Attributes> sample_drift_types();
Attributes sample_touge();
Attributes sample_demolition();
// The sample track's drift grand prix: three entrants.
std::vector<Attributes> sample_drift_pool();

}  // namespace quor_fixtures::event_rules
