#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// Writes a route's starting-grid file "grids.pssg": marker scene nodes under one scene root,
// each with its transform and its six-float bounding box.
namespace quor_fixtures::grid {

using Matrix = std::array<float, 16>;  // column-major, translation in 12 to 14
using Bounds = std::array<float, 6>;    // min x, y, z, max x, y, z

struct MarkerNode {
  std::string id;
  Matrix transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Bounds bounds{-1.0f, 0.0f, -2.25f, 1.0f, 0.5f, 2.25f};
  std::string element = "NODE";
};

// A marker node: its TRANSFORM, then one BOUNDINGBOX holding the bounds big-endian.
pssg::Element marker(const MarkerNode& node);
// PSSGDATABASE > LIBRARY > ROOTNODE "grids" > the markers.
pssg::Element file(std::vector<pssg::Element> markers);
std::vector<std::uint8_t> write(const std::vector<MarkerNode>& markers);

// A marker transform that turns the box's local -z onto the horizontal direction `yaw` radians
// from +z towards +x (yaw pi/2 faces +x), at (x, y, z).
Matrix facing(float yaw, float x, float y, float z);

}  // namespace quor_fixtures::grid
