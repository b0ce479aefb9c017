#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"

// The first vehicle stage of a car's step: keeps the car's timers, spins wheels that lost the
// ground, derives each wheel's grip factor from its last forces, engages the clutch, measures the
// speed, damps the low-speed yaw, burns fuel, holds the car at a standstill when asked, applies
// gravity, air drag, rolling drag and downforce, advances the sweep oscillator and lets the
// engine's reaction act on the body.
namespace quor_world::vehicle_driver_prepare {

// `wheel_flags` holds one byte per wheel (wheel 0 lowest): the kind of the surface each wheel was
// on in the last step; bit 0 of a byte marks a material that sticks to the tyre. `gravity` is
// removed from the vertical velocity over the step. Replaces `record` only on success.
[[nodiscard]] Result<void> apply(vehicle_force::Frame& record, std::uint32_t wheel_flags, float delta, float gravity);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(vehicle_force::Frame& record, std::uint32_t wheel_flags, float delta,
                                          float gravity);

// Each on the record itself.
[[nodiscard]] Result<void> clutch(vehicle_force::Frame& record, const std::vector<std::uint64_t>& driven);
[[nodiscard]] Result<float> speed(const Vec4& v);
[[nodiscard]] Result<void> aero(vehicle_force::Frame& record, std::uint32_t wheel_flags, float delta, float gravity);
// `magnitude` along the body's up axis at world point `point`.
[[nodiscard]] Result<void> impulse(vehicle_force::Frame& record, const Vec4& point, float magnitude);
void oscillator(vehicle_force::Frame& record, float delta);

}  // namespace quor_world::vehicle_driver_prepare
