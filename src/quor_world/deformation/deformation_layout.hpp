#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/core/error.hpp"

// Lays a box lattice of at most 400 nodes over a body's bounds: the spacing grows from a share of
// the bounds' diagonal until the node counts fit, and the nodes are placed at rest.
namespace quor_world::deformation_layout {

inline constexpr std::size_t max_boxes = 32;
inline constexpr std::uint32_t max_tries = 4096;

// Minimum x, y, z, a spare value, maximum x, y, z, a spare value.
using Box = std::array<float, 8>;

struct Parameters {
  float margin = 0.0f;   // 0 to 10: widens the bounds
  float ratio = 0.0f;    // 0.005 to 1: the first spacing as a share of the diagonal
  float growth = 0.0f;   // 1.001 to 2: the spacing's growth per try
  float extent_g = 0.0f;  // -100 to -0.001 each: the extent used without bounds
  float extent_h = 0.0f;
  std::uint8_t flag = 0;  // arms the contact limits
};

struct Output {
  std::vector<std::uint32_t> region;
  std::uint32_t tries = 0;
};

[[nodiscard]] Result<Output> calculate(std::span<const std::uint32_t> region, std::span<const Box> boxes,
                                       std::uint32_t value_b, const Parameters& parameters);

}  // namespace quor_world::deformation_layout
