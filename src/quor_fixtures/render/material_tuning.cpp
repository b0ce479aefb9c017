/*
 * Builds a two-level binary XML tree of materials and their parameters, and separately wraps
 * finished bytes as the single entry of an archive, so the result of write can be passed straight
 * to archive.
 */
#include "quor_fixtures/render/material_tuning.hpp"

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_fixtures::material_tuning {

std::vector<std::uint8_t> write(const std::vector<Material>& materials, const std::string& root) {
  binxml::Element out{root, {}, std::nullopt, {}};
  for (const Material& m : materials) {
    binxml::Element element{m.element, {}, std::nullopt, {}};
    // A material without attribute lists still gets its element, just with no children.
    for (const auto& attributes : m.params) element.children.push_back({"param", attributes, std::nullopt, {}});
    out.children.push_back(std::move(element));
  }
  return binxml::write(out);
}

std::vector<std::uint8_t> archive(const std::vector<std::uint8_t>& materials_xml, std::optional<std::uint32_t> declared) {
  jpk::Archive a;
  a.entries.push_back({"materials.xml", materials_xml, {}, declared});
  return jpk::write(a);
}

}  // namespace quor_fixtures::material_tuning
