#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/menus/post_race/view.hpp"
#include "quor_app/osd/results_art/live.hpp"

namespace quor_engine {
class App;
}

// The results art shows the post-race page it is asked for: the outgoing screen's exit motion
// plays before a switch, a changed page rebuilds the stacked board and every instance's text,
// material, placement and visibility, the incoming screen's enter motion plays, and the lights
// pulse. Writes to the engine only what changed.
namespace quor_app::results_art {

// The board of a page on a screen's strip: per line (at most four), one cell per flow node.
std::vector<BoardLine> board(const Strip& strip, const std::vector<std::string>& lines, const Fonts& fonts);

// The first result row the table shows: scrolled to keep the highlighted row in the middle.
std::size_t first_row(const post_race::View& view, std::size_t visible);

// What a text item shows on a page (`row` its instance row, `first` the first row shown).
std::string item_text(const Item& item, const post_race::View& view, std::optional<std::size_t> row,
                      std::size_t first);

// Whether an instance is drawn on a page, before its text is considered.
bool shown_on(const Item& item, const post_race::View& view, std::optional<std::size_t> row, std::size_t first,
              std::size_t visible);

void update(quor_engine::ecs::World& world);

// The window capture of a shown results screen after `seconds` (a diagnostic).
void add_shot(quor_engine::App& app, double seconds);

}  // namespace quor_app::results_art
