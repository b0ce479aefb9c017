/*
 * Turns a frame's input into changes of the menu, stores a started event and makes the screen's
 * texts. `step` handles the keys first and then the clicks in order, stopping as soon as one of
 * them backs out or starts the event. It writes no file: its answer only says that the event
 * starts, and `go` does the storing. The answer of `automation` reaches `step` through the frame,
 * where it acts like a pressed key. `view` only reads the menu, and its rows stand in the same
 * order as the slots that `step` takes as clicks.
 */
#include "quor_app/menus/event_menu/race_day.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "quor_base/file.hpp"
#include "quor_base/save.hpp"

namespace quor_app::event_menu {
namespace {

// The 16 MiB cap is passed to the first read and to the read-back alike.
constexpr std::size_t settings_limit = 16 * 1024 * 1024;

// A row missing from the list gives 0, the first row, so the result is a valid index for any list
// that is not empty.
std::size_t index_of(const std::vector<Row>& rows, Row row) {
  const auto found = std::ranges::find(rows, row);
  return found == rows.end() ? 0 : static_cast<std::size_t>(found - rows.begin());
}

// The settings file's text, without leading byte-order marks; a file not there is empty.
Result<std::string> settings_text(const std::filesystem::path& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a link that points nowhere counts as present
  // and goes on to the read instead of passing for an empty file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::string();
  auto text = quor_base::file::read_text(path, settings_limit);
  if (!text) return fail(path.string() + ": " + text.error().message());
  // A view into `text`, which is why the return copies it into a string of its own. The loop also
  // removes a mark that stands there more than once.
  std::string_view rest = *text;
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (rest.starts_with(bom)) rest.remove_prefix(bom.size());
  return std::string(rest);
}

// The file saved whole, then read back: a save that did not land is a failure, not a success.
Result<> save_checked(const std::filesystem::path& path, std::string_view text) {
  // This error is passed on unchanged because it already names the file; the errors below need the
  // path added.
  if (auto saved = quor_base::save::file(path, text); !saved) return fail(saved.error());
  auto back = quor_base::file::read_text(path, settings_limit);
  if (!back) return fail(path.string() + ": " + back.error().message());
  if (*back != text) return fail(path.string() + ": the saved file does not read back");
  return {};
}

// Indexed by the difficulty from 0 to 4, while the language keys count from 1: difficulty 1 is
// "normal" with the key "difficulty_2".
constexpr std::array<std::string_view, 5> difficulty_names{"basic", "normal", "serious", "savage", "extreme"};
// Indexed by the number of the grid kind, so the order here must match that enum. It is not the
// order in which the Grid row steps.
constexpr std::array<std::string_view, 4> grid_names{"front", "back", "middle", "random"};

}  // namespace

// One counter for the whole process, created on first use. The reference lets the caller advance
// it; `automation` only reads it.
std::atomic<std::uint32_t>& host_round() noexcept {
  static std::atomic<std::uint32_t> round{0};
  return round;
}

Leave automation(double since_start) {
  if (!auto_ticks() || since_start < 3.0) return Leave::none;
  const std::uint32_t round = auto_continue("QUOR_MENU_ROUND").value_or(host_round().load());
  const std::uint32_t limit = auto_continue("QUOR_MENU_AUTO_RACES").value_or(1);
  // With the default limit of 1, round 0 starts a race and round 1 backs out; with a limit of 2,
  // round 1 still starts one.
  return round >= limit ? Leave::quit : Leave::go;
}

// A direction is applied before a confirm, so both in one frame act on the row just reached. Once
// the keys back out or start the event, the frame's clicks are not looked at.
Leave step(Menu& m, const Frame& f) {
  const pause_menu::Presses& p = f.presses;
  bool confirm = p.select;
  const bool back = p.back || p.pause || f.automated == Leave::quit;
  if (f.automated == Leave::go) {
    // Relies on Continue being the last row; the confirm then takes the same path as a pressed
    // Select.
    m.selected = m.rows().size() - 1;
    confirm = true;
  }

  // The keyboard pass.
  const Choice noted = m.choice;
  // The cue is chosen by comparing the menu with these notes, not by which key was pressed.
  const std::size_t noted_selected = m.selected;
  auto rows = m.rows();
  m.selected = std::min(m.selected, rows.size() - 1);
  // With nine rows, up from 0 gives 8 and down from 8 gives (8 + 1) % 9 = 0.
  if (p.up()) {
    m.selected = m.selected == 0 ? rows.size() - 1 : m.selected - 1;
  } else if (p.down()) {
    m.selected = (m.selected + 1) % rows.size();
  }
  bool sideways = false;
  bool dead_end = false;
  if (p.left() || p.right()) {
    sideways = true;
    const Row row = rows[m.selected];
    // A sideways press that changes nothing, such as on a list with one car, makes the "dead_end"
    // cue; on Continue it stays silent.
    dead_end = row != Row::Continue;
    m.change(row, p.right());
    // A new type can show other rows, so the list is fetched again and the selection follows the
    // row itself, not its old index.
    rows = m.rows();
    m.selected = index_of(rows, row);
  }
  bool go = false;
  if (confirm) {
    if (rows[m.selected] == Row::Continue) {
      go = true;
    } else {
      m.selected = std::min(m.selected + 1, rows.size() - 1);
    }
  }
  // Tested before `go`, so backing out wins when both fall in one frame.
  if (back) {
    m.cues.emplace_back("back");
    return Leave::quit;
  }
  if (go) {
    m.cues.emplace_back("select");
    return Leave::go;
  }
  // The keys make at most one cue here, and a moved selection takes precedence over a changed
  // value.
  if (m.choice != noted || m.selected != noted_selected) {
    m.cues.emplace_back(m.selected != noted_selected ? "UDLR_move" : "item_discrete");
  } else if (sideways && dead_end) {
    m.cues.emplace_back("dead_end");
  }

  // The clicks, until one starts the event.
  for (const std::size_t slot : f.clicked) {
    // Fetched for each click, because an earlier click in the same frame may have changed the type
    // and with it the rows.
    rows = m.rows();
    if (slot >= rows.size()) continue;
    if (slot != m.selected) {
      m.selected = slot;
      m.cues.emplace_back("UDLR_move");
      continue;
    }
    if (rows[slot] == Row::Continue) {
      m.cues.emplace_back("select");
      return Leave::go;
    }
    const Choice before = m.choice;
    m.change(rows[slot], true);
    // `rows` still holds the list from before the change, so it names the row that was clicked.
    m.selected = index_of(m.rows(), rows[slot]);
    if (m.choice != before) m.cues.emplace_back("item_discrete");
  }
  return Leave::none;
}

// Reading and merging come before any write, so a failure there leaves both files as they were.
// The settings are saved first: if the profile then fails, they already hold the new choice.
Result<> go(const Menu& menu, const Saving& saving, const PrivateLines& privates) {
  QUOR_TRY(const std::string text, settings_text(saving.settings));
  QUOR_TRY(const std::string stored_text, stored(text, saving.settings.parent_path(), menu.choice));
  std::error_code error;
  std::filesystem::create_directories(saving.settings.parent_path(), error);
  if (error) return fail(error.message());
  QUOR_TRY(save_checked(saving.settings, stored_text));
  QUOR_TRY(save_checked(saving.profile, profile(menu.type().kind, menu.choice, privates)));
  return {};
}

std::string go_line(const Choice& c) {
  return "drive_event_menu version=1 event=go type=" + c.type + " route=" + c.route + " car=" + c.car +
         " laps=" + std::to_string(c.laps) + " opponents=" + std::to_string(c.opponents) +
         " time=" + std::to_string(c.time) + " subroute=" + (c.uphill ? "1" : "0");
}

std::string row_text(const pause_menu::View::Line& line) {
  std::string out = (line.selected ? "> " : "   ") + line.label;
  if (!line.value.empty()) out += ":  < " + line.value + " >";
  return out;
}

pause_menu::View view(const Menu& m, const Language* language,
                      const std::function<std::string(const std::string&)>& car_name) {
  pause_menu::View v;
  const EventType& type = m.type();
  v.title = label(language, "free_race_menu_screen_title", "Race Day");
  v.subtitle = type.title + " - " + m.layout().track;
  const auto rows = m.rows();
  // Each row of the menu must give exactly one line at the same index, since clicks are matched to
  // rows by position.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pause_menu::View::Line line;
    line.selected = i == m.selected;
    switch (rows[i]) {
      case Row::Discipline:
        line.label = label(language, "free_race_button_discipline", "Discipline");
        line.value = type.title;
        break;
      case Row::Car:
        line.label = label(language, "free_race_button_car", "Car");
        line.value = car_name(m.choice.car);
        break;
      case Row::Location:
        line.label = label(language, "free_race_button_track_select", "Location");
        line.value = m.layout().track;
        break;
      case Row::Route:
        line.label = label(language, "free_race_button_track_type", "Route");
        line.value = m.layout().route_name;
        break;
      case Row::Laps:
        line.label = label(language, "free_race_button_laps", "Laps");
        line.value = std::to_string(m.choice.laps);
        break;
      case Row::Time: {
        line.label = label(language, "free_race_button_time", "Time");
        // A time that the type does not list leaves the value empty, and the row is drawn as its
        // label alone.
        const auto time = std::ranges::find(type.times, m.choice.time, &Time::minutes);
        if (time != type.times.end()) line.value = time->label;
        break;
      }
      case Row::Opponents:
        line.label = "Opponents";
        line.value = std::to_string(m.choice.opponents);
        break;
      case Row::Direction:
        line.label = "Direction";
        line.value = m.choice.uphill ? "Uphill" : "Downhill";
        break;
      case Row::Difficulty: {
        line.label = label(language, "event_options_difficulty_setting_title", "Difficulty");
        // The bound protects the table lookup only; the language key below uses the number as it
        // stands.
        const std::string_view name = difficulty_names[std::min<std::size_t>(m.choice.difficulty, 4)];
        line.value = label(language, "difficulty_" + std::to_string(m.choice.difficulty + 1), name);
        break;
      }
      case Row::Grid: {
        line.label = label(language, "event_options_grid_position_title", "Grid Position");
        const std::string_view name = grid_names[static_cast<std::size_t>(m.choice.grid.kind)];
        line.value = label(language, "event_options_grid_position_" + std::string(name), name);
        break;
      }
      case Row::Continue:
        line.label = label(language, "raceday_buttontext_to_race", "Continue");
        break;
    }
    v.rows.push_back(std::move(line));
  }
  v.help = "Up/Down choose, Left/Right change, Select on Continue starts the event; Driver Assists follow.";
  if (type.stand_in_cars) v.help += " The original's cars of this discipline are not ported yet: ported cars stand in.";
  return v;
}

}  // namespace quor_app::event_menu
