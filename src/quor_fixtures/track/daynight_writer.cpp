/*
 * Copies each attribute list unchanged into its own childless element, so an empty timeline gives
 * a bare root.
 */
#include "quor_fixtures/track/daynight_writer.hpp"

namespace quor_fixtures::daynight {

binxml::Element tree(const std::vector<Pairs>& timepoints) {
  binxml::Element root{"daynight", {}, std::nullopt, {}};
  for (const auto& attributes : timepoints) root.children.push_back({"timepoint", attributes, std::nullopt, {}});
  return root;
}

}  // namespace quor_fixtures::daynight
