#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/menus/pause_menu/options.hpp"
#include "quor_tools/audio/hud_audio.hpp"

namespace quor_engine {
class App;
}

// The in-race pause menu: its resource, the pages and their rows, and the installation of its
// systems (the per-frame update, and the panel, veil and dimmed bloom that draw it).
namespace quor_app::pause_menu {

struct Labels;

// The confirmation kinds, in this order. The pause menu never asks `Exit`; the post-race screen
// uses the same kinds.
enum class Confirm : std::uint8_t { Restart, RetireRace, FinishTestDrive, ResetCar, Exit };
enum class Setup : std::uint8_t { Sound, Screen, Advanced };

// The page shown.
struct Screen {
  enum class Page : std::uint8_t { Main, Confirm, Options, Setup };
  Page page = Page::Main;
  Confirm confirm = Confirm::Restart;  // on a confirmation
  Setup setup = Setup::Sound;          // on an option page

  static constexpr Screen main() noexcept { return {}; }
  static constexpr Screen confirming(Confirm kind) noexcept { return {Page::Confirm, kind, Setup::Sound}; }
  static constexpr Screen options() noexcept { return {Page::Options, Confirm::Restart, Setup::Sound}; }
  static constexpr Screen setup_page(Setup page) noexcept { return {Page::Setup, Confirm::Restart, page}; }

  // Pages of different kinds differ; a confirmation's kind and an option page count only there.
  constexpr bool operator==(const Screen& o) const noexcept {
    if (page != o.page) return false;
    if (page == Page::Confirm) return confirm == o.confirm;
    if (page == Page::Setup) return setup == o.setup;
    return true;
  }
};

std::string_view name(Confirm kind) noexcept;
std::string_view name(Setup page) noexcept;
// The debug form the records print: "Main", "Confirm(Restart)", "Options", "Setup(Sound)".
std::string screen_text(const Screen& screen);

// A main-menu button's action.
enum class ButtonAction : std::uint8_t { Continue, InstantReplay, Restart, Options, Retire, FinishTestDrive, GhostCar };
struct Button {
  std::string_view label;
  ButtonAction action;
};
// The race's five buttons, or the test drive's six.
std::span<const Button> buttons(bool test_drive) noexcept;
// The restart button's row in both tables.
inline constexpr std::uint32_t restart_row = 2;

// One option row: its label key and what it edits.
struct OptionRow {
  std::string_view label;
  Field field;
};
// The sixteen option rows; each option page shows a slice of them.
std::span<const OptionRow> option_rows() noexcept;
std::span<const OptionRow> setup_rows(Setup page) noexcept;
// The option pages offered: Sound and Screen, and Advanced for a steering wheel.
std::vector<Setup> setup_pages(bool advanced);

using quor_tools::hud_audio::Cue;

struct PauseMenu {
  // Speeds in mph, as the driving text and the HUD read it: `options.mph`, kept in step with it.
  bool miles = false;
  // The auto-repeat of the four direction inputs: 0 up, 1 down, 2 left, 3 right.
  bool repeat_active = false;
  std::uint8_t repeat_direction = 0;
  float repeat_timer = 0.0f;
  // The interface cues waiting to be sent this frame; empty between frames.
  std::vector<Cue> cues;
  // Where the options are saved; none saves nothing.
  std::optional<std::filesystem::path> settings_path;
  // A confirmed restart waiting for the darkening to end (0 or 1), and its time.
  std::uint32_t darken = 0;
  float darken_timer = 0.0f;
  std::uint32_t main_cursor = 0;
  std::uint32_t options_cursor = 0;
  std::uint32_t setup_cursor = 0;
  std::uint32_t confirm_cursor = 1;  // 0 decline, 1 accept
  Screen screen;
  bool test_drive = false;     // a drive alone: the test drive's buttons and texts
  bool advanced = false;       // a steering wheel: the advanced option page is offered
  bool reset_allowed = false;  // the drive holds the track's reset data
  bool open = false;
  Options options;
  Options snapshot;  // the options as they were when the current option page was entered

  // A closed menu on its main page with the builder's facts, both option sets `options`.
  static PauseMenu make(Options options, std::optional<std::filesystem::path> settings_path, bool test_drive,
                        bool advanced, bool reset_allowed);
};

// Inserts the menu and the labels and adds the per-frame systems: `update` before the driving
// keys, then the panel's spawn, present and veil chain and the dimmed bloom after it.
void install(quor_engine::App& app, PauseMenu menu, Labels labels);

}  // namespace quor_app::pause_menu
