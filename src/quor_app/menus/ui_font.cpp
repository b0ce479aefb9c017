/*
 * Loads a font file and stores it under the engine's default font id, writing to the store only
 * after loading has succeeded.
 */
#include "quor_app/menus/ui_font.hpp"

#include <fmt/format.h>

#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::ui_font {

using quor_engine::ui::text::Font;

void install(quor_engine::App& app) { install_from(app, std::filesystem::path(font_path)); }

void install_from(quor_engine::App& app, const std::filesystem::path& path) {
  auto* fonts = app.world().resource_mut<quor_engine::assets::Assets<Font>>();
  if (fonts == nullptr) return;
  auto font = quor_engine::ui::text::load_font_file(path);
  if (!font) {
    quor_base::trace::warning(fmt::format("ui font: {}", font.error()));
    return;
  }
  // Same id as the engine's default font, so lookups through `default_font()` now give this one.
  fonts->insert(quor_engine::ui::text::default_font_id, std::move(*font));
}

}  // namespace quor_app::ui_font
