#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

// The ground of the sample route: its starting grid, the collision archive of a plane under the
// oval, reset walls round the outside, one breakable cone beside the start straight, the track's
// entity library, and at the game root the physics properties and the surface materials.
//
// The oval: straights at z = -50 and z = 50 from x = -100 to 100, joined by half circles of
// radius 50 round (-100, 0) and (100, 0), driven anticlockwise seen from above (+x on the start
// straight at z = -50).
namespace quor_fixtures::sample_install {

inline constexpr float start_straight_z = -50.0f;
inline constexpr float reset_wall_offset = 20.0f;  // beyond the oval's centre line
inline constexpr std::uint32_t grid_slots = 4;

// The files, relative to the installation folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> track_ground_files();

}  // namespace quor_fixtures::sample_install
