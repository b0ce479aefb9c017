/*
 * Converts the sets to a binary XML tree, one child element per set, and serialises it;
 * sample_sets supplies ready input for write.
 */
#include "quor_fixtures/render/character_lod.hpp"

#include "quor_fixtures/container/binxml_writer.hpp"

namespace quor_fixtures::character_lod {

std::vector<std::uint8_t> write(const std::vector<Set>& sets) {
  binxml::Element root{"characterlodsettings", {}, std::nullopt, {}};
  for (const Set& set : sets) {
    // The name comes first and the caps follow in the order given; their names and values are
    // passed on without checks.
    std::vector<std::pair<std::string, std::string>> attributes{{"name", set.name}};
    attributes.insert(attributes.end(), set.caps.begin(), set.caps.end());
    root.children.push_back({"lod_setting", std::move(attributes), std::nullopt, {}});
  }
  return binxml::write(root);
}

std::vector<Set> sample_sets() {
  return {{"low", {{"lod_cap_0", "0"}, {"lod_cap_1", "1"}, {"lod_cap_2", "1"}, {"lod_cap_3", "2"}, {"lod_cap_4", "4"}}},
          {"medium", {{"lod_cap_0", "1"}, {"lod_cap_1", "2"}, {"lod_cap_2", "2"}, {"lod_cap_3", "4"}, {"lod_cap_4", "8"}}}};
}

}  // namespace quor_fixtures::character_lod
