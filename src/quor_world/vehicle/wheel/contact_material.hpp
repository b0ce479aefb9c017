#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/wheel/contact_ray.hpp"
#include "quor_world/vehicle/wheel/wheel_radius.hpp"

// Turns a wheel's cast hit into the suspension's contact: the ground's distance along the axis in
// travel terms, a normal within reach of the axis and the surface's bump height.
namespace quor_world::contact_material {

// No ground under the wheel; the suspension tests for exactly this distance.
inline constexpr float no_ground = -1000.0f;

// Mechanics kinds: 0 lays the bumps over the ground position, 1 over the car's travelled
// distance, 2 marks an entry with no mechanics.
inline constexpr std::uint8_t ground_bumps = 0;
inline constexpr std::uint8_t travelled_bumps = 1;
inline constexpr std::uint8_t no_mechanics = 2;

// A surface's mechanics entry.
struct Mechanics {
  float noise_scale = 1.0f;  // above 0
  float noise_amplitude = 0.0f;
  float factor = 0.0f;  // scales the bump in the contact distance
  float bump_blend = 0.0f;
  float sink_depth = 0.0f;
  std::uint8_t kind = ground_bumps;
};
// What a wheel takes where the cast hits nothing.
inline constexpr Mechanics defaults{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, ground_bumps};

struct Input {
  std::uint32_t wheel = 0;  // 0..3
  Vec4 normal;              // of the hit
  Vec4 up;                  // the wheel's up axis, along which it casts
  float fraction = 1.0f;    // along the cast
  contact_ray::Segment segment;
  Mechanics mechanics;
  float speed = 0.0f;
  float angle = 0.0f;  // the wheel's rotation
  float radius = 0.0f;  // nominal
  float contact_offset = 0.0f;
  wheel_radius::Samples samples{};
  float travelled = 0.0f;
  float blend_factor = 0.0f;  // the car's bump blend factor
  float bump = 0.0f;          // the wheel's current bump height
  bool hit = false;
};

struct Contact {
  float distance = no_ground;
  float bump = 0.0f;
  Vec4 normal;
  bool accepted = false;
};

// The bump pattern: a value in [-128, 127] interpolated over a lattice of period 256 in each
// coordinate (one cell per unit).
[[nodiscard]] Result<float> noise(float a, float b);

[[nodiscard]] Result<Contact> resolve(const Input& input);

}  // namespace quor_world::contact_material
