#pragma once

#include <algorithm>

#include "quor_world/core/spawn.hpp"

// Lengths and reciprocal lengths of the vehicle stages from the table estimate of 1/√s, refined
// by one Newton step, so that every machine works them out bit for bit alike.
namespace quor_world::estimates {

// 1/√s: r + 0.5 r (1 - s r²) with r the table estimate.
inline float reciprocal_sqrt(float s) noexcept {
  const float r = spawn::reference_seed(0, s);
  return r + 0.5f * r * (1.0f - s * r * r);
}

// √s: y + 0.5 y (1 - r y) with y = s r; exactly 0 for s = 0.
inline float length(float s) noexcept {
  if (s == 0.0f) return 0.0f;
  const float r = spawn::reference_seed(0, s);
  const float y = s * r;
  return y + 0.5f * y * (1.0f - r * y);
}

// numerator / denominator clamped to [0, 1]. An empty span (0 / 0) counts as 0, so a car whose
// set-up leaves a ramp's two ends equal shows nothing of that ramp rather than failing every step.
inline float unit_ramp(float numerator, float denominator) noexcept {
  const float x = numerator / denominator;
  return x != x ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

}  // namespace quor_world::estimates
