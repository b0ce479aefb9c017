#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/platform/process.hpp"

namespace quor_app::event_menu {

// Starts the event menu after a race that came from the launcher: for code 21 only ("no screen
// follows exit code {code}" otherwise), this executable with "--menu" and the launcher's menu
// flags of this process's arguments, told to mark its first window in a ready file (in a folder
// of this run's own, readable by this user alone) and to open it at `position` ("x,y"). The menu
// is kept as the process's background menu (a former one is dropped); returns the ready file.
[[nodiscard]] Result<std::filesystem::path> spawn_menu(std::uint8_t code, std::optional<std::string> position);

// The command `spawn_menu` starts for the launch arguments `args` (without the program name).
process::Command menu_command(const std::filesystem::path& executable, const std::vector<std::string>& args,
                              const std::filesystem::path& marker, const std::optional<std::string>& position);

// Takes the background menu out of the process (none when no menu was started).
std::optional<process::Child> take_menu_process();

// This process's arguments, without the program name.
std::vector<std::string> launch_arguments();

}  // namespace quor_app::event_menu
