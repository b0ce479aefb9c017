/*
 * Runs the menu and its races as child processes, one after another, with each exit code deciding
 * what comes next. `Children` holds what the commands have in common, and `supervise_with` gives
 * the transition supervisor the first menu and a callback that picks each successor.
 */
#include "quor_app/menus/event_menu/supervise.hpp"

#include <system_error>

#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/spawn_menu.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/supervisor.hpp"
#include "quor_base/result.hpp"
#include "quor_base/env.hpp"

namespace quor_app::event_menu {

process::Command Children::menu(std::uint32_t round) const {
  process::Command command{executable, {"--menu-screen"}, {}};
  command.args.insert(command.args.end(), shared.begin(), shared.end());
  command.set("QUOR_MENU_ROUND", std::to_string(round));
  return command;
}

process::Command Children::race() const {
  process::Command command{executable, shared, {}};
  // The menu's profile comes after the shared flags, which may hold a "--settings" of their own.
  command.arg("--settings").arg((data_dir / "event-menu.ini").string()).arg("--from-menu");
  if (const auto ticks = auto_ticks()) command.arg("--drive-ticks").arg(std::to_string(*ticks));
  return command;
}

Children children(std::filesystem::path executable, const std::vector<std::string>& args) {
  Children c{std::move(executable), passed_on(args), settings::default_data_dir()};
  // Steps over flag and value pairs, so a value that reads "--data-dir" is not taken for the flag.
  // A later pair overrides an earlier one.
  for (std::size_t i = 0; i + 1 < c.shared.size(); i += 2) {
    if (c.shared[i] == "--data-dir") c.data_dir = c.shared[i + 1];
  }
  return c;
}

Result<std::uint8_t> supervise(const std::vector<std::string>& args) {
  QUOR_TRY(auto executable, process::executable());
  return supervise_with(executable, args);
}

Result<std::uint8_t> supervise_with(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const Children c = children(executable, args);
  std::optional<std::filesystem::path> outer;
  std::optional<std::string> window_at;
  if (auto marker = quor_base::env::var(transition::outer_ready_variable)) {
    outer = std::filesystem::path(*marker);
    // Read only when an outer process waits; a position without a marker is ignored.
    window_at = quor_base::env::var(transition::window_at_variable);
  }
  std::uint32_t round = 0;
  return transition::run_supervised_from(c.menu(round), std::move(window_at), std::move(outer),
                                         [&](std::int32_t code) -> std::optional<process::Command> {
                                           if (code == go_code) return c.race();
                                           // Counts up before the command is built: the first menu
                                           // is round 0, the one after the first race round 1.
                                           if (code == back_code) return c.menu(++round);
                                           return std::nullopt;
                                         });
}

Result<std::uint8_t> menu_after(const std::vector<std::string>& args) {
  // Taking the child out of the slot makes this the one place that waits for it.
  auto background = take_menu_process();
  if (!background) return supervise(args);
  QUOR_TRY(const std::int32_t code, background->wait());
  // Keeps the low byte: 21 stays 21, 256 would become 0.
  return static_cast<std::uint8_t>(code & 0xFF);
}

}  // namespace quor_app::event_menu
