/*
 * Moves the menu and its labels into the world as resources and adds the systems that use them to
 * the update stage.
 */
#include "quor_app/menus/pause_menu/pause_menu.hpp"

#include <utility>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/presentation.hpp"
#include "quor_app/menus/pause_menu/update.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::pause_menu {

void install(quor_engine::App& app, PauseMenu menu, Labels labels) {
  app.world().insert_resource(std::move(menu));
  app.world().insert_resource(std::move(labels));
  // The menu sees the frame's inputs before the driving keys do.
  app.add_system_fn(quor_engine::Stage::update, std::string(update_label), update_system())
      .before("quor_app::drive_actions");
  // Chained in this order so that the veil and panel can exist before the later steps write to
  // them.
  app.add_chain(quor_engine::Stage::update, {{"quor_app::pause_menu::spawn", spawn_system()},
                                             {"quor_app::pause_menu::present", present_system()},
                                             {"quor_app::pause_menu::veil", quor_engine::system_fn(veil)}});
  // Runs after the update, so an open flag changed there counts in the same frame.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::pause_menu::pause_bloom", pause_bloom_system())
      .after(update_label);
}

}  // namespace quor_app::pause_menu
