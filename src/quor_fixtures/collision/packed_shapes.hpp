#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Packed track shapes for tests and benchmarks, as plain numbers: square terrain patches with a
// quadtree over them, and the chunk entry names that place them in a track's grid.
namespace quor_fixtures::packed_shapes {

struct Shape {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  // 0xFFFF empty, bit 15 leaf (leaf id in the low bits), else the first of four children:
  // low x / high z, high x / high z, low x / low z, high x / low z.
  std::vector<std::uint16_t> nodes;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> leaves;
  std::array<float, 6> bounds{};  // min x, y, z, max x, y, z
};

// A patch of quads × quads cells over [x0, x0 + size] × [z0, z0 + size], two triangles per cell
// wound so that their normals point up, at height y = amplitude · sin(x / 8) · cos(z / 8). The
// quadtree halves the patch until a leaf covers leaf_quads × leaf_quads cells; quads must be
// leaf_quads times a power of two and (quads + 1)² at most 65536. The bounds reach 0.5 beyond the
// heights, so a flat patch has a y extent too.
Shape terrain(float x0, float z0, float size, unsigned quads, unsigned leaf_quads, float amplitude);

// "qt_" + one "xz" pair per level (x and z bits of the square at that depth, highest first) +
// ".vcqtc": the name of the chunk at column x and row z of a 2^depth × 2^depth split.
std::string chunk_name(unsigned depth, unsigned x, unsigned z);

}  // namespace quor_fixtures::packed_shapes
