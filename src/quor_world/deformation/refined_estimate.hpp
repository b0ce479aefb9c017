#pragma once

#include "quor_world/core/spawn.hpp"

// Square roots and reciprocals of the deformation code: the table estimates refined by one Newton
// step, so that every lattice length repeats bit for bit on every machine.
namespace quor_world::refined_estimate {

// √x: 0 for 0; otherwise s = x·r from the 1/√x estimate r, then s + 0.5·s·(1 − s·r). A negative
// or non-finite x gives a non-finite result.
inline float root(float x) noexcept {
  if (x == 0.0f) return 0.0f;
  const float r = spawn::reference_seed(0, x);
  const float s = x * r;
  return s + 0.5f * s * (1.0f - s * r);
}

// 1/x: r from the reciprocal estimate, then r + r·(1 − x·r).
inline float reciprocal(float x) noexcept {
  const float r = spawn::reference_seed(1, x);
  return r + r * (1.0f - x * r);
}

}  // namespace quor_world::refined_estimate
