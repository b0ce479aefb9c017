#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

// When each car's headlights are lit and how bright, for one race: a headlight timer in seconds
// and one switch-on delay per car of the field. Car i is lit once the timer has passed its
// delay, so at nightfall the field's lamps come on one by one over a few seconds and go off in
// reverse order at daybreak. A fixed-rate system advances the timer after the drive's tick; the
// 24-hour event advances the same timer itself while it runs.
namespace quor_app::vehicle_lights {

// The environment flag when the track environment was unavailable at installation.
inline constexpr std::uint8_t environment_unavailable = 2;
// The timer's rest after the lights have gone out.
inline constexpr double dark = -999999.0;

struct State {
  // The delays (`switch_on`, seconds, each 3 to 9) and the timer (`value`).
  quor_tools::time_of_day::Headlights model;
  bool on = false;  // set at installation for a forced night, never changed afterwards
  std::uint64_t epoch = 0;      // the drive's restart counter at the last update
  std::uint64_t last_tick = 0;  // the drive's tick count at the last update
  // 1: the route asks for vehicle lights in daylight; 0: it does not; 2: environment unavailable.
  std::uint8_t environment = 0;
  quor_tools::time_of_day::Mode mode = quor_tools::time_of_day::Mode::none;

  // Whether the lights are wanted: a forced night, or switched on.
  bool wanted() const { return mode == quor_tools::time_of_day::Mode::forced_night || on; }
  // Car `index`'s lit flag and brightness factor (0.001 to 1).
  std::pair<bool, double> car(std::size_t index) const { return model.car(index); }
};

// The field's switch-on delays, the same in every race.
std::vector<double> delays(std::size_t cars);

// The state of a race of `cars` cars in the route's mode, with its environment flag.
State initial(quor_tools::time_of_day::Mode mode, std::size_t cars, std::uint8_t environment);

// One update at the drive's tick count and restart counter: nothing when neither has moved.
void update(State& state, std::uint64_t tick, std::uint64_t epoch, bool wanted);

// Inserts the race's `State`, its environment flag read from the track environment when there is
// one, and adds `tick` to the fixed-rate stage after the drive's tick.
void install(quor_engine::App& app, quor_tools::time_of_day::Mode mode, std::size_t cars);

// The fixed-rate system: updates `State` from the drive's clock, except while the 24-hour
// event runs (it advances the timer then).
void tick(quor_engine::ecs::World& world);

}  // namespace quor_app::vehicle_lights
