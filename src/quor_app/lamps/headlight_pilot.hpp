#pragma once

#include <cstddef>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/lamps/headlight_frame.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

// The opt-in headlight lighting of a race (QUOR_HEADLIGHT_PILOT_LUMENS, read by `requested` in
// quor_app/trials/trial_requests.hpp): one shadowless spot light per car of the field, placed
// each presented frame on that car's headlight frame and lit with the requested luminous power
// times the car's brightness from the vehicle lights. Dark cars and replays show no light.
namespace quor_app::headlight_pilot {

// Marks each pilot light.
struct Projector {};

struct Pilot {
  std::vector<quor_engine::ecs::Entity> lights;  // one per car of the field, in field order
  headlight_frame::Prepared frames;
  float lumens = 0.0f;
  quor_tools::time_of_day::Mode mode = quor_tools::time_of_day::Mode::none;
};

// The cone of every pilot light: atan 2 outside, four fifths of it inside.
inline constexpr float outer_cone = 1.1071488f;
inline constexpr float inner_cone = 0.8f * outer_cone;

// Checks that the track environment and the vehicle lights agree with the route's `mode` and the
// field of `cars` cars, finishes the headlight preparation, spawns a hidden light per car, prints
// the pilot's lines, inserts `Pilot` and adds `replay_guard` to the post-update stage. A refusal
// spawns nothing.
[[nodiscard]] Result<> install(quor_engine::App& app, const headlight_frame::Preparation& request, std::size_t cars,
                               float lumens, quor_tools::time_of_day::Mode mode);

// Each presented frame, before the cars: every pilot light off and hidden.
void begin(quor_engine::ecs::World& world);

// Car `slot`'s light at the car's presented world matrix: on the car's headlight frame when it is
// lit, else left off. A frame failure leaves the light off, goes to standard error as
// "finite consumed headlight input: {message}" and is returned.
Result<> present(quor_engine::ecs::World& world, std::size_t slot, const headlight_frame::Matrix& car);

// While a replay plays back, every pilot light off and hidden.
void replay_guard(quor_engine::ecs::World& world);

}  // namespace quor_app::headlight_pilot
