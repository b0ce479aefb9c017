#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/supervisor.hpp"
#include "quor_app/menus/menu_panel.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_app::hud_sound {
struct HudSink;
}
namespace quor_app::input {
struct Actions;
}
namespace quor_app::transition {
struct Fade;
}

// The career screen as an application of its own: the panel it spawns, the frame's reading of
// keys, pad, typing and pointer into selection moves and actions, the rows it writes, the
// interface cues it sends, and the panel's placement beside the livery carousel.
namespace quor_app::career_screen {

// The screen's interface entities: the shared menu panel, tagged with the screen.
using PanelPlace = menus::PanelOf<Screen>;  // the full-window node that places the panel
using Panel = menus::BoxOf<Screen>;
using Title = menus::TitleOf<Screen>;
using Info = menus::SubtitleOf<Screen>;
using RowText = menus::RowOf<Screen>;  // row 0 to 17
using Footer = menus::HelpOf<Screen>;

inline constexpr std::size_t row_count = 18;
inline constexpr std::string_view footer_text =
    "Up/Down choose, Enter select, Escape back. Career races are desktop-only and AUTHORED where "
    "docs/CAREER_SCREEN.md says so.";
// The panel as spawned and on the livery page, and on every other page.
menus::PanelStyle panel_style();

// The installation and its track models (id to "tracks/{folder}/{file}/{route}"), a resource.
struct Lookup {
  std::filesystem::path game_root;
  std::map<std::int32_t, std::string> track_models;
};

// The page's title through the language table.
std::string title(const Screen& s);

// The first entry shown in the rows: 0 while the page fits, else scrolled so that the
// selection stays in view.
std::size_t first_row(std::size_t selection, std::size_t entries) noexcept;

// The panel's texts of the frame: title, information pane, the rows on show and the footer.
menus::PanelView view(const Screen& s);

// Whether the page asks the player to confirm (it shows as an overlay).
bool confirmation(const Page& page) noexcept;

// The inputs of one frame as `update` reads them.
struct Inputs {
  std::array<bool, 4> held{};     // up, down, left, right
  bool confirm = false;           // menu select, pressed this frame
  std::array<bool, 2> back{};     // menu back and pause, pressed this frame
  float dt = 0.0f;                // the frame's real time, seconds
  std::vector<quor_engine::input::KeyboardInput> keys;  // the frame's keyboard messages
  std::vector<std::size_t> pressed_rows;  // rows whose pointer interaction turned to pressed
};
Inputs inputs_of(const input::Actions& actions, float dt);

// The locals of `update`: set once the screen hands over to a race or quits, and the seconds
// since the last automatic action.
struct UpdateState {
  bool leaving = false;
  float auto_clock = 0.0f;
};

// One frame of `update` over the screen; the fade is busy while not idle.
void update_frame(Screen& s, UpdateState& state, const Inputs& in, transition::Fade& fade, Automation automation,
                  const hud_sound::HudSink* sink);

// The cues of the frame's outcome appended to `cues`, then every queued cue sent, in order, to
// the sink when there is one (the queue empties either way).
void sounds(std::vector<quor_tools::hud_audio::Cue>& cues, bool back, const Action* action, bool moved,
            bool confirm_before, bool confirm_after, const hud_sound::HudSink* sink);

// The number after a choice name's last "_": decimal digits with an optional leading "+";
// none for a sign alone, an empty tail, another character or no "_" at all.
std::optional<std::uint32_t> livery_index(std::string_view name) noexcept;

// The systems: `spawn` at start-up; `update`, `present` and `livery_carousel` every frame, in
// that order.
quor_engine::SystemFn spawn_system();
quor_engine::SystemFn update_system();
quor_engine::SystemFn present_system();
quor_engine::SystemFn livery_carousel_system();
inline constexpr std::string_view update_label = "quor_app::career_screen::update";
inline constexpr std::string_view present_label = "quor_app::career_screen::present";
inline constexpr std::string_view livery_carousel_label = "quor_app::career_screen::livery_carousel";

// The track-model map of the installation's record database (no table: empty).
std::map<std::int32_t, std::string> track_model_map(const quor_formats::database::Database& database);

// The career screen application for `args` ("--career-screen" removed): the settings, the
// installation, its career and input, and the window. Every failure as its message.
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> screen_app(const std::vector<std::string>& args);

// "--career-screen": builds and runs the application; a non-zero exit code ends the process
// with that code.
[[nodiscard]] Result<> screen(const std::vector<std::string>& args);

}  // namespace quor_app::career_screen
