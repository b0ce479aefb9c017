#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/menus/ui_write.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/interaction.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

// The in-race menus' panel: a dimmed full-window layer with a centred box of title, subtitle,
// rows and a key-hint line, drawn in the interface over the race camera. Each menu has its own
// entities, marked with its resource type as the tag, and writes them only when its texts change.
namespace quor_app::menus {

// The texts of one frame of a menu.
struct PanelView {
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
  bool operator==(const PanelView&) const = default;
};

// A row as drawn: "> " for the selected row, three spaces for the others, the label, then ":  "
// and the value when there is one.
std::string row_text(const PanelView::Line& line);
// Grey when disabled, amber when selected, else white.
quor_engine::ui::node::Colour row_colour(const PanelView::Line& line);

// Markers of one menu's interface entities.
template <class Menu>
struct PanelOf {};
template <class Menu>
struct BoxOf {};
template <class Menu>
struct TitleOf {};
template <class Menu>
struct SubtitleOf {};
template <class Menu>
struct RowOf {
  std::uint8_t index = 0;
};
template <class Menu>
struct HelpOf {};

struct PanelStyle {
  std::size_t rows = 8;  // row entities made; a view shows at most this many
  std::int32_t z = 10;   // the panel's global z index
  float width = 420.0f;  // the box's, in pixels
  // Font sizes of the title, subtitle, rows and help line.
  float title_size = 30.0f;
  float subtitle_size = 18.0f;
  float row_size = 22.0f;
  float help_size = 15.0f;
  float gap = 8.0f;       // between the box's lines
  float padding = 24.0f;  // around them
  float max_width_percent = 0.0f;  // the box's widest share of the window, 0 for no bound
  float dim = 0.45f;               // the opacity of the black layer behind the box, 0 for none
  bool buttons = false;            // the rows take pointer presses
};

// Spawns the menu's panel, hidden, on `camera`.
template <class Menu>
void spawn_panel(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera, const PanelStyle& style) {
  namespace ui = quor_engine::ui::node;
  namespace text = quor_engine::ui::text;
  ui::Node centred;
  centred.position = ui::Position::absolute;
  centred.width = ui::Val::percent(100.0f);
  centred.height = ui::Val::percent(100.0f);
  centred.justify = ui::Align::centre;
  centred.align = ui::Align::centre;
  const auto panel = world.spawn_with(centred, PanelOf<Menu>{}, ui::Visibility::hidden, ui::GlobalZIndex{style.z},
                                      ui::TargetCamera{camera});
  if (style.dim > 0.0f) world.insert(panel, ui::BackgroundColour{ui::Colour::srgb(0.0f, 0.0f, 0.0f, style.dim)});
  ui::Node box_node;
  box_node.width = ui::Val::px(style.width);
  if (style.max_width_percent > 0.0f) box_node.max_width = ui::Val::percent(style.max_width_percent);
  box_node.padding = ui::Edges::all(ui::Val::px(style.padding));
  box_node.direction = ui::Direction::column;
  box_node.row_gap = ui::Val::px(style.gap);
  const auto box =
      world.spawn_with(box_node, BoxOf<Menu>{}, ui::BackgroundColour{ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.92f)});
  quor_engine::ecs::set_parent(world, box, panel);
  const auto add = [&](auto marker, float size, ui::Colour colour) {
    const auto e = world.spawn_with(ui::Node{}, marker, text::Text{}, text::TextFont{text::default_font(), size},
                                    text::TextColour{colour});
    quor_engine::ecs::set_parent(world, e, box);
    return e;
  };
  add(TitleOf<Menu>{}, style.title_size, ui::Colour::white());
  add(SubtitleOf<Menu>{}, style.subtitle_size, ui::Colour::srgb(0.75f, 0.8f, 0.85f, 1.0f));
  for (std::size_t i = 0; i < style.rows; ++i) {
    const auto row = add(RowOf<Menu>{static_cast<std::uint8_t>(i)}, style.row_size, ui::Colour::white());
    if (style.buttons) {
      world.insert(row, quor_engine::ui::interaction::Button{});
      world.insert(row, quor_engine::ui::interaction::Interaction::none);
    }
  }
  add(HelpOf<Menu>{}, style.help_size, ui::Colour::srgb(0.6f, 0.65f, 0.7f, 1.0f));
}

// Shows the panel while `view` is given and writes the texts that changed since `last`; hides it
// (and forgets `last`) without one.
template <class Menu>
void show_panel(quor_engine::ecs::World& world, std::optional<PanelView>& last, std::optional<PanelView> view) {
  namespace ui = quor_engine::ui::node;
  namespace text = quor_engine::ui::text;
  const ui::Visibility shown = view ? ui::Visibility::inherited : ui::Visibility::hidden;
  for (const auto e : world.query<const PanelOf<Menu>>().entities()) put(world, e, shown);
  if (!view) {
    last.reset();
    return;
  }
  if (last == view) return;
  const PanelView& v = *view;
  put_text<TitleOf<Menu>>(world, v.title);
  put_text<SubtitleOf<Menu>>(world, v.subtitle);
  for (const auto e : world.query<const RowOf<Menu>>().entities()) {
    const std::size_t i = world.get<RowOf<Menu>>(e)->index;
    ui::Node node = *world.get<ui::Node>(e);
    if (i < v.rows.size()) {
      node.display = ui::Display::flex;
      put(world, e, text::Text{row_text(v.rows[i])});
      put(world, e, text::TextColour{row_colour(v.rows[i])});
    } else {
      node.display = ui::Display::none;
    }
    put(world, e, node);
  }
  put_text<HelpOf<Menu>>(world, v.help);
  last = std::move(view);
}

}  // namespace quor_app::menus
