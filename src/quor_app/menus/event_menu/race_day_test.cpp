/*
 * Drives the Race Day rules with hand-built event types: key repeat, moves and changes, clicks,
 * the unattended mode, storing and the shown texts. Most tests start from `menu()`, feed frames to
 * `step` and then compare the selection, the choice and the cues. Cues pile up in the menu from
 * frame to frame, so a test that checks one frame's cues clears them first. Two tests touch state
 * outside the menu, namely environment variables and folder permissions, and put it back before
 * they end.
 */
#include "quor_app/menus/event_menu/race_day.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::event_menu {
namespace {

using pause_menu::Direction;

EventType race() {
  EventType t;
  t.id = "race";
  t.title = "Race";
  t.kind = Kind::Race;
  t.layouts = {{"tracks/europe/donington/route_0", "Donington", "GP"}, {"tracks/a/two/route_0", "Two", ""}};
  t.cars = {"lac", "bmw"};
  t.opponents = Opponents{11, 11};
  t.has_laps = true;
  t.default_laps = 3;
  return t;
}

// Without opponents the type shows fewer rows than `race`, so switching between the two changes
// the length of the list.
EventType trial() {
  EventType t = race();
  t.id = "time_trial";
  t.title = "Time Trial";
  t.kind = Kind::TimeTrial;
  t.opponents.reset();
  return t;
}

// The catalogue has to be filled before the choice is fitted and the rows are counted. Only the
// type is saved, so the other values are what the fitting supplies: the first route, the first
// car, 3 laps and 11 opponents. The selection starts on Continue, the last row.
Menu menu() {
  Menu m;
  m.catalog.types = {race(), trial()};
  Choice saved;
  saved.type = "race";
  m.choice = m.catalog.types[0].choice(saved);
  m.selected = m.rows().size() - 1;
  return m;
}

// Carries keys only: no clicks, and no answer from the unattended mode.
Frame pressing(std::optional<Direction> direction, bool select = false, bool back = false) {
  Frame f;
  f.presses.direction = direction;
  f.presses.select = select;
  f.presses.back = back;
  return f;
}

TEST(RaceDay, HeldDirectionsRepeatAfterTheirDelay) {
  // Held down: at once, after 0.35 s, then every 0.15 s; switching to up starts the delay again.
  bool active = false;
  std::uint8_t held = 0;
  float timer = 0.0f;
  const pause_menu::Repeat state{active, held, timer};
  std::vector<int> fired;  // frames of 10 ms
  // Frame 0 passes no elapsed time and each later one 10 ms, so the repeats are due near frames
  // 35, 50 and 65, all within the 70 frames. The checks allow one frame either way for rounding in
  // the summed time.
  for (int frame = 0; frame < 70; ++frame) {
    if (pause_menu::fire(state, Direction::down, frame == 0 ? 0.0f : 0.01f)) fired.push_back(frame);
  }
  ASSERT_GE(fired.size(), 3u);
  EXPECT_EQ(fired[0], 0);
  EXPECT_NEAR(fired[1], 35, 1);
  EXPECT_NEAR(fired[2] - fired[1], 15, 1);
  EXPECT_TRUE(pause_menu::fire(state, Direction::up, 0.01f).has_value());
  // 0.3 s is still short of the 0.35 s delay, which began again with the switch to up.
  EXPECT_FALSE(pause_menu::fire(state, Direction::up, 0.3f).has_value());
}

TEST(RaceDay, RowsMoveWrapAndChange) {
  Menu m = menu();
  m.selected = 0;
  // Left on the first type's discipline gives the last type; the selection stays on it.
  ASSERT_EQ(step(m, pressing(Direction::left)), Leave::none);
  EXPECT_EQ(m.choice.type, "time_trial");
  EXPECT_EQ(m.rows()[m.selected], Row::Discipline);
  EXPECT_EQ(m.cues, (std::vector<std::string>{"item_discrete"}));
  // Up from the first row wraps to the last.
  m.cues.clear();
  step(m, pressing(Direction::up));
  EXPECT_EQ(m.rows()[m.selected], Row::Continue);
  EXPECT_EQ(m.cues, (std::vector<std::string>{"UDLR_move"}));
  // Left on Continue changes nothing and makes no cue.
  m.cues.clear();
  step(m, pressing(Direction::left));
  EXPECT_TRUE(m.cues.empty());
  // Confirm on Laps goes to the next row; on the last row before Continue it does not wrap.
  m = menu();
  // Kept in a variable because `rows()` returns a new vector on each call, and both iterators
  // below must belong to the same one.
  const auto rows = m.rows();
  m.selected = static_cast<std::size_t>(std::ranges::find(rows, Row::Laps) - rows.begin());
  step(m, pressing(std::nullopt, true));
  EXPECT_EQ(m.rows()[m.selected], Row::Opponents);
}

TEST(RaceDay, ClicksSelectFirstThenChangeAndStart) {
  Menu m = menu();
  Frame f;
  // Slot 4 is Laps because Discipline, Car, Location and Route come before it.
  f.clicked = {4};  // Laps, not selected: only selected
  const std::uint32_t laps = m.choice.laps;
  EXPECT_EQ(step(m, f), Leave::none);
  EXPECT_EQ(m.selected, 4u);
  EXPECT_EQ(m.choice.laps, laps);
  step(m, f);  // again: changed forward
  EXPECT_NE(m.choice.laps, laps);
  EXPECT_EQ(m.cues, (std::vector<std::string>{"UDLR_move", "item_discrete"}));
  // Three clicks in one frame: 99 is skipped, the first on Continue selects it and the second
  // starts the event.
  f.clicked = {99, m.rows().size() - 1, m.rows().size() - 1};  // beyond the list: ignored
  EXPECT_EQ(step(m, f), Leave::go);
}

TEST(RaceDay, TheUnattendedModeGoesOrQuitsByItsRound) {
  // Cleared first so that variables set outside the test cannot decide the result, and again at
  // the end so that later tests in this process do not see them.
  for (const char* name : {"QUOR_MENU_AUTO", "QUOR_MENU_ROUND", "QUOR_MENU_AUTO_RACES"}) ::unsetenv(name);
  EXPECT_EQ(automation(10.0), Leave::none);
  ::setenv("QUOR_MENU_AUTO", "300", 1);
  EXPECT_EQ(automation(2.9), Leave::none);
  ::setenv("QUOR_MENU_ROUND", "0", 1);
  EXPECT_EQ(automation(3.0), Leave::go);
  ::setenv("QUOR_MENU_ROUND", "1", 1);
  // Round 1 has reached the default limit of 1; raising the limit to 2 below makes the same round
  // go again.
  EXPECT_EQ(automation(3.0), Leave::quit);
  ::setenv("QUOR_MENU_AUTO_RACES", "2", 1);
  EXPECT_EQ(automation(3.0), Leave::go);
  for (const char* name : {"QUOR_MENU_AUTO", "QUOR_MENU_ROUND", "QUOR_MENU_AUTO_RACES"}) ::unsetenv(name);
  // Going selects Continue from wherever the selection is.
  Menu m = menu();
  m.selected = 0;
  Frame f;
  f.automated = Leave::go;
  EXPECT_EQ(step(m, f), Leave::go);
  // The selection jumped from the first row to the last, yet only the start is heard and no move
  // cue.
  EXPECT_EQ(m.cues, (std::vector<std::string>{"select"}));
  EXPECT_EQ(go_line(m.choice),
            "drive_event_menu version=1 event=go type=race route=tracks/europe/donington/route_0 car=lac laps=3 "
            "opponents=11 time=0 subroute=0");
}

TEST(RaceDay, GoKeepsTheOtherSectionsAndFailsWithoutLosingThem) {
  quor_fixtures::TempDir dir;
  const Saving saving{dir.path() / "data/settings.ini", dir.path() / "data/event-menu.ini"};
  // Starts with a byte-order mark and holds an old event section beside an unrelated one: the
  // first must be replaced and the second must survive.
  const auto before = dir.write("data/settings.ini", "\xEF\xBB\xBF[sound]\nmusic = 40\n[event]\ntype = old\n");
  const Menu m = menu();
  ASSERT_TRUE(go(m, saving, {}));
  const auto text = quor_base::file::read_text(saving.settings, 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[sound]\nmusic = 40\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("type = race\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("type = old"), std::string::npos) << *text;
  const auto written = quor_base::file::read_text(saving.profile, 1 << 20);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, profile(Kind::Race, m.choice, {}));

  // A profile that cannot be written: the go fails naming it, and the settings lose nothing.
  Saving blocked = saving;
  // A folder stands where the profile should go, so the settings are saved before the failure. The
  // choice is the same as in the first go, which is why their text must come out equal.
  blocked.profile = dir.folder("data/blocked.ini");
  const auto refused = go(m, blocked, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(blocked.profile.string() + ": ")) << refused.error();
  EXPECT_EQ(*quor_base::file::read_text(saving.settings, 1 << 20), *text);

  // A settings folder that cannot be written: the go fails with the path, the file stays whole.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ::chmod((dir.path() / "data").c_str(), 0500);
  // The result is only kept here and checked after the permissions are restored: a failed ASSERT
  // leaves the test at once and would otherwise leave the folder read-only.
  const auto failed = go(m, saving, {});
  ::chmod((dir.path() / "data").c_str(), 0700);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(saving.settings.string() + ": ")) << failed.error();
  EXPECT_EQ(*quor_base::file::read_text(saving.settings, 1 << 20), *text);
}

TEST(RaceDay, TheViewShowsEveryRowWithItsValue) {
  Menu m = menu();
  // With no language table the labels are the fallback texts given in `view`.
  const auto v = view(m, nullptr, [](const std::string& car) { return car == "lac" ? "Lacetti" : car; });
  EXPECT_EQ(v.title, "Race Day");
  EXPECT_EQ(v.subtitle, "Race - Donington");
  std::vector<std::string> shown;
  for (const auto& line : v.rows) shown.push_back(event_menu::row_text(line));
  EXPECT_EQ(shown, (std::vector<std::string>{"   Discipline:  < Race >", "   Car:  < Lacetti >", "   Location:  < Donington >",
                                             "   Route:  < GP >", "   Laps:  < 3 >", "   Opponents:  < 11 >",
                                             "   Difficulty:  < normal >", "   Grid Position:  < random >", "> Continue"}));
  EXPECT_EQ(v.help, "Up/Down choose, Left/Right change, Select on Continue starts the event; Driver Assists follow.");
}

}  // namespace
}  // namespace quor_app::event_menu
