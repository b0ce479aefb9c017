#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"
#include "quor_world/vehicle/frame/vehicle_step.hpp"

// One car's whole state from tick to tick: its Standard image, the two head words the handling
// keeps (hard landings damage the car; the damage random state), the solver's body record of the
// car and the vehicle step record. Whenever the state passes a stage boundary the step record's
// image prefix equals the first 9,728 bytes of the image.
namespace quor_world::vehicle_outer {

// The head words, as the handling names them.
using vehicle_handling::collision_damage_word;
using vehicle_handling::damage_random_word;

struct State {
  std::vector<std::uint32_t> image;
  std::array<std::uint32_t, 2> words{};
  body_record::Record head{};
  vehicle_step::Record record;
};

}  // namespace quor_world::vehicle_outer
