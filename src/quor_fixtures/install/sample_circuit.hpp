#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_fixtures/track/progress_writer.hpp"

// The one course of the sample route, from which its AI line, lap progress, reset walls and
// boundary walls are all laid out, so that a car driven along the line stays on the ground,
// inside the walls, and crosses every lap gate.
//
// A stadium seen from above: the start straight at z = -50 (where the grid stands, driven
// towards +x) and the back straight at z = 190 (driven towards -x), from x = -50 to about
// x = 202, joined by half circles of radius 120 round (-50, 0, 70) and the far bend's centre.
// The lap starts and finishes on the far bend at (300, 0, 0), about 320 m ahead of the grid.
// The bends are wide enough for the sample car at the speeds the brake lines ask.
namespace quor_fixtures::sample_install::circuit {

using Vec3 = std::array<float, 3>;

inline constexpr float start_z = -50.0f;
inline constexpr float bend_radius = 120.0f;
inline constexpr float bend_z = start_z + bend_radius;  // the bends' centres
inline constexpr float near_bend_x = -50.0f;
inline constexpr Vec3 start{300.0f, 0.0f, 0.0f};  // the middle of gate 0, on the far bend
inline constexpr std::size_t gates = 32;
inline constexpr float road_half_width = 6.0f;
// The lap gates reach almost to the boundary walls, so that a car running wide still passes
// through them.
inline constexpr float gate_half_width = 11.0f;
// The boundary walls stand this far either side of the centre line; the reset walls further out.
inline constexpr float boundary_offset = 12.0f;

// The x of the far bend's centre, which puts the start on that bend.
float far_bend_x();

// Metres round one lap of the centre line.
float length();

struct Place {
  Vec3 position{};
  Vec3 direction{};  // of travel, unit, horizontal
  Vec3 outward{};    // unit, horizontal, away from the middle of the course
};

// The centre line `s` metres on from the start, wrapped onto the lap.
Place at(float s);

// Where the AI gates and the lap gates stand: `gates` places one lap-length / gates apart,
// gate 0 on the start.
std::vector<Place> gate_places();

// The route's AI track: the gates, each linked to the next, normals inwards, and four brake
// lines: a few metres before each bend (gates 13 and 29) and just past each bend's end (gates 7
// and 23).
ai::Track ai_track();

// The route's lap progress: a gate across the road, wall to wall, at each AI gate, the finish on
// gate 0 and time splits on gates 11 and 22.
progress::Progress lap_progress();

// Walls 4 m high on the course's outline `offset` metres outwards (negative: inwards), in
// `segments` pieces, facing the road, made of material `material`.
collision_tree::Soup wall(float offset, std::size_t segments, std::uint32_t material);

// Both walls at the boundary offset in 60 pieces each: one triangle mesh of a single leaf,
// which holds at most 256 triangles.
collision_tree::Soup boundary(std::uint32_t material);

}  // namespace quor_fixtures::sample_install::circuit
