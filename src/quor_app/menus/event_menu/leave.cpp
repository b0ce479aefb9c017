/*
 * Ends a race run by sending the world one AppExit, whose code tells a return to the menu from a
 * plain exit.
 */
#include "quor_app/menus/event_menu/leave.hpp"

#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::event_menu {

void leave(quor_engine::ecs::World& world, bool from_menu) {
  if (from_menu) {
    quor_base::trace::line("drive_event_menu version=1 event=back_to_menu");
    world.send(quor_engine::AppExit{21});
    return;
  }
  world.send(quor_engine::AppExit::success());
}

}  // namespace quor_app::event_menu
