#include "quor_app/menus/pause_menu/pause_menu.hpp"

#include <utility>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/update.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::pause_menu {

void install(quor_engine::App& app, PauseMenu menu, Labels labels) {
  app.world().insert_resource(std::move(menu));
  app.world().insert_resource(std::move(labels));
  // The menu sees the frame's inputs before the driving keys do.
  app.add_system_fn(quor_engine::Stage::update, std::string(update_label), update_system())
      .before("quor_app::drive_actions");
}

}  // namespace quor_app::pause_menu
