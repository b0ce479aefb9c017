#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor_app/core/result.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/window.hpp"

namespace quor_engine::ecs {
class World;
}

// The child's half of the window hand-off between processes. A screen that leaves keeps its
// black window up until its successor has shown its own window at the same place: it writes
// its exit code and window position into the go file (or starts its successor itself through
// `SelfHandoff`), then waits for the successor's ready marker and exits. A successor opens its
// window hidden, shows it at its third frame and writes the ready marker at its fourth.
namespace quor_app::transition {

// The variables a supervisor sets or removes on each child.
inline constexpr const char* go_variable = "QUOR_HANDOFF_GO";
inline constexpr const char* ready_variable = "QUOR_HANDOFF_READY";
inline constexpr const char* show_variable = "QUOR_HANDOFF_SHOW";
inline constexpr const char* outer_ready_variable = "QUOR_HANDOFF_OUTER_READY";
inline constexpr const char* window_at_variable = "QUOR_WINDOW_AT";

// The content of a ready marker.
inline constexpr std::string_view ready_text = "ready\n";
// The longest a leaving screen waits for its successor's window, in seconds of real time.
inline constexpr float ready_wait_limit = 120.0f;

// A go message: the exit code, and the window position "x,y" when the message gave one.
struct Go {
  std::int32_t code = 0;
  std::optional<std::string> position;
  bool operator==(const Go&) const = default;
};
// "c", or "c x y", and a line feed: the words are split at runs of white space; a first word
// that is not a signed 32-bit number gives nothing (no request yet); a second and third word
// give the position text "x,y", passed on unchecked; further words are ignored.
std::optional<Go> parse_go(std::string_view text);
// The go message for an exit code and an optional position.
std::string go_message(std::uint8_t code, std::optional<std::pair<std::int32_t, std::int32_t>> position);

// "x,y" with blanks allowed around both numbers, each a signed 32-bit decimal number; anything
// else (no comma, an empty part, a lone sign, a bad digit, an overflow) gives nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> window_at_text(std::string_view text);
// The position in QUOR_WINDOW_AT, as above.
std::optional<std::pair<std::int32_t, std::int32_t>> window_at();

// The primary window adjusted for the hand-off: opened at QUOR_WINDOW_AT's position, else
// centred on the primary monitor under a supervisor (QUOR_HANDOFF_READY present); invisible when
// it is a hand-off target (QUOR_HANDOFF_SHOW present) or `hidden`.
quor_engine::window::WindowSettings window(quor_engine::window::WindowSettings settings, bool hidden);

// Writes a marker file: created anew (an existing file or link there is an error, so nothing is
// written through a planted link), with the given bytes.
Result<> write_marker(const std::filesystem::path& path, std::string_view bytes);
// Writes `bytes` to a fresh file beside `path` and renames it into place, so a reader sees either
// no file or the whole message.
Result<> write_whole(const std::filesystem::path& path, std::string_view bytes);

// An outer process's ready marker, written once when this process's first window is up (or
// when the value goes without having written it).
class OuterReady {
 public:
  OuterReady() = default;
  explicit OuterReady(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  OuterReady(OuterReady&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  OuterReady& operator=(OuterReady&& other) noexcept;
  OuterReady(const OuterReady&) = delete;
  OuterReady& operator=(const OuterReady&) = delete;
  ~OuterReady();

  // Writes "ready\n" to the path and forgets it (a second call does nothing); a failure is the
  // warning "hand-off ready marker not written: {error}" and the process goes on.
  void write();
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

// Starts the successor of a process that has no supervisor: takes the exit code and the window
// position "x,y" (none without an explicit position) and returns the ready file to wait for.
using StartFunction = std::function<Result<std::filesystem::path>(std::uint8_t, std::optional<std::string>)>;

// A resource: this process starts its own successor when it leaves with a code.
struct SelfHandoff {
  std::optional<std::filesystem::path> ready;  // filled in once the successor was started
  StartFunction start;
};

// Sends the application exit for `next`: success for close and code 0, else that code.
void exit_with(Next next, quor_engine::ecs::World& world);

// The hand-off systems. `handoff_ready` runs once per frame after the update: at its third run
// it shows every hidden primary window, at its fourth, for a hand-off target, it writes the ready
// marker and prints "screen_transition version=1 event=handoff_ready".
quor_engine::SystemResult handoff_ready(quor_engine::ecs::World& world, std::uint32_t& frame);

// The exit or hand-off of a screen whose fade to black is complete (the gate in `finish` has
// passed): closes, exits with the pending code, or hands over and waits for the successor's
// ready marker (at most 120 s of real time, counted in `Fade::waited`).
void hand_over(quor_engine::ecs::World& world, Fade& fade, double real_delta);

// The single way a race or pause screen asks to leave: without a fade, the menu's immediate
// leave; with one and no exit pending, the fade to black (to 0.8333 over 1 s, reason
// "leave_event") towards code 21 when the run came from the menu, else towards close.
struct Leave {
  quor_engine::ecs::World& world;
  void event();
};

}  // namespace quor_app::transition
