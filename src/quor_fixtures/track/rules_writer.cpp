/*
 * Builds rule sets as element trees from attribute lists, with the values kept as text. document()
 * calls rule_set() for each set, which uses group() for the three list sections and element() for
 * the settings; write() serialises the whole. single_race() only returns data to pass in.
 */
#include "quor_fixtures/track/rules_writer.hpp"

namespace quor_fixtures::rules {
namespace {

binxml::Element element(std::string name, Attributes attributes) {
  return {std::move(name), std::move(attributes), std::nullopt, {}};
}

// An empty list still gives the wrapping element, without children.
binxml::Element group(std::string name, std::string child, const std::vector<Attributes>& items) {
  binxml::Element out{std::move(name), {}, std::nullopt, {}};
  for (const auto& attributes : items) out.children.push_back(element(child, attributes));
  return out;
}

}  // namespace

binxml::Element rule_set(const RuleSet& set) {
  std::vector<Attributes> formats;
  // Bare names become one-attribute lists so that group() can handle them in the same way as flags
  // and rules.
  for (const auto& name : set.formats) formats.push_back({{"name", name}});
  binxml::Element out{"rule_set", {}, std::nullopt,
                      {group("competition_formats", "competition_format", formats), group("flags", "flag", set.flags),
                       group("rules", "rule", set.rules)}};
  // Settings come last, and only when present: nullopt leaves the element out, while an empty list
  // writes it without attributes.
  if (set.settings) out.children.push_back(element("settings", *set.settings));
  return out;
}

binxml::Element document(const std::vector<RuleSet>& sets) {
  binxml::Element root{"rules", {}, std::nullopt, {}};
  for (const auto& set : sets) root.children.push_back(rule_set(set));
  return root;
}

std::vector<std::uint8_t> write(const std::vector<RuleSet>& sets) { return binxml::write(document(sets)); }

RuleSet single_race() {
  RuleSet set;
  set.formats = {"single_race"};
  set.flags = {
      {{"name", "green_flag"}, {"priority", "1"}, {"duration", "5"}},
      {{"name", "yellow_flag"}, {"priority", "2"}, {"duration", "10"}, {"track_distance_before", "50"},
       {"track_distance_after", "20"}},
      {{"name", "chequered_flag"}, {"priority", "3"}, {"duration", "30"}},
  };
  set.rules = {
      {{"name", "race_start"}, {"distance_to_line", "20"}},
      {{"name", "end_race"}, {"distance_to_line", "250"}},
      {{"name", "serious_incident"}, {"minumum_angle", "45"}, {"maximum_speed", "10"}, {"slow_speed", "1"},
       {"minumum_time_between", "30"}, {"minumum_time_to_register", "1"}, {"minumum_race_time", "5"}},
  };
  set.settings = Attributes{{"rule_reaction_time", "0"}, {"max_flags_per_vehicle", "3"}};
  return set;
}

}  // namespace quor_fixtures::rules
