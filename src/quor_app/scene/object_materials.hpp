#pragma once

#include <array>
#include <map>
#include <set>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_formats/container/pssg.hpp"

// Which materials of a route's object library need more than a base colour: glass, two-sided,
// light shafts and the glowing ones. Keys are the object materials' names, "objects/{shader ID}".
namespace quor_app::object_materials {

struct Emissive {
  std::string texture;  // "{container}#{texture}", the container "objectstextures.pssg" when unnamed
  std::array<float, 3> colour{};
  bool night = false;  // glows only as far as the night factor allows
  bool operator==(const Emissive&) const = default;
};

// Shader instances by group: "#glass_simple.fx", "#object_simple_mesh.fx", groups beginning
// "#god_rays". An instance without a readable group, or a selected one without an id, fails.
[[nodiscard]] Result<std::set<std::string>> glass_materials(const quor_formats::pssg::Tree& tree);
[[nodiscard]] Result<std::set<std::string>> two_sided_materials(const quor_formats::pssg::Tree& tree);
[[nodiscard]] Result<std::set<std::string>> light_shaft_materials(const quor_formats::pssg::Tree& tree);

// The glowing materials by shader family, each with its "TEmissiveMap" texture.
[[nodiscard]] Result<std::map<std::string, Emissive>> emissive_materials(const quor_formats::pssg::Tree& tree);

}  // namespace quor_app::object_materials
