#pragma once

#include <functional>
#include <optional>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/steering/assisted_steering.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"
#include "quor_world/vehicle/driveline/vehicle_propulsion.hpp"

// The entry of one car's drivetrain and force work in a substep: applies the driver's controls
// (steering, pedals, engine start, automatic and manual gear changes, brakes with the anti-lock
// and traction aids) to a copy of the record, runs the propulsion (which runs the force frame) on
// it, and replaces the record only when both succeeded.
namespace quor_world::vehicle_controls {

// Gear index values.
inline constexpr std::uint32_t neutral = 0;
inline constexpr std::uint32_t top_gear = 8;
inline constexpr std::uint32_t reverse = 9;
// The direct gear request's "no request".
inline constexpr std::uint32_t no_direct_request = 10;
// Outcomes the controls append to the car's event list for each gear change they attempt.
inline constexpr std::uint32_t shift_made = 0;
inline constexpr std::uint32_t shift_missed = 1;

// The steering stage the controls run first: the assisted steering when byte 3692 is set, else the
// unassisted steering coefficients, which write each wheel's steering cells. It runs on the same
// record and its failure ends the step.
using Steering = std::function<Result<void>(vehicle_force::Frame& record, float delta)>;

struct Input {
  // The car's own steering (`vehicle_steering::apply` with `assisted`) unless another is given.
  Steering steering;
  // The assisted steering's parameters, for a car whose image asks for the assisted steering.
  std::optional<assisted_steering::Parameters> assisted = std::nullopt;
};

[[nodiscard]] Result<void> apply(vehicle_force::Frame& record, const Input& input,
                                 const vehicle_propulsion::Roughness& roughness, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(vehicle_force::Frame& record, const Input& input,
                                          const vehicle_propulsion::Roughness& roughness, float delta);

// The controls alone, on `record` itself (`apply` hands it a copy).
[[nodiscard]] Result<void> control(vehicle_force::Frame& record, const Input& input, float delta);

}  // namespace quor_world::vehicle_controls
