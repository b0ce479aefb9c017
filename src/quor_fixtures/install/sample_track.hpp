#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

// The ground of the sample route: its starting grid, the collision archive of a plane under the
// course, reset walls round the outside and boundary walls either side of the road (both laid
// out on the course of sample_circuit.hpp), one breakable cone beside the start straight, the
// track's entity library, and at the game root the physics properties and the surface
// materials. The grid stands on the start straight at z = -50, facing +x.
namespace quor_fixtures::sample_install {

inline constexpr float start_straight_z = -50.0f;
inline constexpr float reset_wall_offset = 20.0f;  // beyond the course's centre line
// The grid seats a full field: the player and 19 opponents.
inline constexpr std::uint32_t grid_slots = 20;
inline constexpr float grid_slot_spacing = 2.5f;  // from one slot to the next, along the straight

// The files, relative to the installation folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> track_ground_files();

}  // namespace quor_fixtures::sample_install
