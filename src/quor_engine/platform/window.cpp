/*
 * Runs the engine's windows on SDL2 and turns SDL's event queue into world messages. The plug-in
 * stores one back-end object in a world resource, opens the primary window before start-up, and
 * then at the start of a frame drains the queue, sends key, pointer, touch and pad messages, and
 * acts on close requests. Window entities are the keys that tie a Window component to its SDL
 * handle, so the free functions look a handle up by entity and cope with finding none. When the
 * world is marked as handed in, the entity is made without an SDL window and event pumping is
 * skipped.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/platform/window.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_engine::window {

std::optional<PresentMode> present_mode_from_code(std::uint64_t code) noexcept {
  // The test is made on the full 64-bit value, before narrowing: code 258 cast straight to the
  // 8-bit enum would wrap to 2 and pass for fifo. It relies on mailbox being the highest
  // enumerator and on the codes having no gaps.
  if (code > static_cast<std::uint64_t>(PresentMode::mailbox)) return std::nullopt;
  return static_cast<PresentMode>(code);
}

namespace {

using input::KeyCode;

// Gives the size stored in the primary window's settings, or 0 by 0 when no entity is marked
// primary, in which case touch positions scaled by it all become 0.
std::array<float, 2> primary_size(ecs::World& world) {
  std::array<float, 2> size{0.0f, 0.0f};
  world.query<const Window, const PrimaryWindow>().for_each([&](ecs::Entity, const Window& window, const PrimaryWindow&) {
    size = {static_cast<float>(window.settings.width), static_cast<float>(window.settings.height)};
  });
  return size;
}

std::optional<KeyCode> key_from_scancode(SDL_Scancode code) noexcept {
  // The three range cases carry the offset from the first key over to KeyCode, so both enums must
  // list these keys consecutively and in the same order. For example SDL_SCANCODE_C lies 2 after
  // SDL_SCANCODE_A and becomes the KeyCode 2 after A. Scancodes name physical positions, so the
  // result does not depend on the keyboard layout.
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (code - SDL_SCANCODE_A));
  }
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (code - SDL_SCANCODE_1));
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (code - SDL_SCANCODE_F1));
  }
  switch (code) {
    // SDL places 0 after 9, outside the run from 1 to 9, so it needs its own case.
    case SDL_SCANCODE_0: return KeyCode::Digit0;
    case SDL_SCANCODE_COMMA: return KeyCode::Comma;
    case SDL_SCANCODE_PERIOD: return KeyCode::Period;
    case SDL_SCANCODE_KP_2: return KeyCode::Numpad2;
    case SDL_SCANCODE_KP_4: return KeyCode::Numpad4;
    case SDL_SCANCODE_KP_6: return KeyCode::Numpad6;
    case SDL_SCANCODE_KP_8: return KeyCode::Numpad8;
    case SDL_SCANCODE_KP_ENTER: return KeyCode::NumpadEnter;
    case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
    case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
    case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
    case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
    case SDL_SCANCODE_PAGEUP: return KeyCode::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return KeyCode::PageDown;
    case SDL_SCANCODE_HOME: return KeyCode::Home;
    case SDL_SCANCODE_END: return KeyCode::End;
    case SDL_SCANCODE_INSERT: return KeyCode::Insert;
    case SDL_SCANCODE_DELETE: return KeyCode::Delete;
    case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
    case SDL_SCANCODE_RETURN: return KeyCode::Enter;
    case SDL_SCANCODE_SPACE: return KeyCode::Space;
    case SDL_SCANCODE_TAB: return KeyCode::Tab;
    case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
    case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
    case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
    case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
    case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
    case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
    case SDL_SCANCODE_RALT: return KeyCode::AltRight;
    // A key without a name still reaches TypedKeys as nullopt, so text it types is not lost.
    default: return std::nullopt;
  }
}

// --- Placement and visibility ---
// The back-end's coordinates for a window position.
std::pair<int, int> placement(const WindowPosition& position) noexcept {
  // Automatic leaves the switch and takes the undefined position, which lets the platform choose.
  // Coordinates count only for the kind at.
  switch (position.kind) {
    case WindowPosition::Kind::centred: return {SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0)};
    case WindowPosition::Kind::at: return {position.x, position.y};
    case WindowPosition::Kind::automatic: break;
  }
  return {SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED};
}
// --- end of placement and visibility ---

// The back-end's windows. Held in a resource so they close with the world; the video subsystem
// is started on the first window and stopped with the last holder.
class Backend {
 public:
  Backend() = default;
  // The object owns raw SDL handles, and a copy would close each of them a second time.
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend() {
    // Pads and windows go before the subsystems they belong to, since quitting a subsystem first
    // would leave these calls working on handles SDL has already torn down. Each quit is guarded
    // by the flag of its own successful start, which keeps SDL's start and quit counts in balance.
    for (auto& [id, controller] : controllers_) SDL_GameControllerClose(controller);
    for (auto& [entity, handle] : windows_) SDL_DestroyWindow(handle);
    if (pads_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (video_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      // With nothing else of SDL in use, shut it down whole, which also closes its D-Bus link.
      if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
  }

  // Starts video on the first call and then creates the SDL window for the entity. A failed video
  // start leaves the flag false, so a later call tries again; a failed window creation leaves
  // video running until the destructor stops it.
  std::expected<void, std::string> open(ecs::Entity entity, const WindowSettings& settings, bool vulkan) {
    if (!video_) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(SDL_GetError());
      video_ = true;
      // Pads are optional: a platform without them still opens its window.
      pads_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
    // Limiting before the cast keeps an oversized unsigned value from turning into a negative int:
    // 20000 becomes 16384, and so does 4000000000.
    const int width = settings.width > 16384 ? 16384 : static_cast<int>(settings.width);
    const int height = settings.height > 16384 ? 16384 : static_cast<int>(settings.height);
    const auto [x, y] = placement(settings.position);
    SDL_Window* handle = SDL_CreateWindow(settings.title.c_str(), x, y, width, height,
                                          (settings.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN) |
                                              SDL_WINDOW_ALLOW_HIGHDPI | (vulkan ? SDL_WINDOW_VULKAN : 0));
    if (handle == nullptr) return fail(SDL_GetError());
    windows_.emplace(entity, handle);
    return {};
  }

  // Closing an entity without a window does nothing, so a repeated close is harmless. The map
  // entry goes together with the handle, which keeps later lookups from returning a destroyed
  // window.
  void close(ecs::Entity entity) {
    auto it = windows_.find(entity);
    if (it == windows_.end()) return;
    SDL_DestroyWindow(it->second);
    windows_.erase(it);
  }

  SDL_Window* handle(ecs::Entity entity) const {
    auto it = windows_.find(entity);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Finds the entity behind the window id in an SDL event by asking each open window for its id.
  // None comes back for a window that is not in the map, for instance when an event was still
  // queued as its window closed.
  std::optional<ecs::Entity> entity_of(std::uint32_t window_id) const {
    for (const auto& [entity, handle] : windows_) {
      if (SDL_GetWindowID(handle) == window_id) return entity;
    }
    return std::nullopt;
  }
  // Returns a copy in the map's unspecified order, so the caller may close windows while walking
  // the list.
  std::vector<ecs::Entity> entities() const {
    std::vector<ecs::Entity> out;
    for (const auto& [entity, handle] : windows_) out.push_back(entity);
    return out;
  }
  bool video() const noexcept { return video_; }

  // Opens the pad at the platform's device index; its connection message, or none when it does
  // not open.
  std::optional<input::GamepadConnection> open_pad(int index) {
    // The index is only a position in SDL's current device list. The instance id read below stays
    // with the pad while it is connected, and it is what later button, axis and removal events
    // carry, so it serves as the key.
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (controller == nullptr) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)));
    if (controllers_.contains(id)) {
      SDL_GameControllerClose(controller);  // already open: SDL counts the opens
      return std::nullopt;
    }
    controllers_.emplace(id, controller);
    // SDL may know no name for a pad and return null, which must not reach the std::string
    // constructor.
    const char* name = SDL_GameControllerName(controller);
    return input::GamepadConnection{id, true, name == nullptr ? std::string() : std::string(name)};
  }
  // Takes the instance id, not the device index that open_pad takes. A pad that was never opened,
  // or is already closed, yields no message, so a disconnection is reported only for a pad held
  // here.
  std::optional<input::GamepadConnection> close_pad(std::uint32_t id) {
    auto it = controllers_.find(id);
    if (it == controllers_.end()) return std::nullopt;
    SDL_GameControllerClose(it->second);
    controllers_.erase(it);
    return input::GamepadConnection{id, false, {}};
  }

 private:
  std::unordered_map<ecs::Entity, SDL_Window*> windows_;
  std::unordered_map<std::uint32_t, SDL_GameController*> controllers_;
  // True once video has started; event pumping, waiting and the monitor query all check it before
  // they call SDL.
  bool video_ = false;
  bool pads_ = false;
};

// Buttons beyond these three, such as the side buttons, give none, and the caller then sends no
// message.
std::optional<input::MouseButton> mouse_button(std::uint8_t button) noexcept {
  switch (button) {
    case SDL_BUTTON_LEFT: return input::MouseButton::Left;
    case SDL_BUTTON_RIGHT: return input::MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return input::MouseButton::Middle;
    default: return std::nullopt;
  }
}

// Maps SDL's letter names to places on the pad, so A is South and Y is North. The triggers are
// absent because SDL reports them as axes, which pointer_and_pad_event turns into button messages.
std::optional<input::GamepadButton> pad_button(std::uint8_t button) noexcept {
  using B = input::GamepadButton;
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return B::South;
    case SDL_CONTROLLER_BUTTON_B: return B::East;
    case SDL_CONTROLLER_BUTTON_Y: return B::North;
    case SDL_CONTROLLER_BUTTON_X: return B::West;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return B::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return B::RightShoulder;
    case SDL_CONTROLLER_BUTTON_BACK: return B::Select;
    case SDL_CONTROLLER_BUTTON_START: return B::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return B::LeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return B::RightStick;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return B::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return B::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return B::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return B::DPadRight;
    default: return std::nullopt;
  }
}

// ---- Frame presentation: the window's physical size ----
// On a size change the window's settings take the drawable size in pixels, which is what the
// surface and the render scale size themselves by.
void keep_physical_size(ecs::World& world, Backend& backend, const SDL_Event& event) {
  const auto entity = backend.entity_of(event.window.windowID);
  if (!entity) return;
  SDL_Window* handle = backend.handle(*entity);
  const Window* window = world.get<Window>(*entity);
  if (handle == nullptr || window == nullptr) return;
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(handle, &width, &height);
  // A size of zero carries nothing to draw into, so the settings keep the last usable size.
  if (width <= 0 || height <= 0) return;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // Mutable access to the component is taken only when the size really differs, so an event that
  // repeats the current size leaves it untouched.
  if (window->settings.width == w && window->settings.height == h) return;
  Window* changed = world.get_mut<Window>(*entity);
  changed->settings.width = w;
  changed->settings.height = h;
}
// ---- end of the physical size ----

// Mouse buttons, motion and the cursor's place, fingers, and pads coming, going and moving, as the
// input system's messages.
// The platform's stick Y axes grow downwards; the pads' grow upwards.
void pointer_and_pad_event(ecs::World& world, Backend& backend, const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (auto button = mouse_button(event.button.button)) {
        world.send(input::MouseButtonInput{*button, event.type == SDL_MOUSEBUTTONDOWN});
      }
      break;
    case SDL_MOUSEMOTION:
      // One SDL event gives two messages: the relative movement first, then the absolute place in
      // the window.
      world.send(input::MouseMotion{static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel)});
      world.send(input::CursorMoved{static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)});
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) world.send(input::CursorLeft{});
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) keep_physical_size(world, backend, event);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Fingers come in window fractions; the primary window's size makes them pixels.
      const auto size = primary_size(world);
      // Down and up have their own phases and the one type left in this case is motion. With a
      // 1280 by 800 primary window, a finger at 0.25, 0.5 is sent as 320, 400.
      const input::TouchPhase phase = event.type == SDL_FINGERDOWN ? input::TouchPhase::started
                                      : event.type == SDL_FINGERUP ? input::TouchPhase::ended
                                                                   : input::TouchPhase::moved;
      world.send(input::TouchInput{static_cast<std::uint64_t>(event.tfinger.fingerId), phase, event.tfinger.x * size[0],
                                   event.tfinger.y * size[1]});
      break;
    }
    case SDL_CONTROLLERDEVICEADDED:
      // For an added pad, which is a device index; in the removal case below, the same field is
      // the instance id.
      if (auto connection = backend.open_pad(event.cdevice.which)) world.send(std::move(*connection));
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (auto connection = backend.close_pad(static_cast<std::uint32_t>(event.cdevice.which))) {
        world.send(std::move(*connection));
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (auto button = pad_button(event.cbutton.button)) {
        // Digital buttons share the message of the analogue triggers, so they are sent as the end
        // values 1 and 0.
        world.send(input::GamepadButtonInput{static_cast<std::uint32_t>(event.cbutton.which), *button,
                                             event.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f});
      }
      break;
    case SDL_CONTROLLERAXISMOTION: {
      const auto device = static_cast<std::uint32_t>(event.caxis.which);
      // Scales the signed 16-bit reading so that 32767 becomes 1. A stick pushed fully up reads
      // about -32767 on its Y axis, giving -1 here and 1 after the sign change below.
      const float v = static_cast<float>(event.caxis.value) / 32767.0f;
      using A = input::GamepadAxis;
      switch (event.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: world.send(input::GamepadAxisInput{device, A::LeftStickX, v}); break;
        case SDL_CONTROLLER_AXIS_LEFTY: world.send(input::GamepadAxisInput{device, A::LeftStickY, -v}); break;
        case SDL_CONTROLLER_AXIS_RIGHTX: world.send(input::GamepadAxisInput{device, A::RightStickX, v}); break;
        case SDL_CONTROLLER_AXIS_RIGHTY: world.send(input::GamepadAxisInput{device, A::RightStickY, -v}); break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
          // Triggers rest at 0 and reach 32767, so the scaled value runs from 0 to 1 and fits a
          // button's value without a sign change.
          world.send(input::GamepadButtonInput{device, input::GamepadButton::LeftTrigger, v});
          break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
          world.send(input::GamepadButtonInput{device, input::GamepadButton::RightTrigger, v});
          break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

// Holds the back-end through a shared pointer because Backend cannot be copied or moved, while the
// holder can. Copies of a holder refer to the same back-end, and the last one to go closes the
// windows; each default-made holder starts a back-end of its own.
struct BackendHolder {
  std::shared_ptr<Backend> backend = std::make_shared<Backend>();
};

}  // namespace

SDL_Window* native_window(ecs::World& world, ecs::Entity entity) {
  // A handed-in window is looked for first, since the back-end's map has no entry for it.
  if (const auto* handed = world.get<NativeHandle>(entity)) return handed->window;
  const auto* holder = world.resource<BackendHolder>();
  return holder == nullptr ? nullptr : holder->backend->handle(entity);
}

// --- Windows owned by another app ---
void hand_in(ecs::World& world, ecs::Entity entity, SDL_Window* native) {
  // An entity that is no longer alive is skipped. The pointer is stored but never enters the
  // back-end's map, so the back-end's destructor does not destroy a window it does not own.
  if (world.alive(entity)) world.insert(entity, NativeHandle{native});
}

void set_title(ecs::World& world, ecs::Entity entity, std::string title) {
  Window* window = world.get_mut<Window>(entity);
  if (window == nullptr) return;
  const auto* holder = world.resource<BackendHolder>();
  // A window without a back-end handle, such as a handed-in one, gets the new title in its
  // settings only. The SDL call must come before the move below, which empties the string it
  // reads.
  if (SDL_Window* handle = holder == nullptr ? nullptr : holder->backend->handle(entity)) {
    SDL_SetWindowTitle(handle, title.c_str());
  }
  window->settings.title = std::move(title);
}

void set_physical_size(ecs::World& world, ecs::Entity entity, std::uint32_t width, std::uint32_t height) {
  const auto* holder = world.resource<BackendHolder>();
  SDL_Window* handle = holder == nullptr ? nullptr : holder->backend->handle(entity);
  if (handle == nullptr || width == 0 || height == 0) return;
  // The back-end sizes in its own units; its size-changed event brings the physical size back.
  int w = 0;
  int pw = 0;
  int h = 0;
  SDL_GetWindowSize(handle, &w, &h);
  SDL_GetWindowSizeInPixels(handle, &pw, nullptr);
  // Pixels per SDL unit: a window 800 units wide with 1600 pixels gives 2, so a request for 1000
  // pixels asks SDL for 500 units. When either width is unknown, 1 is used, which also avoids a
  // division by zero. The same ratio serves the height.
  const double units = (w > 0 && pw > 0) ? static_cast<double>(pw) / w : 1.0;
  SDL_SetWindowSize(handle, static_cast<int>(std::min<std::uint32_t>(width, 16384) / units),
                    static_cast<int>(std::min<std::uint32_t>(height, 16384) / units));
}
// --- end of windows owned by another app ---

// ---- Frame presentation: scale factor and monitors ----
std::string_view debug(PresentMode mode) noexcept {
  switch (mode) {
    case PresentMode::auto_vsync: return "AutoVsync";
    case PresentMode::auto_no_vsync: return "AutoNoVsync";
    case PresentMode::fifo: return "Fifo";
    case PresentMode::fifo_relaxed: return "FifoRelaxed";
    case PresentMode::immediate: return "Immediate";
    case PresentMode::mailbox: return "Mailbox";
  }
  // Reached only by a value outside the enumerators, which then reads as fifo.
  return "Fifo";
}

float scale_factor(const Window& window) noexcept { return window.settings.scale_factor; }

std::vector<float> monitor_refresh_rates(ecs::World& world) {
  std::vector<float> rates;
  const auto* holder = world.resource<BackendHolder>();
  if (holder == nullptr || !holder->backend->video()) return rates;
  const int count = SDL_GetNumVideoDisplays();
  // SDL returns a negative count on failure, so the loop does not run and the list stays empty. A
  // monitor whose mode cannot be read still adds a 0, which keeps the list's indices in step with
  // SDL's display numbers.
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode{};
    rates.push_back(SDL_GetCurrentDisplayMode(i, &mode) == 0 ? static_cast<float>(mode.refresh_rate) : 0.0f);
  }
  return rates;
}

void wait_for_events(ecs::World& world, std::uint32_t timeout_ms) {
  const auto* holder = world.resource<BackendHolder>();
  if (holder == nullptr || !holder->backend->video() || timeout_ms == 0) return;
  // Without an event to fill in, the back-end only looks: the event stays queued.
  SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<std::uint32_t>(timeout_ms, INT32_MAX)));
#if SDL_VERSION_ATLEAST(2, 0, 18)
  // The wait marks the end of its own poll cycle; left queued, that mark would end the next
  // frame's pumping before the events that came after it, and they would arrive a frame late.
  SDL_FlushEvent(SDL_POLLSENTINEL);
#endif
}
// ---- end of scale factor and monitors ----

Plugin plugin(std::optional<WindowSettings> primary, ExitCondition exit_condition) {
  Plugin out;
  out.name = "window";
  out.build = [primary, exit_condition](App& app) {
    // Inserted while the app is being built, so both systems below find it. Nothing of SDL starts
    // here; that waits for the first open.
    app.world().insert_resource(BackendHolder{});
    app.add_system(Stage::pre_startup, "window_open", [primary](ecs::World& world) -> SystemResult {
      // Without primary settings no window opens, so video stays off and window_events returns at
      // once unless something else opens a window.
      if (!primary) return {};
      auto* holder = world.resource_mut<BackendHolder>();
      if (holder == nullptr) return resource_missing();
      if (world.contains_resource<HandedIn>()) return {};  // made when the plug-ins finished
      // The entity must exist before the window opens because the back-end files the handle under
      // it. On failure it is despawned again, so no window entity remains without a window.
      const ecs::Entity entity = world.spawn();
      auto opened = holder->backend->open(entity, *primary, world.contains_resource<VulkanWindows>());
      if (!opened) {
        world.despawn(entity);
        // The exit message carries the code 1, and the returned error carries SDL's reason.
        world.send(AppExit{1});
        return fail("could not open the window: " + opened.error());
      }
      world.insert(entity, Window{*primary, true});
      world.insert(entity, PrimaryWindow{});
      return {};
    });

    app.add_system(Stage::first, "window_events",
                   with_resources([exit_condition, cursor = ecs::MessageCursor{}](
                                      ecs::World& world, BackendHolder& holder) mutable -> SystemResult {
                     Backend& backend = *holder.backend;
                     if (!backend.video() || world.contains_resource<HandedIn>()) return {};
                     SDL_Event event;
                     // Made anew each frame and emptied before the system returns, so a press is
                     // joined only with text pumped in the same frame.
                     input::TypedKeys typed;
                     // Hands over the collected keys. It runs before any event of another kind is
                     // handled, so that messages go out in the order of the events: key A, a
                     // click, key B is sent as just that. Key and text events skip it, because a
                     // flush between a press and its text would part them.
                     const auto send_keys = [&] {
                       for (auto& key : typed.take()) world.send(std::move(key));
                     };
                     while (SDL_PollEvent(&event) != 0) {
                       if (event.type == SDL_TEXTINPUT) {
                         typed.text(event.text.text);
                         continue;
                       }
                       if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                         // A held key's repeats type again but are no new presses of the key.
                         const bool repeat = event.key.repeat != 0;
                         // A repeat goes in as a nameless key, so its text arrives as an
                         // Unidentified press. Holding A gives one press of A with its text and
                         // then Unidentified presses with the text alone.
                         typed.key(repeat ? std::nullopt : key_from_scancode(event.key.keysym.scancode),
                                   event.type == SDL_KEYDOWN);
                         continue;
                       }
                       send_keys();
                       if (event.type == SDL_QUIT) {
                         // A quit names no window, so it becomes one close request for each window
                         // still open. SDL can send it along with the close event of the last
                         // window, and the check of open below lets the second request pass
                         // without effect.
                         for (const ecs::Entity entity : backend.entities()) world.send(WindowCloseRequested{entity});
                       } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
                         if (auto entity = backend.entity_of(event.window.windowID)) {
                           world.send(WindowCloseRequested{*entity});
                         }
                       } else {
                         pointer_and_pad_event(world, backend, event);
                       }
                     }
                     send_keys();
                     // A host that keeps the window decides itself what a close request means.
                     if (exit_condition == ExitCondition::never) {
                       // Reading with an empty handler moves the cursor past the requests. The
                       // windows stay open and no exit is sent.
                       world.messages<WindowCloseRequested>().read(cursor, [](const WindowCloseRequested&) {});
                       return {};
                     }
                     bool primary_closed = false;
                     std::vector<ecs::Entity> to_close;
                     // The entities are gathered first and handled after the read, so the world is
                     // not changed while its messages are being walked.
                     world.messages<WindowCloseRequested>().read(
                         cursor, [&](const WindowCloseRequested& request) { to_close.push_back(request.window); });
                     for (const ecs::Entity entity : to_close) {
                       Window* window = world.get_mut<Window>(entity);
                       // Skips entities without a Window component and windows already closed,
                       // such as the second of two requests in one frame.
                       if (window == nullptr || !window->open) continue;
                       backend.close(entity);
                       // The entity and its component stay in the world after the close, with open
                       // as the mark that the window is gone.
                       window->open = false;
                       if (world.has<PrimaryWindow>(entity)) primary_closed = true;
                     }
                     // Without this return, a frame with no close request and no open window would
                     // count as all closed and end the application.
                     if (to_close.empty()) return {};
                     const bool all_closed = backend.entities().empty();
                     if ((exit_condition == ExitCondition::on_all_closed && all_closed) ||
                         (exit_condition == ExitCondition::on_primary_closed && primary_closed)) {
                       world.send(AppExit{0});
                     }
                     return {};
                   }))
        .before(labels::input);
  };
  // A window handed in by another app exists as soon as the plug-ins finish, before the first
  // frame, so that the owner can hand its native window over before anything draws.
  out.finish = [primary](App& app) {
    ecs::World& world = app.world();
    if (!primary || !world.contains_resource<HandedIn>()) return;
    // Keeps a primary window that something else has already made, so there is never a second one
    // from here.
    if (world.query<const Window, const PrimaryWindow>().count() != 0) return;
    const ecs::Entity entity = world.spawn();
    // Marked open although the back-end holds no window for it; native_window answers null until
    // hand_in supplies one.
    world.insert(entity, Window{*primary, true});
    world.insert(entity, PrimaryWindow{});
  };
  return out;
}

// --- Placement and visibility ---
void show(ecs::World& world, ecs::Entity entity) {
  // The settings change even when the back-end has no window for the entity, so the wish to be
  // visible is still recorded. The handle comes from the back-end alone, not from native_window,
  // which is what leaves handed-in windows alone.
  if (Window* window = world.get_mut<Window>(entity)) window->settings.visible = true;
  const auto* holder = world.resource<BackendHolder>();
  SDL_Window* handle = holder == nullptr ? nullptr : holder->backend->handle(entity);
  if (handle == nullptr) return;
  SDL_ShowWindow(handle);
  SDL_RaiseWindow(handle);
}

std::optional<WindowPosition> position(ecs::World& world, ecs::Entity entity) {
  // Goes through native_window, so a handed-in window reports its position too. The result has the
  // kind at, and used as a new window's position it places that window at the same coordinates.
  SDL_Window* handle = native_window(world, entity);
  if (handle == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(handle, &x, &y);
  return WindowPosition::at(x, y);
}
// --- end of placement and visibility ---

}  // namespace quor_engine::window
