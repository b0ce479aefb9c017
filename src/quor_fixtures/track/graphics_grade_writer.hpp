#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Post-processing effect files (text XML through xml::write): effects with parameter groups of
// "Param" elements whose text is the value.
namespace quor_fixtures::graphics_grade {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// <ParameterGroup name="{name}"> with one <Param name="...">text</Param> per pair.
binxml::Element group(const std::string& name, const Pairs& params);
// <Effect name="{name}"> holding the groups.
binxml::Element effect(const std::string& name, std::vector<binxml::Element> groups);
// <Effects> holding the effects.
binxml::Element effects(std::vector<binxml::Element> effects);

}  // namespace quor_fixtures::graphics_grade
