#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/ecs/entity.hpp"

struct SDL_Window;

namespace quor_engine {
class App;
struct Plugin;
namespace ecs {
class World;
}
}  // namespace quor_engine

namespace quor_engine::window {

// How frames are presented. The numbers are the codes the settings file uses (2 is fifo).
enum class PresentMode : std::uint8_t {
  auto_vsync = 0,
  auto_no_vsync = 1,
  fifo = 2,
  fifo_relaxed = 3,
  immediate = 4,
  mailbox = 5,
};
std::optional<PresentMode> present_mode_from_code(std::uint64_t code) noexcept;

// When window events end the application.
enum class ExitCondition : std::uint8_t {
  on_all_closed,
  on_primary_closed,
  never,
};

// --- Placement and visibility, for windows handed over between processes ---
// Where a window opens: where the platform puts it, centred on the primary monitor, or with
// its top-left corner at (x, y).
struct WindowPosition {
  enum class Kind : std::uint8_t { automatic, centred, at };
  Kind kind = Kind::automatic;
  std::int32_t x = 0;
  std::int32_t y = 0;

  static constexpr WindowPosition automatic() noexcept { return {}; }
  static constexpr WindowPosition centred() noexcept { return {Kind::centred, 0, 0}; }
  static constexpr WindowPosition at(std::int32_t x, std::int32_t y) noexcept { return {Kind::at, x, y}; }
  friend constexpr bool operator==(WindowPosition, WindowPosition) = default;
};
// --- end of placement and visibility ---

// What a window is asked to be. The renderer, once it exists, reads the present mode, the frame
// latency and the scale factor from here.
struct WindowSettings {
  std::string title;
  std::uint32_t width = 1280;   // physical pixels
  std::uint32_t height = 800;
  float scale_factor = 1.0f;
  PresentMode present_mode = PresentMode::fifo;
  std::optional<std::uint32_t> max_frame_latency;
  // Placement and visibility: an invisible window is opened hidden and shown later with `show`.
  WindowPosition position;
  bool visible = true;
};

// A window entity's component; `open` turns false when the window has been closed.
struct Window {
  WindowSettings settings;
  bool open = false;
};
// Marks the primary window's entity.
struct PrimaryWindow {};

// Sent when the user asks to close a window; the window closes in the same frame.
struct WindowCloseRequested {
  ecs::Entity window;
};

// While the world holds this resource, windows are opened so that they can carry a Vulkan
// surface (the render layer inserts it).
struct VulkanWindows {};

// The back-end's window of a window entity, for the renderer's surface; null when there is none.
// A window handed in from another app (`hand_in`) answers with that app's window.
SDL_Window* native_window(ecs::World& world, ecs::Entity entity);

// --- Windows owned by another app ---
// While the world holds this resource, its windows belong to another app in the same process:
// the window plug-in makes the primary window's entity (open, with its settings) but opens no
// back-end window, pumps no events and opens no pads; the owner hands its native window in and
// feeds the events itself.
struct HandedIn {};
// The native window another app handed to a window entity (a component).
struct NativeHandle {
  SDL_Window* window = nullptr;
};
// Hands `native` (owned by another app, which must keep it open while this world uses it) to the
// window entity, so that this world's renderer draws into it.
void hand_in(ecs::World& world, ecs::Entity entity, SDL_Window* native);
// Gives a back-end window of this world a new title.
void set_title(ecs::World& world, ecs::Entity entity, std::string title);
// Asks the back-end for a new size of a window of this world, in physical pixels.
void set_physical_size(ecs::World& world, ecs::Entity entity, std::uint32_t width, std::uint32_t height);
// --- end of windows owned by another app ---

// The windowing back-end (SDL2): opens the primary window before the start-up stages when one is
// given, pumps the back-end's events at the start of every frame (key events become
// input::KeyboardInput messages, close requests close the window) and ends the application by the
// exit condition. A window that cannot be opened is a system error, and the application exits
// with code 1.
Plugin plugin(std::optional<WindowSettings> primary, ExitCondition exit_condition);

// ---- Frame presentation: the window's size and scale, the monitors' rates ----
// `Window::settings.width` and `height` follow the window's physical size: the back-end writes
// them on its size-changed event, so they always say what the surface is.

// The debug form of a present mode: "AutoVsync", "AutoNoVsync", "Fifo", "FifoRelaxed",
// "Immediate", "Mailbox".
std::string_view debug(PresentMode mode) noexcept;

// The window's scale factor, logical to physical pixels: the override the window was made with.
float scale_factor(const Window& window) noexcept;

// The refresh rate of every connected monitor in hertz, in the platform's order (0 where the
// platform does not know it); empty while the windowing back-end has not started.
std::vector<float> monitor_refresh_rates(ecs::World& world);
// Waits until the back-end has an event for this world's windows or `timeout_ms` milliseconds
// have passed, for a frame that draws nothing; the event stays for the next frame's pumping, so
// events arrive in the same order. Returns at once while the back-end has not started.
void wait_for_events(ecs::World& world, std::uint32_t timeout_ms);
// --- Placement and visibility, for windows handed over between processes ---
// Shows a hidden window and gives it the input focus; its settings then say visible (also for
// a window entity the back-end has not opened). A handed-in window is left to its owner.
void show(ecs::World& world, ecs::Entity entity);
// The window's top-left corner on the desktop as the back-end reports it now; none without an
// open window.
std::optional<WindowPosition> position(ecs::World& world, ecs::Entity entity);
// --- end of placement and visibility ---

}  // namespace quor_engine::window
