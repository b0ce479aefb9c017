#pragma once

#include <cstdint>

#include "quor_world/error.hpp"
#include "quor_world/vector.hpp"

namespace quor_world::dynamics {

struct Substeps {
  std::uint32_t count = 0;
  float delta = 0.0f;    // delta × inverse, not delta / count
  float inverse = 0.0f;  // 1 / count
};

// Splits a step of `delta` seconds into substeps of about 1 ms: count = trunc(delta × 999.99994),
// at least 1. Refuses a delta that is not positive and finite, or above 0.25 s.
Result<Substeps> substeps(float delta);

// True when `delta` is a step delta the solver accepts: finite, above 0 (positive subnormals pass,
// -0 does not) and at most 0.25.
bool valid_delta(float delta) noexcept;

}  // namespace quor_world::dynamics
