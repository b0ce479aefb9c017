/*
 * Checks how a career screen turns its catalogue, career and running event into the settings text
 * for the next race, and how go writes that text and reports it. The screen tests start from one
 * shared fixture, change a few fields and compare the whole text, so line order and missing lines
 * count as much as values. Reading the text back shows that the writer and the settings parser
 * agree. The last test covers seeding the season from an event table.
 */
#include "quor_app/menus/career_screen/screen.hpp"

#include <gtest/gtest.h>

#include "quor_app/testing/process_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace rules = quor_tools::career::rules;
namespace data = quor_tools::career::data;
using EKind = cs::Entrant::Kind;

// A screen on event 7 (points 10, 6, 4; an international tier) with a designed team livery,
// after one race that the AI driver won ahead of the player and the team mate.
cs::Screen screen(std::filesystem::path dir) {
  cs::Screen s;
  data::Event event;
  event.id = 7;
  // The ids tie the rows together: tier 1 and points list 2 are added below, and a test detaches
  // the event from them by setting the ids to 0.
  event.tier_id = 1;
  event.points_id = 2;
  s.catalogue.events[7] = event;
  data::Tier tier;
  tier.id = 1;
  tier.name = "Tier_International";
  s.catalogue.tiers.push_back(tier);
  s.catalogue.points[2] = {10, 6, 4};
  // Pattern 3 and colours 1, 2 and 3 are the ones the team livery names. Each colour is written as
  // three two-digit hex values, so 0, 0, 16 becomes 000010.
  s.catalogue.liveries.patterns = {{3, "stripes.pssg"}};
  s.catalogue.liveries.colours = {{1, 255, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 16}};
  // The closing 8 does not appear in the team_livery line; it turns up as the team mate's entry in
  // opponent_liveries.
  s.career.team_livery = quor_tools::career::state::TeamLivery{3, {1, 2, 3}, 8};
  s.career.season_event_wins = 2;
  s.data_dir = std::move(dir);
  cs::InProgress p;
  p.event = 7;
  p.car = "lac";
  // Route, laps, then a grid slot counted from zero: 3 in the first race is written as
  // grid_position 4, and 0 in the second as 1.
  p.races = {{"tracks/a/b/r0", 3, 3, 0, {}}, {"tracks/a/b/r1", 2, 0, 0, {}}};
  // The player comes first, and speech_standing follows this order. Starter indexes count from the
  // entry after the player: 0 is Bo, 1 is Cy.
  p.entrants = {{EKind::player, 0, 0, "You", 0, "lac"},
                {EKind::team_mate, 0, 0, "Bo", 12, "lac"},
                {EKind::ai, 5, 4, "Cy", 13, "gt3"},
                {EKind::ai, 6, 0, "Di", 14, "pzr"}};
  rules::RaceResult first;
  // In finishing order Cy takes 10, the player 6 and Bo 4; the points list has no fourth value for
  // Di. Put in entrant order, that is the standing 6,4,10,0.
  first.lines = {{rules::Entrant::field(13, 5), true, false},
                 {rules::Entrant::player(), true, false},
                 {rules::Entrant::team_mate(), true, false},
                 {rules::Entrant::field(14, 6), false, false}};
  // The number of results selects the next race: one result means the second route, none the
  // first, and two a finished event.
  p.results = {first};
  s.event = p;
  return s;
}

