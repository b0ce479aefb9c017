#pragma once

#include <array>
#include <optional>
#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"

// The drivetrain step of one car's substep, after the controls and before the tyre and brake
// equations: the engine model gives the engine torque, the gear turns it into the drive torque,
// the differential splits it over the driven wheels, traction control bounds it, and the force
// frame runs on the same record. Works on a copy that replaces the record only on success.
namespace quor_world::vehicle_propulsion {

// The surface roughness under each wheel, where the wheel stands on a material.
using Roughness = std::array<std::optional<float>, 4>;

// The power curve's 32 values lie equally spaced over engine speeds 0 to this.
inline constexpr float curve_top_speed = 1675.5161f;

[[nodiscard]] Result<void> apply(vehicle_force::Frame& record, const Roughness& roughness, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(vehicle_force::Frame& record, const Roughness& roughness, float delta);

// Advances the engine model (shake, misfire, throttle, phase) and returns the engine torque.
[[nodiscard]] Result<float> engine(vehicle_force::Frame& record, float delta);
// Splits the drive over the driven wheels and couples the spin of each axle's wheels. A driven
// wheel without a roughness value (off any material) couples fully.
[[nodiscard]] Result<void> differential(vehicle_force::Frame& record, const Roughness& roughness, float delta);
// Bounds the drive torque to what the driven wheels can pass on and notes each wheel's excess.
void traction(vehicle_force::Frame& record);

// The curve at an engine speed, interpolated in double precision between its entries; 0 outside
// 0..curve_top_speed and wherever the entry below the speed is 0.
float curve53(std::span<const float, 32> curve, float speed);
std::array<float, 32> power_curve(standard_image::ConstView image);

}  // namespace quor_world::vehicle_propulsion
