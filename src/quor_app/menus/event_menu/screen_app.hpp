#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"

// The "Race Day" screen as its own application: its window of rows over the menu, the systems
// that read the keys and clicks and write the rows, and the start-up that finds the events the
// installation can run and the choice last made.
namespace quor_app::event_menu {

// Markers of the screen's texts; `RowText` shows the row at its slot (0 to 10) of the row list.
struct Title {};
struct Subtitle {};
struct Help {};
struct RowText {
  std::uint8_t slot = 0;
};

// The systems: `spawn` builds the panel once, `update` and `present` run every frame, in order.
quor_engine::SystemFn spawn_system();
quor_engine::SystemFn update_system();
quor_engine::SystemFn present_system();

// The menu application for `args` (hosted: inside the one-window front end, in its window and on
// its kept device); the settings', game root's, catalogue's and input's errors.
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> screen_app(const std::vector<std::string>& args, bool hosted);

// "--menu-screen": runs the application; a non-zero exit code ends the process with that code.
[[nodiscard]] Result<> screen(const std::vector<std::string>& args);

}  // namespace quor_app::event_menu
