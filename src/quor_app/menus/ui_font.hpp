#pragma once

#include <filesystem>
#include <string_view>

#include "quor_engine/ui/text.hpp"

namespace quor_engine {
class App;
}

// The one font every screen draws its interface text with: Fira Code Medium, read from the
// system's font folder (Debian's fonts-firacode), put in place of the engine's default UI font.
namespace quor_app::ui_font {

// The same file the engine takes for its own default here; the application puts it in place
// itself, so that its screens keep this font whatever the engine's default becomes.
inline constexpr std::string_view font_path = quor_engine::ui::text::default_font_path;

// Called once while an application is assembled, after the engine's text support exists. An
// application without a font store is left as it is, silently. A font that cannot be read or
// made is the warning "ui font: {}" and the engine's own default font stays.
void install(quor_engine::App& app);
void install_from(quor_engine::App& app, const std::filesystem::path& path);

}  // namespace quor_app::ui_font
