/*
 * Builds the UI plug-in, whose build step installs text, layout and interaction and orders the
 * text system after `ui_layout`, so it works from that run's boxes.
 */
#include "quor_engine/ui/plugin.hpp"

#include "quor_engine/app/app.hpp"
#include "quor_engine/ui/interaction.hpp"
#include "quor_engine/ui/layout.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_engine::ui {

Plugin plugin() {
  Plugin out;
  out.name = "ui";
  out.build = [](App& app) {
    text::install(app);
    layout::install(app);
    app.add_system(Stage::post_update, "ui_text", [](ecs::World& world) { text::update(world); }).after("ui_layout");
    interaction::install(app);
  };
  return out;
}

}  // namespace quor_engine::ui
