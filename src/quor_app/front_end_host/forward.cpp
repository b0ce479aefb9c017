/*
 * Carries input from the host's world into the shown screen's world and the screen's title back
 * out. The collect system gathers the frame's messages into the Forward resource; the forwarding
 * functions then replay those lists into the inner world, with pad device ids translated through
 * the screen's PadMap. Window size, scale and cursor are not replayed as events but compared and
 * copied as state. Pads must be seen to connect before their input passes, so a new screen first
 * needs the events made from the list of connected pads.
 */
#include "quor_app/front_end_host/forward.hpp"

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "quor_engine/app/system_params.hpp"

namespace quor_app::front_end_host {

namespace {

namespace input = quor_engine::input;
namespace window = quor_engine::window;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Looks up the entity the world's input system keeps for a device id; there is none without the
// pads resource or for an unknown id.
std::optional<Entity> pad_entity(const World& world, std::uint32_t device) {
  const auto* pads = world.resource<input::Gamepads>();
  if (pads == nullptr) return std::nullopt;
  const auto found = pads->entities.find(device);
  if (found == pads->entities.end()) return std::nullopt;
  return found->second;
}

// Whether a cursor position counts: inside the window of the given physical size.
std::optional<std::array<float, 2>> inside(const std::optional<std::array<float, 2>>& at, std::uint32_t width,
                                           std::uint32_t height) {
  if (!at) return std::nullopt;
  const auto [x, y] = *at;
  // The far edges are excluded: in a window 640 wide, x = 640 is outside. The test is written as a
  // negation so that a NaN coordinate, which fails every comparison, also counts as outside.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height))) return std::nullopt;
  return at;
}

}  // namespace

quor_engine::SystemFn collect_system() {
  // One cursor per message type, kept in the system's closure across frames, so that a message is
  // collected once.
  struct Cursors {
    quor_engine::ecs::MessageCursor keys, buttons, motion, moved, left, touches, closes, connections, pad_buttons, pad_axes;
  };
  return quor_engine::with_resources([c = Cursors{}](World& world, Forward& forward) mutable -> quor_engine::SystemResult {
    // The events are grouped by type in the order of the reads below. Order is kept within a type,
    // not between types.
    auto& out = forward.window_events;
    world.messages<input::KeyboardInput>().read(c.keys, [&](const auto& e) { out.emplace_back(e); });
    world.messages<input::MouseButtonInput>().read(c.buttons, [&](const auto& e) { out.emplace_back(e); });
    world.messages<input::MouseMotion>().read(c.motion, [&](const auto& e) { out.emplace_back(e); });
    world.messages<input::CursorMoved>().read(c.moved, [&](const auto& e) { out.emplace_back(e); });
    world.messages<input::CursorLeft>().read(c.left, [&](const auto& e) { out.emplace_back(e); });
    world.messages<input::TouchInput>().read(c.touches, [&](const auto& e) { out.emplace_back(e); });
    world.messages<window::WindowCloseRequested>().read(c.closes, [&](const auto& e) { out.emplace_back(e); });

    std::vector<input::GamepadConnection> changes;
    world.messages<input::GamepadConnection>().read(c.connections, [&](const auto& e) { changes.push_back(e); });
    for (const auto& change : changes) {
      const auto pad = pad_entity(world, change.device);
      if (!pad) continue;
      // The old entry goes first in both cases: a disconnection ends there, and a repeated
      // connection replaces the entry instead of adding a second one for the same pad.
      std::erase_if(forward.pads, [&](const ConnectedPad& p) { return p.pad == *pad; });
      if (change.connected) forward.pads.push_back(ConnectedPad{*pad, change.device, change.name});
      forward.pad_events.push_back(PadEvent::of(*pad, change));
    }
    // Buttons, then axes, are queued after the connections, because forward_pads drops input of a
    // pad that is not in its map yet. A pad that connects and is pressed in the same frame thus
    // keeps the press.
    std::vector<PadEvent> rest;
    world.messages<input::GamepadButtonInput>().read(c.pad_buttons, [&](const auto& e) {
      if (const auto pad = pad_entity(world, e.device)) rest.push_back(PadEvent::of(*pad, e));
    });
    world.messages<input::GamepadAxisInput>().read(c.pad_axes, [&](const auto& e) {
      if (const auto pad = pad_entity(world, e.device)) rest.push_back(PadEvent::of(*pad, e));
    });
    for (auto& e : rest) forward.pad_events.push_back(std::move(e));
    return {};
  });
}

// Presents pads that connected earlier as if they had just done so, which fills a new screen's
// empty map when passed to forward_pads.
std::vector<PadEvent> connections(const std::vector<ConnectedPad>& pads) {
  std::vector<PadEvent> out;
  for (const ConnectedPad& p : pads) out.push_back(PadEvent::of(p.pad, input::GamepadConnection{p.device, true, p.name}));
  return out;
}

void forward_pads(World& inner, PadMap& map, const std::vector<PadEvent>& events) {
  for (const PadEvent& e : events) {
    auto found = map.find(e.pad);
    if (e.kind == PadEvent::Kind::connection) {
      const input::GamepadConnection& change = e.connection;
      if (found == map.end()) {
        // A disconnection of a pad this screen never saw makes no entity and sends nothing.
        if (!change.connected) continue;
        // The screen's own entity for the pad, which its input system keeps by the device id.
        const Entity entity = inner.spawn();
        auto* pads = inner.resource_mut<input::Gamepads>();
        if (pads == nullptr) pads = &inner.insert_resource(input::Gamepads{});
        // The entity is registered under the device id before the connection message is sent, so
        // that the screen's input system finds it there instead of needing one of its own.
        pads->entities[change.device] = entity;
        found = map.emplace(e.pad, InnerPad{entity, change.device}).first;
      }
      input::GamepadConnection copy = change;
      // The id is the one from the pad's first connection. If the pad connected as device 4 and
      // the same host entity returns as device 6, the screen still hears of device 4 and keeps its
      // entity. A disconnection leaves the map entry in place for this reason.
      copy.device = found->second.device;
      inner.send(std::move(copy));
      continue;
    }
    if (found == map.end()) continue;
    if (e.kind == PadEvent::Kind::button) {
      input::GamepadButtonInput copy = e.button;
      copy.device = found->second.device;
      inner.send(copy);
    } else {
      input::GamepadAxisInput copy = e.axis;
      copy.device = found->second.device;
      inner.send(copy);
    }
  }
}

void forward_window_events(World& inner, const std::vector<WindowEvent>& events, std::array<std::uint32_t, 2> size) {
  for (const WindowEvent& event : events) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, window::WindowCloseRequested>) {
            // This returns from the visitor only; the loop goes on with the next event.
            return;  // the host's: the screen hears of it as its exit request
          } else if constexpr (std::is_same_v<E, input::CursorMoved>) {
            // With a size of 100 x 50, a move to x = 99 passes and one to x = 100 becomes a
            // CursorLeft. A size of 0 x 0 turns every move into one.
            if (inside(std::array<float, 2>{e.x, e.y}, size[0], size[1])) {
              inner.send(e);
            } else {
              inner.send(input::CursorLeft{});
            }
          } else {
            inner.send(e);
          }
        },
        event);
  }
}

