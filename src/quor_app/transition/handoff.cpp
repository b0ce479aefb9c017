/*
 * Ends a screen and passes over to its successor, keeping the old window until the new one reports
 * ready or a time limit passes. Leave::event stores the exit in fade.next and starts the fade to
 * black; hand_over then starts the successor, through a go file or SelfHandoff, and on later calls
 * waits for the ready marker before it sends the exit. On the successor's side, window places and
 * hides the new window, and handoff_ready shows it and then writes the marker. fade.next and
 * fade.handoff_started carry the progress from call to call.
 */
#include "quor_app/transition/handoff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/leave.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::transition {

namespace window_ns = quor_engine::window;
using quor_engine::ecs::World;

namespace {

// A variable counts as present whatever its bytes; paths are taken as they are.
std::optional<std::filesystem::path> path_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

bool present(const char* name) { return std::getenv(name) != nullptr; }

// The error number comes in by value, so it is read from errno before the string work here can
// change it.
std::string errno_text(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::error_code(error, std::system_category()).message();
}

Result<> write_fd(int fd, const std::filesystem::path& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal cut in before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(errno_text(path, errno));
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates `path` anew, never through a link, and writes `bytes` into it.
Result<> create_with(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing file an error, so nothing is ever overwritten here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(path, errno));
  Result<> written = write_fd(fd, path, bytes);
  // close stands first in the condition so that it runs whatever the write gave; its error is
  // reported only if the write had none.
  if (::close(fd) != 0 && written) written = fail(errno_text(path, errno));
  if (!written) ::unlink(path.c_str());
  return written;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Empty unless the first primary window found was set to explicit coordinates, in which case the
// successor is told no position.
std::optional<std::pair<std::int32_t, std::int32_t>> explicit_position(World& world) {
  std::optional<std::pair<quor_engine::ecs::Entity, window_ns::WindowPosition>> primary;
  world.query<const window_ns::Window, const window_ns::PrimaryWindow>().for_each(
      [&](quor_engine::ecs::Entity entity, const window_ns::Window& window, const window_ns::PrimaryWindow&) {
        if (!primary) primary = std::pair{entity, window.settings.position};
      });
  if (!primary || primary->second.kind != window_ns::WindowPosition::Kind::at) return std::nullopt;
  // Where the window is now: the player may have moved it since it opened.
  const window_ns::WindowPosition now = window_ns::position(world, primary->first).value_or(primary->second);
  return std::pair{now.x, now.y};
}

void exit_line(Next next, std::optional<float> waited) {
  std::string line = "screen_transition version=1 event=exit next=" + debug(next);
  if (waited) line += " waited=" + quor_base::text::fixed(*waited, 2);
  quor_base::trace::line(line);
}

void exit_now(World& world, Fade& fade, Next next) {
  // With next empty, hand_over returns at once on later calls and does not send the exit again.
  fade.next.reset();
  exit_with(next, world);
}

}  // namespace

// Reads what go_message writes: "21 100 50" gives code 21 and position "100,50". With only two
// words the position is left out, and without a leading integer there is no result. The position
// words are not checked here.
std::optional<Go> parse_go(std::string_view text) {
  const std::vector<std::string_view> words = quor_base::unicode::split(text);
  if (words.empty()) return std::nullopt;
  const auto code = quor_base::parse::integer<std::int32_t>(words[0]);
  if (!code) return std::nullopt;
  Go go;
  go.code = *code;
  if (words.size() >= 3) go.position = std::string(words[1]) + "," + std::string(words[2]);
  return go;
}

std::string go_message(std::uint8_t code, std::optional<std::pair<std::int32_t, std::int32_t>> position) {
  std::string text = std::to_string(code);
  if (position) text += " " + std::to_string(position->first) + " " + std::to_string(position->second);
  return text + "\n";
}

// Both halves must be integers, with blanks around them allowed: "100, 50" gives (100, 50), while
// "100" or "100,x" gives nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> window_at_text(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(text.substr(0, comma)));
  const auto y = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(text.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<std::pair<std::int32_t, std::int32_t>> window_at() {
  const auto text = quor_base::env::var(window_at_variable);
  if (!text) return std::nullopt;
  return window_at_text(*text);
}

window_ns::WindowSettings window(window_ns::WindowSettings settings, bool hidden) {
  // Coordinates from the environment win; with a ready variable but no usable coordinates the
  // window is centred, and otherwise the caller's position stays.
  if (const auto at = window_at()) {
    settings.position = window_ns::WindowPosition::at(at->first, at->second);
  } else if (present(ready_variable)) {
    settings.position = window_ns::WindowPosition::centred();
  }
  // handoff_ready makes a primary window hidden here visible on its third frame.
  if (present(show_variable) || hidden) settings.visible = false;
  return settings;
}

Result<> write_marker(const std::filesystem::path& path, std::string_view bytes) { return create_with(path, bytes); }

// Writes beside the target and renames, which replaces the target in one step, so a reader of path
// never meets half a message.
Result<> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path fresh = path;
  fresh += "." + std::to_string(::getpid()) + ".part";
  // A file of that name can only be left by an earlier writer of this process id that died half
  // way (or be a link someone planted): it goes, the link and not what it names.
  remove_quietly(fresh);
  QUOR_TRY(create_with(fresh, bytes));
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    // Kept aside because the removal below may change errno.
    const int error = errno;
    remove_quietly(fresh);
    return fail(errno_text(path, error));
  }
  return {};
}

