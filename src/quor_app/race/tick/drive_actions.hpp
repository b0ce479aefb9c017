#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"

// The drive's three fixed keys, outside the action maps: R restarts the drive, F ends a race whose
// time trial is complete and prints its classification, and Escape quits when no action state
// exists (with one, the pause menu owns Escape). A key counts on the frame it goes down only, and
// none while a replay plays back or the front end holds the keyboard.
namespace quor_app {

// The race time of a finished trial: (the player's tick - the trial's start tick, at least 0) x the
// fixed step; 0 without a start tick.
double race_time(std::uint64_t tick, std::optional<std::uint64_t> start_tick);

// The system; fails as a system does without `Driving`.
quor_engine::SystemFn drive_actions_system();

}  // namespace quor_app
