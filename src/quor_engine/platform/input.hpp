#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor_engine::input {

// The keys the program reads. The window back-end maps its own key codes to these.
enum class KeyCode : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  PageUp, PageDown, Home, End, Insert, Delete,
  Escape, Enter, Space, Tab, Backspace,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Comma, Period,
  Numpad2, Numpad4, Numpad6, Numpad8, NumpadEnter,
  Unidentified,  // a key the program does not name; it comes only with the text it typed
  Count
};
inline constexpr std::size_t key_count = static_cast<std::size_t>(KeyCode::Count);

// A game pad's buttons and axes, named by where they sit on an XInput-style pad. The triggers
// are buttons with an analogue value; the axes read -1..1.
enum class GamepadButton : std::uint8_t {
  South, East, North, West,
  LeftShoulder, RightShoulder, LeftTrigger, RightTrigger,
  Select, Start, LeftStick, RightStick,
  DPadUp, DPadDown, DPadLeft, DPadRight,
};
inline constexpr std::size_t gamepad_button_count = 16;
enum class GamepadAxis : std::uint8_t { LeftStickX, LeftStickY, RightStickX, RightStickY };
inline constexpr std::size_t gamepad_axis_count = 4;

// A key went down or up: the message the window back-end sends, and the way tests script keys.
// `text` is what the press typed (UTF-8, after the keyboard layout and shift), empty for a key
// that types nothing and for every release.
struct KeyboardInput {
  KeyCode key;
  bool pressed;
  std::string text{};
};

// Joins the window back-end's separate text events to the key press that typed them, so that
// each press arrives as one message with its text. A text with no named key before it (a key
// the program does not name, or the repeat of a held key) comes as a press of `Unidentified`.
class TypedKeys {
 public:
  // A key went down or up; none for a key the program does not name.
  void key(std::optional<KeyCode> key, bool pressed);
  // The text typed by the last key press.
  void text(std::string_view typed);
  // The messages so far, in order; a press still waiting for its text is handed over too.
  std::vector<KeyboardInput> take();

 private:
  void flush();
  std::optional<KeyboardInput> pending_;
  std::vector<KeyboardInput> out_;
};

// Buttons as the frame's systems see them: held now, and went down or up in this frame. The
// input system updates each set once per frame, in the first stage.
template <class Button, std::size_t Count>
class ButtonInput {
 public:
  bool pressed(Button button) const noexcept { return held_.test(index(button)); }
  bool just_pressed(Button button) const noexcept { return just_pressed_.test(index(button)); }
  bool just_released(Button button) const noexcept { return just_released_.test(index(button)); }
  bool any_pressed() const noexcept { return held_.any(); }

  // A repeat (down while held) is not a new press.
  void press(Button button) noexcept {
    if (!held_.test(index(button))) just_pressed_.set(index(button));
    held_.set(index(button));
  }
  void release(Button button) noexcept {
    if (held_.test(index(button))) just_released_.set(index(button));
    held_.reset(index(button));
  }
  // The start of a frame: presses and releases of the last frame are no longer news.
  void clear_just() noexcept {
    just_pressed_.reset();
    just_released_.reset();
  }
  // Everything up, for instance when the window loses the focus.
  void release_all() noexcept {
    just_released_ |= held_;
    held_.reset();
  }

 private:
  static std::size_t index(Button button) noexcept {
    // An out-of-range value lands in a spare slot that no real button uses.
    const auto i = static_cast<std::size_t>(button);
    return i < Count ? i : Count;
  }
  std::bitset<Count + 1> held_;
  std::bitset<Count + 1> just_pressed_;
  std::bitset<Count + 1> just_released_;
};

// The keyboard resource.
using Keyboard = ButtonInput<KeyCode, key_count>;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Count };
inline constexpr std::size_t mouse_button_count = static_cast<std::size_t>(MouseButton::Count);

// A mouse button went down or up (a message, like KeyboardInput).
struct MouseButtonInput {
  MouseButton button;
  bool pressed;
};
// The mouse buttons resource.
using MouseButtons = ButtonInput<MouseButton, mouse_button_count>;

// The mouse moved, in the platform's raw motion units (a message).
struct MouseMotion {
  float x = 0.0f;
  float y = 0.0f;
};
// The resource of this frame's mouse motion: the sum of the frame's MouseMotion messages.
struct AccumulatedMouseMotion {
  float x = 0.0f;
  float y = 0.0f;
};

// Where the cursor is, in physical pixels from the window's top-left corner, and that it left
// the window (messages, from the window back-end and from tests).
struct CursorMoved {
  float x;
  float y;
};
struct CursorLeft {};
// The resource of the cursor's place over the window; none while it is outside.
struct Cursor {
  std::optional<std::array<float, 2>> position;
};

// A finger touched, moved on or left the screen, at physical pixels of the window (a message).
enum class TouchPhase : std::uint8_t { started, moved, ended, cancelled };
struct TouchInput {
  std::uint64_t id;
  TouchPhase phase;
  float x;
  float y;
};

// The fingers on the screen now.
struct Touches {
  struct Touch {
    std::uint64_t id;
    float x;
    float y;
    bool operator==(const Touch&) const = default;
  };
  std::vector<Touch> active;

  // A finger that starts or moves is placed (at the end when new); one that ends or is
  // cancelled leaves.
  void apply(const TouchInput& input);
};

}  // namespace quor_engine::input