std::string text_of(const cs::Screen& s) {
  const auto text = s.race_settings();
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

const std::string comment = "# Written by the career screen (docs/CAREER_SCREEN.md) for the next career race.\n";
// The private section expected when the screen's own settings hold no private choice; the series
// case replaces the whole of it.
const std::string derive = "[private]\nbody_contacts = derive\nbody_events = derive\ndeformation = derive\n";
const std::string ai = "[ai]\ndifficulty = 0.606\ncatchup = on\nchoreographer = on\nmistakes = on\n";

TEST(ScreenGo, RaceAgainstAField) {
  quor_fixtures::TempDir dir;
  const std::string text = text_of(screen(dir.path()));
  EXPECT_EQ(text, comment +
                      "[game]\n"
                      "speech_final_race = on\n"
                      "speech_final_event = on\n"
                      "speech_race_wins = 0\n"
                      "speech_event_wins = 2\n"
                      "speech_standing = 6,4,10,0\n"
                      "speech_one_two = on\n"
                      "rival = 1\n"
                      "team_livery = stripes.pssg,ff0000,00ff00,000010\n"
                      "points = 10,6,4\n"
                      "route = tracks/a/b/r1\n"
                      "car = lac\n"
                      "opponent_cars = lac,gt3,pzr\n"
                      "[drive]\n"
                      "enabled = on\n"
                      "laps = 2\n"
                      "opponents = 11\n"
                      "grid_position = 1\n"
                      "ai_characteristics = ai-driver-characteristics.tsv\n" +
                      ai + derive);
  quor_app::settings::Settings read;
  // The second apply runs only when the first has failed, to print its error.
  ASSERT_TRUE(read.apply(text, dir.path())) << read.apply(text, dir.path()).error();
  EXPECT_EQ(read.route, "tracks/a/b/r1");
  EXPECT_EQ(read.opponent_cars, "lac,gt3,pzr");
  EXPECT_EQ(read.points, (std::vector<std::int32_t>{10, 6, 4}));
  EXPECT_EQ(read.laps, 2u);
  EXPECT_EQ(read.opponents, 11u);
  EXPECT_EQ(read.grid_slot, 1u);
  ASSERT_TRUE(read.rival);
  EXPECT_EQ(read.rival->kind, quor_app::name_tag::RivalRule::Kind::car);
  EXPECT_EQ(read.rival->car, 1u);
  ASSERT_TRUE(read.team_livery);
  EXPECT_EQ(read.team_livery->pattern, "stripes.pssg");
  ASSERT_TRUE(read.speech_record);
  EXPECT_EQ(read.speech_record->standing, (std::vector<std::int32_t>{6, 4, 10, 0}));
  EXPECT_TRUE(read.speech_record->final_race);
  EXPECT_TRUE(read.speech_record->final_event);
  EXPECT_TRUE(read.speech_record->one_two);
  EXPECT_EQ(read.speech_record->race_wins, 0u);
  EXPECT_EQ(read.speech_record->event_wins, 2u);
  EXPECT_EQ(read.body_contacts, quor_app::settings::Private::derive());
}

TEST(ScreenGo, DrawnFieldSeriesAndSolo) {
  quor_fixtures::TempDir dir;
  // The first race of a drawn field of two starters, entered for an offer (no team livery then):
  // no standings yet, so the rival is the leader.
  cs::Screen field = screen(dir.path());
  // Without results the race index goes back to 0, which gives route r0, its 3 laps and
  // speech_final_race off.
  field.event->results.clear();
  field.event->field = {"lac", "gt3", "pzr"};
  // Index 1 is Cy in the gt3 and 0 is Bo in the lac, and the opponent lists keep that order. Bo's
  // place in it, counted from one, gives teammate = 2. The standing shrinks to three zeros, for
  // the player and the two starters.
  field.event->races[0].starters = {1, 0};
  // The offer id has to match a row in driver_offers; that row's finishing place of 3 becomes
  // speech_bonus_place.
  field.event->offer = 40;
  data::DriverOffer offer;
  offer.id = 40;
  offer.objective = data::OfferObjective::FinishingPlace;
  offer.objective_finishing_place = 3;
  field.catalogue.driver_offers[40] = offer;
  const std::string drawn = text_of(field);
  EXPECT_EQ(drawn, comment +
                       "[game]\n"
                       "speech_final_race = off\n"
                       "speech_final_event = on\n"
                       "speech_race_wins = 0\n"
                       "speech_event_wins = 2\n"
                       "speech_standing = 0,0,0\n"
                       "speech_one_two = on\n"
                       "speech_bonus_place = 3\n"
                       "rival = leader\n"
                       "points = 10,6,4\n"
                       "route = tracks/a/b/r0\n"
                       "car = lac\n"
                       "opponent_cars = gt3,lac\n"
                       "opponent_liveries = 4,8\n"
                       "opponent_names = Cy,Bo\n"
                       "opponent_drivers = 13,12\n"
                       "teammate = 2\n"
                       "[drive]\n"
                       "enabled = on\n"
                       "laps = 3\n"
                       "opponents = 2\n"
                       "grid_position = 4\n"
                       "ai_characteristics = ai-driver-characteristics.tsv\n" +
                       ai + derive);
  quor_app::settings::Settings read;
  ASSERT_TRUE(read.apply(drawn, dir.path()));
  EXPECT_EQ(read.opponent_names, (std::vector<std::string>{"Cy", "Bo"}));
  EXPECT_EQ(read.teammate, 2u);
  EXPECT_EQ(read.rival->kind, quor_app::name_tag::RivalRule::Kind::leader);
  EXPECT_EQ(read.speech_record->bonus_place, 3);

  // A series event builds its own lines, with the seed moved on by the race index; its screen's
  // own private file carries over.
  cs::Screen series = screen(dir.path());
  // No points list has id 0, so the text has no points, speech_standing or speech_one_two line.
  series.catalogue.events[7].points_id = 0;
  series.catalogue.events[7].tier_id = 0;
  series.career.team_livery.reset();
  series.event->series = "le_mans";
  // One race is done, so its index 1 is added to the seed: 40 becomes 41.
  series.event->series_seed = 40;
  // For a series the field holds driver names, not cars: it comes out as opponent_names, with no
  // opponent_cars line.
  series.event->field = {"Ann", "Bo"};
  // A single private setting of the screen's own displaces all three derive lines, which is why
  // body_events reads back as unset below.
  ASSERT_TRUE(series.settings.apply("[private]\nbody_contacts = /p/cd01.bin\n", dir.path()));
  const std::string lemans = text_of(series);
  EXPECT_EQ(lemans, comment +
                        "[game]\n"
                        "speech_final_race = on\n"
                        "speech_final_event = off\n"
                        "speech_race_wins = 0\n"
                        "speech_event_wins = 2\n"
                        "rival = leader\n"
                        "route = tracks/a/b/r1\n"
                        "car = lac\n"
                        "series = le_mans\n"
                        "series_seed = 41\n"
                        "opponent_names = Ann,Bo\n"
                        "[drive]\n"
                        "enabled = on\n"
                        "laps = 2\n"
                        "ai_characteristics = ai-driver-characteristics.tsv\n" +
                        ai + "[private]\nbody_contacts = /p/cd01.bin\n");
  // Starts from empty settings, so a value read from the previous text cannot hide a line missing
  // from this one.
  read = {};
  ASSERT_TRUE(read.apply(lemans, dir.path()));
  EXPECT_EQ(read.series, "le_mans");
  EXPECT_EQ(read.series_seed, 41u);
  EXPECT_EQ(read.body_contacts, quor_app::settings::Private::file("/p/cd01.bin"));
  EXPECT_EQ(read.body_events, std::nullopt);

  // A solo discipline races alone.
  cs::Screen solo = screen(dir.path());
  // The fixture's entrants stay in place, yet no opponents, grid_position or [ai] lines are
  // expected for this discipline.
  solo.catalogue.events[7].discipline = cs::solo_disciplines[0];
  solo.catalogue.points.clear();
  solo.event->results.clear();
  const std::string alone = text_of(solo);
  EXPECT_EQ(alone, comment +
                       "[game]\n"
                       "speech_final_race = off\n"
                       "speech_final_event = on\n"
                       "speech_race_wins = 0\n"
                       "speech_event_wins = 2\n"
                       "rival = leader\n"
                       "team_livery = stripes.pssg,ff0000,00ff00,000010\n"
                       "route = tracks/a/b/r0\n"
                       "car = lac\n"
                       "[drive]\n"
                       "enabled = on\n"
                       "laps = 3\n" +
                       derive);
  read = {};
  ASSERT_TRUE(read.apply(alone, dir.path()));
  EXPECT_EQ(read.opponents, std::nullopt);
}

TEST(ScreenGo, WritesTheFileAndItsRecord) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  s.event->results.clear();
  s.event->races[0].grid = 3;
  ::testing::internal::CaptureStdout();
  const auto went = s.go();
  // The capture has to end before the assertion: ASSERT_TRUE leaves the test on failure and would
  // leave stdout captured for whatever runs next.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(went) << went.error();
  EXPECT_EQ(out, "drive_career version=1 event=go event_id=7 race=1 route=tracks/a/b/r0 laps=3 grid=4\n");
  EXPECT_EQ(quor_app::test::slurp(dir.path() / "career-race.ini"), *s.race_settings());

  cs::Screen none = screen(dir.path());
  none.event.reset();
  EXPECT_EQ(none.go().error(), "no event");
  cs::Screen done = screen(dir.path());
  done.event->results.resize(2);
  EXPECT_EQ(done.go().error(), "event finished");

  // A name that would split the opponents' list is refused, and nothing is written.
  cs::Screen comma = screen(dir.path() / "other");
  // The plain field of the first test writes no opponent_names line, so a field is set here to
  // bring the name into the text.
  comma.event->field = {"lac", "gt3"};
  comma.event->entrants[1].name = "Smith, J";
  EXPECT_EQ(comma.go().error(), "career race text \"Smith, J\" holds a comma or a line break");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));
  // A folder that cannot take the file: the write's error.
  cs::Screen lost = screen(dir.path() / "missing");
  EXPECT_EQ(lost.go().error().rfind((dir.path() / "missing" / "career-race.ini").string() + ": ", 0), 0u);
}

TEST(SeedSeason, CountsTheTableInKeyOrder) {
  quor_tools::career::state::Career career;
  career.team_founded = true;
  career.season_number = 3;
  bool seeded = false;
  // Keys 1, 5 and 9 put the events in the order 102, 103, 101, whatever their order in the table.
  // A lower season number does not replace a higher one: 2 leaves the career's 3, while 6 below
  // takes its place.
  cs::seed_season({2, {{9, 101}, {1, 102}, {5, 103}}}, career, seeded);
  EXPECT_TRUE(seeded);
  EXPECT_EQ(career.season_number, 3);
  using quor_tools::career::state::SeasonEntry;
  EXPECT_EQ(career.season, (std::vector<SeasonEntry>{SeasonEntry::event(102), SeasonEntry::event(103),
                                                     SeasonEntry::event(101)}));
  cs::seed_season({6, {}}, career, seeded);
  EXPECT_EQ(career.season_number, 6);
}

}  // namespace
