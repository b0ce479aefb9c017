#include "quor_app/menus/event_menu/spawn_menu.hpp"

namespace quor_app::event_menu {

Result<std::filesystem::path> spawn_menu(std::uint8_t, std::optional<std::string>) {
  return fail("the menu starter (event_menu::spawn_menu) is not built yet");
}

}  // namespace quor_app::event_menu
