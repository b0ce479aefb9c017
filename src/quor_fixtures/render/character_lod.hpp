#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The character level-of-detail settings "characterlodsettings.xml" (binary XML): a root holding
// one "lod_setting" element per set, each with its name and its "lod_cap_N" attributes.
namespace quor_fixtures::character_lod {

struct Set {
  std::string name;
  std::vector<std::pair<std::string, std::string>> caps;  // attribute name, value
};

std::vector<std::uint8_t> write(const std::vector<Set>& sets);

// The sample's sets: "low", then "medium" with caps 1, 2, 2, 4 and 8.
std::vector<Set> sample_sets();

}  // namespace quor_fixtures::character_lod
