/*
 * Builds the effect tree from the inside out: group() turns pairs into elements whose text is the
 * value, while effect() and effects() take finished children by value and move them in, keeping
 * the order given.
 */
#include "quor_fixtures/track/graphics_grade_writer.hpp"

namespace quor_fixtures::graphics_grade {

binxml::Element group(const std::string& name, const Pairs& params) {
  binxml::Element out{"ParameterGroup", {{"name", name}}, std::nullopt, {}};
  for (const auto& [param, text] : params) out.children.push_back({"Param", {{"name", param}}, text, {}});
  return out;
}

binxml::Element effect(const std::string& name, std::vector<binxml::Element> groups) {
  return binxml::Element{"Effect", {{"name", name}}, std::nullopt, std::move(groups)};
}

binxml::Element effects(std::vector<binxml::Element> effects) {
  return binxml::Element{"Effects", {}, std::nullopt, std::move(effects)};
}

}  // namespace quor_fixtures::graphics_grade
