#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// What a shared world of many cars needs of the sample beyond its ground: a starting grid of any
// number of slots, boundary lines and the loose parts for the cars' body geometry.
namespace quor_fixtures::sample_install {

// "slot_00", "slot_01", ... in two columns 6 m apart, 8 m from row to row behind the line at
// x = 0 and facing +x along the start straight; at most 100 slots.
std::vector<std::uint8_t> field_grid(std::uint32_t slots);

// One wall triangle across the right-hand lane of the start straight (the odd slots' lane),
// 30 m ahead of the line.
inline constexpr float wall_x = 30.0f;
std::vector<std::uint8_t> boundary_lines();

// The sample car's high-detail scene as far as its loose parts need it: a tyre and a rim at each
// wheel, where the car's wheels stand.
std::vector<std::uint8_t> car_loose_parts();
pssg::Element car_loose_parts_package();

// The sample car made deformable, relative to the installation folder: its description with the
// strength settings of a deformation source, and its scene with a level-of-detail-1 bundle
// beside the loose parts.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> deforming_car_files();

// The sample car's description with a wheel detach level in its loose-parts settings, relative to
// the installation folder: its wheels come off under hits that add up past the level times the
// car's speed.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> loose_wheel_car_files(const char* level);

// The sample car with a front bumper that comes off under the lightest hit, relative to the
// installation folder: its description's loose-parts settings and its scene with the bumper's
// three parts beside the wheels.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> loose_bumper_car_files();

// The grid, the boundary lines and the sample car's loose parts, relative to the installation
// folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> field_files(std::uint32_t slots);

}  // namespace quor_fixtures::sample_install
