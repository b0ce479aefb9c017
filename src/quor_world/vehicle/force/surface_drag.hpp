#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Loose and soft surfaces hold a car back: the material under each wheel gives a deceleration,
// applied to the body as impulses against the motion of the wheels' contact points and to the
// wheels' spin.
namespace quor_world::surface_drag {

// A material's kind: 2 is no material; bit 0 set marks a kind-1 material.
inline constexpr std::uint8_t no_material = 2;

struct Wheel {
  Vec4 point;  // the contact point relative to the body's position
  float spin = 0.0f;
  float radius = 0.0f;  // above 0
  float base = 0.0f;    // the wheel's own drag coefficient
  // The material: drag from `low_speed` rising to `low_speed + gain` at `high_speed`.
  float low_speed = 0.0f;
  float high_speed = 0.0f;
  float gain = 0.0f;
  std::uint8_t kind = no_material;
};

struct Body {
  Pose basis;
  float mass = 0.0f;
  std::array<float, 3> inertia{};
};

struct Input {
  std::array<Wheel, 4> wheels;
  Body body;
  Vec4 velocity;
  Vec4 angular_velocity;
  float speed = 0.0f;  // the speed measure
  float delta = 0.0f;
};

struct Output {
  Vec4 velocity;
  Vec4 angular_velocity;
  std::array<float, 4> spin{};
};

[[nodiscard]] Result<Output> apply(const Input& input);

}  // namespace quor_world::surface_drag
