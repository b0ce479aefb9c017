/*
 * Turns the menu resource into what is drawn. `view` builds the current page's title, rows and
 * hint, and the present system passes that to the shared panel, or nothing while the menu is
 * closed. The veil and panel are spawned once, as soon as a viewer camera exists; after that the
 * veil follows the restart darkening and the bloom system fades the cameras' bloom. This code only
 * reads the menu: what it must remember between frames lives in the system closures and in the
 * RaceBloom components.
 */
#include "quor_app/menus/pause_menu/presentation.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_app/menus/menu_panel.hpp"
#include "quor_app/menus/ui_write.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::pause_menu {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using Page = Screen::Page;

std::string label(const Labels& labels, std::string_view key) { return std::string(labels.get(key)); }

// The text is read from the live options, so a step shows at once. A tune row picks its number by
// pair and end: pair 1 with end 1 is the accelerator saturation, "100%" by default.
std::string value_text(const PauseMenu& m, const Labels& labels, Field field) {
  const Options& o = m.options;
  const auto percent = [](std::uint8_t v) { return std::to_string(v) + "%"; };
  const auto on_off = [&](bool on) { return label(labels, on ? "on_off_on" : "on_off_off"); };
  switch (field.kind) {
    case FieldKind::effects: return percent(o.effects);
    case FieldKind::speech: return percent(o.speech);
    case FieldKind::music: return percent(o.music);
    case FieldKind::linearity: return percent(o.linearity);
    case FieldKind::tune: return percent(o.tunes[field.pair][field.end]);
    case FieldKind::lap_timer: return on_off(o.lap_timer);
    case FieldKind::position: return on_off(o.position);
    case FieldKind::minimap: return on_off(o.minimap);
    case FieldKind::dials: return on_off(o.dials);
    case FieldKind::speed_unit: return label(labels, o.mph ? "mph" : "kph");
    case FieldKind::unavailable: return "--";
  }
  return {};
}

std::string_view page_title(Setup page) {
  switch (page) {
    case Setup::Sound: return "sound_setup_screen_title";
    case Setup::Screen: return "osd_setup_screen_title";
    case Setup::Advanced: return "controllerSetup_advancedSetup";
  }
  return "sound_setup_screen_title";
}

std::string_view page_button(Setup page) {
  switch (page) {
    case Setup::Sound: return "pause_options_sound_button_title";
    case Setup::Screen: return "pause_options_osd_button_title";
    case Setup::Advanced: return "controllerSetup_advancedSetup";
  }
  return "pause_options_sound_button_title";
}

// Returns label keys, not texts. The test drive flag matters only for a restart; the other kinds
// have one pair of keys each.
std::pair<std::string_view, std::string_view> confirm_texts(Confirm kind, bool test_drive) {
  switch (kind) {
    case Confirm::Restart:
      if (test_drive) return {"restart_test_drive_confirm_title", "restart_test_drive_confirm_subtitle"};
      return {"restart_race_confirm_title", "restart_race_confirm_subtitle"};
    case Confirm::RetireRace: return {"retire_race_confirm_title", "retire_race_confirm_subtitle"};
    case Confirm::FinishTestDrive: return {"end_test_drive_confirm_title", "end_test_drive_confirm_subtitle"};
    case Confirm::ResetCar: return {"reset_vehicle_confirm_title", "reset_vehicle_confirm_subtitle"};
    case Confirm::Exit: break;
  }
  return {"", ""};
}

using menus::put;
using menus::put_text;

}  // namespace

// With no select and "default_buttontext_undo" as the extra key, the line holds the Esc/B part,
// four spaces and the Ctrl/X part.
std::string hint_line(const Labels& labels, bool with_select, std::string_view back_key,
                      std::optional<std::string_view> extra_key) {
  std::vector<std::string> parts;
  if (with_select) parts.push_back("Enter/A: " + label(labels, "default_buttontext_select"));
  parts.push_back("Esc/B: " + label(labels, back_key));
  if (extra_key) parts.push_back("Ctrl/X: " + label(labels, *extra_key));
  std::string out;
  for (const auto& part : parts) {
    // The separator goes in only once something has been written, so the line never starts with
    // spaces.
    if (!out.empty()) out += "    ";
    out += part;
  }
  return out;
}

