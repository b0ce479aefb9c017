#pragma once

#include <cstdint>
#include <span>

#include "quor_world/core/vector.hpp"

// Checks that every per-substep vehicle stage makes of its inputs before it touches a copy.
namespace quor_world::vehicle_checks {

// A substep length the vehicle stages accept: finite, above 0 and at most 0.1 s.
inline bool valid_delta(float delta) noexcept { return positive(delta) && delta <= 0.1f; }

// One to four wheel indices, each 0..3, none twice.
inline bool valid_driven_wheels(std::span<const std::uint64_t> wheels) noexcept {
  if (wheels.empty() || wheels.size() > 4) return false;
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    if (wheels[i] > 3) return false;
    for (std::size_t j = i + 1; j < wheels.size(); ++j) {
      if (wheels[i] == wheels[j]) return false;
    }
  }
  return true;
}

inline bool driven(std::span<const std::uint64_t> wheels, std::size_t wheel) noexcept {
  for (const std::uint64_t w : wheels) {
    if (w == wheel) return true;
  }
  return false;
}

}  // namespace quor_world::vehicle_checks
