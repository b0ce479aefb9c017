// The pause menu's fixed tables: the buttons, the option rows and the pages' slices of them.
#include <array>

#include "quor_app/menus/pause_menu/pause_menu.hpp"

namespace quor_app::pause_menu {
namespace {

using A = ButtonAction;
// A button's index is its row on the main page: `view` marks the row whose index equals
// `main_cursor`, so reordering this table moves what the cursor points at.
constexpr std::array<Button, 5> race_buttons{{
    {"pause_mainmenu_button_continue", A::Continue},
    {"pause_mainmenu_button_instant_replay", A::InstantReplay},
    {"pause_mainmenu_button_restart", A::Restart},
    {"pause_mainmenu_button_options", A::Options},
    {"pause_mainmenu_button_retire_race", A::Retire},
}};
// The ghost car comes last, so the first five rows line up with the race's; `view` shows it
// disabled.
constexpr std::array<Button, 6> test_drive_buttons{{
    {"pause_mainmenu_button_continue", A::Continue},
    {"pause_mainmenu_button_instant_replay", A::InstantReplay},
    {"pause_mainmenu_button_restart_test_drive", A::Restart},
    {"pause_mainmenu_button_options", A::Options},
    {"pause_mainmenu_button_finish_test_drive", A::FinishTestDrive},
    {"test_track_select_ghost_car_title", A::GhostCar},
}};
// Moving the restart button in either table without changing `restart_row` stops the build here.
static_assert(race_buttons[restart_row].action == A::Restart && test_drive_buttons[restart_row].action == A::Restart);

using K = FieldKind;
constexpr Field tune(std::uint8_t pair, std::uint8_t end) { return {K::tune, pair, end}; }
// The order is load-bearing: `setup_rows` cuts this table by position, 0 to 2 for Sound, 3 to 7
// for Screen and 8 to 15 for Advanced. A row added or moved needs those offsets changed with it.
constexpr std::array<OptionRow, 16> rows{{
    {"sound_setup_effects_volume_slider_title", {K::effects}},
    {"sound_setup_speech_volume_slider_title", {K::speech}},
    {"sound_setup_music_volume_slider_title", {K::music}},
    {"osd_options_lap_timer_toggle_title", {K::lap_timer}},
    {"osd_options_position_toggle_title", {K::position}},
    {"osd_options_mini_map_toggle_title", {K::minimap}},
    {"osd_options_dials_toggle_title", {K::dials}},
    {"osd_options_speed_unit_select_item_title", {K::speed_unit}},
    {"controllerSetup_steerDeadzone", tune(0, 0)},
    {"controllerSetup_steerSaturation", tune(0, 1)},
    {"controllerSetup_wheelLinearity", {K::linearity}},
    {"controllerSetup_accDeadzone", tune(1, 0)},
    {"controllerSetup_accSaturation", tune(1, 1)},
    {"controllerSetup_brkDeadzone", tune(2, 0)},
    {"controllerSetup_brkSaturation", tune(2, 1)},
    {"900_degree_mode_toggle_header", {K::unavailable}},
}};

}  // namespace

std::string_view name(Confirm kind) noexcept {
  switch (kind) {
    case Confirm::Restart: return "Restart";
    case Confirm::RetireRace: return "RetireRace";
    case Confirm::FinishTestDrive: return "FinishTestDrive";
    case Confirm::ResetCar: return "ResetCar";
    case Confirm::Exit: return "Exit";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "Restart";
}

std::string_view name(Setup page) noexcept {
  switch (page) {
    case Setup::Sound: return "Sound";
    case Setup::Screen: return "Screen";
    case Setup::Advanced: return "Advanced";
  }
  return "Sound";
}

// The kind or option page is printed only where it counts, matching the equality of Screen: stale
// values on other pages do not show.
std::string screen_text(const Screen& screen) {
  switch (screen.page) {
    case Screen::Page::Main: return "Main";
    case Screen::Page::Confirm: return "Confirm(" + std::string(name(screen.confirm)) + ")";
    case Screen::Page::Options: return "Options";
    case Screen::Page::Setup: return "Setup(" + std::string(name(screen.setup)) + ")";
  }
  return "Main";
}

std::span<const Button> buttons(bool test_drive) noexcept {
  if (test_drive) return test_drive_buttons;
  return race_buttons;
}

std::span<const OptionRow> option_rows() noexcept { return rows; }

// The slices cover the table without gap or overlap, 3 + 5 + 8 = 16. The spans point into a static
// table, so they stay valid for the whole run.
std::span<const OptionRow> setup_rows(Setup page) noexcept {
  const std::span<const OptionRow> all = rows;
  switch (page) {
    case Setup::Sound: return all.subspan(0, 3);
    case Setup::Screen: return all.subspan(3, 5);
    case Setup::Advanced: return all.subspan(8, 8);
  }
  return all.subspan(0, 3);
}

// The order here is the row order of the options page, which `options_cursor` indexes.
std::vector<Setup> setup_pages(bool advanced) {
  if (advanced) return {Setup::Sound, Setup::Screen, Setup::Advanced};
  return {Setup::Sound, Setup::Screen};
}

PauseMenu PauseMenu::make(Options options, std::optional<std::filesystem::path> settings_path, bool test_drive,
                          bool advanced, bool reset_allowed) {
  PauseMenu menu;
  menu.options = options;
  // The snapshot starts equal to the options, so there is no difference between them before an
  // option page is entered.
  menu.snapshot = options;
  // Copied by hand, as nothing ties the two together: code that changes `options.mph` must set
  // `miles` too.
  menu.miles = options.mph;
  menu.settings_path = std::move(settings_path);
  menu.test_drive = test_drive;
  menu.advanced = advanced;
  menu.reset_allowed = reset_allowed;
  return menu;
}

}  // namespace quor_app::pause_menu