// Builds the whole page anew from the menu and changes nothing in it. Each page has its own
// cursor, and a row is selected when its index equals that cursor, so a cursor past the last row
// selects none.
View view(const PauseMenu& m, const Labels& labels) {
  View v;
  const auto row = [&](std::string_view key, std::string value, bool enabled, bool selected) {
    v.rows.push_back({label(labels, key), std::move(value), enabled, selected});
  };
  switch (m.screen.page) {
    case Page::Main: {
      v.title = label(labels, "pause_mainmenu_screen_title");
      const auto table = buttons(m.test_drive);
      for (std::size_t i = 0; i < table.size(); ++i) {
        row(table[i].label, {}, table[i].action != ButtonAction::GhostCar, i == m.main_cursor);
      }
      // The reset hint appears only when the drive holds the track's reset data.
      const std::optional<std::string_view> extra =
          m.reset_allowed ? std::optional<std::string_view>("pause_reset_to_track") : std::nullopt;
      v.help = hint_line(labels, true, "pause_return_to_race", extra);
      break;
    }
    case Page::Confirm: {
      const auto [title, subtitle] = confirm_texts(m.screen.confirm, m.test_drive);
      v.title = label(labels, title);
      v.subtitle = label(labels, subtitle);
      // The row order follows the meaning of `confirm_cursor`: decline is 0 and accept is 1.
      row("overlay_popup_generic_decline", {}, true, m.confirm_cursor == 0);
      row("overlay_popup_generic_accept", {}, true, m.confirm_cursor == 1);
      v.help = hint_line(labels, true, "default_buttontext_back", std::nullopt);
      break;
    }
    case Page::Options: {
      v.title = label(labels, "pause_options_screen_title");
      // Uses the same list as the menu's offer, so without a steering wheel there are two rows and
      // no gap for the third.
      const auto pages = setup_pages(m.advanced);
      for (std::size_t i = 0; i < pages.size(); ++i) row(page_button(pages[i]), {}, true, i == m.options_cursor);
      v.help = hint_line(labels, true, "default_buttontext_back", std::nullopt);
      break;
    }
    case Page::Setup: {
      v.title = label(labels, page_title(m.screen.setup));
      const auto rows = setup_rows(m.screen.setup);
      // The advanced page is the longest with eight rows, which exactly fills `row_count`; a
      // longer slice would need a larger panel.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        row(rows[i].label, value_text(m, labels, rows[i].field), rows[i].field.kind != FieldKind::unavailable,
            i == m.setup_cursor);
      }
      v.help = "Left/Right: change    " + hint_line(labels, false, "default_buttontext_back", "default_buttontext_undo");
      break;
    }
  }
  return v;
}

// Halfway, at 0.05 s, p is 0.5 and the opacity is 1 - 0.575^2.2, about 0.70. At 0.1 s and later p
// stays at 1 and the opacity at about 0.985, so the veil never becomes fully opaque.
float veil_alpha(const PauseMenu& m) {
  if (m.darken == 0) return 0.0f;
  const float p = std::clamp(m.darken_timer / 0.1f, 0.0f, 1.0f);
  return 1.0f - std::pow(1.0f - 0.85f * p, 2.2f);
}

