/*
 * Builds the kick-up element trees from attribute lists, with one shared helper making the
 * childless elements. Particle systems, emitters and surface materials stay trees for the caller
 * to write, while the particle materials are turned into text here. Attributes and children keep
 * the order in which they are given.
 */
#include "quor_fixtures/scene/kickup_writer.hpp"

#include "quor_fixtures/container/xml_writer.hpp"

namespace quor_fixtures::kickup {

binxml::Element leaf(const std::string& name, Pairs attributes) {
  return {name, std::move(attributes), std::nullopt, {}};
}

binxml::Element system(const std::string& name, const std::vector<Pairs>& births) {
  binxml::Element out{"System", {{"name", name}}, std::nullopt, {}};
  for (const Pairs& b : births) out.children.push_back(leaf("birth", b));
  return out;
}

binxml::Element emitter(Pairs attributes, std::vector<binxml::Element> properties) {
  return {"emitter", std::move(attributes), std::nullopt, std::move(properties)};
}

binxml::Element effects(std::vector<binxml::Element> items) {
  return {"ParticleSystems", {}, std::nullopt, std::move(items)};
}

// The effect is placed first and the optional elements are appended after it, so the order is
// always effect, multipliers, special, whichever are left out.
binxml::Element particle(const std::string& name, Pairs effect, Pairs multipliers, Pairs special) {
  binxml::Element dry{"dry", {}, std::nullopt, {leaf("effect", std::move(effect))}};
  if (!multipliers.empty()) dry.children.push_back(leaf("multipliers", std::move(multipliers)));
  if (!special.empty()) dry.children.push_back(leaf("special", std::move(special)));
  return {"PARTICLE", {{"name", name}}, std::nullopt, {{"kickup", {}, std::nullopt, {std::move(dry)}}}};
}

std::string materials(std::vector<binxml::Element> particles) {
  return "<?xml version=\"1.0\"?>\n" + xml::write({"PARTICLEMATERIALS", {}, std::nullopt, std::move(particles)});
}

// Pairs is a list, not a map: a code given twice yields two MATERIAL elements, in the order given.
binxml::Element surface_materials(const Pairs& materials) {
  binxml::Element root{"SURFACEMATERIALS", {}, std::nullopt, {}};
  for (const auto& [code, particle] : materials) {
    root.children.push_back({"MATERIAL", {{"name", code}}, std::nullopt, {leaf("PARTICLE", {{"name", particle}})}});
  }
  return root;
}

}  // namespace quor_fixtures::kickup
