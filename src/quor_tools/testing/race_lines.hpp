#pragma once

// Test support for the race order: AI tracks built in memory, whose lines have lengths that
// floats hold exactly.
#include <cstddef>
#include <utility>
#include <vector>

#include "quor_formats/track/ai.hpp"

namespace quor_tools::test {

// A gate at (x, 0, z) with its normal and 6 m track limits, 5 m racing limits either side.
inline quor_formats::ai::Gate gate_at(float x, float z, float normal_x = 0.0f, float normal_z = 1.0f) {
  quor_formats::ai::Gate g;
  g.position = {x, 0.0f, z};
  g.normal = {normal_x, 0.0f, normal_z};
  g.left_track_limit = -6.0f;
  g.right_track_limit = 6.0f;
  g.left_racing_limit = -5.0f;
  g.right_racing_limit = 5.0f;
  return g;
}

// A closed square loop driven anticlockwise seen from above (x right, z up) from the corner
// (0, 0): `per_side` gates on each side of length `side`, so the line is 4 x side long and
// slot k lies k x side / per_side along it. Normals point out of the square.
inline quor_formats::ai::Track square_loop(float side, std::size_t per_side) {
  quor_formats::ai::Track track;
  const float step = side / static_cast<float>(per_side);
  for (std::size_t edge = 0; edge < 4; ++edge) {
    for (std::size_t k = 0; k < per_side; ++k) {
      const float along = step * static_cast<float>(k);
      switch (edge) {
        case 0: track.gates.push_back(gate_at(along, 0.0f, 0.0f, -1.0f)); break;
        case 1: track.gates.push_back(gate_at(side, along, 1.0f, 0.0f)); break;
        case 2: track.gates.push_back(gate_at(side - along, side, 0.0f, 1.0f)); break;
        default: track.gates.push_back(gate_at(0.0f, side - along, -1.0f, 0.0f)); break;
      }
    }
  }
  const std::size_t n = track.gates.size();
  // The loop starts at the first link's target: link into gate 0 first, so slot k is gate k.
  for (std::size_t k = 0; k < n; ++k) track.links.push_back({(k + n - 1) % n, k});
  track.brake_lines.push_back({0, quor_formats::ai::BrakeData{30.0f, 10.0f, 25.0f, 1.0f, -1.0f}});
  return track;
}

// Gates along the x axis at the given x values, linked in order: an open chain.
inline quor_formats::ai::Track straight_chain(const std::vector<float>& xs) {
  quor_formats::ai::Track track;
  for (float x : xs) track.gates.push_back(gate_at(x, 0.0f));
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) track.links.push_back({k, k + 1});
  track.brake_lines.push_back({0, quor_formats::ai::BrakeData{30.0f, 10.0f, 25.0f, 1.0f, -1.0f}});
  return track;
}

}  // namespace quor_tools::test
