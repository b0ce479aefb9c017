#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/steering/steering_coefficients.hpp"
#include "quor_world/vehicle/steering/steering_feedback.hpp"

// The steering of a keyboard or pad driver: the input shaped by a response curve, a lock that
// narrows with speed, the steering feedback that points the wheels along the car's travel, and a
// rate limit on the wheels.
namespace quor_world::assisted_steering {

// P0..P19 in their order of use: dead zone; response; speed lock (target lock, from speed, to
// speed, the speed above which the lock falls as 1/speed); least lock; feedback gain (at speed,
// at rest, the speed between); the angle gate (full at, none at); the feedback's dead band; blend
// mode; rate (at low speed, at high speed, from speed, to speed, centre scale); step scale.
using Parameters = std::array<float, 20>;

// The set the controls stage supplies when a car's image asks for the assisted steering and the
// car's own data gives none: a keyboard's or pad's digital input (-1, 0, +1) made drivable by a lock
// that narrows with speed and a wheel rate that falls with it. It depends on the car's lock angle
// alone (radians, image[3668]), so a car keeps one set from its construction on. docs/ASSISTED_STEERING.md
// gives each value and the reason for it.
[[nodiscard]] Parameters keyboard_parameters(float lock);

[[nodiscard]] Result<steering_coefficients::Output> calculate(const steering_coefficients::Input& input,
                                                              const Parameters& parameters,
                                                              const steering_feedback::Record& feedback,
                                                              const std::array<float, 4>& previous_sines);

}  // namespace quor_world::assisted_steering
