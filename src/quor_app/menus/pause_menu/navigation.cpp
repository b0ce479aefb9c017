/*
 * Turns the state of the menu actions into one frame's menu input. held_direction picks a single
 * direction by fixed priority, and fire decides whether it counts in this frame, keeping its
 * timing in the caller's variables through Repeat. pressed reads the buttons separately and leaves
 * the direction empty for the caller.
 */
#include "quor_app/menus/pause_menu/navigation.hpp"

#include "quor_app/input/actions.hpp"

namespace quor_app::pause_menu {

std::optional<Direction> held_direction(const input::Actions& actions) {
  using input::Action;
  if (actions.state(Action::menu_up).held) return Direction::up;
  if (actions.state(Action::menu_down).held) return Direction::down;
  if (actions.state(Action::menu_left).held) return Direction::left;
  if (actions.state(Action::menu_right).held) return Direction::right;
  return std::nullopt;
}

std::optional<Direction> fire(Repeat state, std::optional<Direction> held, float dt) {
  if (!held) {
    if (state.active) state.timer = repeat_delay;
    state.active = false;
    return std::nullopt;
  }
  const auto code = static_cast<std::uint8_t>(*held);
  if (state.active && state.direction == code) {
    state.timer -= dt;
    if (state.timer > 0.0f) return std::nullopt;
    // Adding instead of assigning keeps the overshoot: a timer of 0.02 after 0.05 s is -0.03,
    // fires, and becomes 0.12.
    state.timer += repeat_interval;
    return held;
  }
  // A new direction fires at once and starts the full delay again, even if another was held the
  // frame before.
  state.direction = code;
  state.active = true;
  state.timer = repeat_delay;
  return held;
}

Presses pressed(const input::Actions& actions) {
  using input::Action;
  Presses p;
  p.pause = actions.state(Action::pause).just_pressed;
  p.select = actions.state(Action::menu_select).just_pressed;
  p.back = actions.state(Action::menu_back).just_pressed;
  p.extra = actions.state(Action::menu_button3).just_pressed;
  return p;
}

}  // namespace quor_app::pause_menu
