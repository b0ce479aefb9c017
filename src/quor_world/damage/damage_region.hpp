#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// One damage region of a car: a box with a spherical falloff around it. An impact inside the box
// reaches it in full, one within the falloff radius of it in part; a random draw from the car's
// damage generator then picks a major, a minor or a plain hit.
namespace quor_world::damage_region {

struct Input {
  float level = 0.0f;          // 0..1.5
  Vec4 point;                  // in the car's frame, w = 1
  float fraction = 0.0f;       // how much of its cap the impact reached, 0..1
  float gain = 0.0f;           // the region's damage scale, 0..1000
  float second_chance = 0.0f;  // 0..1
  float first_chance = 0.0f;   // 0..1
  float strength = 0.0f;       // 0..1000
  Vec4 centre;                 // w 0 or 1
  std::array<float, 3> half_extents{};  // each 0..100
  float shape = 0.0f;          // 0 or 1
  float radius = 0.0f;         // 0..1000
  float first_multiplier = 0.0f;   // 0..1000
  float second_multiplier = 0.0f;  // 0..1000
  std::uint32_t random = 0;
  std::uint8_t enabled = 0;    // 0 or 1
};

struct Output {
  float level = 0.0f;
  std::uint32_t random = 0;
};

[[nodiscard]] Result<Output> calculate(const Input& input);

}  // namespace quor_world::damage_region
