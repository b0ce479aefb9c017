#pragma once

#include <cstdint>
#include <string>

#include "quor_world/timing/lap_timing.hpp"

// The trace records of the player's lap timing: the line the car build prints once lap timing is
// on, and one "drive_lap_event" line per event of a tick.
namespace quor_app {

// "drive_lap_timing enabled=true gates={n} required_gates={n} finish=0
// clock=successful-simulation-ticks policy=independent-ordered-route-splits".
std::string lap_timing_line(const quor_world::lap_timing::Course& course);

// "drive_lap_event version=1 segment={segment} tick={tick} type=..." with the event's fields:
// start (when), checkpoint (gate, when), sector (sector, seconds), finish (seconds, valid,
// missed_gate, sectors joined by commas; an absent value "none") and position-jump. Times carry
// nine decimals; `lap` is the lap the event belongs to.
std::string lap_event_line(std::uint64_t segment, std::uint64_t tick, std::uint32_t lap,
                           const quor_world::lap_timing::Event& event);

}  // namespace quor_app
