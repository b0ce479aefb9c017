#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/wheel/wheel_coupling.hpp"

// Advances the four wheels by one substep along their suspension axes: the spring and damper
// impulses, gravity on the wheel, the travel stops and the ground contact, every impulse passed
// through the coupling so that each wheel feels the others through the body.
namespace quor_world::wheel_step {

// Every wheel has this fixed inverse mass (1/30); it is a constant of the model.
inline constexpr float inverse_wheel_mass = 0.033333335f;
// Travel coordinates and stops stay below this magnitude (metres).
inline constexpr float travel_limit = 99.0f;

// The spring model's parameters of one wheel, handed to the suspension impulses unread.
struct Spring {
  float stiffness = 0.0f;
  float rest = 0.0f;
  float stop_travel = 1.0f;
  float damping = 0.0f;
  float knee_speed = 0.0f;
  float high_speed_factor = 1.0f;
  float extension_factor = 1.0f;
  float bump_gain = 0.0f;
  float anti_roll_gain = 0.0f;
};

struct Record {
  float travel = 0.0f;
  float velocity = 0.0f;
  Spring spring;
  Vec4 axis;
  float hub_speed = 0.0f;         // the body's axial speed at the wheel
  float hub_deceleration = 0.0f;  // the body's axial deceleration
  float ground = 0.0f;            // ground position along the axis
  float ground_speed = 0.0f;      // ground approach speed
  float stop_impulse = 0.0f;
  float stop_impulse_weighted = 0.0f;
  float contact_impulse = 0.0f;
  float contact_impulse_weighted = 0.0f;
  float lower_stop = 0.0f;
  float upper_stop = 0.0f;
  std::uint8_t contact = 0;  // set once the wheel touched the ground
};

// `detached` holds one byte per wheel (non-zero: the wheel has come off, it stays at travel 0
// with no spring). `weight` is the share of the tick still ahead (1 at the first substep), so the
// weighted accumulators record when within the tick the impulses came.
[[nodiscard]] Result<std::array<Record, 4>> step_detached(const std::array<Record, 4>& wheels,
                                                          const wheel_coupling::Matrix& spring,
                                                          const wheel_coupling::Matrix& contact,
                                                          const std::array<std::uint8_t, 4>& detached, float scale,
                                                          float h, float weight);

}  // namespace quor_world::wheel_step
