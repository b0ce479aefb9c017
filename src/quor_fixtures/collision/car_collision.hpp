#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// A car's collision document (binary XML) from points and triangles, and the CD01 record of
// contact directions that the car's collision body is read with.
namespace quor_fixtures::car_collision {

struct Body {
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::optional<std::string> ground_clearance;  // the attribute's text, when written
};

// COLLISION > GEOMETRY id="collision_main" > POINT pos="x y z" ..., TRIANGLE points="a b c" ...
binxml::Element document(const Body& body);

// A box of the given half sizes centred on `centre`, as a collision body.
Body box(float hx, float hy, float hz, std::array<float, 3> centre = {0.0f, 0.0f, 0.0f});

// "CD01", the count 44 as a 32-bit value, then 44 directions of four f32 (w = 0).
std::vector<std::uint8_t> cd01();

}  // namespace quor_fixtures::car_collision
