#pragma once

#include <array>
#include <cstdint>
#include <variant>

// The steps of putting the player's car back on the track, as the reset reports them.
namespace quor_tools::source_vehicle::player_reset {

// The reset began: automatically (the car left the track or stopped) or asked for from the menu.
struct Start {
  bool automatic = false;
  float target = 0.0f;
};
// The car was placed at a point of the reset line, heading along it, after `retries` attempts.
struct Place {
  std::uint64_t retries = 0;
  std::array<float, 3> point{};
  std::array<float, 3> heading{};
  float distance = 0.0f;
};
struct End {};
struct Disqualified {};

using Event = std::variant<Start, Place, End, Disqualified>;

}  // namespace quor_tools::source_vehicle::player_reset

#include <expected>
#include <string>
#include <vector>

namespace quor_tools::source_vehicle::player_reset {

// The reset of the player's car as the drive holds it. Nothing carries a reset out yet (neither
// the automatic one nor the menu's): no drive loads the track's reset data, none is ever under
// way, each tick's update reports no step and the screen never darkens. The menu's request is
// kept for the reset to take.
class PlayerReset {
 public:
  PlayerReset() = default;
  // A reset with (or without) the track's reset data to place the car by.
  explicit PlayerReset(bool track_data) noexcept : track_data_(track_data) {}

  // Whether the drive holds the track's reset data; only then can the car be put back.
  bool has_track_data() const noexcept { return track_data_; }
  // Whether a reset is under way.
  bool under_way() const noexcept { return false; }
  // The menu's request, waiting for the reset to take it.
  void request() noexcept { requested_ = true; }
  bool requested() const noexcept { return requested_; }

  // Advances a reset under way by one tick; its steps in order, or the failure's text.
  [[nodiscard]] std::expected<std::vector<Event>, std::string> update() { return std::vector<Event>{}; }
  // 0 while no reset is under way, up to 1 while the car is put back.
  float darkness() const noexcept { return 0.0f; }

 private:
  bool track_data_ = false;
  bool requested_ = false;
};

}  // namespace quor_tools::source_vehicle::player_reset
