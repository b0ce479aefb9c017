#include "quor_fixtures/install/sample_track.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/collision/physparams_writer.hpp"
#include "quor_fixtures/collision/surface_writer.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/install/sample_circuit.hpp"
#include "quor_fixtures/render/character_lod.hpp"
#include "quor_fixtures/render/material_tuning.hpp"
#include "quor_fixtures/track/grid_writer.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"

namespace quor_fixtures::sample_install {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t code(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
         std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

static_assert(start_straight_z == circuit::start_z, "the grid stands on the course's start straight");

const std::string route = "tracks/europe/donington/route_0";
const std::string track = "tracks/europe/donington";

// A full field's grid: twenty slots in three staggered columns on the road behind the line at
// x = 0, facing +x along the start straight. Pole stands 3 m inside the straight's centre line,
// the next slot 1 m outside it and the third 5 m outside, each 2.5 m behind the one before: a
// car has 7.5 m to the car ahead in its own column and 4 m to the columns beside it, and the
// last slot still stands on the straight.
Bytes grids() {
  std::vector<grid::MarkerNode> markers;
  constexpr std::array<float, 3> columns{3.0f, -1.0f, -5.0f};
  for (std::uint32_t slot = 0; slot < grid_slots; ++slot) {
    const float x = -grid_slot_spacing * static_cast<float>(slot);
    const float z = start_straight_z + columns[slot % columns.size()];
    const std::string number = std::to_string(slot);
    markers.push_back({"slot_" + std::string(slot < 10 ? "0" : "") + number,
                       grid::facing(std::numbers::pi_v<float> / 2, x, 0.0f, z),
                       {-1.0f, 0.0f, -2.25f, 1.0f, 0.5f, 2.25f}});
  }
  return grid::write(markers);
}

// A 1024 m square of ground at height 0 in 4 x 4 chunks of 16 m squares, under the whole course.
Bytes collision_archive() { return track_archive::write(track_archive::flat(-512.0f, -512.0f, 1024.0f, 2, 16, 0.0f, code("ROAD"))); }

// Walls 4 m high round the outside of the course at the offset, in 48 pieces, facing the road.
Bytes reset_walls() { return collision_tree::cqtc(collision_tree::cqtc_soup(circuit::wall(reset_wall_offset, 48, code("RSET")))); }

// The walls either side of the road that the cars' bodies meet.
Bytes boundary_walls() { return collision_tree::cqtc(collision_tree::cqtc_soup(circuit::boundary(code("ROAD")))); }

// One cone beside the start straight, beyond its outer edge, that breaks into two pieces: its
// base and its tip.
entity_files::EntityTemplate cone() {
  entity_files::RigidBodyShape shape;
  shape.dimensions = {{"width", 0.4f}, {"height", 0.7f}, {"length", 0.4f}};
  shape.placement = entity_files::translation(0.0f, 0.35f, 0.0f);
  shape.props = "physparams.xml#cone_plastic";
  entity_files::RigidBodyShape base = shape;
  base.dimensions = {{"width", 0.4f}, {"height", 0.35f}, {"length", 0.4f}};
  base.placement = entity_files::translation(0.0f, 0.175f, 0.0f);
  entity_files::RigidBodyShape tip = shape;
  tip.dimensions = {{"width", 0.2f}, {"height", 0.35f}, {"length", 0.2f}};
  tip.placement = entity_files::translation(0.0f, 0.525f, 0.0f);
  entity_files::EntityTemplate p;
  p.id = "cone";
  p.shapes = {shape};
  p.body_props = "physparams.xml#cone_body";
  p.impulse = "physparams.xml#cone_break";
  p.piece_shapes = {base};
  p.piece_inf_mass = false;
  p.piece_props = "physparams.xml#cone_body";
  p.extra_pieces = {{"cone_tip", {tip}, false, "physparams.xml#cone_body"}};
  p.drawable_file = "objects.pssg";  // drawn from the track's object library
  // The broken pieces are drawn from the library's root "cone_pieces", each under its anchor.
  p.piece_drawable_file = "cone_pieces";
  return p;
}

// The cone, and a close-drift flag on the inside of each bend's apex for the drift events to
// skim (a cone that stays a plain drawn object: the route keeps no flag as a prop).
Bytes objects() {
  const float inside = circuit::bend_radius - circuit::road_half_width - 2.0f;
  return pssg::write(entity_files::instances(
      {{"cone_1", "cone", entity_files::translation(20.0f, 0.0f, -58.0f)},
       {"close_drift_flag_1", "cone", entity_files::translation(circuit::near_bend_x - inside, 0.0f, circuit::bend_z)},
       {"close_drift_flag_2", "cone", entity_files::translation(circuit::far_bend_x() + inside, 0.0f, circuit::bend_z)}}));
}
Bytes object_types() { return pssg::write(entity_files::library({cone()})); }

Bytes raceload() {
  const std::string physics = physparams::write({physparams::shape("cone_plastic", "d40"), physparams::body("cone_body"),
                                                 physparams::behaviour("cone_break", "250", "0.5")});
  jpk::Archive archive;
  archive.entries.push_back({"physparams.xml", {physics.begin(), physics.end()}, {}, {}});
  // The handling damage every car takes, with the brake forces above which the brakes wear: a
  // car braking, or held by its aids, in a race needs them.
  std::string handling = drivable_car::handling_damage();
  handling.insert(handling.rfind("</VEHICLEHANDLINGDAMAGE>"),
                  "<BRAKE minForceToCauseDamage='1000' maxForceToCauseDamage='5000'/>");
  archive.entries.push_back({"standard.hdm", {handling.begin(), handling.end()}, {}, {}});
  // The car materials' reflection tuning: the paint a little more mirror-like than the defaults.
  archive.entries.push_back({"materials.xml",
                             material_tuning::write({{"Car_Body_Paint", {{{"fresnelMin", "0.15"}, {"fresnelMax", "0.8"}}}},
                                                     {"Window_Glass", {{{"fresnelMin", "0.3"}}}}}),
                             {},
                             {}});
  // How many drivers seen from outside each level of detail may draw.
  archive.entries.push_back({"characterlodsettings.xml", character_lod::write(character_lod::sample_sets()), {}, {}});
  return jpk::write(archive);
}

Bytes surface_materials() {
  return surface::write({{"ROAD", {{"friction", "1.0"}}, std::nullopt, "tarmac", drivable_car::tarmac_mechanics()},
                         {"GRAS", {{"friction", "0.6"}}, std::nullopt, "grass", surface::Attributes{{"name", "grass"}, {"grip", "0.6"}}},
                         drivable_car::body_surface(),
                         {"RSET", {}, surface::Attributes{{"type", "reset"}, {"delay", "2"}}},
                         {"OUTB", {}, surface::Attributes{{"type", "finalboundary"}, {"delay", "0.5"}}}});
}

}  // namespace

std::vector<std::pair<std::filesystem::path, Bytes>> track_ground_files() {
  return {
      {route + "/grids.pssg", grids()},
      {route + "/track.jpk", collision_archive()},
      {route + "/resetlines.cqtc", reset_walls()},
      {route + "/boundarylines.cqtc", boundary_walls()},
      {route + "/objects.ens", objects()},
      {track + "/objecttypes.pssg", object_types()},
      {"raceload.jpk", raceload()},
      {"surface_materials.xml", surface_materials()},
  };
}

}  // namespace quor_fixtures::sample_install
