/*
 * Formats one menu row as text and picks its colour, both from the row's own state alone.
 */
#include "quor_app/menus/menu_panel.hpp"

namespace quor_app::menus {

std::string row_text(const PanelView::Line& line) {
  std::string out = (line.selected ? "> " : "   ") + line.label;
  if (!line.value.empty()) out += ":  " + line.value;
  return out;
}

quor_engine::ui::node::Colour row_colour(const PanelView::Line& line) {
  using quor_engine::ui::node::Colour;
  // Tested before the selection, so a selected but disabled row stays grey and only its "> " marks
  // it.
  if (!line.enabled) return Colour::srgb(0.6f, 0.65f, 0.7f, 0.45f);
  if (line.selected) return Colour::srgb(1.0f, 0.78f, 0.2f, 1.0f);
  return Colour::white();
}

}  // namespace quor_app::menus
