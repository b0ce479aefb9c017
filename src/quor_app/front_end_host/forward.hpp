#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/platform/window.hpp"

// What the one-window front end carries from its own window into the shown screen each frame:
// the window's events and the pads' input, with the host's window and pad entities replaced by
// the screen's own, and the window's size, scale and cursor; and the screen's title back out.
namespace quor_app::front_end_host {

// A window-side event of the frame as the host's world received it. Close requests are the
// host's own: they never reach a screen except as its exit request.
using WindowEvent =
    std::variant<quor_engine::input::KeyboardInput, quor_engine::input::MouseButtonInput, quor_engine::input::MouseMotion,
                 quor_engine::input::CursorMoved, quor_engine::input::CursorLeft, quor_engine::input::TouchInput,
                 quor_engine::window::WindowCloseRequested>;

// A raw pad event of the frame, with the host's entity of its pad: a connection change, a
// button change or an axis change (`kind` says which member holds it).
struct PadEvent {
  enum class Kind : std::uint8_t { connection, button, axis };
  quor_engine::ecs::Entity pad;
  Kind kind = Kind::connection;
  quor_engine::input::GamepadConnection connection;
  quor_engine::input::GamepadButtonInput button;
  quor_engine::input::GamepadAxisInput axis;

  static PadEvent of(quor_engine::ecs::Entity pad, quor_engine::input::GamepadConnection e) {
    PadEvent out{pad, Kind::connection, std::move(e), {}, {}};
    return out;
  }
  static PadEvent of(quor_engine::ecs::Entity pad, quor_engine::input::GamepadButtonInput e) {
    return PadEvent{pad, Kind::button, {}, e, {}};
  }
  static PadEvent of(quor_engine::ecs::Entity pad, quor_engine::input::GamepadAxisInput e) {
    return PadEvent{pad, Kind::axis, {}, {}, e};
  }
};

// A pad connected now.
struct ConnectedPad {
  quor_engine::ecs::Entity pad;
  std::uint32_t device = 0;
  std::string name;
};

// The host's resource: the frame's events, and the pads connected now (kept across frames).
struct Forward {
  std::vector<WindowEvent> window_events;
  std::vector<PadEvent> pad_events;
  std::vector<ConnectedPad> pads;
};

// A screen's pads: the host's pad entity to the screen's own pad (its entity and the device id it
// is known by there). Made at attach, dropped with the screen.
struct InnerPad {
  quor_engine::ecs::Entity entity;
  std::uint32_t device = 0;
};
using PadMap = std::map<quor_engine::ecs::Entity, InnerPad>;

// `collect`, a system of the host's world: the frame's window and pad events into `Forward`.
quor_engine::SystemFn collect_system();

// The pads' events into the screen's world. A button or axis of a pad the screen has not seen
// connect is dropped; a pad that connects for the first time gets an entity of the screen's
// own, which it keeps when it disconnects and comes back under the same host entity.
void forward_pads(quor_engine::ecs::World& inner, PadMap& map, const std::vector<PadEvent>& events);
// One connection event per pad connected now, for a screen that has just been attached.
std::vector<PadEvent> connections(const std::vector<ConnectedPad>& pads);

// The frame's window events into the screen's world, each once, in order: close requests stay
// with the host, and a cursor that moved outside the host's window (`size`, physical pixels)
// arrives as having left it.
void forward_window_events(quor_engine::ecs::World& inner, const std::vector<WindowEvent>& events,
                           std::array<std::uint32_t, 2> size);

// The host window's physical size, scale factor and cursor into the screen's window and
// cursor; nothing is written (nor marked changed) where they agree already.
void sync_in(quor_engine::ecs::World& outer, quor_engine::ecs::Entity outer_window, quor_engine::ecs::World& inner,
             quor_engine::ecs::Entity inner_window);

// The screen window's title onto the host's window when it differs.
void copy_title(quor_engine::ecs::World& outer, quor_engine::ecs::Entity outer_window, quor_engine::ecs::World& inner,
                quor_engine::ecs::Entity inner_window);

}  // namespace quor_app::front_end_host
