#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"

// The two-dimensional segment-against-rectangle cull of the track queries, in the horizontal x-z
// plane. The caller keeps one cache per querying client: the edge that rejected the last segment
// is tested first next time, so a run of similar segments is usually rejected by one test.
namespace quor_world::rectangle_cull {

using Point2 = std::array<float, 2>;  // x, z

struct Cache {
  // 0 = x lower edge, 1 = x upper edge, 2 = z lower edge, 3 = z upper edge.
  std::uint8_t edge = 0;

  // Whether origin + τ·displacement, τ in [0, 1], meets the rectangle centre ± half. A rejection
  // stores the rejecting edge; a pass leaves the cache as it was.
  [[nodiscard]] Result<bool> intersects(Point2 origin, Point2 displacement, Point2 centre, Point2 half);
};

}  // namespace quor_world::rectangle_cull
