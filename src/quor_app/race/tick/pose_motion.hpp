#pragma once

#include <array>

#include "quor_tools/vehicle/source_vehicle/wheel_pose.hpp"
#include "quor_world/core/vector.hpp"

// The one pose blend of the presentation: cars advance in fixed ticks and frames come at their
// own rate, so a car is shown between the pose at the start of the last tick and the pose it
// produced. Poses are 4x4 matrices holding the x, y and z axes and the origin (each a row of
// quor_world::Mat4, a column in the usual column-major reading). Pure and allocation-free.
namespace quor_app {

// `from` blended towards `to` by alpha (not clamped below 0): the rotation along the shorter arc,
// the translation linearly, the scale of `from`. `to` itself at alpha 1 or more, after a jump of
// more than 20 and when `from` is not finite.
quor_world::Mat4 between_poses(const quor_world::Mat4& from, const quor_world::Mat4& to, float alpha);

// The wheel's transform from car space at rest to car space now:
// T(pivot + offset + axis x travel) x extra rotation x Ry(steer) x Rx(spin) x T(-pivot), the one
// a released wheel leaves the car with (quor_tools::loose_wheel).
quor_world::Mat4 wheel_motion(const quor_tools::source_vehicle::WheelPose& wheel);

// A car's four wheels, in the runtime's order.
std::array<quor_world::Mat4, 4> wheel_motions(const std::array<quor_tools::source_vehicle::WheelPose, 4>& wheels);

}  // namespace quor_app
