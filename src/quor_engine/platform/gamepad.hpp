#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/platform/input.hpp"

// Game pads as entities: each connected pad is an entity with a `Gamepad` component that holds
// its name and the latest value of each button and axis. A pad that disconnects keeps its
// entity (and whatever the program marked it with) but loses the component; a device that
// connects again is a new pad.
namespace quor_engine::input {

struct Gamepad {
  std::string name;
  // Buttons read 0..1 (the triggers anywhere between); axes -1..1, up and right positive. None
  // until the pad has reported the control.
  std::array<std::optional<float>, gamepad_button_count> buttons{};
  std::array<std::optional<float>, gamepad_axis_count> axes{};

  std::optional<float> button(GamepadButton b) const noexcept { return buttons[static_cast<std::size_t>(b)]; }
  std::optional<float> axis(GamepadAxis a) const noexcept { return axes[static_cast<std::size_t>(a)]; }
};

// What the platform reports of pads, by its own device id (messages, also the way tests script
// pads). A button or axis of a pad that is not connected is ignored.
struct GamepadConnection {
  std::uint32_t device = 0;
  bool connected = false;
  std::string name;
};
struct GamepadButtonInput {
  std::uint32_t device = 0;
  GamepadButton button = GamepadButton::South;
  float value = 0.0f;
};
struct GamepadAxisInput {
  std::uint32_t device = 0;
  GamepadAxis axis = GamepadAxis::LeftStickX;
  float value = 0.0f;
};

// The pads' entities by device id, kept by the input system.
struct Gamepads {
  std::unordered_map<std::uint32_t, ecs::Entity> entities;
};

// Applies the frame's pad messages to the pads' entities (the input system calls it).
void apply_gamepad_messages(ecs::World& world, ecs::MessageCursor& connections, ecs::MessageCursor& buttons,
                            ecs::MessageCursor& axes);

}  // namespace quor_engine::input
