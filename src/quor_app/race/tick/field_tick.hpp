#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_world/timing/lap_timing.hpp"

// The race field's part of the simulation tick: the player's autopilot, the opponents' drivers
// and pacing, the shared world's advance of every car, retirements, standings, the race's end
// and its flags. The drive tick calls these in its order.
namespace quor_app::field_tick {

// How long a driver takes to react at the start: drawn once per change of the hold, 0.2 s plus
// up to 0.28 s when the field is released, 0.08 s plus up to 0.1 s while it is held.
inline constexpr float released_reaction = 0.2f;
inline constexpr float released_spread = 0.28f;
inline constexpr float held_reaction = 0.08f;
inline constexpr float held_spread = 0.1f;

// The start of an opponent's race while its reaction runs: the controls of this tick (the
// handbrake on, the throttle at full once a held car's reaction has run out, else zero), or
// none once the driver drives by itself.
std::optional<Controls> start_reaction(quor_tools::ai_driver::AiDriver& driver, bool held, float dt);

// Whether the time trial's countdown still holds the opponents: while more than half the start
// lights' time remains (half the default sequence's without a start sequence).
bool opponents_held(const time_trial::Trial& trial, const StartSequence* sequence);

// The player's controls from its autopilot, which sees the other cars, the obstruction ahead,
// its place and the race's progress; none when the player has no autopilot.
[[nodiscard]] std::expected<std::optional<Controls>, std::string> autopilot(Driving& driving);

// What the shared world's advance of a tick reports back.
struct Advanced {
  std::optional<std::string> failure;                    // the tick failed: nothing moved
  bool player_retired = false;                           // the player's car retired in it
  std::string player_error;                              // why
  std::vector<quor_world::lap_timing::Event> lap_events; // the player's lap timing, in order
};

// Advances every car of the field by one tick, the player's with `player`: the pacing of the
// cars still running, its new events (written and kept for 60 ticks), each opponent's
// controls and the shared world's tick. Retired cars are written and leave the standings;
// `next` is the number of the tick being made.
Advanced advance(Driving& driving, const Controls& player, bool held, std::uint64_t next);

// The cars still racing that have lost a wheel for good (`detached`, per car): each leaves the
// standings as wrecked, so that the race closes without waiting for a car that cannot finish.
// Gives those cars, in order.
std::vector<std::size_t> wreck(quor_tools::race::Standings& standings, std::span<const std::array<bool, 4>> detached);

// The standings after the tick: every car's position, then each lap-timed car's completed laps.
void standings(Driving& driving);

// The end of the tick: once the race is over, the standings closed with estimates (removed cars
// written) and its result written line by line; then the flags raised in the tick, and whether a
// yellow flag is on show where the player is.
void finish(Driving& driving, bool started);

// Back to the start of the race: its drivers, standings, pacing and flags (the drive's restart
// puts the shared world back).
[[nodiscard]] std::expected<void, std::string> restart(Driving& driving);

}  // namespace quor_app::field_tick
