#pragma once

#include "quor_engine/ecs/world.hpp"

namespace quor_app::event_menu {

// Ends a race run: with `from_menu`, prints "drive_event_menu version=1 event=back_to_menu" and
// asks to exit with code 21 (back to the menu); otherwise asks to exit successfully.
void leave(quor_engine::ecs::World& world, bool from_menu);

}  // namespace quor_app::event_menu
