/*
 * Builds sample installation files in memory and returns them as relative paths with their bytes;
 * nothing is written to disk here. The car variants each start from a fresh drivable_car
 * description, append one settings element and, where needed, add a scene. They reuse the same
 * paths under cars/lac, so they are alternatives to one another and not parts to be combined.
 */
#include "quor_fixtures/install/field_track.hpp"

#include <algorithm>
#include <numbers>
#include <string>
#include <tuple>
#include <array>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"
#include "quor_fixtures/track/grid_writer.hpp"

namespace quor_fixtures::sample_install {
namespace {
const std::string route = "tracks/europe/donington/route_0";
}

std::vector<std::uint8_t> field_grid(std::uint32_t slots) {
  std::vector<grid::MarkerNode> markers;
  // The cap keeps slot numbers within the two digits that the names have room for.
  for (std::uint32_t slot = 0; slot < std::min<std::uint32_t>(slots, 100); ++slot) {
    // Integer division puts slots in pairs: slot 5 is in row 2, at x = -16, and being odd it
    // stands 3 m to the negative z side of the straight's centre.
    const float x = -8.0f * static_cast<float>(slot / 2);
    const float z = start_straight_z + (slot % 2 == 0 ? 3.0f : -3.0f);
    const std::string name = std::string("slot_") + static_cast<char>('0' + slot / 10) + static_cast<char>('0' + slot % 10);
    // The box is 2 m wide and 4.5 m long with its length along the marker's own z; the quarter
    // turn lays that length along the straight.
    markers.push_back({name, grid::facing(std::numbers::pi_v<float> / 2, x, 0.0f, z), {-1.0f, 0.0f, -2.25f, 1.0f, 0.5f, 2.25f}});
  }
  return grid::write(markers);
}

std::vector<std::uint8_t> boundary_lines() {
  collision_tree::Soup soup;
  // The bounds have to enclose the points below, and do so with 1 m to spare on each side.
  soup.min = {29.0f, -1.0f, start_straight_z - 7.0f};
  soup.max = {31.0f, 5.0f, start_straight_z + 1.0f};
  // 'R' is the low byte, so the letters read in order when the word is stored little-endian.
  soup.materials = {0x44414F52u};  // "ROAD"
  // The base runs from the centre of the straight 6 m across, and the 4 m tip stands over the
  // middle of the odd slots' lane.
  soup.points = {{wall_x, 0.0f, start_straight_z - 6.0f}, {wall_x, 0.0f, start_straight_z}, {wall_x, 4.0f, start_straight_z - 3.0f}};
  soup.triangles = {{0, 1, 2}};
  return collision_tree::cqtc(collision_tree::cqtc_soup(soup));
}

std::vector<std::uint8_t> car_loose_parts() { return pssg::write(car_loose_parts_package()); }

// Returned as a tree and not as bytes so that deforming_car_files can add to it before it is
// written.
pssg::Element car_loose_parts_package() {
  std::vector<pssg::CarPart> parts;
  // Corner, lateral and longitudinal place; the tyre 0.6 m across, the rim inside it.
  const std::array<std::tuple<const char*, float, float>, 4> wheels{
      {{"fl", 0.8f, 1.3f}, {"fr", -0.8f, 1.3f}, {"bl", 0.78f, -1.3f}, {"br", -0.78f, -1.3f}}};
  for (const auto& [corner, x, z] : wheels) {
    const std::string name(corner);
    // The table gives each wheel's centre: "fl" spans x 0.68 to 0.92, z 1.0 to 1.6 and y 0 to 0.6,
    // standing on the ground. The rim is half as wide and 0.1 m smaller all round.
    parts.push_back({"LOD0_tyre_" + name, {{x - 0.12f, 0.0f, z - 0.3f}, {x + 0.12f, 0.6f, z + 0.3f}}});
    parts.push_back({"LOD0_wheel_" + name, {{x - 0.06f, 0.1f, z - 0.2f}, {x + 0.06f, 0.5f, z + 0.2f}}});
  }
  return pssg::car_parts_package(parts);
}

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> deforming_car_files() {
  binxml::Element description = drivable_car::description();
  // One strength box around the whole body, so that every node of the lattice can give way.
  const binxml::Element box{"BOX", {{"size", "1.5 1.5 2.5"}}, std::nullopt, {}};
  const binxml::Element strength{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {box}};
  description.children.push_back({"FEMS", {}, std::nullopt, {strength}});
  pssg::Element scene = car_loose_parts_package();
  // Iterates by reference so that the change lands in `scene` itself. Only a ROOTNODE directly
  // under a library receives the bundle, which puts it beside the loose parts.
  for (auto& library : scene.children) {
    for (auto& node : library.children) {
      if (node.name != "ROOTNODE") continue;
      node.children.push_back(car_model::bundle({"LOD1_", car_model::identity, {car_model::joint("door")}}));
    }
  }
  return {{"cars/lac/lac.ned", binxml::write(description)}, {"cars/lac/lac_highLOD.pssg", pssg::write(scene)}};
}

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> loose_wheel_car_files(const char* level) {
  binxml::Element description = drivable_car::description();
  // The level is passed on as text, without being parsed or checked. Only the description is
  // produced, so this set brings no scene of its own.
  description.children.push_back({"PARTS", {{"m_wheel_detach_level", level}}, std::nullopt, {}});
  return {{"cars/lac/lac.ned", binxml::write(description)}};
}

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> loose_bumper_car_files() {
  binxml::Element description = drivable_car::description();
  description.children.push_back(
      {"PARTS", {{"m_front_bumper_detaches", "1"}, {"m_front_bumper_detach_level", "0.0001"}}, std::nullopt, {}});
  // The list is built anew because the bumper parts must be in it before car_parts_package runs.
  // The wheel places repeat those in car_loose_parts_package, so a change to one table belongs in
  // the other too.
  std::vector<pssg::CarPart> parts;
  const std::array<std::tuple<const char*, float, float>, 4> wheels{
      {{"fl", 0.8f, 1.3f}, {"fr", -0.8f, 1.3f}, {"bl", 0.78f, -1.3f}, {"br", -0.78f, -1.3f}}};
  for (const auto& [corner, x, z] : wheels) {
    const std::string name(corner);
    parts.push_back({"LOD0_tyre_" + name, {{x - 0.12f, 0.0f, z - 0.3f}, {x + 0.12f, 0.6f, z + 0.3f}}});
    parts.push_back({"LOD0_wheel_" + name, {{x - 0.06f, 0.1f, z - 0.2f}, {x + 0.06f, 0.5f, z + 0.2f}}});
  }
  // Across the nose: its right, middle and left thirds (negative x is the car's right).
  parts.push_back({"LOD0_bumper_fr", {{-0.9f, 0.2f, 2.0f}, {-0.3f, 0.5f, 2.2f}}});
  // Shares its sides at x = -0.3 and 0.3 with the outer thirds, so the three cover 1.8 m without a
  // gap.
  parts.push_back({"LOD0_bumper_fm", {{-0.3f, 0.2f, 2.0f}, {0.3f, 0.5f, 2.2f}}});
  parts.push_back({"LOD0_bumper_fl", {{0.3f, 0.2f, 2.0f}, {0.9f, 0.5f, 2.2f}}});
  return {{"cars/lac/lac.ned", binxml::write(description)},
          {"cars/lac/lac_highLOD.pssg", pssg::write(pssg::car_parts_package(parts))}};
}

// `slots` affects the grid alone; the other two files are the same for any number of cars.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> field_files(std::uint32_t slots) {
  return {{route + "/grids.pssg", field_grid(slots)},
          {route + "/boundarylines.cqtc", boundary_lines()},
          {"cars/lac/lac_highLOD.pssg", car_loose_parts()}};
}

}  // namespace quor_fixtures::sample_install
