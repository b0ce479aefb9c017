#include "quor_fixtures/install/sample_scene.hpp"

#include <cmath>
#include <string>

#include "quor_fixtures/install/sample_circuit.hpp"

#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/track_objects.hpp"

namespace quor_fixtures::sample_install {

namespace {

namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

const std::string track = "tracks/europe/donington";
const std::string route = track + "/route_0";

// The road over the whole course: a strip of the road's width along the centre line, one
// segment every few metres, wound to face up.
pssg::MeshDescription road_mesh() {
  pssg::MeshDescription m{.id = "road_m"};
  const float lap = circuit::length();
  const auto segments = static_cast<std::size_t>(std::ceil(lap / 5.0f));
  for (std::size_t i = 0; i <= segments; ++i) {
    const float s = lap * static_cast<float>(i) / static_cast<float>(segments);
    const circuit::Place at = circuit::at(i == segments ? 0.0f : s);
    const auto edge = [&](float side) {
      return std::array<float, 3>{at.position[0] + side * at.outward[0], 0.0f,
                                  at.position[2] + side * at.outward[2]};
    };
    m.positions.push_back(edge(circuit::road_half_width));
    m.positions.push_back(edge(-circuit::road_half_width));
    m.uvs.push_back({0.0f, s / 12.0f});
    m.uvs.push_back({1.0f, s / 12.0f});
  }
  for (std::size_t i = 0; i < segments; ++i) {
    const auto o = static_cast<std::uint16_t>(2 * i);
    m.indices.insert(m.indices.end(), {o, static_cast<std::uint16_t>(o + 3), static_cast<std::uint16_t>(o + 2), o,
                                       static_cast<std::uint16_t>(o + 1), static_cast<std::uint16_t>(o + 3)});
  }
  return m;
}

// The start line across the road at the start, a hand's breadth above the tarmac.
pssg::MeshDescription start_line_mesh() {
  const circuit::Place at = circuit::at(0.0f);
  const auto corner = [&](float side, float along) {
    return std::array<float, 3>{at.position[0] + side * at.outward[0] + along * at.direction[0], 0.02f,
                                at.position[2] + side * at.outward[2] + along * at.direction[2]};
  };
  const float w = circuit::road_half_width;
  return {"start_line_m", {corner(w, -0.5f), corner(w, 0.5f), corner(-w, 0.5f), corner(-w, -0.5f)},
          {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 2, 1, 0, 3, 2}};
}

// The road, grey tarmac over the whole course, and the white start line.
Bytes track_split() {
  pssg::StaticPackage p;
  p.meshes = {road_mesh(), start_line_mesh()};
  p.shaders = {{"road", "road.fx", "tracksplit.pssg#tarmac"}, {"start_line", "road.fx", "tracksplit.pssg#start_line"}};
  p.draws = {{"road", "road_m", "road"}, {"start_line", "start_line_m", "start_line"}};
  p.textures = {quor_fixtures::car_package::solid_texture("tarmac", {64, 64, 68}),
                quor_fixtures::car_package::solid_texture("start_line", {236, 236, 236})};
  return pssg::static_package(p);
}

// Ornament prototypes "cone" and "pit_sign" as the placements name them, and the cone entity's
// intact body "cone_sub" (its broken piece "cone_piece" draws the same cone).
Bytes objects() {
  pssg::ObjectLibrary l;
  l.meshes = {pssg::triangle_mesh("cone_m", 0.4f), pssg::triangle_mesh("sign_m", 2.0f)};
  l.shaders = {{"cone_orange", "object_simple.fx", "objectstextures.pssg#cone_orange"},
               {"pit_board", "object_simple.fx", "sponsor_event.pssg#bridgestone_board"}};
  l.prototypes = {{"cone", {{"cone_draw", "cone_m", "cone_orange"}}},
                  {"pit_sign", {{"sign_draw", "sign_m", "pit_board", pssg::translation(0, 0.5f, 0)}}}};
  l.renderables = {{"cone_sub", {{"cone_body", "cone_m", "cone_orange"}}},
                   {"cone_piece", {{"cone_piece_body", "cone_m", "cone_orange"}}}};
  return pssg::object_library(l);
}

// A kerb beside the road, drawn with the track's own tarmac.
Bytes route_split() {
  pssg::StaticPackage p;
  p.meshes = {{"kerb_m", {{-100, 0.05f, -57}, {100, 0.05f, -57}, {100, 0.05f, -56}}, {{0, 0}, {1, 0}, {1, 1}}, {0, 1, 2}}};
  p.shaders = {{"kerb", "road.fx", "tracksplit.pssg#tarmac"}};
  p.draws = {{"kerb", "kerb_m", "kerb"}};
  return pssg::static_package(p);
}

}  // namespace

std::vector<std::pair<std::filesystem::path, Bytes>> scene_files(const Bytes& ornaments) {
  return {
      {track + "/tracksplit.pssg", track_split()},
      {track + "/objects.pssg", objects()},
      {track + "/patchup_ot.pssg", quor_fixtures::car_package::texture_package({quor_fixtures::car_package::texture("cone_orange")})},
      {"track_sponsors/tag_heuer/sponsor_minor.pssg",
       quor_fixtures::car_package::texture_package({quor_fixtures::car_package::texture("tag_heuer_banner")})},
      {"track_sponsors/bridgestone/sponsor_event.pssg",
       quor_fixtures::car_package::texture_package({quor_fixtures::car_package::texture("bridgestone_board")})},
      {track + "/land.pssg", pssg::empty_optional_package()},
      {route + "/routesplit.pssg", route_split()},
      {route + "/ornaments.bin", ornaments},
  };
}

}  // namespace quor_fixtures::sample_install
