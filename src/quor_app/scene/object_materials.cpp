#include "quor_app/scene/object_materials.hpp"

#include <string_view>

#include "quor_formats/render/material.hpp"

namespace quor_app::object_materials {

namespace {

constexpr std::string_view prefix = "objects/";

template <class Test>
Result<std::set<std::string>> by_group(const quor_formats::pssg::Tree& tree, Test test) {
  std::set<std::string> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "SHADERINSTANCE") continue;
    const auto group = tree.string(node, "shaderGroup");
    if (!group) return fail(group.error().text());
    if (!test(std::string_view(*group))) continue;
    const auto id = tree.string(node, "id");
    if (!id) return fail(id.error().text());
    out.insert(std::string(prefix) + std::string(*id));
  }
  return out;
}

enum class Family { animated, night, plain };

}  // namespace

Result<std::set<std::string>> glass_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g == "#glass_simple.fx"; });
}

Result<std::set<std::string>> two_sided_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g == "#object_simple_mesh.fx"; });
}

Result<std::set<std::string>> light_shaft_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g.starts_with("#god_rays"); });
}

Result<std::map<std::string, Emissive>> emissive_materials(const quor_formats::pssg::Tree& tree) {
  const auto bindings = quor_formats::material::read_texture_bindings(tree);
  if (!bindings) return fail(bindings.error().text());
  const auto constants = quor_formats::material::read_constants(tree);
  if (!constants) return fail(constants.error().text());
  std::map<std::string, Emissive> out;
  for (const auto& material : *constants) {
    std::string_view shader = material.group;
    if (shader.ends_with(".fx")) shader.remove_suffix(3);
    Family family;
    if (shader.starts_with("object_animated_emissive")) {
      family = Family::animated;
    } else if (shader.starts_with("object_simple_night_emissive")) {
      family = Family::night;
    } else if (shader.starts_with("object_simple_emissive") || shader.starts_with("object_lod_emissive")) {
      family = Family::plain;
    } else {
      continue;
    }
    const quor_formats::material::TextureBinding* map = nullptr;
    for (const auto& binding : *bindings) {
      if (binding.instance == material.id && binding.parameter == "TEmissiveMap") {
        map = &binding;
        break;
      }
    }
    if (!map) continue;
    float power = 1.0f;
    if (const auto at = material.constants.find("EmissivePower"); at != material.constants.end() && !at->second.empty()) {
      power = at->second.front();
    }
    Emissive emissive;
    emissive.texture = std::string(map->file.value_or("objectstextures.pssg")) + "#" + std::string(map->fragment);
    emissive.night = family == Family::night;
    switch (family) {
      case Family::animated: {
        std::array<float, 3> c{1.0f, 1.0f, 1.0f};
        if (const auto at = material.constants.find("EmissiveColour"); at != material.constants.end()) {
          for (std::size_t i = 0; i < 3 && i < at->second.size(); ++i) c[i] = at->second[i];
        }
        emissive.colour = {power * c[0], power * c[1], power * c[2]};
        break;
      }
      case Family::night:
        emissive.colour = {power / 3.0f, power / 3.0f, power / 3.0f};
        break;
      case Family::plain:
        emissive.colour = {1.0f, 1.0f, 1.0f};
        break;
    }
    out.insert_or_assign(std::string(prefix) + std::string(material.id), std::move(emissive));
  }
  return out;
}

float emissive_unit(bool enhanced) noexcept { return enhanced ? 41380.285f : 5729.5776f; }

}  // namespace quor_app::object_materials
