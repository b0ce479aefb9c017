#pragma once

#include <optional>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/steering/assisted_steering.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"

// The steering stage of the controls: the coefficient input read from the step record's image,
// the assisted steering when the image asks for it (byte 3692) or the unassisted steering, and
// each wheel's heading and applied heading written back.
namespace quor_world::vehicle_steering {

// The steering's input as the image holds it; the steered pair comes from the offsets of its
// wheel records (a word that is no wheel record's offset gives an index the checks refuse).
steering_coefficients::Input input(standard_image::ConstView image, float delta);
// The feedback record: the body from the image, the steered wheels' contact points from the
// force view's application points in the scratch block.
steering_feedback::Record feedback(const vehicle_force::Frame& record, const steering_coefficients::Input& input);

// Runs on `record` itself. The assisted steering takes `assisted` when the car's data gives a set,
// else the keyboard's set for the car's lock (`assisted_steering::keyboard_parameters`).
[[nodiscard]] Result<void> apply(vehicle_force::Frame& record, const std::optional<assisted_steering::Parameters>& assisted,
                                 float delta);

}  // namespace quor_world::vehicle_steering
