#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The black overlay every window opens under and closes with: its level, the fades between
// levels, the pending exit that a fade to black ends in, and the border bars of the screens.
namespace quor_app::transition {

// The overlay level from which it is shown fully black.
inline constexpr float black_level = 0.6667f;
// The level a leave fades to.
inline constexpr float leave_level = 0.8333f;

// What a screen does once its fade to black is over: close, or exit with a code that the
// supervisor (or the process's own successor) reads.
struct Next {
  enum class Kind : std::uint8_t { close, code };
  Kind kind = Kind::close;
  std::uint8_t code = 0;

  static constexpr Next close() noexcept { return {}; }
  static constexpr Next with_code(std::uint8_t c) noexcept { return {Kind::code, c}; }
  // The code the process ends with: 0 for close.
  constexpr std::uint8_t exit_code() const noexcept { return kind == Kind::code ? code : 0; }
  friend constexpr bool operator==(Next, Next) = default;
};
// "Close", or "Code(21)".
std::string debug(Next next);

// The opening fade still to come: after a race's start (which also waits for the pipeline
// warm-up) or after a screen opened; none once it has begun or was cancelled.
enum class Opening : std::uint8_t { race_start = 0, screen_open = 1, none = 2 };

// s(u) = u²(3 − 2u): the overlay's opacity for a level scaled to 0..1.
float smooth(float u) noexcept;

// The overlay of the transition (a resource).
struct Fade {
  float from = black_level;
  float to = black_level;
  float duration = 0.0f;  // seconds; 0 jumps to `to`
  float elapsed = 0.0f;
  float waited = 0.0f;    // seconds spent waiting for the successor's window
  std::uint32_t frames = 0;
  std::optional<Next> next;  // the pending exit; none while the screen stays
  Opening opening = Opening::race_start;
  bool loading_on = false;
  bool handoff_started = false;

  float level() const noexcept;
  // The overlay's opacity: s(clamp(level / 0.6667, 0, 1)), fully black from 0.6667 on.
  float opacity() const noexcept;
  // Starts a fade from the current level to `target` over 0.5 s (fast) or 1 s and prints
  // "screen_transition version=1 event={event} seconds={duration, two decimals} reason={reason}".
  void play(bool fast, std::string_view event, std::string_view reason, float target);
};

// The screens' two border bars (a resource of the screen applications): their value w moves
// from `from` to `to` over 0.3 s.
struct Borders {
  static constexpr float seconds = 0.3f;
  float from = 0.0f;
  float to = 0.0f;
  float elapsed = seconds;

  float value() const noexcept;
};

// The bars' heights in the screen's reference units for a border value w: the first and the
// second bar, each 0..951.722 (131.646 and 141.831 when open, 0 once w passes 0.6667).
std::array<float, 2> bar_heights(float w) noexcept;
// The reference screen height the bars are a share of.
inline constexpr float bar_reference_height = 951.722f;
// A bar height as the per-cent node height it is laid out with.
float bar_percent(float height) noexcept;

// One frame of the transition's clock: counts the frame, moves the fade and the borders by the
// frame's real delta (at most 0.05 s, so a hitch does not skip a fade) and, from frame 5, starts
// the opening fade to clear; a race start also waits until `warmed_up` (no pipeline warm-up, or
// one that is done).
void advance(Fade& fade, Borders* borders, double real_delta, bool warmed_up);

// The text of the loading row (a resource).
struct LoadingText {
  std::string text;
};

// Components of the overlay's nodes.
struct Overlay {};    // the full-screen black node
struct Loading {};    // the loading row under it
struct RingImage {};  // the ring's image node
struct Bars {};       // the root of the border bars
struct Bar {
  bool second = false;  // which of the two curves gives its height
};
struct Circle {};     // the ring's holder

}  // namespace quor_app::transition
