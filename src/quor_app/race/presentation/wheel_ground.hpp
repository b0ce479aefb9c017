#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_engine/scene/math.hpp"

// What each wheel of each car touches, sampled once per new driving tick: the ground effects
// (skid marks, debris) read it. The sampler that refreshes it from the car runtimes is not built
// yet; until it is, the resource is absent in the program and tests fill it themselves.
namespace quor_app::wheel_ground {

// One wheel's sample.
struct Wheel {
  std::uint32_t surface = 0;  // four ASCII bytes of the contact material's code (first byte lowest); 0 without contact
  quor_engine::math::Vec3 contact;         // world
  quor_engine::math::Vec3 up{0.0f, 1.0f, 0.0f};  // the car's up axis, unit
  quor_engine::math::Vec3 rolling{0.0f, 0.0f, 1.0f};  // unit, in the plane normal to up
  quor_engine::math::Vec3 contact_velocity;
  float slip_speed = 0.0f;    // wheel spin x radius minus forward speed
  float lateral_speed = 0.0f;  // absolute
  float spin = 0.0f;
  float tyre_width = 0.0f;
  float skid_level = 0.0f;   // over the car's reference value; 0 without a positive reference
  float side_factor = 0.0f;  // 1 - |cos| of the angle between contact velocity and rolling direction
  float extra = 0.0f;
  float car_speed = 0.0f;
  bool in_contact = false;
  bool front = false;
  bool left = false;  // on the car's left side (positive x)
};

// A surface code as the word `Wheel::surface` holds it.
constexpr std::uint32_t code_word(const std::array<std::uint8_t, 4>& code) noexcept {
  return static_cast<std::uint32_t>(code[0]) | static_cast<std::uint32_t>(code[1]) << 8 |
         static_cast<std::uint32_t>(code[2]) << 16 | static_cast<std::uint32_t>(code[3]) << 24;
}

// The resource: four samples per car, the player first, wheels in the vehicle's order.
struct WheelGround {
  std::uint64_t generation = 0;  // raised by every refresh
  bool reset = false;            // the driving run changed, or its tick is 0
  std::vector<std::array<Wheel, 4>> cars;
};

}  // namespace quor_app::wheel_ground
