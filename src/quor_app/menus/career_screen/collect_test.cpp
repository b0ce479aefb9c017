/*
 * Runs the career screen against a temporary directory and a small catalogue built in memory, and
 * compares results, traces, files and page texts with exact expected values. The collection tests
 * place a result file and an event under way, call collect(), then look at the career, the page on
 * show, the captured trace and what is left on disk. The report and info tests skip collection and
 * check the text made from a payout, an offer or a screen set up by hand. They share one constant
 * catalogue, which every screen copies, so a test may change its own screen's tables without
 * touching another test's.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quor_app/menus/career_screen/report.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/supervisor.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/container/career_tables.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/career/save.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
namespace state = quor_tools::career::state;
namespace fx = quor_fixtures::database;
using K = cs::Page::Kind;

// A European tier with event 100 (two races on track model 1, points 10, 8, 6, ..., prizes
// $10,000, $5,000, $2,500, a reputation pot of 100), a sponsor whose offer pays $5,000, and a
// driver offer 9 on event 100 with a wage of $1,000, asking for third place or better.
const data::Catalogue& catalogue() {
  // Built on the first call and kept for the whole run. It is handed out as const; tests that
  // clear ranks or offers do so in the copy held by their own screen.
  static const data::Catalogue built = [] {
    fx::CareerTables c;
    // The last value is the reputation at which a rank starts: in TheHomeBlock 150 points give
    // rank_b, while 20 points stay at rank_a.
    c.ranks = {{1, "rank_a", 0}, {2, "rank_b", 100}};
    c.tiers = {{10, "career_tier_club", 1, 1, 0, false, 1}};
    c.events = {{100, 10, "e"}};
    // Two races make the event: one stored result leaves it open, the second closes and pays it.
    // The 3 and 2 are repeated in the races of event_100().
    c.races = {{1, 100, 1, 3, 0, ""}, {2, 100, 1, 2, 1, ""}};
    c.event_vehicles = {{100, 1}};
    c.event_drivers = {{100, 7, 1}};
    c.vehicles = {{1, "lac", true, 20000, 12000, 1}};
    c.teams = {{3, "team", 1, 0}};
    // Driver 7 of team 3 is the "a7.3" of the order lines below, and "Bo Lind" in the standings.
    c.drivers = {{7, "Bo", "Lind", 3, 0.5f, 0, false, 1, 1, 4000, 10}};
    c.sponsors = {{1, "Oil", "oil", 1}};
    c.sponsor_offers = {{1, 100, 1, 1, 5000}};
    const auto tables = c.tables();
    // The tables are written out as schema and data and read back, so the catalogue comes through
    // the database reader and from_database() rather than being filled in by hand.
    auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
    auto catalogue = quor_base::must(data::Catalogue::from_database(quor_base::must(std::move(database))));
    // The driver offers are put straight into the finished catalogue, after the tables have been
    // read.
    data::DriverOffer offer;
    offer.id = 9;
    offer.tier_id = 10;
    offer.event_id = 100;
    offer.team_id = 3;
    offer.per_race_wage = 1000;
    // The place is counted from 1 and the limit itself still meets the objective, as the text
    // "Finish no lower than 3" says; the winning result below is place 1.
    offer.objective = data::OfferObjective::FinishingPlace;
    offer.objective_finishing_place = 3;
    offer.objective_money_bonus = 500;
    offer.objective_reputation_bonus = 40;
    catalogue.driver_offers[9] = offer;
    // A copy of offer 9, with the same event, wage and bonuses, that asks for a lap time instead.
    // It needs a result with a best lap, which the refusal test leaves out.
    data::DriverOffer lap = offer;
    lap.id = 10;
    lap.objective = data::OfferObjective::LapTime;
    lap.target_time_secs = {60.0f};
    catalogue.driver_offers[10] = lap;
    return catalogue;
  }();
  return built;
}

// The entries are taken by value so that their strings can be moved into the table without
// changing anything of the caller's.
quor_formats::language::Language labels(std::vector<std::pair<std::string, std::string>> entries) {
  quor_formats::language::Language table;
  for (auto& [key, text] : entries) table.texts.emplace(std::move(key), std::move(text));
  return table;
}

// The event as it stands before its first race: no results, no offer and no field. With the field
// empty, race_entrants() returns all entrants except the player in their order, so the race's
// opponent 1 is Bo Lind and an opponent 2 has no entrant.
cs::InProgress event_100() {
  cs::InProgress e;
  e.event = 100;
  e.car = "lac";
  // The track is the one that screen() maps to track model 1, which both catalogue races use.
  e.races = {{"tracks/eu/ring/r0", 3, 0, 0, {}}, {"tracks/eu/ring/r0", 2, 0, 0, {}}};
  e.entrants = {{cs::Entrant::Kind::player, 0, 0, "You", 0, "lac"}, {cs::Entrant::Kind::ai, 3, 1, "Bo Lind", 7, "lac"}};
  return e;
}

// A founded team "Ace" with $50,000, one "lac" and the sponsor in the major slot.
cs::Screen screen(const std::filesystem::path& dir) {
  // The catalogue and career are filled in before refresh_offers(), which builds the offers on
  // show from them. A test that changes the catalogue's offers later has to call it again, as
  // TheHomeBlock does.
  cs::Screen s;
  s.catalogue = catalogue();
  s.career.team_founded = true;
  s.career.team_name = "Ace";
  s.career.money = 50000;
  // The car refers to vehicle 1, and the stems below give that vehicle the name "lac" used by the
  // event and its entrants.
  s.career.cars = {{0.0, 1, 0, {}}};
  s.career.sponsor_slots[0] = 1;
  s.stems = {{1, "lac"}};
  s.routes = {{1, "tracks/eu/ring/r0"}};
  s.data_dir = dir;
  s.refresh_offers();
  return s;
}

// A full result file with the player ahead of opponents 1 and 2. It carries settings, a best lap
// and a top speed, so it passes the checks of an event race as well as those of either kind of
// offer objective that needs a measured value.
constexpr std::string_view won = "quor-career-race 1\nsettings star=1 head=0 pro=0 manual=0 tc=0 steer=0 brake=0\n"
                                 "order p:10 a1.0:10 a2.0:00\nbest 61.5\ntop 90.5\nflashbacks 1 4\n";

// What one collection returned, together with the trace lines it printed.
struct Collected {
  quor_app::Result<> result;
  std::string out;
};
// The trace goes to standard output, so the capture has to start before collect() and end after
// it. Reading the captured text also ends the capture, which lets the next call start a new one.
Collected collect(cs::Screen& s) {
  testing::internal::CaptureStdout();
  auto result = s.collect();
  return {std::move(result), testing::internal::GetCapturedStdout()};
}

// Counts overlapping matches too, because the search resumes one character after each hit: "aa" is
// found twice in "aaa". An empty part would match at every position, the end included, giving the
// text's length plus one.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A result is checked in full before the screen, the trace or the disk is touched, so each case
// compares all of them with the state before the call. A missing file belongs here as well: it
// changes nothing but counts as success.
TEST(CareerCollect, ResultsThatCannotBeTakenChangeNothing) {
  // The lines that the valid cases start with. Used alone it has no order line, so there is no
  // order to find the player in.
  const std::string head = "quor-career-race 1\nsettings star=1 head=0 pro=0 manual=0 tc=0 steer=0 brake=0\n";
  // The result paired with this event has a top speed but no best lap, and offer 10 is judged by
  // the lap.
  cs::InProgress lap_offer = event_100();
  lap_offer.races.resize(1);
  lap_offer.offer = 10;
  cs::InProgress unknown = event_100();  // its last race, of an event the catalogue lacks
  unknown.event = 404;
  // With one result stored, the next one is the last of two, which leads to the payout. The lookup
  // of event 404 fails there before the first trace line is printed and before the changed career
  // is taken over.
  unknown.results.push_back(quor_base::must(cs::parse_order("p:10")));
  // An empty file means that none is written, an empty event that none is under way, and an empty
  // error that the call has to succeed.
  const struct Case {
    std::optional<std::string> file;
    std::optional<cs::InProgress> event;
    std::optional<std::string> error;
  } cases[] = {
      {std::nullopt, event_100(), std::nullopt},
      {head + "order p:10\nfoo\n", event_100(), "unknown line foo"},
      {head + "order p:10\nbest 1 2\n", event_100(), "bad best lap"},
      {std::string(won), std::nullopt, "not a career race result"},
      {"quor-career-event 1\n", event_100(), "not a career race result"},
      {"quor-career-race 1\norder p:10\n", event_100(), "no settings"},
      {head + "order a1.0:10 a2.0:10\n", event_100(), "the player is not classified"},
      {head, event_100(), "the player is not classified"},
      {head + "order a1.0:10 p:10\ntop 80\n", lap_offer, "driver offer without a result"},
      {std::string(won), unknown, "event 404 absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file"));
    // A directory for each case, so that no file left by one case is found by the next.
    quor_fixtures::TempDir dir;
    cs::Screen s = screen(dir.path());
    s.event = c.event;
    // A successful collection moves to the event or the rewards page, so starting from the garage
    // makes a change of page visible.
    s.page = cs::Page::of(K::Garage);
    if (c.file) dir.write("career-race.result", *c.file);
    const cs::Screen before = s;
    const auto got = collect(s);
    if (c.error) {
      // Asserted rather than expected, because the next line reads the error, which a success does
      // not have. A failure here ends the whole test, including the remaining cases.
      ASSERT_FALSE(got.result);
      EXPECT_EQ(got.result.error(), *c.error);
    } else {
      EXPECT_TRUE(got.result) << got.result.error();
    }
    EXPECT_EQ(s.career, before.career);
    EXPECT_EQ(s.event, before.event);
    EXPECT_EQ(s.page, before.page);
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "career.save"));
    // A refused result stays on disk; it is removed only after the career holding it has been
    // saved.
    EXPECT_EQ(std::filesystem::exists(dir.path() / "career-race.result"), c.file.has_value());
  }
}

// A race with races left goes into the event; the result is gone, so a screen started again
// before the next race collects nothing.
TEST(CareerCollect, ARaceWithRacesLeftIsCountedOnce) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  s.event = event_100();
  dir.write("career-race.result", std::string(won));
  // The settings file is written to show that it outlives a race that is not the last; only the
  // end of the event removes it.
  dir.write("career-race.ini", "[game]\n");
  const auto got = collect(s);
  ASSERT_TRUE(got.result) << got.result.error();
  EXPECT_EQ(got.out, "drive_career version=1 event=race_added event_id=100 race=1 position=1\n");
  EXPECT_EQ(s.page, cs::Page::of(K::Event));
  // count_race() runs for each race of an event, while the money below stays at $50,000 until the
  // event is paid.
  EXPECT_EQ(s.career.layout_races.at(100), 1u);
  EXPECT_EQ(s.career.money, 50000);
  ASSERT_TRUE(s.event);
  ASSERT_EQ(s.event->results.size(), 1u);
  // The race's opponent 1 is the event's Bo Lind; its opponent 2, a car of the race's own,
  // stays an anonymous field driver.
  EXPECT_EQ(cs::order_text(s.event->results[0]), "p:10 a7.3:10 a-2.-2:00");
  EXPECT_EQ(s.event->best, 61.5);
  EXPECT_EQ(s.event->flashbacks, (cs::Flashbacks{1, 4}));
  const std::string written = quor_app::test::slurp(dir.path() / "career-event.txt");
  // The leading line break ties the match to the start of a line.
  EXPECT_EQ(count(written, "\nresult "), 1u);
  EXPECT_NE(written.find("\nresult p:10 a7.3:10 a-2.-2:00\n"), std::string::npos) << written;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "career-race.result"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "career-race.ini"));
  // Loaded from disk, since the career in memory would show the count even without a save.
  auto saved = quor_tools::career::save::load(dir.path() / "career.save");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->layout_races.at(100), 1u);

  // Stands for a restart: a new screen with the same career, and the event read back from its
  // file. With the result file gone, collect() returns early and neither the results nor the race
  // count grow to 2.
  cs::Screen again = screen(dir.path());
  again.career = s.career;
  again.event = quor_base::must(cs::InProgress::read(written));
  const auto twice = collect(again);
  EXPECT_TRUE(twice.result);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(again.event->results.size(), 1u);
  EXPECT_EQ(again.career.layout_races.at(100), 1u);
}

TEST(CareerCollect, TheLastRacePaysTheEvent) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  cs::InProgress e = event_100();
  // Race 1 is already stored, so the winning file becomes race 2 of 2 and closes the event.
  e.results.push_back(quor_base::must(cs::parse_order("p:10 a7.3:10")));
  s.event = e;
  dir.write("career-event.txt", e.write());
  dir.write("career-race.ini", "[game]\n");
  dir.write("career-race.result", std::string(won));
  // Noted before the call, because settling the market after the event raises it by one.
  const std::uint32_t refreshes = s.career.market.refreshes;
  const auto got = collect(s);
  ASSERT_TRUE(got.result) << got.result.error();
  // Two wins: $10,000 of prize, the team win's $2,000 and $5,000 of sponsor pay for each race,
  // paid once.
  EXPECT_EQ(got.out,
            "drive_career version=1 event=race_added event_id=100 race=2 position=1\n"
            "drive_career version=1 event=paid event_id=100 position=1 prize=10000 team_mate=0 team_win=2000 "
            "flashback=0 sponsors=10000 reputation=100 money=72000 total_reputation=100\n");
  // 50,000 + 10,000 prize + 2,000 team win + 2 x 5,000 from the sponsor = 72,000; the season's
  // earnings are the 22,000 added.
  EXPECT_EQ(s.career.money, 72000);
  EXPECT_EQ(s.career.season_earnings, 22000);
  EXPECT_EQ(s.career.market.refreshes, refreshes + 1);  // the market settled
  EXPECT_FALSE(s.event);
  // Unlike after an earlier race, the event file and the settings file go too.
  for (const char* gone : {"career-event.txt", "career-race.ini", "career-race.result"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / gone)) << gone;
  }
  auto saved = quor_tools::career::save::load(dir.path() / "career.save");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->money, 72000);
  EXPECT_EQ(saved->total_reputation(), 100);
  ASSERT_EQ(s.page.kind, K::Rewards);
  EXPECT_EQ(s.page.index, 0u);
  std::vector<std::string> titles;
  for (const auto& p : s.page.rewards) titles.push_back(p.title);
  // There is no "Driver Offers" page, because an event's report is made without the offer form.
  EXPECT_EQ(titles, (std::vector<std::string>{"Event Standings", "Sponsors", "Bank Account", "Team News"}));
  // The third line is the car without an entrant: mapped() made it field driver -2, which is shown
  // as "opponent 2".
  EXPECT_EQ(s.page.rewards[0].lines,
            (std::vector<std::string>{"Drivers", "1 - You", "2 - Bo Lind", "3 - opponent 2"}));
  // The pay of both races falls into the same slot, so it is added up into one line of 2 x $5,000.
  EXPECT_EQ(s.page.rewards[1].lines, (std::vector<std::string>{"Oil - $10,000", "Reputation Earned: 100"}));
  // The team mate's prize and the flashback bonus are 0 here and get no line.
  EXPECT_EQ(s.page.rewards[2].lines,
            (std::vector<std::string>{"Prize Money: $10,000", "Team Win Bonus: $2,000", "Sponsorship Money: $10,000",
                                      "Total: $22,000", "Balance: $72,000", "Season's Earnings: $22,000", "Reputation: 100 pts to 100",
                                      "Championship position: 1"}));
  EXPECT_EQ(s.page.rewards[3].lines, (std::vector<std::string>{"eBay: 0 listed, 0 sold for $0 so far."}));
}

TEST(CareerCollect, AnOfferRacePaysTheOffer) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  s.career.sponsor_slots[0].reset();
  cs::InProgress e = event_100();
  // Cut to one race, so that the result is the last one; an offer is settled only then.
  e.races.resize(1);
  e.offer = 9;
  s.event = e;
  dir.write("career-event.txt", e.write());
  dir.write("career-race.result", std::string(won));
  const auto got = collect(s);
  ASSERT_TRUE(got.result) << got.result.error();
  EXPECT_EQ(got.out,
            "drive_career version=1 event=offer_paid offer=9 met=true position=1 best_lap=61.5 top_mph=90.5 "
            "wages=1000 bonus=500 flashback=0 reputation=40 money=51500 team_founded=false\n");
  // 50,000 + 1,000 wage + 500 bonus = 51,500. The $10,000 prize of event 100 is not paid for a
  // drive on offer.
  EXPECT_EQ(s.career.money, 51500);
  EXPECT_TRUE(s.career.completed_offers.contains(9));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "career-event.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "career-race.result"));
  ASSERT_EQ(s.page.kind, K::Rewards);
  std::vector<std::string> titles;
  for (const auto& p : s.page.rewards) titles.push_back(p.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Event Standings", "Sponsors", "Driver Offers", "Bank Account", "Team News"}));
  EXPECT_EQ(s.page.rewards[2].lines, (std::vector<std::string>{"Objective: Finish no lower than 3", "achieved"}));
  EXPECT_EQ(s.page.rewards[3].lines,
            (std::vector<std::string>{"Driver Offer Wages: $1,000", "Driver Offer Rewards: $500", "Total: $1,500",
                                      "Balance: $51,500", "Season's Earnings: $1,500", "Reputation: 40 pts to 40"}));
  // Collected once: a screen started again finds nothing.
  cs::Screen again = screen(dir.path());
  // This screen has no event, yet the call succeeds: the missing file is noticed before the event
  // is looked at. Were the result still there, the answer would be "not a career race result". The
  // $50,000 below is the starting money of screen(), as nothing is loaded from the save.
  EXPECT_TRUE(again.collect());
  EXPECT_EQ(again.career.money, 50000);
}

TEST(CareerReport, BankLinesObjectivesAndTierNames) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  s.career.team_mate = {{1, 7}};
  s.career.money = 1234567;
  s.career.season_earnings = 2000000;
  s.career.reputation = {300, 0, 0, 0, 0};
  state::Payout payout;
  // Counted from 0, so 1 is shown as championship position 2.
  payout.position = 1;
  payout.prize = 5000;
  payout.team_mate_prize = 2250;
  payout.team_win = 1000;
  payout.flashback = 750;
  // The bonus is part of this figure: 60 points are shown as 50 + bonus 10.
  payout.reputation = 60;
  payout.reputation_bonus = 10;
  payout.won = false;
  // The total is the sum of the payout, 5,000 + 2,250 + 1,000 + 750 = 9,000. Balance, earnings and
  // the 300 points are read from the career as it stands, so a caller has to apply the payout
  // first, as collect() does.
  EXPECT_EQ(cs::payout_text(s, payout, true),
            (std::vector<std::string>{"Head-to-head: lost", "Prize Money: $5,000", "Teammate Prize Money: $2,250",
                                      "Team Win Bonus: $1,000", "Flashback Bonus: $750", "Total: $9,000",
                                      "Balance: $1,234,567", "Season's Earnings: $2,000,000",
                                      "Reputation: 60 pts (50 + bonus 10) to 300", "Championship position: 2"}));
  state::Payout unplaced;
  // Without a head-to-head the prize is the first line; a payout without a position reads "Not
  // classified" in place of an amount.
  EXPECT_EQ(cs::payout_text(s, unplaced, false)[0], "Prize Money: Not classified");

  // One offer holds the values for all objectives, and the loop switches only the objective. The
  // targets are picked by race number from 1: race 2 takes 70.0 seconds, shown as 1:10.000. Race 7
  // is past the five speeds and takes the last, 160.5.
  data::DriverOffer offer;
  offer.objective_team_id = 3;
  offer.objective_finishing_place = 4;
  offer.target_time_secs = {65.0424f, 70.0f};
  offer.target_speed_mph = {120.0f, 130.0f, 140.0f, 150.0f, 160.5f};
  const struct Case {
    data::OfferObjective objective;
    std::size_t race;
    std::string text;
  } cases[] = {
      {data::OfferObjective::BeatTeam, 1, "Finish ahead of team"},
      {data::OfferObjective::FinishingPlace, 1, "Finish no lower than 4"},
      {data::OfferObjective::LapTime, 2, "Lap faster than 1:10.000"},
      {data::OfferObjective::LapTime, 1, "Lap faster than 1:05.042"},
      {data::OfferObjective::TopSpeed, 7, "Exceed 160.5 mph"},
      {data::OfferObjective::NoDamage, 1, "Finish the race with no damage"},
  };
  for (const Case& c : cases) {
    offer.objective = c.objective;
    EXPECT_EQ(cs::objective_text(s, offer, c.race), c.text);
  }

  // Without a language table the fallback stands; the key is formed from the tier's name.
  EXPECT_EQ(s.tier_name(10), "tier 10");
  // A tier the catalogue lacks gets the same form of fallback.
  EXPECT_EQ(s.tier_name(99), "tier 99");
  cs::Screen named = screen(dir.path());
  // The key is "db_" followed by the catalogue's name of tier 10, "career_tier_club".
  named.labels.table = labels({{"db_career_tier_club", "Club Cup"}});
  EXPECT_EQ(named.tier_name(10), "Club Cup");
  // A table without the key falls back just as no table does.
  named.labels.table = labels({{"other", "Other"}});
  EXPECT_EQ(named.tier_name(10), "tier 10");
}

TEST(CareerReport, TheTwoFormsOfTheReport) {
  quor_fixtures::TempDir dir;
  const cs::Screen s = screen(dir.path());
  // The groups are standings, sponsors, bank, objective and news. The news is left empty, so
  // neither form has a "Team News" page.
  cs::ReportLines lines{{"1 - You"}, {"Reputation Earned: 5"}, {"Total: $0"}, {"Objective: x", "failed"}, {}};
  const auto event = cs::reward_pages(s, lines, false);
  // The objective lines are passed both times but shown only in this form, where their page comes
  // before the bank account.
  const auto offer = cs::reward_pages(s, lines, true);
  EXPECT_EQ(event, (std::vector<cs::RewardPage>{{"Event Standings", {"Drivers", "1 - You"}},
                                                {"Sponsors", {"Reputation Earned: 5"}},
                                                {"Bank Account", {"Total: $0"}}}));
  EXPECT_EQ(offer, (std::vector<cs::RewardPage>{{"Event Standings", {"Drivers", "1 - You"}},
                                                {"Sponsors", {"Reputation Earned: 5"}},
                                                {"Driver Offers", {"Objective: x", "failed"}},
                                                {"Bank Account", {"Total: $0"}}}));
}

// Drops the bank line that heads the pages tested below. The list must not be empty, as there
// would be no first element to erase.
std::vector<std::string> tail(std::vector<std::string> lines) {
  lines.erase(lines.begin());
  return lines;
}

TEST(CareerInfo, TheBankLineHeadsEveryPageButHome) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  // Walks the page kinds by value from 0 to Rankings. This relies on the values having no gaps and
  // on Rankings being the last; a kind added after it would not be visited.
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(K::Rankings); ++k) {
    s.page = cs::Page::of(static_cast<K>(k));
    const auto lines = s.info();
    // Ends the test on an empty page, as the checks below read the first line.
    ASSERT_FALSE(lines.empty()) << cs::page_name(s.page);
    if (s.page.kind == K::Home) {
      EXPECT_EQ(lines[0], "Money: $50,000");
    } else {
      EXPECT_EQ(lines[0], "Bank Account: $50,000") << cs::page_name(s.page);
    }
  }
}

TEST(CareerInfo, TheHomeBlock) {
  quor_fixtures::TempDir dir;
  // A career with everything at its default: no team, no money and no season entries.
  cs::Screen fresh;
  fresh.catalogue = catalogue();
  fresh.data_dir = dir.path();
  fresh.refresh_offers();
  EXPECT_EQ(fresh.info(), (std::vector<std::string>{"Money: $0", "Reputation: 0 pts (overall rank rank_a)",
                                                    "    Europe: 0 pts, rank_a", "    United States: 0 pts, rank_a",
                                                    "    Japan: 0 pts, rank_a", "    International: 0 pts, rank_a",
                                                    "    Le Mans: 0 pts, rank_a", "Licences: 0 / 7",
                                                    "Season 1: running, 0 of 5 entries",
                                                    "No race team yet: drive for other teams until the bank "
                                                    "reaches $1 to found your own.",
                                                    "Season 1", "Event Wins: 0", "Money Won: $0",
                                                    "Reputation Earned: 0"}));
  // With no drive on offer either, nothing can be raced.
  fresh.catalogue.driver_offers.clear();
  // The offers on show were built while the catalogue still had some, so they are built again.
  fresh.refresh_offers();
  // The message follows the "No race team yet" line at index 9 and takes the place where the
  // "Season 1" heading stood.
  EXPECT_EQ(fresh.info().at(10), "No open event or driver offer can run in the port yet.");

  // The Le Mans stage of a second season, with an event under way and last season's totals.
  cs::Screen s = screen(dir.path());
  s.career.season_number = 2;
  // Four of the five entries are filled, which is what turns the season line to "Le Mans pending".
  s.career.season.assign(4, state::SeasonEntry::event(100));
  // The regions are ranked one by one and by their sum: 150 + 20 = 170 reaches rank_b overall,
  // though the 20 points alone stay at rank_a.
  s.career.reputation = {150, 20, 0, 0, 0};
  s.career.previous_totals = {2, 30000, 400};
  // With an event under way the block names its car and the track of its next race.
  s.event = event_100();
  const auto lines = s.info();
  const std::vector<std::string> expected = {"Money: $50,000", "Reputation: 170 pts (overall rank rank_b)",
                                             "    Europe: 150 pts, rank_b", "    United States: 20 pts, rank_a",
                                             "    Japan: 0 pts, rank_a", "    International: 0 pts, rank_a",
                                             "    Le Mans: 0 pts, rank_a", "Licences: 1 / 7",
                                             "Season 2: Le Mans pending, 4 of 5 entries",
                                             "Car: lac   Track: tracks/eu/ring/r0", "Season 2", "Event Wins: 0",
                                             "Money Won: $0", "Reputation Earned: 0", "Last season (season 1):",
                                             "Event Wins: 2", "Money Won: $30,000", "Reputation Earned: 400"};
  EXPECT_EQ(lines, expected);

  // A rank beyond the catalogue's list has no name.
  s.catalogue.ranks.clear();
  EXPECT_EQ(s.info()[1], "Reputation: 170 pts (overall rank ?)");
}

TEST(CareerInfo, PageLines) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  // Id 0 is the player and 7 is found in the catalogue; 99 is not, so it is shown by number.
  s.career.lb_drivers = {{0, 120, 0, 0}, {7, 100, 1, 0}, {99, 5, 2, 0}};
  s.career.lb_counter = 1;
  s.page = cs::Page::rankings(cs::Board::Drivers, 0, false);
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"After 1 Event", "All Time Standings - Reputation",
                                                      "1 You - 120 pts", "2 - Bo Lind - 100 pts",
                                                      "3 - driver 99 - 5 pts", "1-3 of 3"}));
  s.career.lb_counter = 2;
  // The line follows the bank line, hence index 1; its plural depends on the counter.
  EXPECT_EQ(s.info()[1], "After 2 Events");
  // The entries are still there, but without a founded team the page shows just this one sentence.
  s.career.team_founded = false;
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"The rankings start when your team is founded."}));

  // The name typed so far with its cursor, also at the longest name.
  s.page = cs::Page::team_name("Ace");
  EXPECT_EQ(s.info()[2], "Ace_");
  s.page = cs::Page::team_name(std::string(20, 'x'));
  // At 20 letters, the limit named in the next line, the cursor is still added after the name.
  EXPECT_EQ(s.info()[2], std::string(20, 'x') + "_");
  EXPECT_EQ(s.info()[3], "Type up to 20 letters, digits and spaces; Backspace deletes. Empty: My Team.");

  // The event under way: its races, the run one with its place, then the standings.
  cs::InProgress e = event_100();
  // The player comes second, which gives "finished 2" for race 1; race 2 has no result and shows
  // no place.
  e.results.push_back(quor_base::must(cs::parse_order("a7.3:10 p:10")));
  s.event = e;
  s.page = cs::Page::of(K::Event);
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"    Race 1: tracks/eu/ring/r0 - finished 2",
                                                      "    Race 2: tracks/eu/ring/r0", "Event Standings", "Drivers",
                                                      "1 - Bo Lind", "2 - You"}));

  // The offers on show with their objectives.
  s.offers = {9};
  s.page = cs::Page::of(K::DriverOffers);
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"Driver offer 9 (e), car ?: Finish no lower than 3"}));
  // The index is the place in the list of offers on show, not the offer's id: 0 leads to offer 9.
  s.page = cs::Page::with_index(K::OfferDetails, 0);
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"Event 100, car ?", "Objective: Finish no lower than 3"}));

  // The report page on show.
  s.page = cs::Page::rewards_page({{"A", {"a"}}, {"B", {"b1", "b2"}}}, 1);
  // Index 1 selects the second page; its title "B" is not among the lines.
  EXPECT_EQ(tail(s.info()), (std::vector<std::string>{"b1", "b2"}));
}

}  // namespace
