#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/collision/surface_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/vehicle/tuning.hpp"

// The files of a car that loads and drives: a rear-engined 1200 kg car with a six-speed
// gearbox, springs and dampers that hold it on its wheels, and collisions and landings that
// damage it only far beyond what a car driven on a plane meets.
namespace quor_fixtures::drivable_car {

// The tuning row of the car (360 fields).
tuning::Fields row();

// The vehicle description (root "DAMAGE"): the WHEELS element with both axles and the four widths, and the
// collision body, a box of 0.9 x 0.6 x 2.2 m half sizes.
binxml::Element description();

// The handling-damage text ("standard.hdm").
std::string handling_damage();

// The tyre mechanics of plain tarmac that grips with a coefficient of 1.
surface::Attributes tarmac_mechanics();
// The car body's own contact surface, "CAR_".
surface::SurfaceRecord body_surface();

// The car's files under a game root for the car `stem`: "cars/{stem}/{stem}.csv" and
// "cars/{stem}/{stem}.ned".
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> car_files(const std::string& stem);

}  // namespace quor_fixtures::drivable_car
