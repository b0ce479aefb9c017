/*
 * Runs a chain of child processes and polls the current one for two events: its exit, or a go file
 * it writes while still running. After an exit the successor starts alone; after a go message it
 * starts beside the old child, and an inner loop watches both until one of them ends. The marker
 * paths reach the children through environment variables set in `start`, the same go path for
 * every child.
 */
#include "quor_app/transition/supervisor.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "quor_app/transition/handoff.hpp"
#include "quor_base/result.hpp"

namespace quor_app::transition {

namespace {

constexpr auto poll_period = std::chrono::milliseconds(50);

void pause() { std::this_thread::sleep_for(poll_period); }

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// symlink_status does not follow links, so a dangling link counts as present; a path that cannot
// be examined counts as absent.
bool marker_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found &&
         !ignored;
}

// The go file's text, or none when it cannot be read (not written yet, say).
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The one routine every child is started with.
Result<process::Child> start(const Markers& markers, process::Command command, const std::optional<std::string>& at,
                             const std::filesystem::path& ready, bool show) {
  // Variables not meant for this child are removed, not just left alone, so that an older value
  // cannot reach it.
  command.set(go_variable, markers.go.string());
  command.set(ready_variable, ready.string());
  command.remove(show_variable);
  command.remove(outer_ready_variable);
  if (at) {
    command.set(window_at_variable, *at);
  } else {
    command.remove(window_at_variable);
  }
  if (show) command.set(show_variable, "1");
  return process::Child::spawn(std::move(command));
}

// Releases an outer waiter that no child has released.
void mark_outer(const std::optional<std::filesystem::path>& outer) {
  if (outer && !marker_exists(*outer)) (void)write_marker(*outer, ready_text);
}

void clean_up(const Markers& markers, const std::optional<std::filesystem::path>& outer) {
  mark_outer(outer);
  remove_quietly(markers.go);
  remove_quietly(markers.ready);
  std::error_code ignored;
  std::filesystem::remove_all(markers.folder, ignored);
}

// Both children of a hand-off go before an error is returned, so that neither is left running
// with nobody watching it.
void end_both(process::Child& a, process::Child& b) {
  for (process::Child* child : {&a, &b}) {
    (void)child->kill();
    (void)child->wait();
  }
}

}  // namespace

Result<Markers> Markers::make() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return fail("no temporary folder: " + error.message());
  const std::string base = "quor-handoff-" + std::to_string(::getpid());
  // mkdtemp replaces the X's in place, so it needs a writable string. With pid 4711 the folder is
  // named like quor-handoff-4711-a1B2c3 and the go file in it quor-handoff-4711.goready.
  std::string pattern = (temporary / (base + "-XXXXXX")).string();
  // mkdtemp makes the folder with a fresh name, mode 0700, and fails rather than reuse anything.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot make the hand-off folder in " + temporary.string() + ": " +
                std::error_code(errno, std::system_category()).message());
  }
  Markers markers;
  markers.folder = pattern;
  markers.go = markers.folder / (base + ".goready");
  markers.ready = markers.folder / (base + ".ready");
  return markers;
}

Result<std::uint8_t> run_supervised_from(process::Command first, std::optional<std::string> window_at,
                                         std::optional<std::filesystem::path> outer_ready, const Successor& successor) {
  QUOR_TRY(const Markers markers, Markers::make());
  remove_quietly(markers.go);
  remove_quietly(markers.ready);
  std::filesystem::path ready = outer_ready ? *outer_ready : markers.ready;
  QUOR_TRY(process::Child current, start(markers, std::move(first), window_at, ready, outer_ready.has_value()));

  while (true) {
    // The exit is checked before the go file: a child that writes a message and ends between two
    // polls is handled as an ordinary exit, by its exit code, and the message is deleted along
    // with its window position.
    QUOR_TRY(const auto ended, current.poll());
    if (ended) {
      mark_outer(outer_ready);
      remove_quietly(markers.go);
      remove_quietly(markers.ready);
      // The outer waiter has been released by now, so later children get the run's own ready file.
      ready = markers.ready;
      auto next = successor(*ended);
      if (!next) {
        clean_up(markers, outer_ready);
        return static_cast<std::uint8_t>(*ended);
      }
      QUOR_TRY(current, start(markers, std::move(*next), std::nullopt, ready, false));
      continue;
    }

    const auto text = read_text(markers.go);
    const auto go = text ? parse_go(*text) : std::nullopt;
    // A missing, half-written or unparsable message stays in place and is read again after the
    // pause, so the child can still rewrite it.
    if (!go) {
      pause();
      continue;
    }
    // Deleted before the successor starts; a later removal could take away a message the new child
    // has already written.
    remove_quietly(markers.go);
    auto next = successor(go->code);
    if (!next) {
      // With nothing to start, the child is left to finish, and the result is its real exit code,
      // not the one in its message.
      QUOR_TRY(const std::int32_t code, current.wait());
      clean_up(markers, outer_ready);
      return static_cast<std::uint8_t>(code);
    }
    auto started = start(markers, std::move(*next), go->position, ready, true);
    if (!started) {
      (void)current.kill();
      (void)current.wait();
      return std::unexpected(std::move(started.error()));
    }
    process::Child fresh = std::move(*started);
    // The overlap: the old child keeps its window up until the new one has shown its own.
    while (true) {
      auto old_ended = current.poll();
      if (!old_ended) {
        end_both(current, fresh);
        return std::unexpected(std::move(old_ended.error()));
      }
      // The old child's exit code is not passed to the successor function: its go message has
      // already chosen the next child.
      if (*old_ended) break;
      auto new_ended = fresh.poll();
      if (!new_ended) {
        end_both(current, fresh);
        return std::unexpected(std::move(new_ended.error()));
      }
      // The new child ended first, so the old one is ended as well. The next outer turn polls the
      // ended child again and asks the successor function about its code.
      if (*new_ended) {
        (void)current.kill();
        (void)current.wait();
        break;
      }
      pause();
    }
    remove_quietly(ready);
    current = std::move(fresh);
  }
}

}  // namespace quor_app::transition
