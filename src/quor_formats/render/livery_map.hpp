#pragma once

// A livery map: for one painted render source of a car body, where each vertex lies in the body
// texture (the first texture-coordinate stream) and in a livery pattern (the second), and the
// triangles of the body-paint instances that draw from it.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quor_formats::livery_map {

struct LiveryMap {
  std::vector<std::array<float, 2>> body;     // the first texture-coordinate stream
  std::vector<std::array<float, 2>> pattern;  // the second, as long as the first
  std::vector<std::uint16_t> indices;         // three a triangle, into both streams
  std::string_view id;                        // the source's id, a view into the tree's bytes
};

}  // namespace quor_formats::livery_map
