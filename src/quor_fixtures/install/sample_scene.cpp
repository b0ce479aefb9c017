#include "quor_fixtures/install/sample_scene.hpp"

#include <string>

#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/track_objects.hpp"

namespace quor_fixtures::sample_install {

namespace {

namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

const std::string track = "tracks/europe/donington";
const std::string route = track + "/route_0";

// The start straight's road, a strip along z = -50.
Bytes track_split() {
  pssg::StaticPackage p;
  p.meshes = {{"road_m", {{-100, 0, -56}, {100, 0, -56}, {100, 0, -44}, {-100, 0, -44}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
               {0, 1, 2, 0, 2, 3}}};
  p.shaders = {{"road", "road.fx", "tracksplit.pssg#tarmac"}};
  p.draws = {{"road", "road_m", "road"}};
  p.textures = {quor_fixtures::car_package::texture("tarmac")};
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
