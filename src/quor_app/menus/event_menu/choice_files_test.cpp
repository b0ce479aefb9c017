/*
 * Checks the event menu's texts and its choice of files: whole profiles for ten kinds, choices
 * written and read back, and the pairs the menu starts from. sample supplies the common choice,
 * and golden wraps the lines that differ between kinds in those that do not. The tests of
 * private_lines and saved_pairs work on real files in a temporary folder, and the last test
 * changes the process environment, clearing its variables as it goes.
 */
#include "quor_app/menus/event_menu/choice_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::event_menu {
namespace {

using GridKind = settings::GridOption::Kind;

// All fields but the difficulty differ from the defaults of Choice, so a field lost on the way
// shows up in a comparison. Difficulty 1 is the level 0.606 that the "[ai]" texts below expect.
Choice sample(std::string type) {
  Choice c;
  c.type = std::move(type);
  c.route = "tracks/x/y/route_1";
  c.car = "lac";
  c.laps = 4;
  c.opponents = 5;
  c.time = 5;
  c.difficulty = 1;
  c.grid.kind = GridKind::front;
  c.uphill = true;
  return c;
}

// The `game` part goes in before the route, which suits a "series" line. IllegalTouge and
// Demolition add their line after the car, so their cases spell out the whole text. Each part must
// bring its own final newline.
std::string golden(std::string_view game, std::string_view drive, std::string_view ai) {
  return "# Written by the event menu (docs/EVENT_MENU); chosen again in the menu.\n[game]\n" + std::string(game) +
         "route = tracks/x/y/route_1\ncar = lac\n" + "[drive]\nenabled = on\n" + std::string(drive) + std::string(ai) +
         "[private]\nbody_contacts = derive\nbody_events = derive\ndeformation = derive\n";
}

constexpr std::string_view ai_race =
    "[ai]\ndifficulty = 0.606\ncatchup = on\nchoreographer = on\nmistakes = on\n";
// Differs from ai_race in the "catchup" value only.
constexpr std::string_view ai_touge =
    "[ai]\ndifficulty = 0.606\ncatchup = touge\nchoreographer = on\nmistakes = on\n";
// For the two drift kinds whose profile has no opponents: the level and nothing else.
constexpr std::string_view ai_alone = "[ai]\ndifficulty = 0.606\n";

TEST(RaceProfile, OneTextPerKind) {
  // The expected numbers follow from sample: 5 minutes become "time_limit = 300", 4 laps stay 4,
  // and both touge kinds show 1 lap and 1 opponent in spite of the 4 and 5 chosen. "Le_Mans" has
  // capitals to show that the series is lowered.
  const struct {
    Kind kind;
    std::string type;
    std::string expected;
  } cases[] = {
      {Kind::Race, "race", golden("", "laps = 4\nopponents = 5\ngrid_position = front\nai_characteristics = ai-driver-characteristics.tsv\n", ai_race)},
      {Kind::TimeTrial, "time_trial", golden("", "laps = 4\n", "")},
      {Kind::SeriesRace, "GT1", golden("series = GT1\n", "laps = 4\ngrid_position = front\nai_characteristics = ai-driver-characteristics.tsv\n", ai_race)},
      {Kind::DriftBattle, "Drift_Battle", golden("series = drift_battle\n", "discipline = drift_battle\nlaps = 4\nopponents = 5\ngrid_position = front\nai_characteristics = ai-driver-characteristics.tsv\n", ai_race)},
      {Kind::DriftGrandPrix, "drift_gp", golden("", "discipline = drift_grand_prix\nlaps = 4\n", ai_alone)},
      {Kind::FreeDrift, "Free_Drift", golden("", "discipline = drift_freestyle\ntime_limit = 300\n", ai_alone)},
      {Kind::IllegalTouge, "illegal_touge",
       "# Written by the event menu (docs/EVENT_MENU); chosen again in the menu.\n[game]\nroute = tracks/x/y/route_1\n"
       "car = lac\nsubroute = 1\n[drive]\nenabled = on\nlaps = 1\nopponents = 1\ngrid_position = back\n"
       "ai_characteristics = ai-driver-characteristics.tsv\n" + std::string(ai_touge) +
       "[private]\nbody_contacts = derive\nbody_events = derive\ndeformation = derive\n"},
      {Kind::LegalTouge, "legal_touge", golden("", "discipline = pro_touge\nlaps = 1\nopponents = 1\ngrid_position = back\nai_characteristics = ai-driver-characteristics.tsv\n", ai_touge)},
      {Kind::Demolition, "Demolition_D",
       "# Written by the event menu (docs/EVENT_MENU); chosen again in the menu.\n[game]\nroute = tracks/x/y/route_1\n"
       "car = lac\nopponent_cars = lac\n[drive]\nenabled = on\ndiscipline = demolition_derby\nlaps = 4\nopponents = 5\n"
       "grid_position = front\nai_characteristics = ai-driver-characteristics.tsv\n" + std::string(ai_race) +
       "[private]\nbody_contacts = derive\nbody_events = derive\ndeformation = derive\n"},
      {Kind::LeMans, "Le_Mans", golden("series = le_mans\n", "laps = 4\ntime_limit = 300\ngrid_position = front\nai_characteristics = ai-driver-characteristics.tsv\n", ai_race)},
  };
  // No private lines are passed, so the defaults of PrivateLines apply and all three blocks read
  // "derive".
  for (const auto& c : cases) EXPECT_EQ(profile(c.kind, sample(c.type)), c.expected) << c.type;
}

TEST(RaceProfile, DifficultyLevelsInShortestForm) {
  // The seventh entry is for difficulty 6, one past the table, which must be clamped to the level
  // of 5. The levels are floats, and 0.8 must appear as "0.8", without the digits of its inexact
  // binary value.
  const std::string_view levels[] = {"0.506", "0.606", "0.706", "0.8", "0.9", "1", "1"};
  for (std::uint32_t d = 0; d < 7; ++d) {
    Choice c = sample("race");
    c.difficulty = d;
    const std::string text = profile(Kind::Race, c);
    // The newlines on both sides make the match cover a whole line; without the last one, "0.8"
    // would also be found in "0.85".
    EXPECT_NE(text.find("\ndifficulty = " + std::string(levels[d]) + "\n"), std::string::npos) << d;
  }
}

// Each private block from the player's own setting, else the installation's file, else a
// derivation where the installation has the executable, else not at all.
TEST(RaceProfile, PrivateBlocksComeFromWhereTheRaceCanReadThem) {
  quor_fixtures::TempDir root;
  settings::Settings player;
  // The folder is still empty: no block file and no executable, so there is nothing to take the
  // block from.
  EXPECT_EQ(private_lines(player, root.path()).body_contacts, std::nullopt);
  const auto cd01 = root.write("private/cd01.bin", "CD01");
  // An empty file is enough, because private_lines asks only whether a regular file is there.
  root.write("quor.exe", "");
  // This file is never created: the player's path is passed on unchecked.
  player.body_events = settings::Private::file(root.path() / "mine" / "bp01.bin");
  const PrivateLines lines = private_lines(player, root.path());
  EXPECT_EQ(lines.body_contacts, std::filesystem::absolute(cd01).string());
  EXPECT_EQ(lines.body_events, (root.path() / "mine" / "bp01.bin").string());
  // Neither a setting nor an installed file exists for this block, so the executable decides.
  EXPECT_EQ(lines.deformation, "derive");
  // "private/cd01.bin" is still in place, which shows that the player's "derive" goes before an
  // installed file.
  player.body_contacts = settings::Private::derive();
  EXPECT_EQ(private_lines(player, root.path()).body_contacts, "derive");  // asked for by the player

  // The empty middle entry must drop the "body_events" line altogether, and ends_with also shows
  // that nothing follows the "[private]" section.
  const std::string text = profile(Kind::TimeTrial, Choice{}, {std::string("/p/cd01.bin"), std::nullopt, "derive"});
  EXPECT_TRUE(text.ends_with("[private]\nbody_contacts = /p/cd01.bin\ndeformation = derive\n")) << text;
}

TEST(ChoiceFiles, ReadsTheEventPairs) {
  // Each case builds a whole Choice, so a value that lands in the wrong field fails too. "+7" is
  // read as 7, while "-1", "7x" and a number too large for 64 bits give 0, the same as the
  // default. Difficulty and direction need the exact lower-case word, but the grid also takes
  // "BACK".
  const struct {
    std::string key;
    std::string value;
    Choice (*expected)();
  } cases[] = {
      {"laps", "+7", [] { Choice c; c.laps = 7; return c; }},
      {"laps", "-1", [] { return Choice{}; }},
      {"laps", "7x", [] { return Choice{}; }},
      {"opponents", "99999999999999999999999", [] { return Choice{}; }},
      {"time", "10", [] { Choice c; c.time = 10; return c; }},
      {"difficulty", "Savage", [] { return Choice{}; }},
      {"difficulty", "savage", [] { Choice c; c.difficulty = 3; return c; }},
      {"difficulty", "ninja", [] { Choice c; c.difficulty = 5; return c; }},
      {"grid", "BACK", [] { Choice c; c.grid.kind = GridKind::back; return c; }},
      {"grid", "rear", [] { return Choice{}; }},
      {"direction", "uphill", [] { Choice c; c.uphill = true; return c; }},
      {"direction", "Uphill", [] { return Choice{}; }},
      {"unknown", "x", [] { return Choice{}; }},
  };
  for (const auto& c : cases) EXPECT_EQ(saved({{c.key, c.value}}), c.expected()) << c.key << "=" << c.value;
  // With a repeated key the later pair wins.
  EXPECT_EQ(saved({{"type", "race"}, {"type", "gt1"}}).type, "gt1");
  EXPECT_EQ(saved({}).grid.kind, GridKind::random);
  EXPECT_EQ(saved({}).difficulty, 1u);
}

TEST(ChoiceFiles, StoresTheChoiceSoThatItReadsBack) {
  Choice c = sample("illegal_touge");
  // Moves the difficulty off its default as well, so that now every field has to survive the trip.
  c.difficulty = 5;
  // The text already has an "[event]" section with another type and 9 laps, which the stored
  // choice must replace.
  const auto text = stored("[sound]\nmusic = 40\n[event]\ntype = race\nlaps = 9\n", ".", c);
  ASSERT_TRUE(text) << text.error();
  // Sections other than "[event]" must come through unchanged.
  EXPECT_NE(text->find("[sound]\nmusic = 40\n"), std::string::npos);
  settings::Settings fresh;
  ASSERT_TRUE(fresh.apply(*text, "."));
  EXPECT_EQ(saved(fresh.event), c);

  // A route that the settings reader cannot keep as it stands does not read back.
  Choice odd = sample("race");
  odd.route = "tracks/x # note";
  EXPECT_EQ(stored("", ".", odd).error(), "saved event choice does not read back");
}

// A hand-made event.ini counts only while it is newer than the last race profile and names an
// event; else the settings' own choice stands.
TEST(ChoiceFiles, TheMenuStartsFromAnEventIniNewerThanTheLastProfile) {
  quor_fixtures::TempDir dir;
  // "race" marks the settings' own pairs: the type that comes back tells which source was used.
  const Pairs own{{"type", "race"}};
  const auto write = [&](const char* name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before age
    // sets its time. Writing after age would renew the time and spoil the case.
    std::ofstream(dir.path() / name, std::ios::binary) << text;
  };
  // Times are set outright, counted back from now, because files written one after the other could
  // end up with equal times.
  const auto age = [&](const char* name, int seconds) {
    std::filesystem::last_write_time(dir.path() / name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  // Ages are seconds before now, so the larger one is older: event 10 and profile 20 means that
  // "event.ini" is newer. An empty optional means that the file is not made.
  struct Case {
    const char* what;
    std::optional<std::string> event_ini;
    int event_age;
    std::optional<int> profile_age;
    std::string type;
  };
  const std::vector<Case> cases{
      {"no event.ini", std::nullopt, 0, std::nullopt, "race"},
      {"no profile yet", "[event]\ntype = time_trial\n", 10, std::nullopt, "time_trial"},
      {"newer than the profile", "\xEF\xBB\xBF[event]\ntype = time_trial\n", 10, 20, "time_trial"},
      {"older than the profile", "[event]\ntype = time_trial\n", 20, 10, "race"},
      {"no event section", "[video]\nfps = on\n", 10, std::nullopt, "race"},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so the files of the case before must go; removing a file that is
    // not there is no error.
    std::filesystem::remove(dir.path() / "event.ini");
    std::filesystem::remove(dir.path() / "event-menu.ini");
    if (c.event_ini) {
      write("event.ini", *c.event_ini);
      age("event.ini", c.event_age);
    }
    if (c.profile_age) {
      // The content plays no part here, since saved_pairs looks only at the profile's time.
      write("event-menu.ini", "[event]\n");
      age("event-menu.ini", *c.profile_age);
    }
    std::vector<std::string> lines;
    Pairs pairs;
    lines = test::printed([&] { pairs = saved_pairs(own, dir.path()); });
    ASSERT_FALSE(pairs.empty()) << c.what;
    EXPECT_EQ(pairs.front().second, c.type) << c.what;
    // One trace line is expected exactly when "event.ini" is used. The case without an event
    // section passes the time check and must still print nothing.
    EXPECT_EQ(lines.size(), c.type == "race" ? 0u : 1u) << c.what;
  }
}

// The variable is unset first because the process may have inherited one; the 1 passed to setenv
// lets each new value replace the last.
TEST(ChoiceFiles, ReadsTheAutomationVariables) {
  ::unsetenv("QUOR_MENU_AUTO");
  EXPECT_EQ(auto_ticks(), std::nullopt);
  ::setenv("QUOR_MENU_AUTO", "120", 1);
  EXPECT_EQ(auto_ticks(), 120u);
  ::setenv("QUOR_MENU_AUTO", "soon", 1);
  EXPECT_EQ(auto_ticks(), std::nullopt);
  ::unsetenv("QUOR_MENU_AUTO");
  ::setenv("QUOR_TEST_MENU_CONTINUE", "+3", 1);
  EXPECT_EQ(auto_continue("QUOR_TEST_MENU_CONTINUE"), 3u);
  ::setenv("QUOR_TEST_MENU_CONTINUE", "4294967296", 1);
  // 4294967296 is 2^32, one more than 32 bits can hold, and must give none instead of wrapping to
  // 0.
  EXPECT_EQ(auto_continue("QUOR_TEST_MENU_CONTINUE"), std::nullopt);
  ::unsetenv("QUOR_TEST_MENU_CONTINUE");
  EXPECT_FALSE(experimental("."));
}

}  // namespace
}  // namespace quor_app::event_menu
