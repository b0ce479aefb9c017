#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/event_menu/menu.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/pause_menu/presentation.hpp"

// The "Race Day" screen's rules without its drawing: how a frame's keys, clicks and the
// unattended mode move and change the rows, start the event or back out, which interface cue
// each frame makes, how a started event is stored, and the texts each frame shows.
namespace quor_app::event_menu {

// Where a started event goes: the data directory's "settings.ini" (the choice) and
// "event-menu.ini" (the race profile).
struct Saving {
  std::filesystem::path settings;
  std::filesystem::path profile;
};

// How often the one-window front end has come back to the menu from a race.
std::atomic<std::uint32_t>& host_round() noexcept;

// What the unattended mode (QUOR_MENU_AUTO) makes of this frame: none before 3 s of real time or
// without the mode; else back when the round (QUOR_MENU_ROUND, else the host's round) has reached
// the limit (QUOR_MENU_AUTO_RACES, else 1), go otherwise.
enum class Leave : std::uint8_t { none, quit, go };
Leave automation(double since_start);

// One frame: the presses (with the direction that fired), the row slots clicked this frame in
// order, and the unattended mode's answer.
struct Frame {
  pause_menu::Presses presses;
  std::vector<std::size_t> clicked;
  Leave automated = Leave::none;
};

// Moves and changes the menu for a frame and appends the frame's cues to `menu.cues`; returns
// whether the frame backs out or starts the event.
Leave step(Menu& menu, const Frame& frame);

// Stores the choice in the settings file (its other sections kept; the file is saved whole and
// read back) and writes the race profile for it. The first failure is returned: "{path}: {reason}"
// for a file, "saved event choice does not read back".
[[nodiscard]] Result<> go(const Menu& menu, const Saving& saving, const PrivateLines& privates);

// "drive_event_menu version=1 event=go type={type} route={route} car={car} laps={laps}
// opponents={opponents} time={minutes} subroute={0 or 1}".
std::string go_line(const Choice& choice);

// A row as drawn: "> " for the selected row, three spaces for the others, the label, then
// ":  < {value} >" when there is a value.
std::string row_text(const pause_menu::View::Line& line);

// The texts of the screen for the menu as it stands; `car_name` gives a car's display name.
pause_menu::View view(const Menu& menu, const Language* language,
                      const std::function<std::string(const std::string&)>& car_name);

}  // namespace quor_app::event_menu
