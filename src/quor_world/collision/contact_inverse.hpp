#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The inverse of a rigid pose: the transposed axes and the position taken back through them.
namespace quor_world::contact_inverse {

struct Inverse {
  std::uint32_t tag = 0;  // 0: success
  Mat4 pose;
};

[[nodiscard]] Result<Inverse> calculate(const Mat4& pose);

}  // namespace quor_world::contact_inverse
