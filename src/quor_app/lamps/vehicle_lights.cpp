/*
 * Runs the timer behind the vehicle lights. install seeds the State resource from the time-of-day
 * mode and the environment and registers tick after the drive's own tick. From then on tick hands
 * the drive's tick count and segment to update, which moves the timer up or down.
 */
#include "quor_app/lamps/vehicle_lights.hpp"

#include "quor_app/assembly.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace quor_app::vehicle_lights {
namespace {

// The fixed step in single precision, as the drive counts it.
constexpr double step = static_cast<double>(0.016f);
// Within the first quarter second of a race the lights jump straight to their end state.
constexpr double settle = 0.25;

}  // namespace

std::vector<double> delays(std::size_t cars) {
  std::vector<double> out;
  out.reserve(cars);
  // The fixed seed gives the same delays on every run, and a car's delay does not depend on how
  // many cars follow it.
  std::uint32_t s = 7738;
  for (std::size_t i = 0; i < cars; ++i) {
    s = s * 1103515245u + 12345u;
    const std::uint32_t r = (s >> 16) & 255u;
    // Maps 0..255 onto 3..9: r = 0 gives 3.0 and r = 255 gives 9.0.
    out.push_back(static_cast<double>(r) * 6.0 / 255.0 + 3.0);
  }
  return out;
}

State initial(quor_tools::time_of_day::Mode mode, std::size_t cars, std::uint8_t environment) {
  State s;
  s.model.switch_on = delays(cars);
  s.on = mode == quor_tools::time_of_day::Mode::forced_night;
  // 9 is also the longest delay that delays can give, so a forced night starts with every delay
  // reached.
  s.model.value = s.on ? 9.0 : 0.0;
  s.environment = environment;
  s.mode = mode;
  return s;
}

void update(State& state, std::uint64_t tick, std::uint64_t epoch, bool wanted) {
  // A repeated call for the same tick changes nothing, so time is not counted twice.
  if (epoch == state.epoch && tick == state.last_tick) return;
  const double t = static_cast<double>(tick) * step;
  // The ticks are unsigned, so subtracting across a rewind, say 5 - 8, would wrap to a huge step.
  const std::uint64_t advanced = tick >= state.last_tick ? tick - state.last_tick : 0;  // a rewind: none
  const double dt = epoch != state.epoch ? 0.0 : static_cast<double>(advanced) * step;  // a restart: none
  state.epoch = epoch;
  state.last_tick = tick;
  double& timer = state.model.value;
  if (!wanted) {
    const double m = timer < 9.0 ? timer : 9.0;  // a NaN timer counts as 9
    // Counts down from at most 9 and goes dark on the update after it falls below zero. Ticks 0 to
    // 15 lie before the settle time (15 steps are 0.24) and go dark at once.
    timer = m >= 0.0 && t >= settle ? m - dt : dark;
  } else {
    // A dark, negative or NaN timer restarts from 0 before dt is added.
    timer = state.on || t < settle ? 9.0 : (timer > 0.0 ? timer : 0.0) + dt;
  }
}

void install(quor_engine::App& app, quor_tools::time_of_day::Mode mode, std::size_t cars) {
  std::uint8_t environment = environment_unavailable;
  // Read once, here, so the Environment resource must be in the world before install.
  if (const auto* e = app.world().resource<quor_tools::environment::Environment>()) {
    environment = e->vehicle_lights_on && !e->headlights_on ? 1 : 0;
  }
  app.world().insert_resource(initial(mode, cars, environment));
  // Running after the drive's tick lets the timer see the count of the current step.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::vehicle_lights::tick", tick)
      .after(assembly::drive_tick_label);
}

void tick(quor_engine::ecs::World& world) {
  // While this event resource exists the state is left as it stands.
  if (world.contains_resource<le_mans_event::LeMansEvent>()) return;
  State* state = world.resource_mut<State>();
  const Driving* driving = world.resource<Driving>();
  if (state == nullptr || driving == nullptr) return;
  update(*state, driving->ticks(), driving->segment, state->wanted());
}

}  // namespace quor_app::vehicle_lights
