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