// Tries again each frame until a viewer camera exists, then does nothing more. The flag lives in
// the closure, so each system made by this function would spawn its own veil and panel.
quor_engine::SystemFn spawn_system() {
  return [done = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    if (done) return {};
    const auto cameras = world.query<const ViewerCamera>().entities();
    if (cameras.empty()) return {};
    done = true;
    const auto camera = cameras.front();
    ui::Node full;
    full.position = ui::Position::absolute;
    full.width = ui::Val::percent(100.0f);
    full.height = ui::Val::percent(100.0f);
    // Starts transparent and hidden, so nothing shows before the first darkening. The veil and the
    // panel are both tied to the camera found above.
    world.spawn_with(full, Veil{}, ui::BackgroundColour{ui::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.0f)},
                     ui::Visibility::hidden, ui::GlobalZIndex{9}, ui::TargetCamera{camera});

    menus::spawn_panel<PauseMenu>(world, camera, menus::PanelStyle{row_count, 10});
    return {};
  };
}

// `last` outlives the call and is handed to the panel code along with the new view. An empty view
// stands for a closed menu, and the page's texts are built only while it is open.
quor_engine::SystemFn present_system() {
  return quor_engine::with_resources([last = std::optional<View>{}](quor_engine::ecs::World& world, const PauseMenu& m,
                                                                    const Labels& labels) mutable {
    menus::show_panel<PauseMenu>(world, last, m.open ? std::optional<View>(view(m, labels)) : std::nullopt);
  });
}

namespace {

void follow_veil(quor_engine::ecs::World& world, const PauseMenu& m) {
  const float a = veil_alpha(m);
  for (const auto e : world.query<const Veil>().entities()) {
    const auto* bg = world.get<ui::BackgroundColour>(e);
    // Written only when the opacity differs. The exact comparison works because the same timer
    // gives the same float, so a resting veil is not rewritten every frame.
    if (bg == nullptr || bg->colour.linear[3] != a) {
      world.insert(e, ui::BackgroundColour{ui::Colour::from_linear(0.0f, 0.0f, 0.0f, a)});
    }
    // A fully transparent veil is hidden rather than left as an invisible full-window node.
    put(world, e, a <= 0.0f ? ui::Visibility::hidden : ui::Visibility::inherited);
  }
}

}  // namespace

// Keeps no state between frames, so it can be a plain function that wraps `follow_veil` on each
// call.
quor_engine::SystemResult veil(quor_engine::ecs::World& world) { return quor_engine::with_resources(follow_veil)(world); }

// `level` runs from 0 in the race to 1 fully dimmed and moves by real time. Reopening the menu
// halfway through a fade goes on from the current level, without a jump.
quor_engine::SystemFn pause_bloom_system() {
  return quor_engine::with_resources([level = 0.0f](quor_engine::ecs::World& world, const PauseMenu& m,
                                                    const quor_engine::time::RealTime* real) mutable
                                     -> quor_engine::SystemResult {
    // Without the real-time resource the step is 0 and the level stays where it is.
    const float dt = real != nullptr ? static_cast<float>(quor_engine::time::seconds(real->delta)) : 0.0f;
    const float next = m.open ? std::min(level + dt / 0.3f, 1.0f) : std::max(level - dt / 0.29f, 0.0f);
    // Skips only when the level was already at rest at 0. The frame that arrives at 0 still runs,
    // with a factor of 1, and so writes the full intensity back.
    if (next == level && next == 0.0f) return {};
    level = next;
    const float factor = 1.0f - 0.6f * level;
    for (const auto e : world.query<const quor_engine::camera::Bloom>().entities()) {
      float base = 0.0f;
      // The factor must apply to the race's intensity, not to the current one: at full dimming,
      // 0.4 of an already dimmed value would shrink again every frame. The base is therefore
      // stored the first time a camera is met and reused on later frames and later openings.
      if (const auto* kept = world.get<RaceBloom>(e)) {
        base = kept->intensity;
      } else {
        base = world.get<quor_engine::camera::Bloom>(e)->intensity;
        world.insert(e, RaceBloom{base});
      }
      // Works on a copy of the component, so its other fields are kept when it is written back.
      auto bloom = *world.get<quor_engine::camera::Bloom>(e);
      bloom.intensity = factor * base;
      world.insert(e, bloom);
    }
    return {};
  });
}

}  // namespace quor_app::pause_menu
