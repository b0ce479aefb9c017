/*
 * Turns name and value pairs into flat trees, keeping their order. lighting() makes each pair the
 * sole attribute of a param, while weather_fx() uses each effect's name as the element's tag.
 */
#include "quor_fixtures/track/track_environment_writer.hpp"

namespace quor_fixtures::track_environment {

binxml::Element lighting(const Pairs& params) {
  binxml::Element root{"lighting", {}, std::nullopt, {}};
  for (const auto& param : params) root.children.push_back({"param", {param}, std::nullopt, {}});
  return root;
}

binxml::Element weather_fx(const Pairs& root, const std::vector<std::pair<std::string, Pairs>>& effects) {
  binxml::Element out{"weather_fx_list", root, std::nullopt, {}};
  for (const auto& [name, attributes] : effects) out.children.push_back({name, attributes, std::nullopt, {}});
  return out;
}

}  // namespace quor_fixtures::track_environment
