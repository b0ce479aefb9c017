#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_tools/events/demolition.hpp"
#include "quor_tools/race/standings.hpp"

// The demolition derby's own ways out of the race, beyond the shared race rules: the player is
// disqualified as soon as the car runtime marks the player's car flipped, and an opponent that
// stays below the minimum speed for longer than the grace time is disqualified for not moving.
// The derby itself ends when the standings report the race over.
namespace quor_app {
struct Driving;
}

namespace quor_app::demolition_event {

// Seconds of grace each car starts a segment with: a car parked from the start waits that long.
inline constexpr float initial_grace = 9999.0f;

struct DemolitionEvent {
  std::vector<float> timers;  // seconds of grace left, one per car
  quor_tools::demolition::Settings settings;
  std::uint64_t segment = 0;
  std::uint64_t last_tick = 0;

  // Timers for `cars` cars at the initial grace, segment and tick 0.
  static DemolitionEvent make(quor_tools::demolition::Settings settings, std::size_t cars);

  // The minimum speed (the settings' not-moving threshold, mph) and the grace time (their
  // not-moving countdown, seconds).
  float minimum_mph() const noexcept { return settings.not_moving_threshold; }
  float grace() const noexcept { return settings.not_moving_countdown; }
};

// `ticks` fixed ticks of the opponents' not-moving timers (car 0, the player, has none): a car
// at or above the minimum speed has its timer set to the grace time, a slower one loses 0.016 s
// a tick. The opponents still racing whose timer fell below 0, in car order.
std::vector<std::size_t> not_moving(DemolitionEvent& event, std::uint64_t ticks,
                                    std::span<const quor_tools::race::Status> statuses, std::span<const float> speeds);

// "drive_demolition version=1 segment={} tick={} car={} event=disqualified reason={reason}".
std::string disqualified_line(std::uint64_t segment, std::uint64_t tick, std::size_t car, std::string_view reason);

// The fixed-rate step: nothing for a car alone; a new segment restores every timer.
void tick(Driving& driving, DemolitionEvent& event);

// Loads the derby rules, inserts the event for `cars` cars and adds its tick after the drive's.
// Errors: the rules'.
[[nodiscard]] std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                                       std::size_t cars);

}  // namespace quor_app::demolition_event
