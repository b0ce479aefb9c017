/*
 * Builds the element tree of a crowd animation file from small pieces, each function returning one
 * element by value. Callers nest leaves in random or factor nodes from the inside out and pass the
 * finished root to `document`; names are not checked against the raw animations listed there.
 */
#include "quor_fixtures/scene/crowd_animation_writer.hpp"

namespace quor_fixtures::crowd_animation {

// The name and description are child elements with text, not attributes.
binxml::Element raw(const std::string& name_id, const std::string& description) {
  return {"rawAnim", {}, std::nullopt, {{"nameId", {}, name_id, {}}, {"AnimDescription", {}, description, {}}}};
}

binxml::Element empty() { return {"animSelectionNodeEmpty", {}, std::nullopt, {}}; }

binxml::Element anim(const std::string& raw_name, const std::string& mirrored, const std::string& game_name) {
  binxml::Element out{"animSelectionNodeAnim", {{"mirrored", mirrored}}, std::nullopt, {}};
  // An empty name leaves its attribute out instead of writing it empty.
  if (!raw_name.empty()) out.attributes.emplace_back("rawAnimNameId", raw_name);
  if (!game_name.empty()) out.attributes.emplace_back("gameAnimNameId", game_name);
  return out;
}

binxml::Element random(std::vector<binxml::Element> children, const std::string& distribution) {
  return {"animSelectionNodeRandom", {{"distribution", distribution}}, std::nullopt, std::move(children)};
}

binxml::Element factor(const std::string& factor, const std::string& fallback,
                       std::vector<std::pair<std::string, std::vector<binxml::Element>>> branches) {
  binxml::Element out{"animSelectionNodeFactor", {{"factor", factor}, {"default", fallback}}, std::nullopt, {}};
  // `branches` is taken by value, so each node list can be moved out.
  for (auto& [value, nodes] : branches) {
    out.children.push_back({"animSelectionNodeFactorValue", {{"value", value}}, std::nullopt, std::move(nodes)});
  }
  return out;
}

binxml::Element document(std::vector<binxml::Element> raws, binxml::Element root) {
  binxml::Element out{"HighLevelAnimation", {}, std::nullopt, std::move(raws)};
  // The raw animations are already in place as children, so the tree comes last.
  out.children.push_back({"AnimSelectionTree", {}, std::nullopt, {std::move(root)}});
  return out;
}

}  // namespace quor_fixtures::crowd_animation
