#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/force/vehicle_contact_force.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"

// The vehicle step's grip stage: runs the suspension, then works out how much each tyre can grip
// in this step from its material, history, load, speed, the driver aids and the car's state. The
// force frame takes the result as each tyre's force limit.
namespace quor_world::vehicle_grip {

// The landing event the stage queues on the car's event list.
inline constexpr std::uint32_t landing_event = 3;

// Replaces both blocks only on success.
[[nodiscard]] Result<void> apply(standard_image::Prefix& prefix, standard_image::Scratch& scratch,
                                 wheel_cast::Service& cast, vehicle_contact_force::Table table, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(standard_image::PrefixWords prefix, standard_image::Scratch& scratch,
                                          wheel_cast::Service& cast, vehicle_contact_force::Table table, float delta);

// A grip under load: grip x q^e / q for the load ratio q = load / static_load at or above 0, and 0
// for a wheel without load (where q^e / q has no value); a negative ratio leaves the grip as it is.
float under_load(float grip, float load, float static_load, float exponent);

// A vector of the scratch block at a byte offset below 768 (the block's end bounds it further).
[[nodiscard]] Result<Vec4> vector(const standard_image::Scratch& scratch, std::uint32_t offset);

}  // namespace quor_world::vehicle_grip
