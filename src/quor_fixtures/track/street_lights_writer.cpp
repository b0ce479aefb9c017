/*
 * Copies each attribute list unchanged into its own light element, in list order; an empty list
 * gives a bare root.
 */
#include "quor_fixtures/track/street_lights_writer.hpp"

namespace quor_fixtures::street_lights {

binxml::Element tree(const std::vector<Pairs>& lights) {
  binxml::Element root{"streetlights", {}, std::nullopt, {}};
  for (const auto& attributes : lights) root.children.push_back({"light", attributes, std::nullopt, {}});
  return root;
}

}  // namespace quor_fixtures::street_lights
