/*
 * Builds the post-race panel once and then keeps it in step with the current page. Each frame the
 * post-race state, the drive and whatever event resources exist are turned into a `View`, which is
 * compared with the one kept in `Presented`; texts, colours and layout are rewritten when the view
 * or the 3-D state differs. The same view is handed to the results art for the pages it can draw.
 * Hiding the page drops the kept view, so the next page shown is written in full.
 */
#include "quor_app/menus/post_race/present.hpp"

#include <array>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/post_race/pages.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/menus/ui_write.hpp"
#include "quor_app/osd/results_art/live.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/events/touge_event.hpp"
#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::post_race {

namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using menus::put;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// A box of the table: its row.
struct TableRow {
  std::uint8_t row = 0;
};

// Every row is a flex container of its own, so these fixed widths are what lines the columns up
// from row to row. There must be six, one for each cell of a view row.
constexpr std::array<float, 6> column_widths{50.0f, 170.0f, 170.0f, 230.0f, 90.0f, 130.0f};
const ui::Colour inner_colour = ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.94f);
const ui::Colour header_colour = ui::Colour::srgb(0.6f, 0.65f, 0.7f, 1.0f);
const ui::Colour amber = ui::Colour::srgb(1.0f, 0.78f, 0.2f, 1.0f);

// The page asks the art for one of its three screens; the others are drawn by the panel alone.
bool art_page(Stage::Kind kind) {
  return kind == Stage::Kind::Stats || kind == Stage::Kind::Results || kind == Stage::Kind::Scoreboard;
}

// The art shows the page once it exists and has laid out the page's screen.
bool art_shows(const World& world, const View& view) {
  const auto* ready = world.resource<results_art::Ready>();
  const auto* live = world.resource<results_art::Live>();
  // The size check covers art whose screens are not laid out yet: with no screens, even index 0
  // fails and the panel keeps drawing the page.
  return ready != nullptr && ready->ready && live != nullptr &&
         static_cast<std::size_t>(view.screen) < live->screens.size();
}

void set_display(World& world, Entity e, bool laid_out) {
  // Works on a copy of the whole node so that width, padding and the other settings survive the
  // change. The entity must have a `Node`, since the lookup is dereferenced unchecked.
  ui::Node node = *world.get<ui::Node>(e);
  node.display = laid_out ? ui::Display::flex : ui::Display::none;
  put(world, e, node);
}

std::string joined(const std::array<std::string, 6>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += '|';
    // Empty cells keep their separators, so a record has five bars however many cells are filled.
    out += cells[i];
  }
  return out;
}

}  // namespace

quor_engine::SystemFn spawn_system() {
  // The flag lives in the returned closure, so a second call of `spawn_system` gives a system that
  // would spawn a second panel.
  return [done = false](World& world) mutable -> quor_engine::SystemResult {
    if (done) return {};
    const auto cameras = world.query<const ViewerCamera>().entities();
    // The flag is not set yet, so the system tries again on its next run until a viewer camera
    // exists.
    if (cameras.empty()) return {};
    done = true;
    ui::Node full;
    full.position = ui::Position::absolute;
    full.width = ui::Val::percent(100.0f);
    full.height = ui::Val::percent(100.0f);
    full.justify = ui::Align::centre;
    full.align = ui::Align::centre;
    // Spawned hidden, because nothing has been written to the texts yet; `present_with` makes the
    // panel visible when there is a page.
    const Entity panel = world.spawn_with(full, Panel{}, ui::Visibility::hidden, ui::GlobalZIndex{10},
                                          ui::TargetCamera{cameras.front()},
                                          ui::BackgroundColour{ui::Colour::srgb(0.0f, 0.0f, 0.0f, 0.5f)});
    ui::Node box;
    box.padding = ui::Edges::px(24.0f);
    box.direction = ui::Direction::column;
    box.row_gap = ui::Val::px(6.0f);
    const Entity inner = world.spawn_with(box, Inner{}, ui::BackgroundColour{inner_colour});
    quor_engine::ecs::set_parent(world, inner, panel);
    const auto part = [&](Entity parent, Part which, float size, ui::Colour colour, ui::Node node) {
      const Entity e = world.spawn_with(node, which, text::Text{}, text::TextFont{text::default_font(), size},
                                        text::TextColour{colour});
      quor_engine::ecs::set_parent(world, e, parent);
    };
    part(inner, Part{Part::Kind::title}, 30.0f, ui::Colour::white(), ui::Node{});
    part(inner, Part{Part::Kind::subtitle}, 20.0f, ui::Colour::srgb(0.85f, 0.9f, 0.95f, 1.0f), ui::Node{});
    for (std::size_t r = 0; r < panel_rows; ++r) {
      ui::Node row_node;
      row_node.direction = ui::Direction::row;
      const Entity row = world.spawn_with(row_node, TableRow{static_cast<std::uint8_t>(r)});
      quor_engine::ecs::set_parent(world, row, inner);
      for (std::size_t c = 0; c < column_widths.size(); ++c) {
        ui::Node cell;
        cell.width = ui::Val::px(column_widths[c]);
        // The row and column stored in the marker are how `present_with` later matches the entity
        // to its place in the view.
        part(row, Part{Part::Kind::cell, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c)},
             r == 0 ? 15.0f : 18.0f, ui::Colour::white(), cell);
      }
    }
    part(inner, Part{Part::Kind::footer}, 20.0f, amber, ui::Node{});
    return {};
  };
}

