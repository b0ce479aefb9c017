#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/menus/menu_panel.hpp"
#include "quor_engine/app/app.hpp"

// The pause menu drawn in the interface over the race camera: a dimmed full-window panel with a
// box of title, subtitle, up to eight rows and a key-hint line; a black veil that fades in while
// a confirmed restart darkens; and the camera's bloom lowered while the menu is open.
namespace quor_app::pause_menu {

struct PauseMenu;
struct Labels;

// Markers of the interface entities: the veil, and the panel's (the menus' shared panel).
struct Veil {};
using Panel = menus::PanelOf<PauseMenu>;
using Title = menus::TitleOf<PauseMenu>;
using Subtitle = menus::SubtitleOf<PauseMenu>;
using Row = menus::RowOf<PauseMenu>;  // index 0..7
using Help = menus::HelpOf<PauseMenu>;
// The bloom intensity a camera had in the race, kept while the menu dims it.
struct RaceBloom {
  float intensity = 0.0f;
};

inline constexpr std::size_t row_count = 8;

// The texts of one frame of the menu.
using View = menus::PanelView;

// "Enter/A: {select}", "Esc/B: {back}" and "Ctrl/X: {extra}" (each label looked up), the ones
// asked for, joined by four spaces.
std::string hint_line(const Labels& labels, bool with_select, std::string_view back_key,
                      std::optional<std::string_view> extra_key);
// The current page's texts.
View view(const PauseMenu& menu, const Labels& labels);
using menus::row_text;

// The veil's opacity: 1 - (1 - 0.85 p)^2.2 with p the darkening's share of its 0.1 s, 0 without it.
float veil_alpha(const PauseMenu& menu);

// The systems: `spawn` makes the veil and panel for the first viewer camera, `present` shows the
// panel and writes its texts when they change, `veil` follows the darkening, `pause_bloom` dims
// every bloom camera to 40 % over 0.3 s while the menu is open and brings it back over 0.29 s.
quor_engine::SystemFn spawn_system();
quor_engine::SystemFn present_system();
quor_engine::SystemResult veil(quor_engine::ecs::World& world);
quor_engine::SystemFn pause_bloom_system();

}  // namespace quor_app::pause_menu
