#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// The vehicle step's stage after the force work: measures the speed, keeps the engine at idle,
// clears the wheel results on a reset, sets each flagged axle's camber from its suspension heights,
// pushes a tipping car back upright, counts the hold timer and heats or cools the brakes.
namespace quor_world::vehicle_post_force {

// Axle flags: bit 0 the front axle (wheels 0 and 1), bit 1 the rear axle (wheels 2 and 3).
inline constexpr std::uint32_t front_axle = 1;
inline constexpr std::uint32_t rear_axle = 2;

// Brake temperatures, kelvin: what a cold brake relaxes to and what full braking drives it to.
inline constexpr float ambient_brake = 293.15f;
inline constexpr float hot_brake = 923.15f;

// Replaces `prefix` only when every output is finite.
[[nodiscard]] Result<void> apply(standard_image::Prefix& prefix, std::uint32_t axles, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(standard_image::PrefixWords prefix, std::uint32_t axles, float delta);

// The idle keeper, on the cells themselves.
void idle(standard_image::View cells, float delta);

}  // namespace quor_world::vehicle_post_force
