/*
 * Checks the race file's text in two ways: against the exact expected string, and by applying it
 * to a fresh `settings::Settings` and comparing the fields that come out. The cases share one race
 * and, for most profiles, the `profile` helper; the private block and the refused texts have tests
 * of their own.
 */
#include "quor_app/menus/career_screen/field_profile.hpp"

#include <gtest/gtest.h>

#include "quor_app/settings/settings.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace settings = quor_app::settings;
using Kind = cs::FieldEntry::Kind;

// Grid slot 1 here is what comes out as `grid_position = 2`; the time limit and the starters do
// not reach the profile.
const cs::Race race{"tracks/europe/donington/route_0", 3, 1, 0, {0, 1, 2}};

// Fixes the player's car, a team livery of 9 and a difficulty of 0.606. A failure is recorded but
// does not stop the test, which then goes on with an empty text.
std::string profile(std::span<const cs::FieldEntry> field, bool team_mate_races, const settings::Settings& screen) {
  const auto text = cs::field_profile(field, race.route, "lac", race, team_mate_races, 9, 0.606f, screen);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

const std::string derive_block = "[private]\nbody_contacts = derive\nbody_events = derive\ndeformation = derive\n";

TEST(FieldProfile, TeamMateAndOwnLivery) {
  // The first entry holds livery 5 but is of kind `field`, so 0 is expected for it. Two entries
  // are team mates: both get livery 9, and the earlier one, at index 1, gives `teammate = 2`.
  const std::vector<cs::FieldEntry> field = {{"pzr", "Ann Lee", 11, Kind::field, 5},
                                             {"lac", "Bo", 12, Kind::team_mate, 0},
                                             {"gt3", "Cy", 13, Kind::own_livery, 4},
                                             {"lac", "Di", 14, Kind::team_mate, 0}};
  const settings::Settings none;
  const std::string text = profile(field, true, none);
  EXPECT_EQ(text,
            "# Written by the career screen (docs/CAREER_SCREEN.md) for the next career race.\n"
            "[game]\n"
            "route = tracks/europe/donington/route_0\n"
            "car = lac\n"
            "opponent_cars = pzr,lac,gt3,lac\n"
            "opponent_liveries = 0,9,4,9\n"
            "opponent_names = Ann Lee,Bo,Cy,Di\n"
            "opponent_drivers = 11,12,13,14\n"
            "teammate = 2\n"
            "[drive]\n"
            "enabled = on\n"
            "laps = 3\n"
            "opponents = 4\n"
            "grid_position = 2\n"
            "ai_characteristics = ai-driver-characteristics.tsv\n"
            "[ai]\n"
            "difficulty = 0.606\n"
            "catchup = on\n"
            "choreographer = on\n"
            "mistakes = on\n" +
                derive_block);
  // The team mate who does not race is no team mate of this race.
  EXPECT_NE(profile(field, false, none).find("\nteammate = 0\n"), std::string::npos);

  // The race reads it back into the fields it names.
  settings::Settings read;
  ASSERT_TRUE(read.apply(text, "/data"));
  EXPECT_EQ(read.route, race.route);
  EXPECT_EQ(read.car, "lac");
  EXPECT_EQ(read.opponent_cars, "pzr,lac,gt3,lac");
  EXPECT_EQ(read.opponent_liveries, (std::vector<std::size_t>{0, 9, 4, 9}));
  EXPECT_EQ(read.opponent_names, (std::vector<std::string>{"Ann Lee", "Bo", "Cy", "Di"}));
  EXPECT_EQ(read.opponent_drivers, (std::vector<std::int32_t>{11, 12, 13, 14}));
  EXPECT_EQ(read.teammate, 2u);
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(read.laps, 3u);
  EXPECT_EQ(read.opponents, 4u);
  // The position is read back one-based, as it was written, and not as the race's slot 1.
  EXPECT_EQ(read.grid_slot, 2u);
  EXPECT_EQ(read.body_contacts, settings::Private::derive());
  EXPECT_EQ(read.body_events, settings::Private::derive());
  EXPECT_EQ(read.deformation, settings::Private::derive());
}

TEST(FieldProfile, EmptyField) {
  const std::string text = profile({}, true, settings::Settings{});
  // The line breaks around each text make it match a whole line, which proves that nothing follows
  // the "=" of an empty list.
  for (const char* line : {"\nopponent_cars = \n", "\nopponent_liveries = \n", "\nopponent_names = \n",
                           "\nopponent_drivers = \n", "\nteammate = 0\n", "\nopponents = 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  settings::Settings read;
  // The second `apply` runs only when the first has failed, to put its error in the message.
  ASSERT_TRUE(read.apply(text, "/data")) << read.apply(text, "/data").error();
  // A written 0 reads back as no value for `opponents`, but as a plain 0 for `teammate`.
  EXPECT_EQ(read.opponents, std::nullopt);
  EXPECT_EQ(read.teammate, 0u);
}

// The screen's own private files carry over to the race, which reads this file over the data
// folder's settings; a key the screen did not set is left out, not derived.
TEST(FieldProfile, PrivateBlockFromTheScreensSettings) {
  settings::Settings screen;
  // Two of the three keys are set, so `body_events` must be missing from the block and still be
  // unset after the read below.
  ASSERT_TRUE(screen.apply("[private]\nbody_contacts = /p/cd01.bin\ndeformation = derive\n", "/data"));
  EXPECT_EQ(cs::private_block(screen), "[private]\nbody_contacts = /p/cd01.bin\ndeformation = derive\n");
  EXPECT_EQ(cs::private_block(settings::Settings{}), derive_block);
  settings::Settings read;
  ASSERT_TRUE(read.apply(cs::private_block(screen), "/data"));
  EXPECT_EQ(read.body_contacts, settings::Private::file("/p/cd01.bin"));
  EXPECT_EQ(read.body_events, std::nullopt);
}

// Covers both kinds of separator and both checked texts of an entry: a comma in the name, then a
// line break in the car.
TEST(FieldProfile, ACommaOrLineBreakInATextIsRefused) {
  const std::vector<cs::FieldEntry> comma = {{"lac", "Smith, J", 1, Kind::field, 0}};
  const auto refused = cs::field_profile(comma, race.route, "lac", race, false, 0, 0.606f, settings::Settings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "career race text \"Smith, J\" holds a comma or a line break");
  // Written as it stands, this car would end its line early and begin a `laps` line of its own.
  const std::vector<cs::FieldEntry> line = {{"lac\nlaps = 99", "Jo", 1, Kind::field, 0}};
  // The error shows the line break as a backslash and an "n", so the message itself stays on one
  // line.
  EXPECT_EQ(cs::field_profile(line, race.route, "lac", race, false, 0, 0.606f, settings::Settings{}).error(),
            "career race text \"lac\\nlaps = 99\" holds a comma or a line break");
}

}  // namespace
