/*
 * Builds the settings trees for the drift, touge and demolition events and the drift pool, and
 * supplies sample attribute lists for them. The builders only wrap attributes in named elements;
 * keys and values pass through as plain text, unchecked. The samples return fresh lists by value,
 * so a caller can change one before handing it to its builder.
 */
#include "quor_fixtures/track/event_rules_writer.hpp"

namespace quor_fixtures::event_rules {

// All drift types come before all biases, each in the order given. An empty list simply adds no
// children.
binxml::Element drift(Attributes settings, const std::vector<Attributes>& types,
                      const std::vector<Attributes>& biases) {
  binxml::Element root{"DriftSettings", std::move(settings), std::nullopt, {}};
  for (const auto& t : types) root.children.push_back({"DriftType", t, std::nullopt, {}});
  for (const auto& b : biases) root.children.push_back({"DifficultyBias", b, std::nullopt, {}});
  return root;
}

binxml::Element touge(Attributes settings) { return {"TougeSettings", std::move(settings), std::nullopt, {}}; }

binxml::Element demolition(Attributes settings) {
  return {"DemolitionDerbySettings", std::move(settings), std::nullopt, {}};
}

binxml::Element drift_pool(const std::vector<Attributes>& entries) {
  binxml::Element root{"DriftPool", {}, std::nullopt, {}};
  for (const auto& e : entries) root.children.push_back({"Entry", e, std::nullopt, {}});
  return root;
}

// The values are text, so the trailing "f" of the first two reaches the file as written.
Attributes sample_drift() {
  return {{"thresholdSlideAngle", "6.0f"},
          {"comboTime", "2.5f"},
          {"collisionPenalty", "250"},
          {"closeDriftRadius", "8"},
          {"scoreDivisor", "90"}};
}

// The steps rise in both time and bonus, starting from a zero entry.
std::vector<Attributes> sample_drift_types() {
  return {{{"name", "Drift"}, {"time", "0"}, {"bonus", "0"}},
          {{"name", "Good Drift"}, {"time", "1.5"}, {"bonus", "250"}},
          {{"name", "Great Drift"}, {"time", "3"}, {"bonus", "750"}}};
}

Attributes sample_touge() {
  return {{"minorPenaltyTimePenalty", "1"},
          {"majorPenaltyTimePenalty", "3"},
          {"ignoreCollisionTime", "2"},
          {"alongsideLengthOffset", "0.5"},
          {"alongsideThresholdTweakMax", "1.5"}};
}

Attributes sample_demolition() {
  return {{"flippedCountdown", "4"}, {"notMovingTreshold", "8"}, {"notMovingCountdown", "12"}};
}

std::vector<Attributes> sample_drift_pool() {
  return {{{"discipline", "drift_grand_prix"}, {"track", "donington"}, {"entrants", "3"}, {"base_result", "12000"}},
          {{"discipline", "drift_battle"}, {"track", "donington"}, {"entrants", "4"}, {"base_result", "15000"}}};
}

}  // namespace quor_fixtures::event_rules
