#pragma once

// A livery map: for one painted render source of a car body, where each vertex lies in the body
// texture (the first texture-coordinate stream) and in a livery pattern (the second), and the
// triangles of the body-paint instances that draw from it.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_formats::livery_map {

struct LiveryMap {
  std::vector<std::array<float, 2>> body;     // the first texture-coordinate stream
  std::vector<std::array<float, 2>> pattern;  // the second, as long as the first
  std::vector<std::uint16_t> indices;         // three a triangle, into both streams
  std::string_view id;                        // the source's id, a view into the tree's bytes
};

// The livery maps of a car's "_livery.pssg" tree, ordered by source id: every render source
// with exactly two float2 "ST" streams and ushort triangles that a body-paint palette instance
// (shader "Car Body Paint", under a body part's "x0_" node) draws from, with the triangles of
// those instances in the order they are met. Sources of other stream kinds and instances of
// other parts or shaders are passed over; a malformed source or instance fails the whole read
// at its node.
[[nodiscard]] Result<std::vector<LiveryMap>> read(const pssg::Tree& tree);

}  // namespace quor_formats::livery_map