OuterReady& OuterReady::operator=(OuterReady&& other) noexcept {
  if (this != &other) {
    // The marker this object still owes is written before its path is replaced; emptying other
    // then leaves a single owner for the path taken over.
    write();
    path_ = std::exchange(other.path_, std::nullopt);
  }
  return *this;
}

OuterReady::~OuterReady() { write(); }

void OuterReady::write() {
  if (!path_) return;
  const std::filesystem::path path = std::move(*path_);
  // Moving the value out leaves the optional engaged, so the reset is what makes a second call,
  // such as the destructor's, do nothing.
  path_.reset();
  if (auto written = write_marker(path, ready_text); !written) {
    quor_base::trace::warning("hand-off ready marker not written: " + written.error());
  }
}

void exit_with(Next next, World& world) { world.send(quor_engine::AppExit{next.exit_code()}); }

// The caller keeps the frame counter between calls. Showing comes one frame before the marker, so
// the old window is not released before the new one has been shown.
quor_engine::SystemResult handoff_ready(World& world, std::uint32_t& frame) {
  ++frame;
  if (frame == 3) {
    // The entities are gathered first, so that show does not work on the world while the query is
    // still walking it.
    std::vector<quor_engine::ecs::Entity> hidden;
    world.query<const window_ns::Window, const window_ns::PrimaryWindow>().for_each(
        [&](quor_engine::ecs::Entity entity, const window_ns::Window& window, const window_ns::PrimaryWindow&) {
          if (!window.settings.visible) hidden.push_back(entity);
        });
    for (const auto entity : hidden) window_ns::show(world, entity);
  } else if (frame == 4 && present(show_variable)) {
    if (const auto ready = path_var(ready_variable)) {
      if (auto written = write_marker(*ready, ready_text); !written) {
        quor_base::trace::warning("hand-off ready marker not written: " + written.error());
      }
    }
    quor_base::trace::line("screen_transition version=1 event=handoff_ready");
  }
  return {};
}

// Runs once per frame and does nothing until next is set. It does not look at the fade's level, so
// waiting for black is up to the caller. The first call for a code starts the successor, and later
// calls wait for it.
void hand_over(World& world, Fade& fade, double real_delta) {
  if (!fade.next) return;
  const Next next = *fade.next;
  const auto go = path_var(go_variable);
  const auto ready = path_var(ready_variable);
  // The file route needs both variables, and it is preferred when a SelfHandoff exists as well.
  const bool pair = go && ready;
  auto* self = world.resource_mut<SelfHandoff>();
  if (next.kind == Next::Kind::close || (!pair && self == nullptr)) {
    exit_line(next, std::nullopt);
    exit_now(world, fade, next);
    return;
  }
  const std::uint8_t code = next.code;
  if (!fade.handoff_started) {
    // Set before the start is tried, so that later frames go on to the wait instead of starting a
    // second successor.
    fade.handoff_started = true;
    const auto position = explicit_position(world);
    Result<> started;
    if (pair) {
      // The old ready marker goes before the go message, so that it cannot release this
      // window before the successor's own marker is there.
      remove_quietly(*ready);
      started = write_whole(*go, go_message(code, position));
    } else {
      std::optional<std::string> text;
      // The same "x,y" form that window_at_text reads.
      if (position) text = std::to_string(position->first) + "," + std::to_string(position->second);
      auto path = self->start ? self->start(code, std::move(text))
                              : Result<std::filesystem::path>(fail("the hand-off has no start function"));
      if (path) {
        self->ready = std::move(*path);
      } else {
        started = std::unexpected(std::move(path.error()));
      }
    }
    if (!started) {
      quor_base::trace::warning("hand-off failed, exiting at once: " + started.error());
      exit_now(world, fade, next);
      return;
    }
    quor_base::trace::line("screen_transition version=1 event=handoff code=" + std::to_string(code));
    return;
  }
  std::optional<std::filesystem::path> wait_for = pair ? ready : (self != nullptr ? self->ready : std::nullopt);
  // Without a marker path there is nothing to wait for, so the exit does not sit out the time
  // limit.
  if (!wait_for || wait_for->empty()) {
    exit_now(world, fade, next);
    return;
  }
  // The delta is not capped as in advance, so a slow frame counts in full towards the limit.
  fade.waited += static_cast<float>(real_delta);
  std::error_code ignored;
  // If the lookup itself fails, exists returns false and the wait goes on, still bounded by the
  // limit.
  if (std::filesystem::exists(*wait_for, ignored) || fade.waited > ready_wait_limit) {
    exit_line(next, fade.waited);
    exit_now(world, fade, next);
  }
}

void Leave::event() {
  const bool from_menu = world.contains_resource<event_menu::FromMenu>();
  Fade* fade = world.resource_mut<Fade>();
  if (fade == nullptr) {
    event_menu::leave(world, from_menu);
    return;
  }
  // An exit is already pending; a repeated leave must not restart the fade or change the code.
  if (fade->next) return;
  if (from_menu) quor_base::trace::line("drive_event_menu version=1 event=back_to_menu");
  fade->next = from_menu ? Next::with_code(21) : Next::close();
  // Otherwise a leave in the first frames would be undone when advance starts the opening fade to
  // clear.
  fade->opening = Opening::none;
  // The target lies beyond the level that shows as black: from a clear screen, 0.6667 is reached
  // after about 0.8 of the 1 s, and the rest is held black.
  fade->play(false, "fade_to_black", "leave_event", leave_level);
}

}  // namespace quor_app::transition
