/*
 * Turns a triangle body into a car's collision tree and writes the separate table of contact
 * directions. A body can be filled by hand or by box, which moves a shared unit of box geometry to
 * its centre; document then prints the numbers as attribute texts. Triangle indices are not
 * checked against the points.
 */
#include "quor_fixtures/collision/car_collision.hpp"

#include "quor_base/text/text.hpp"
#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/collision/collision_shapes.hpp"

namespace quor_fixtures::car_collision {

binxml::Element document(const Body& body) {
  binxml::Element geometry{"GEOMETRY", {{"id", "collision_main"}}, std::nullopt, {}};
  for (const auto& p : body.points) {
    const std::string pos = quor_base::text::plain(p[0]) + " " + quor_base::text::plain(p[1]) + " " +
                            quor_base::text::plain(p[2]);
    geometry.children.push_back({"POINT", {{"pos", pos}}, std::nullopt, {}});
  }
  for (const auto& t : body.triangles) {
    const std::string points = std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
    geometry.children.push_back({"TRIANGLE", {{"points", points}}, std::nullopt, {}});
  }
  binxml::Element collision{"COLLISION", {}, std::nullopt, {geometry}};
  // Without a value the attribute is absent, which is not the same as writing an empty text.
  if (body.ground_clearance) collision.attributes.push_back({"m_groundClearence", *body.ground_clearance});
  return binxml::Element{"CAR", {}, std::nullopt, {collision}};
}

Body box(float hx, float hy, float hz, std::array<float, 3> centre) {
  const auto mesh = collision_shapes::box_mesh(hx, hy, hz);
  Body body;
  // Only x, y and z are kept; the mesh's fourth component is dropped. Moving every corner alike
  // leaves the indices and winding valid.
  for (const auto& p : mesh.points) body.points.push_back({p[0] + centre[0], p[1] + centre[1], p[2] + centre[2]});
  body.triangles.assign(mesh.triangles.begin(), mesh.triangles.end());
  return body;
}

std::vector<std::uint8_t> cd01() {
  ByteWriter out;
  out.text("CD01").u32_le(44);
  // The count written above must equal the size of this table: 44 directions of 16 bytes, 704
  // bytes in all.
  for (const auto& d : collision_shapes::contact_directions()) out.f32_le(d[0]).f32_le(d[1]).f32_le(d[2]).f32_le(0.0f);
  return std::move(out).take();
}

}  // namespace quor_fixtures::car_collision
