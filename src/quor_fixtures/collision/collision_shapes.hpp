#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Small collision shapes for tests and benchmarks, as plain numbers so that they need nothing of
// the physics world: a box mesh and a table of contact sample directions.
namespace quor_fixtures::collision_shapes {

using Point = std::array<float, 4>;
using Triangle = std::array<std::uint32_t, 3>;

struct BoxMesh {
  std::vector<Point> points;        // w = 1
  std::vector<Triangle> triangles;  // two per face, wound outwards (right-hand rule)
};

// A box centred on the origin with the given half sizes: 8 corners, corner k taking bit 0 for
// +x, bit 1 for +y and bit 2 for +z, and 12 triangles.
BoxMesh box_mesh(float hx, float hy, float hz);

// 44 unit directions (w = 0) spread over the sphere, the first six along the axes.
std::array<Point, 44> contact_directions();

}  // namespace quor_fixtures::collision_shapes
