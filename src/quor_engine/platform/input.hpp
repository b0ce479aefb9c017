#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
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
  Count
};
inline constexpr std::size_t key_count = static_cast<std::size_t>(KeyCode::Count);

// A key went down or up: the message the window back-end sends, and the way tests script keys.
struct KeyboardInput {
  KeyCode key;
  bool pressed;
};

// The keyboard as the frame's systems see it: keys held now, and keys that went down or up in
// this frame. The input system updates it once per frame, in the first stage.
class Keyboard {
 public:
  bool pressed(KeyCode key) const noexcept { return held_.test(index(key)); }
  bool just_pressed(KeyCode key) const noexcept { return just_pressed_.test(index(key)); }
  bool just_released(KeyCode key) const noexcept { return just_released_.test(index(key)); }
  bool any_pressed() const noexcept { return held_.any(); }

  // A key repeat (down while held) is not a new press.
  void press(KeyCode key) noexcept {
    if (!held_.test(index(key))) just_pressed_.set(index(key));
    held_.set(index(key));
  }
  void release(KeyCode key) noexcept {
    if (held_.test(index(key))) just_released_.set(index(key));
    held_.reset(index(key));
  }
  // The start of a frame: presses and releases of the last frame are no longer news.
  void clear_just() noexcept {
    just_pressed_.reset();
    just_released_.reset();
  }
  // Everything up, for instance when the window loses the keyboard focus.
  void release_all() noexcept {
    just_released_ |= held_;
    held_.reset();
  }

 private:
  static std::size_t index(KeyCode key) noexcept {
    // An out-of-range value lands in a spare slot that no real key uses.
    const auto i = static_cast<std::size_t>(key);
    return i < key_count ? i : key_count;
  }
  std::bitset<key_count + 1> held_;
  std::bitset<key_count + 1> just_pressed_;
  std::bitset<key_count + 1> just_released_;
};

enum class MouseButton : std::uint8_t { left, right, middle };
inline constexpr std::size_t mouse_button_count = 3;

// Pointer messages from the window back-end (and from tests): positions are physical pixels from
// the window's top-left corner.
struct MouseButtonInput {
  MouseButton button;
  bool pressed;
};
struct CursorMoved {
  float x;
  float y;
};
struct CursorLeft {};
enum class TouchPhase : std::uint8_t { started, moved, ended, cancelled };
struct TouchInput {
  std::uint64_t id;
  TouchPhase phase;
  float x;
  float y;
};

// The mouse as the frame's systems see it: where the cursor is over a window (none when it is
// outside) and which buttons are held.
struct Mouse {
  std::optional<std::array<float, 2>> cursor;
  std::bitset<mouse_button_count> held;
  bool pressed(MouseButton button) const noexcept {
    const auto i = static_cast<std::size_t>(button);
    return i < mouse_button_count && held.test(i);
  }
};

// The fingers on the screen now.
struct Touches {
  struct Touch {
    std::uint64_t id;
    float x;
    float y;
  };
  std::vector<Touch> active;
};

}  // namespace quor_engine::input
