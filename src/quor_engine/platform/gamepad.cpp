/*
 * Turns pad messages into Gamepad components, reading connections before buttons and axes so that
 * a pad which connects and reports in the same batch keeps its values. The device-to-entity map in
 * the Gamepads resource lasts between calls, which lets a device that returns get its earlier
 * entity back while that is still alive.
 */
#include "quor_engine/platform/gamepad.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quor_engine::input {

namespace {

float clamped(float value, float low, float high) {
  // NaN would pass through std::clamp unchanged, so it is caught first; an infinity also becomes
  // 0, not the nearest limit.
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, low, high);
}

}  // namespace

void apply_gamepad_messages(ecs::World& world, ecs::MessageCursor& connections, ecs::MessageCursor& buttons,
                            ecs::MessageCursor& axes) {
  auto* pads = world.resource_mut<Gamepads>();
  if (pads == nullptr) pads = &world.insert_resource(Gamepads{});
  // The changes are copied out first, so that entities are spawned and altered only after the read
  // of the world's messages has finished.
  std::vector<GamepadConnection> changes;
  world.messages<GamepadConnection>().read(connections, [&](const GamepadConnection& c) { changes.push_back(c); });
  for (const GamepadConnection& c : changes) {
    auto found = pads->entities.find(c.device);
    if (c.connected) {
      const ecs::Entity entity = found != pads->entities.end() && world.alive(found->second) ? found->second : world.spawn();
      pads->entities[c.device] = entity;
      // The new component starts with every control unset, so no reading from before a reconnect
      // survives.
      world.insert(entity, Gamepad{c.name, {}, {}});
    } else if (found != pads->entities.end()) {
      // The map entry stays, ready for the device's next connection.
      world.remove<Gamepad>(found->second);
    }
  }
  auto pad_of = [&](std::uint32_t device) -> Gamepad* {
    const auto found = pads->entities.find(device);
    return found == pads->entities.end() ? nullptr : world.get_mut<Gamepad>(found->second);
  };
  world.messages<GamepadButtonInput>().read(buttons, [&](const GamepadButtonInput& b) {
    const auto i = static_cast<std::size_t>(b.button);
    // The bound check keeps an out-of-range enum value from writing past the array.
    if (Gamepad* pad = pad_of(b.device); pad != nullptr && i < gamepad_button_count) {
      pad->buttons[i] = clamped(b.value, 0.0f, 1.0f);
    }
  });
  world.messages<GamepadAxisInput>().read(axes, [&](const GamepadAxisInput& a) {
    const auto i = static_cast<std::size_t>(a.axis);
    if (Gamepad* pad = pad_of(a.device); pad != nullptr && i < gamepad_axis_count) {
      pad->axes[i] = clamped(a.value, -1.0f, 1.0f);
    }
  });
}

}  // namespace quor_engine::input