void sync_in(World& outer, Entity outer_window, World& inner, Entity inner_window) {
  const auto* from = outer.get<window::Window>(outer_window);
  const auto* to = inner.get<window::Window>(inner_window);
  if (from == nullptr || to == nullptr) return;
  // The comparison uses read-only access; mutable access marks the window as changed, so it is
  // taken only when there is something to write.
  if (from->settings.width != to->settings.width || from->settings.height != to->settings.height ||
      window::scale_factor(*from) != window::scale_factor(*to)) {
    auto* changed = inner.get_mut<window::Window>(inner_window);
    changed->settings.width = from->settings.width;
    changed->settings.height = from->settings.height;
    changed->settings.scale_factor = from->settings.scale_factor;
  }
  const auto* outer_cursor = outer.resource<input::Cursor>();
  const auto* inner_cursor = inner.resource<input::Cursor>();
  if (inner_cursor == nullptr) return;
  // The window is looked up again so that the stored cursor is judged against the size just
  // written.
  const auto* sized = inner.get<window::Window>(inner_window);
  const auto want = inside(outer_cursor ? outer_cursor->position : std::nullopt, from->settings.width, from->settings.height);
  const auto have = inside(inner_cursor->position, sized->settings.width, sized->settings.height);
  // The second test clears a stale position. If the screen holds x = 700 in a window now 640 wide
  // and the host has no cursor, both sides count as none and compare equal, yet the stored value
  // must still go.
  if (want != have || (want.has_value() != inner_cursor->position.has_value())) {
    inner.resource_mut<input::Cursor>()->position = want;
  }
}

void copy_title(World& outer, Entity outer_window, World& inner, Entity inner_window) {
  const auto* from = inner.get<window::Window>(inner_window);
  const auto* to = outer.get<window::Window>(outer_window);
  // Equal titles end here, so the host's window is told of a title only when it changes.
  if (from == nullptr || to == nullptr || from->settings.title == to->settings.title) return;
  window::set_title(outer, outer_window, from->settings.title);
}

}  // namespace quor_app::front_end_host
