#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/app/app.hpp"

// The pause menu drawn in the interface over the race camera: a dimmed full-window panel with a
// box of title, subtitle, up to eight rows and a key-hint line; a black veil that fades in while
// a confirmed restart darkens; and the camera's bloom lowered while the menu is open.
namespace quor_app::pause_menu {

struct PauseMenu;
struct Labels;

// Markers of the interface entities.
struct Veil {};
struct Panel {};
struct Title {};
struct Subtitle {};
struct Row {
  std::uint8_t index = 0;  // 0..7
};
struct Help {};
// The bloom intensity a camera had in the race, kept while the menu dims it.
struct RaceBloom {
  float intensity = 0.0f;
};

inline constexpr std::size_t row_count = 8;

// The texts of one frame of the menu.
struct View {
  struct Line {
    std::string label;
    std::string value;
    bool enabled = true;
    bool selected = false;
    bool operator==(const Line&) const = default;
  };
  std::string title;
  std::string subtitle;
  std::vector<Line> rows;
  std::string help;
  bool operator==(const View&) const = default;
};

// "Enter/A: {select}", "Esc/B: {back}" and "Ctrl/X: {extra}" (each label looked up), the ones
// asked for, joined by four spaces.
std::string hint_line(const Labels& labels, bool with_select, std::string_view back_key,
                      std::optional<std::string_view> extra_key);
// The current page's texts.
View view(const PauseMenu& menu, const Labels& labels);
// A row as drawn: "> " for the selected row, three spaces for the others, the label, then ":  "
// and the value when there is one.
std::string row_text(const View::Line& line);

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
