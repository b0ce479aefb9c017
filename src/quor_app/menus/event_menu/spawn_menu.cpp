/*
 * Starts the menu as a background child process when a race ends with `back_code`, and keeps that
 * child in one process-wide slot until `take_menu_process` hands it to whoever will wait for it.
 * The child learns through its environment which ready file to mark and where to open its window.
 */
#include "quor_app/menus/event_menu/spawn_menu.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/supervise.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/supervisor.hpp"
#include "quor_base/result.hpp"

namespace quor_app::event_menu {
namespace {

// The menu started in the background after a race, which the process waits for once the race
// application is gone.
struct MenuProcess {
  // Held for every access to `child`.
  std::mutex lock;
  std::optional<process::Child> child;
};

MenuProcess& menu_process() {
  static MenuProcess process;
  return process;
}

}  // namespace

// The kernel ends each argument with a zero byte, so "quor\0--drive\0" splits into two, and the
// first, the program name, is removed. Empty arguments survive; an unreadable file gives an empty
// list.
std::vector<std::string> launch_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

process::Command menu_command(const std::filesystem::path& executable, const std::vector<std::string>& args,
                              const std::filesystem::path& marker, const std::optional<std::string>& position) {
  process::Command command{executable, {"--menu"}, {}};
  for (auto& flag : launcher_menu_flags(args)) command.arg(std::move(flag));
  command.set(transition::outer_ready_variable, marker.string());
  if (position) {
    command.set(transition::window_at_variable, *position);
  } else {
    // Otherwise the child would inherit a position from this process's own environment.
    command.remove(transition::window_at_variable);
  }
  return command;
}

Result<std::filesystem::path> spawn_menu(std::uint8_t code, std::optional<std::string> position) {
  // Checked first, so that a refused code creates neither folder nor process.
  if (code != back_code) return fail("no screen follows exit code " + std::to_string(code));
  QUOR_TRY(const auto executable, process::executable());
  // The marker lives in a folder made for this run alone, so nobody else can plant it first.
  QUOR_TRY(const auto markers, transition::Markers::make());
  const auto marker = markers.folder / ("quor-handoff-" + std::to_string(::getpid()) + "-menu.ready");
  QUOR_TRY(auto child, process::Child::spawn(menu_command(executable, launch_arguments(), marker, position)));
  MenuProcess& p = menu_process();
  const std::lock_guard guard(p.lock);
  // Reached only when the spawn succeeded, so a failed one leaves the former child in its slot.
  p.child = std::move(child);
  return marker;
}

std::optional<process::Child> take_menu_process() {
  MenuProcess& p = menu_process();
  const std::lock_guard guard(p.lock);
  // The exchange empties the slot; a plain move would leave the optional engaged with a moved-from
  // child.
  return std::exchange(p.child, std::nullopt);
}

}  // namespace quor_app::event_menu