namespace {

quor_engine::SystemResult present_with(World& world, const PostRace& post, const Driving& driving, Presented& state) {
  // Stands in when the world has no labels; the texts then show their language keys. It is static
  // because `labels` may refer to it.
  static const pause_menu::Labels keys_only;
  const auto* found = world.resource<pause_menu::Labels>();
  const pause_menu::Labels& labels = found != nullptr ? *found : keys_only;

  const bool hidden = post.stage.kind == Stage::Kind::Hidden;
  for (const Entity e : world.query<const Panel>().entities()) {
    put(world, e, hidden ? ui::Visibility::hidden : ui::Visibility::inherited);
  }
  auto* shown = world.resource_mut<results_art::Shown>();
  if (hidden) {
    // An empty `last` equals no view, so reopening even the same page counts as a change and
    // writes its texts and records again.
    state.last.reset();
    if (shown != nullptr && shown->view) shown->view.reset();
    return {};
  }

  // The pointers are null for events this run does not have.
  Extras extras;
  extras.trial = world.resource<time_trial::Trial>();
  extras.drift = world.resource<drift_event::DriftEvent>();
  extras.touge = world.resource<touge_event::TougeEvent>();
  extras.classes = world.resource<CarClasses>();
  extras.le_mans = world.resource<le_mans_event::LeMansEvent>();
  extras.points = world.resource<RacePoints>();
  View view = view_with(post, labels, driving, extras);

  const bool for_art = art_page(post.stage.kind);
  // This comes before the early return below, so a `Shown` that is added later still receives a
  // page that has not changed since. Pages the art does not draw clear the request.
  if (shown != nullptr) {
    if (!for_art && shown->view) {
      shown->view.reset();
    } else if (for_art && shown->view != view) {
      shown->view = view;
    }
  }
  const bool in_3d = for_art && shown != nullptr && art_shows(world, view);
  const bool changed = !(state.last == view);
  // Both parts matter: when the art becomes ready the view is the same, yet the panel has to turn
  // transparent.
  if (!changed && state.in_3d == in_3d) return {};

  const ui::Colour clear = ui::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.0f);
  for (const Entity e : world.query<const Panel>().entities()) {
    // The panel is made transparent, not hidden, as title, subtitle and footer are its descendants
    // and go on being written in 3-D.
    put(world, e, ui::BackgroundColour{in_3d ? clear : ui::Colour::srgb(0.0f, 0.0f, 0.0f, 0.5f)});
  }
  for (const Entity e : world.query<const Inner>().entities()) {
    put(world, e, ui::BackgroundColour{in_3d ? clear : inner_colour});
  }

  const std::size_t table_rows = view.rows.size();
  for (const Entity e : world.query<const TableRow>().entities()) {
    // A view of three rows lays out rows 0 to 2 and takes 3 to 20 out of the layout; in 3-D all of
    // them go.
    set_display(world, e, !in_3d && world.get<TableRow>(e)->row < table_rows);
  }
  for (const Entity e : world.query<const Part>().entities()) {
    const Part part = *world.get<Part>(e);
    switch (part.kind) {
      case Part::Kind::title: put(world, e, text::Text{view.heading[0]}); break;
      case Part::Kind::subtitle: put(world, e, text::Text{view.heading[1]}); break;
      case Part::Kind::footer: put(world, e, text::Text{view.footer}); break;
      case Part::Kind::cell: {
        const bool laid_out = !in_3d && part.row < table_rows;
        set_display(world, e, laid_out);
        // Guards the index into `view.rows` below. Cells skipped in 3-D keep old texts, which are
        // rewritten when `in_3d` turns false again.
        if (!laid_out) break;
        put(world, e, text::Text{view.rows[part.row][part.column]});
        const bool highlighted = view.highlighted && part.row == *view.highlighted;
        // The header colour is chosen first, so row 0 is never amber.
        put(world, e, text::TextColour{part.row == 0 ? header_colour : highlighted ? amber : ui::Colour::white()});
        break;
      }
    }
  }

  // Tied to `changed` alone, so the switch to 3-D does not repeat the records. Row 0 is the header
  // and is left out.
  if (changed && post.stage.kind == Stage::Kind::Results) {
    for (std::size_t r = 1; r < view.rows.size(); ++r) {
      quor_base::trace::line("drive_post_race_table version=1 row=" + std::to_string(r) +
                             " cells=" + joined(view.rows[r]));
    }
  }
  // The view is moved from here, so everything that reads it has to come before.
  state.last = std::move(view);
  state.in_3d = in_3d;
  return {};
}

}  // namespace

quor_engine::SystemResult present(World& world, Presented& state) {
  // The wrapped function is called at once, so capturing `state` by reference does not outlive
  // this call.
  return quor_engine::with_resources([&](World& w, const PostRace& post, const Driving& driving) {
    return present_with(w, post, driving, state);
  })(world);
}

}  // namespace quor_app::post_race
