#pragma once

// A minimal consistent Standard image for the vehicle tests: a 1200 kg rear-driven car at rest
// with the identity orientation, its four wheels of radius 0.3 at (±0.8, 0, ±1.3), a six-speed
// gearbox, a power curve, brakes and a running engine coupled in first gear; and the vehicle step
// record of that car with the scratch block the earlier stages fill for a car standing on flat
// ground. A test changes only the fields it is about.
#include <cstdint>
#include <vector>

#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"

namespace quor_world::test {

inline constexpr float car_mass = 1200.0f;
inline constexpr float wheel_radius = 0.3f;
inline constexpr float wheel_spin_inertia = 1.2f;
inline constexpr float car_grip = 4000.0f;
// Gear ratios (wheel speed per engine speed); 7 and 8 are absent and 9 is reverse.
inline constexpr float car_ratios[10] = {0.08f, 0.08f, 0.12f, 0.16f, 0.2f, 0.24f, 0.28f, 0.0f, 0.0f, -0.07f};

// The whole image, 33,792 words.
std::vector<std::uint32_t> standard_image_words();

// The vehicle step record of the car: its prefix, rear-wheel drive, and the scratch block.
vehicle_force::Frame standard_frame();

// Gives the car's image the steering geometry its construction would: wheel 0 as A and wheel 1
// as B, a lock of 0.6, track 1.6 and wheelbase 2.6, open side and heading limits, every wheel
// pointing straight ahead, and the unassisted steering.
void steer(standard_image::View image);

// The car's spring rate, the same on every wheel.
inline constexpr float car_spring_rate = 60000.0f;
// The car's prefix with its suspension set up as the construction leaves it: every axis straight
// up, travel stops at -0.2 and 0.2 with the cast top at 0.3, springs whose rest preloads carry the
// car's weight, round tyres, a unit suspension scale and an inertia-by-speed table that leaves the
// inertia as it is. At travel 0 the tyres touch the ground at height 0.2.
standard_image::Prefix suspended_prefix();

// A handling-damage record with every system's values set (by the record's own offsets).
std::array<float, 90> handling_record();
// The car's whole image and head, with its handling block reset from `handling_record`, the
// outer-wheel boxes as the construction leaves them and the collision damage on.
vehicle_handling::State handled_car();

}  // namespace quor_world::test
