#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quor_app/core/result.hpp"

namespace quor_app::event_menu {

// Starts the event menu after a race that came from the launcher: for code 21, this executable
// with "--menu" and the launcher's menu flags, told to mark its first window in a ready file
// and to open it at `position` ("x,y"); returns that ready file. Not built yet: it answers
// "the menu starter (event_menu::spawn_menu) is not built yet".
[[nodiscard]] Result<std::filesystem::path> spawn_menu(std::uint8_t code, std::optional<std::string> position);

}  // namespace quor_app::event_menu
