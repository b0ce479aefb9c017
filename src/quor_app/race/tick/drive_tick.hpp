#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_engine/app/app.hpp"

// The simulation tick: one fixed step of 0.016 s of the running drive, and the restart that takes
// the drive back to its start.
namespace quor_app {

// What the tick remembers of the last "drive_input" record it wrote.
struct InputLog {
  struct Logged {
    std::uint64_t segment = 0;
    Controls controls;
    bool hold = false;
    bool operator==(const Logged&) const = default;
  };
  std::optional<Logged> last;
};

// "up", "down", "g" and the gear number, or "-" for none.
std::string shift_text(const std::optional<input::Shift>& shift);

// The player's controls from the sampled actions: throttle and brake clamped to 0..1, steering as
// right minus left, the handbrake above half way.
Controls interactive_controls(const input::Actions& actions);

// How a car tick failed.
struct TickFailure {
  std::string error;
  std::optional<std::size_t> retired_car;  // a car that retired, with its name
  std::string car_name;
  bool player_car = false;  // the player's own car failed its tick (a drive without a field)
};
// Writes the failure's records and stops the drive: "Your car retired: {error}. R restarts" for
// the player's retirement, "tick {tick}: {error}; R resets" for any other failure. A window-less
// run offers no key: "your car, car 0 ({car}), retired: {error}", "your car, car 0 ({car}):
// {error}" for the player's car failing without a field, and the error alone for any other.
void stop_for(Driving& driving, std::uint64_t tick, const TickFailure& failure);

// Writes a car's retirement in tick `tick` and keeps it with the field (when there is one).
void log_retirement(Driving& driving, std::uint64_t tick, std::size_t car, std::string_view name,
                    std::string_view error);

// The resources of the run that the tick reads when they are there.
struct TickResources {
  time_trial::Trial* trial = nullptr;
  const StartSequence* start_sequence = nullptr;
  dynamic_props::PropScript* prop_script = nullptr;  // a scripted run into one breakable prop
  dynamic_props::CarScript* car_script = nullptr;    // a scripted run into the first opponent
};

// "drive_trial_event version=1 type=countdown remaining={seconds}", or "remaining=GO" once the
// countdown has ended.
std::string countdown_line(std::optional<std::uint32_t> remaining);

// One tick, in the order the drive keeps: previous poses, one queued shift, the stops (pause,
// stop message, script limit), the time trial's countdown (which holds the player's car, and the
// field for the first half of the start lights) and its end, the controls (a race field's player
// may drive by autopilot), the input record, the cars (with opponents the shared world advances
// them all), the failures, the player reset, the time trial's timed tick, lap events and
// standings, the samples, the race's end and flags, and the end of the script.
void tick(Driving& driving, const input::Actions& actions, input::ShiftQueue& shifts, InputLog& log,
          const TickResources& optional = {});

// Returns the drive to its start: the old segment's last sample (event reset), the player's
// runtime back to tick 0, the field's shared world, drivers, rules and events, a new segment,
// the stop and messages cleared, and the time trial (when there is one) back to its countdown.
void restart(Driving& driving, time_trial::Trial* trial = nullptr);

// The same onto another set-up (the next run of a two-run event): its player's car or field,
// body geometry, autopilot, line and reset line take the old ones' places, the field's
// standings and flags start on the new line, and the rest is as a restart.
void restart_on(Driving& driving, PlayerCar next, std::optional<quor_tools::ai_driver::Line> line,
                quor_tools::source_vehicle::player_reset::PlayerReset reset, time_trial::Trial* trial = nullptr);

// The tick as a system over `Driving`, the actions and the shift queue (each required), the time
// trial and the start sequence (each when present).
quor_engine::SystemFn drive_tick_system();

}  // namespace quor_app
