#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/platform/process.hpp"

// The event menu and its races run as separate processes of this executable when the front end
// runs a process per screen: the supervisor starts the menu, starts the race the menu asks for
// with the profile it wrote, and reopens the menu when the race comes back; the window goes from
// one to the next through the hand-off markers.
namespace quor_app::event_menu {

// The exit codes between the processes: the menu's "start the race", the race's "back to the menu".
inline constexpr std::int32_t go_code = 20;
inline constexpr std::int32_t back_code = 21;

// The children of one supervision: the menu of a round, and the race of the profile.
struct Children {
  std::filesystem::path executable;
  std::vector<std::string> shared;  // `passed_on` of the supervisor's arguments
  std::filesystem::path data_dir;   // the last "--data-dir" of `shared`, else the default one

  // The executable with "--menu-screen" and the shared flags, QUOR_MENU_ROUND set to `round`.
  process::Command menu(std::uint32_t round) const;
  // The executable with the shared flags, "--settings {data}/event-menu.ini", "--from-menu" and,
  // when QUOR_MENU_AUTO holds a number N, "--drive-ticks N".
  process::Command race() const;
};

Children children(std::filesystem::path executable, const std::vector<std::string>& args);

// Runs the menu and its races until a child ends with a code other than 20 or 21: that code (a
// child ended by a signal counts as 1). An outer process's ready marker (QUOR_HANDOFF_OUTER_READY)
// is marked by the first window, and only then does QUOR_WINDOW_AT place it.
[[nodiscard]] Result<std::uint8_t> supervise(const std::vector<std::string>& args);
// The same with the children started from `executable`.
[[nodiscard]] Result<std::uint8_t> supervise_with(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args);

// After a race that returns to the menu: the menu started in the background (`spawn_menu`) when
// there is one, waited for (its exit code, 1 for a signal); else a new supervision.
[[nodiscard]] Result<std::uint8_t> menu_after(const std::vector<std::string>& args);

}  // namespace quor_app::event_menu
