#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes "gameconfig/rules.xml": rule sets, each naming its competition formats and holding its
// flag kinds, rules and settings as plain attribute lists.
namespace quor_fixtures::rules {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct RuleSet {
  std::vector<std::string> formats;  // "competition_format" names
  std::vector<Attributes> flags;     // one "flag" element each
  std::vector<Attributes> rules;     // one "rule" element each, "name" among its attributes
  std::optional<Attributes> settings;
};

// <rule_set><competition_formats><competition_format name=../>..</competition_formats>
// <flags><flag ../>..</flags><rules><rule ../>..</rules><settings ../></rule_set>
binxml::Element rule_set(const RuleSet& set);
// The root "rules" holding the rule sets.
binxml::Element document(const std::vector<RuleSet>& sets);
std::vector<std::uint8_t> write(const std::vector<RuleSet>& sets);

// An ordinary race's rules: green, yellow and chequered flags, the race_start, end_race and
// serious_incident rules and settings showing up to three flags.
RuleSet single_race();

}  // namespace quor_fixtures::rules
