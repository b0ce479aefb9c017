/*
 * Turns marker descriptions into one scene database. write() runs marker() on the list in order,
 * hands the nodes to file() for the library and root wrapping, and serialises the result.
 */
#include "quor_fixtures/track/grid_writer.hpp"

#include <cmath>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_fixtures::grid {

pssg::Element marker(const MarkerNode& node) {
  pssg::Element box = pssg::raw("BOUNDINGBOX", pssg::float_data({node.bounds.begin(), node.bounds.end()}));
  return pssg::scene_node(node.element, node.id, node.transform, {std::move(box)});
}

pssg::Element file(std::vector<pssg::Element> markers) {
  return pssg::database({pssg::library("NODE", {pssg::scene_node("ROOTNODE", "grids", pssg::identity, std::move(markers))})});
}

std::vector<std::uint8_t> write(const std::vector<MarkerNode>& markers) {
  std::vector<pssg::Element> nodes;
  for (const auto& m : markers) nodes.push_back(marker(m));
  return pssg::write(file(std::move(nodes)));
}

Matrix facing(float yaw, float x, float y, float z) {
  // Local -z becomes (sin yaw, 0, cos yaw): local z = (-sin, 0, -cos), local x = y × z.
  const float s = std::sin(yaw);
  const float c = std::cos(yaw);
  // Three axes, then the translation, four floats each. At yaw pi/2, s is 1 and c is 0, so local z
  // is (-1, 0, 0) and local -z faces +x.
  return {-c, 0.0f, s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -s, 0.0f, -c, 0.0f, x, y, z, 1.0f};
}

}  // namespace quor_fixtures::grid
