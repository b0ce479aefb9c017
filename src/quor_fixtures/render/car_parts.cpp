/*
 * Builds one scene in which all parts share a single render source. A loop over the parts appends
 * their points, joint numbers and indices to common arrays while making one joint node per part,
 * and the arrays become the source afterwards. Each joint's draw selects its part by vertex and
 * index range.
 */
#include "quor_fixtures/render/car_parts.hpp"

#include <cstddef>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_fixtures::pssg {

Element car_parts_package(const std::vector<CarPart>& parts, const std::string& bundle) {
  std::vector<float> positions;
  std::vector<float> joints;
  std::vector<std::uint16_t> indices;
  std::vector<Element> nodes;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // Taken before the part's points are added. After a first part of 4 points, a second part of 2
    // starts at vertex 4 and index 3.
    const auto start = static_cast<std::uint32_t>(positions.size() / 3);
    const auto count = static_cast<std::uint32_t>(parts[p].points.size());
    for (const auto& point : parts[p].points) {
      positions.insert(positions.end(), point.begin(), point.end());
      // The part's place in the list is both the skin index here and the "jointID" below; the two
      // must stay equal.
      joints.push_back(static_cast<float>(p));
    }
    // One triangle over the part's own vertices, so that the draw's indices stay in its range.
    const auto first_index = static_cast<std::uint32_t>(indices.size());
    // Wrapping by the count handles short parts: 2 points from vertex 4 give 4, 5, 4. Indices are
    // 16-bit, so the scene must keep within 65536 vertices.
    for (std::uint32_t k = 0; k < 3; ++k) indices.push_back(static_cast<std::uint16_t>(start + (count == 0 ? 0 : k % count)));
    Element joint = scene_node("MATRIXPALETTEJOINTNODE", parts[p].node, parts[p].transform,
                               {palette_render_instance({"draw" + std::to_string(p), "body", "sh", start, count, first_index, 3})});
    joint.attributes.push_back(word("jointID", static_cast<std::uint32_t>(p)));
    nodes.push_back(std::move(joint));
  }
  // The joint list has one entry per vertex, so its size is the vertex count.
  const auto vertex_count = static_cast<std::uint32_t>(joints.size());
  std::vector<Element> sources;
  sources.push_back(data_block({"p", vertex_count, {{"Vertex", "float3", 0, 12}}, float_data(positions)}));
  sources.push_back(data_block({"r", vertex_count, {{"SkinIndices", "float", 0, 4}}, float_data(joints)}));
  sources.push_back(render_data_source({"body", {{"p", 0}, {"r", 0}}, indices, std::nullopt}));
  const Element shaders = library("SHADERINSTANCE", {shader_group("g", {}), shader_instance("sh", "#g", {})});
  const Element lod = scene_node("MATRIXPALETTEBUNDLENODE", bundle, identity, std::move(nodes));
  return database({library("RENDERDATASOURCE", std::move(sources)), shaders,
                   library("NODE", {scene_node("ROOTNODE", "car", identity, {lod})})});
}

std::vector<std::uint8_t> car_parts_scene(const std::vector<CarPart>& parts, const std::string& bundle) {
  return write(car_parts_package(parts, bundle));
}

}  // namespace quor_fixtures::pssg
