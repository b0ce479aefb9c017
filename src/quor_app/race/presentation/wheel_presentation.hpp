#pragma once

#include <array>
#include <cstddef>

#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

// The wheels as a frame draws them: the runtime's four wheels with their spin carried on by the
// time the frame lies past the last tick.
namespace quor_app::wheel_presentation {

// Wheel `wheel`'s angular speed in radians per second; 0 when it is not finite.
float angular_speed(const quor_tools::source_vehicle::Runtime& runtime, std::size_t wheel);

// The four wheels with each finite spin angle advanced by `seconds` (clamped to one tick, 0 ..
// 0.016) times the wheel's angular speed; unchanged before the first tick or for a non-finite time.
std::array<quor_tools::source_vehicle::WheelPose, 4> wheels(const quor_tools::source_vehicle::Runtime& runtime,
                                                             float seconds);

}  // namespace quor_app::wheel_presentation
