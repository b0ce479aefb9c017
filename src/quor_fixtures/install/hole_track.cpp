#include "quor_fixtures/install/hole_track.hpp"

#include <array>
#include <string>

#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/surface_package.hpp"
#include "quor_fixtures/track/progress_writer.hpp"

namespace quor_fixtures::hole_track {

namespace {

const std::string track = "tracks/europe/donington";
const std::string route = track + "/route_0";

// The field reaches this far round the course, so that from a camera on the road it meets the
// sky's lowest ring well beyond the horizon.
constexpr float field_reach = 200.0f;

struct Box {
  float x0, z0, x1, z1;
};

// Flat quads at height `y`, facing up, their texture repeating every 8 m.
pssg::MeshDescription flat(std::string id, const std::vector<Box>& boxes, float y) {
  pssg::MeshDescription m{.id = std::move(id)};
  for (const Box& b : boxes) {
    const auto o = static_cast<std::uint16_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {{b.x0, y, b.z0}, {b.x1, y, b.z0}, {b.x1, y, b.z1}, {b.x0, y, b.z1}});
    const float u = (b.x1 - b.x0) / 8.0f;
    const float v = (b.z1 - b.z0) / 8.0f;
    m.uvs.insert(m.uvs.end(), {{0, 0}, {u, 0}, {u, v}, {0, v}});
    m.uvs1.insert(m.uvs1.end(), {{0, 0}, {u / 4, 0}, {u / 4, v / 4}, {0, v / 4}});
    m.colours.insert(m.colours.end(), 4, {0, 0, 0, 0});
    m.normals.insert(m.normals.end(), 4, {0.0f, 1.0f, 0.0f});
    // Counter-clockwise seen from above.
    m.indices.insert(m.indices.end(), {o, static_cast<std::uint16_t>(o + 2), static_cast<std::uint16_t>(o + 1), o,
                                       static_cast<std::uint16_t>(o + 3), static_cast<std::uint16_t>(o + 2)});
  }
  return m;
}

// The field round the course less the square hole: the four boxes about it.
std::vector<Box> field() {
  const float x0 = start_x - field_reach;
  const float x1 = start_x + gate_spacing * static_cast<float>(gates - 1) + field_reach;
  const float h = patch_half;
  return {{x0, -field_reach, hole_x - h, field_reach},
          {hole_x + h, -field_reach, x1, field_reach},
          {hole_x - h, -field_reach, hole_x + h, -h},
          {hole_x - h, h, hole_x + h, field_reach}};
}

Bytes track_split() {
  pssg::SurfacePackage p;
  p.meshes = {flat("field_m", field(), 0.0f)};
  // Drawn with the layered surface of one texture in both layers.
  p.surfaces = {pssg::family_shader("field", "field_grey", "field_grey")};
  p.draws = {{"field", "field_m", "field"}};
  p.textures = {quor_fixtures::car_package::solid_texture("field_grey", {120, 118, 110}),
                // The layers the route's kerb draws with, from this package.
                quor_fixtures::car_package::solid_texture("don_track1_d.tga", {60, 60, 64}),
                quor_fixtures::car_package::solid_texture("don_track2_d.tga", {90, 88, 84})};
  return pssg::surface_package(p);
}

progress::Progress course() {
  progress::Progress p = progress::straight(gates, gate_spacing, "point_to_point");
  for (auto& g : p.gates) {
    g.left[0] += start_x;
    g.right[0] += start_x;
  }
  for (auto& point : p.points) point.position[0] += start_x;
  p.routes = {{"forwards", {{"finish", gates - 1}}}};
  return p;
}

constexpr std::uint32_t road = std::uint32_t{'R'} | std::uint32_t{'O'} << 8 | std::uint32_t{'A'} << 16 |
                               std::uint32_t{'D'} << 24;

}  // namespace

std::vector<std::pair<std::filesystem::path, Bytes>> files() {
  return {{track + "/tracksplit.pssg", track_split()},
          {route + "/progress_track.xml", progress::write(course())},
          {route + "/track.jpk", track_archive::write(track_archive::flat(start_x - 256.0f, -256.0f, 512.0f, 2, 16, 0.0f, road))}};
}

}  // namespace quor_fixtures::hole_track
