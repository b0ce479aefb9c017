#pragma once

#include <cstdint>
#include <optional>

namespace quor_app::input {
struct Actions;
}

// The menus' reading of the frame's inputs: the four directions with auto-repeat (at once, then
// after 0.35 s, then every 0.15 s; at most one a frame) and the presses of this frame.
namespace quor_app::pause_menu {

enum class Direction : std::uint8_t { up = 0, down = 1, left = 2, right = 3 };

inline constexpr float repeat_delay = 0.35f;
inline constexpr float repeat_interval = 0.15f;

// The auto-repeat state as the menu resources hold it.
struct Repeat {
  bool& active;
  std::uint8_t& direction;
  float& timer;
};

// The first held of up, down, left and right, none when none is.
std::optional<Direction> held_direction(const input::Actions& actions);

// The direction that fires this frame for the held one, after `dt` seconds.
std::optional<Direction> fire(Repeat state, std::optional<Direction> held, float dt);

// The presses of the frame, and the direction that fired.
struct Presses {
  bool pause = false;
  bool select = false;
  bool back = false;
  bool extra = false;
  std::optional<Direction> direction;

  bool up() const noexcept { return direction == Direction::up; }
  bool down() const noexcept { return direction == Direction::down; }
  bool left() const noexcept { return direction == Direction::left; }
  bool right() const noexcept { return direction == Direction::right; }
};

// The pause, select, back and extra presses of the frame (no direction).
Presses pressed(const input::Actions& actions);

}  // namespace quor_app::pause_menu
