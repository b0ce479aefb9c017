#pragma once

#include <cstdint>
#include <optional>

namespace quor_app {
struct Driving;
}
namespace quor_app::time_trial {
struct Trial;
}

// What the pause menu (and the post-race screen) do to the running drive beyond pausing it:
// retiring the player from the race and asking for the car to be put back on the track.
namespace quor_app::pause_menu {

// The race's seconds for finalizing: (the drive's tick - the trial's start tick, not below 0) x
// 0.016; 0 without a trial or before its start tick is known.
double race_seconds(const Driving& driving, const time_trial::Trial* trial);

// The drive reports "retire"; in a race whose standings are not over, the player (entry 0) still
// racing goes out retired, the race is finalized with every car's speed, the player listed as
// retired and `race_seconds`, and each classification line is printed once as
// "drive_race_result {line}". A drive alone stops at the report.
void retire_player(Driving& driving, const time_trial::Trial* trial);

// Asks for the car to be put back when the drive holds the track's reset data and no reset is
// under way, and prints "drive_menu_reset version=2 segment={segment} tick={tick}
// accepted={accepted}". Whether it was accepted.
bool reset_car(Driving& driving);

}  // namespace quor_app::pause_menu
