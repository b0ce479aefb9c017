/*
 * Turns surface records into a tree of MATERIALS and MATERIAL elements, which the binary XML
 * writer then lays out as bytes.
 */
#include "quor_fixtures/collision/surface_writer.hpp"

namespace quor_fixtures::surface {

binxml::Element document(const std::vector<SurfaceRecord>& materials) {
  binxml::Element root{"MATERIALS", {}, std::nullopt, {}};
  for (const SurfaceRecord& m : materials) {
    binxml::Element material{"MATERIAL", {{"name", m.name}}, std::nullopt, {}};
    material.attributes.insert(material.attributes.end(), m.attributes.begin(), m.attributes.end());
    // An optional that holds an empty list still gives a child, one without attributes; an unset
    // optional gives none. The children present keep the order RESET, PARTICLE, MECHANICS.
    if (m.reset) material.children.push_back({"RESET", *m.reset, std::nullopt, {}});
    if (m.particle) material.children.push_back({"PARTICLE", {{"name", *m.particle}}, std::nullopt, {}});
    if (m.mechanics) material.children.push_back({"MECHANICS", *m.mechanics, std::nullopt, {}});
    root.children.push_back(std::move(material));
  }
  return root;
}

std::vector<std::uint8_t> write(const std::vector<SurfaceRecord>& materials) { return binxml::write(document(materials)); }

}  // namespace quor_fixtures::surface
