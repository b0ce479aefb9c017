#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/force/vehicle_contact_force.hpp"

// One tyre's history over a step: time in the air, heat, wear and the material it carries, and
// the grip its material gives under its load, tilted away by its camber.
namespace quor_world::wheel_history {

struct Input {
  Vec4 velocity;      // of the contact point
  Vec4 lateral;       // ground axes of the wheel
  Vec4 longitudinal;
  Vec4 normal;        // of the contact
  vehicle_contact_force::Entry entry;
  float delta = 0.0f;
  Vec4 body_lateral;
  float speed = 0.0f;
  float mass = 0.0f;
  float heat_capacity = 1.0f;
  float compound = 0.0f;
  float wear_rate = 0.0f;
  float brake = 0.0f;
  float wheelspin_mode = 0.0f;
  float camber_tolerance = 0.0f;
  bool wear_switch = false;
  bool hold_request = false;
  float slip_lateral = 0.0f;
  float slip_longitudinal = 0.0f;
  float air_time = 0.0f;
  float capped_air_time = 0.0f;
  float grip_scale = 1.0f;
  float spin = 0.0f;
  float radius = 0.0f;
  float load = 0.0f;
  float load_grip_factor = 0.0f;
  float drive_share = 0.0f;
  float heat = 0.0f;
  float wear = 0.0f;
  float retained = 0.0f;
  std::uint32_t retained_token = 0;
  bool front = false;
  bool landing = false;
};

struct Result {
  float grip = 0.0f;
  float air_time = 0.0f;
  float capped_air_time = 0.0f;
  float heat = 0.0f;
  float wear = 0.0f;
  float retained = 0.0f;
  std::uint32_t retained_token = 0;
  bool landing = false;
};

// Longest time in the air that the capped air time counts.
inline constexpr float air_time_cap = 5.0f;
// Time in the air after which touching down is a landing.
inline constexpr float landing_time = 0.5f;

[[nodiscard]] quor_world::Result<Result> calculate_angled(const Input& input, const Vec4& up, float camber);

}  // namespace quor_world::wheel_history
