#pragma once

#include <array>
#include <cstdint>

#include "quor_app/input/action_map.hpp"

namespace quor_app::input {

// One action as this frame reads it: its value (0..1, the largest of its bindings), whether some
// binding reached its threshold, and whether it did so first in this frame.
struct ActionState {
  float value = 0.0f;
  bool held = false;
  bool just_pressed = false;
  bool operator==(const ActionState&) const = default;
};

// Which devices may drive the player, as the pad connection reads it.
enum class DeviceMode : std::uint8_t { keyboard = 0, any = 1, pad = 2 };

// The actions resource: the control scheme and what each action reads this frame. Built once
// when the application is built; only the states change, every frame.
struct Actions {
  ActionMap map;
  std::array<ActionState, action_count> states{};
  std::uint8_t flags = 0;
  bool wheel_trace = false;
  DeviceMode device_mode = DeviceMode::any;

  const ActionState& state(Action action) const { return states[static_cast<std::size_t>(action)]; }
};

}  // namespace quor_app::input
