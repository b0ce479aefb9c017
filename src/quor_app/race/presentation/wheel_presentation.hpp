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

// The angle a wheel's rotational blur sweeps and its weighting, as the blur shader takes them.
struct Sweep {
  bool gaussian = false;  // weight the samples by a wrapped Gaussian, else equally
  float angle = 0.0f;     // radians, 0 .. 2 pi
  bool operator==(const Sweep&) const = default;
};

// The swept angle of a wheel turning at `angular_speed` rad/s for a shutter of `exposure`
// seconds: in the fixed mode the turn during the exposure, at most a full turn; in the adaptive
// mode six standard deviations of a shutter at least `share` (0 .. 0.5) of the frame (at most
// 1/30 s) long, Gaussian below 12 pi and a flat full turn from there. With `limiting`, a finite
// `limit` of 0 or more caps the angle (0 switching the blur off). A non-finite speed or an
// exposure that is not a finite positive time sweeps nothing.
Sweep limited_exposure(bool adaptive, bool limiting, float angular_speed, float exposure, float frame_seconds,
                       float share, float limit) noexcept;

}  // namespace quor_app::wheel_presentation
