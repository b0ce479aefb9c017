#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/track/rectangle_cull.hpp"
#include "quor_world/core/vector.hpp"

// The nearest hit of a segment on one packed shape, with the hit triangle's unit normal and its
// material code.
namespace quor_world::packed_shape {

struct Hit {
  Vec4 normal{};  // unit, w = 0; follows the stored winding, not turned toward the segment
  std::uint16_t triangle = 0;
  float fraction = 0.0f;
  std::uint32_t material = 0;
};

// `materials` holds one code per triangle. No hit is an empty optional.
[[nodiscard]] Result<std::optional<Hit>> query(const packed_query::Mesh& shape, std::span<const std::uint32_t> materials,
                                               const Vec4& start, const Vec4& end, rectangle_cull::Cache& cache);

}  // namespace quor_world::packed_shape
