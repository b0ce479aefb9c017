#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/reset_records.hpp"
#include "quor_engine/app/app.hpp"

// How bounded runs end: the headless exit picks the reason a window-less or scripted run is over
// and asks for the exit code that belongs to it; the exit log writes the drive's last sample
// (event exit) and, when asked for, the derby endpoint receipt.
namespace quor_app {

// Marks a run that asks for the derby endpoint receipt.
struct DerbyEndpointReceipt {};

enum class ExitReason : std::uint8_t { pause, race_over, tick_limit };
std::string_view name(ExitReason reason);

// The first reason that holds: a stop message, then the race being over, then the script's
// limit reached; none while the run goes on. `trial_complete` tells whether a time trial has its
// results (it counts only without opponents).
std::optional<ExitReason> exit_reason(const Driving& driving, bool trial_complete);

// "drive_headless version=1 event=exit reason={reason} tick={tick}".
std::string headless_line(ExitReason reason, std::uint64_t tick);

// The headless exit as a system of the last fixed-rate stage: acts once per application.
quor_engine::SystemFn headless_exit_system();

// The derby receipt's reading of one car's runtime.
reset_records::Endpoint endpoint(const quor_tools::source_vehicle::Runtime& runtime);

// "derby_endpoint_header version=1 segment={s} tick={t} cars={n} expected_cars=12
// scope=selected-public-state complete_world_proof=false ai_rng=unavailable particle_rng=unavailable".
std::string derby_header_line(std::uint64_t segment, std::uint64_t tick, std::size_t cars);

// Writes the exit sample, and with the receipt asked for the header and one record per car.
void log_exit(const Driving& driving, bool receipt);

// The exit log as a system of the last stage: one exit message handled per frame.
quor_engine::SystemFn drive_exit_log_system();

}  // namespace quor_app
