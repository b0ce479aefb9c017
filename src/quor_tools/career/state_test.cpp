/*
 * Checks the career's rules against one small catalogue shared by the tests. Cases sit on both
 * sides of a limit where they can, such as 19999 and 20000 for a car that costs 20000, so a
 * changed comparison shows up. Refusals are compared with a copy of the career taken beforehand,
 * which catches a change to any field that its equality covers. The catalogue is const, and the
 * tests build their own careers, so they can run in any order.
 */
#include "quor_tools/career/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor_base/result.hpp"

#include "quor_fixtures/container/career_tables.hpp"

namespace quor_tools::career::state {
namespace {

namespace fx = quor_fixtures::database;

// Ranks at 0, 100, 300 and 600; a tier of each region with one event (the US tier needs the
// second rank), an empty tier, a head-to-head event; one car for sale at 20000 and one not for
// sale; a team mate whose signing fee is 4000.
const data::Catalogue& catalogue() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // expected numbers in the tests below come from these rows; changing a price, a fee or a
  // threshold means changing them too.
  static const data::Catalogue built = [] {
    fx::CareerTables c;
    c.ranks = {{1, "rank_a", 0}, {2, "rank_b", 100}, {3, "rank_c", 300}, {4, "rank_d", 600}};
    // The jp tier has rank 0 to reach the clamp in tier_open_to_driver(), where 0 - 1 must count
    // as 0.
    c.tiers = {{10, "eu", 1, 1, 0, false, 1}, {20, "us", 1, 2, 0, false, 2}, {30, "jp", 1, 0, 0, false, 3},
               {40, "int", 1, 1, 0, false, 4}, {50, "lm", 1, 1, 0, false, 5}, {60, "empty", 1, 1, 0, false, 1}};
    // Tier 60 gets no event, which is what closes it in the catalogue.
    c.events = {{100, 10, "e"}, {200, 20, "e"}, {300, 30, "e"}, {400, 40, "e"}, {500, 50, "e"}};
    c.events.push_back({101, 10, "duel", 1, true});
    // Vehicle 2 costs less than the money the purchase test holds, so its refusal can come only
    // from not being for sale.
    c.vehicles = {{1, "lac", true, 20000, 12000, 1}, {2, "bmw", false, 5000, 1000, 1}};
    c.teams = {{3, "team", 1, 0}};
    c.drivers = {{7, "f", "s", 3, 0.5f, 0, true, 1, 1, 4000, 10}};
    c.team_mates = {7};
    const auto tables = c.tables();
    // The rows are written out as schema and data and read again, so the catalogue comes from
    // from_database() and is not filled in by hand.
    auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
    return quor_base::must(data::Catalogue::from_database(quor_base::must(std::move(database))));
  }();
  return built;
}

// Gathers the three class ranks in class order, so a case can compare them in one go.
std::vector<std::uint32_t> ranks(const Career& career) {
  return {career.rank(catalogue(), 0), career.rank(catalogue(), 1), career.rank(catalogue(), 2)};
}

// Pins the default values, including the starting state of the market's two random generators.
TEST(CareerState, ANewCareerHasNothingYet) {
  const Career career;
  EXPECT_EQ(ranks(career), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(career.licences(catalogue()), 0u);
  EXPECT_EQ(career.licence_countdown(catalogue()), 7u);
  EXPECT_FALSE(career.can_hire(catalogue()));
  EXPECT_EQ(career.season_number, 1);
  EXPECT_EQ(career.money, 0);
  EXPECT_FALSE(career.team_livery);
  EXPECT_TRUE(career.market.current);
  EXPECT_EQ(career.market.refreshes, 0u);
  EXPECT_EQ(career.market.sales, 0u);
  Career drawn;
  series::Mt offers(6629801);
  series::Mt seeds(2235491);
  // Compared before a number is drawn, since drawing advances a generator.
  EXPECT_TRUE(drawn == career);
  EXPECT_TRUE(drawn.market.offers_generator == offers);
  EXPECT_EQ(drawn.market.offers_generator.next(), offers.next());
  // One draw has been taken by now, so a fresh generator with the same seed must differ. This
  // shows that equality looks at the progress of a generator and not only at its seed.
  EXPECT_FALSE(drawn.market.offers_generator == series::Mt(6629801));
  EXPECT_EQ(drawn.market.seed_generator.next(), seeds.next());
}

// Covers both ways to a rank: a class's own reputation for 0 to 2, and the total of the five slots
// for 3.
TEST(CareerState, RanksAndLicencesFollowTheThresholds) {
  // In the third case the total is 550, under 600, so each class stands alone: 100, 300 and 150
  // give 1, 2 and 1, which makes 4 licences. In the last case 300 and 300 reach 600 together, so
  // even the class at 0 gets rank 3.
  const struct {
    std::array<std::int64_t, 5> reputation;
    std::vector<std::uint32_t> ranks;
    std::uint32_t licences;
  } cases[] = {
      {{-5, 0, 0, 0, 0}, {0, 0, 0}, 0},          // below the first threshold: still 0
      {{99, 100, 0, 0, 0}, {0, 1, 0}, 1},         // a threshold counts once reached
      {{100, 300, 150, 0, 0}, {1, 2, 1}, 4},
      {{599, 0, 0, 0, 0}, {2, 0, 0}, 2},          // a class's own reputation gives at most 2
      {{0, 0, 0, 600, 0}, {3, 3, 3}, 7},          // a total of 600 gives 3 in every class
      {{200, 200, 100, 50, 49}, {1, 1, 1}, 3},    // 599 in all
      {{300, 300, 0, 0, 0}, {3, 3, 3}, 7},
  };
  for (const auto& test : cases) {
    Career career;
    career.reputation = test.reputation;
    EXPECT_EQ(ranks(career), test.ranks) << career.total_reputation();
    EXPECT_EQ(career.licences(catalogue()), test.licences);
    EXPECT_EQ(career.licence_countdown(catalogue()), test.licences ^ 7u);
    // Class 3 has a reputation slot but no rank, so the answer is 0 even in the cases where the
    // total gives 3 elsewhere.
    EXPECT_EQ(career.rank(catalogue(), 3), 0u);
  }
  // A default catalogue has no ranks, so a total of 5000 must give 0 without reading a threshold.
  data::Catalogue no_ranks;
  Career career;
  career.reputation = {1000, 1000, 1000, 1000, 1000};
  EXPECT_EQ(career.rank(no_ranks, 0), 0u);
  // The same reputation against the shared catalogue gives 7 licences, so founding the team is all
  // that hiring still needs.
  career.team_founded = true;
  EXPECT_TRUE(career.can_hire(catalogue()));
}

// Tries the team, the rank, the season and the catalogue as separate reasons for a tier to be
// shut.
TEST(CareerState, TiersOpenByTheirRegionsClassAndRank) {
  // Fills the season directly, so a case can have entries without going through count_in_season().
  const auto with = [](bool founded, std::array<std::int64_t, 5> reputation, std::size_t entries, bool refused) {
    Career career;
    career.team_founded = founded;
    career.reputation = reputation;
    career.season.assign(entries, SeasonEntry::event(100));
    career.lemans_refused = refused;
    return career;
  };
  // The us tier reads class 1, so 100 in class 0 does not open it. The international case below
  // the top totals 550, and the open one reaches 600 through a slot that has no class of its own.
  // The lm tier needs rank 0, which leaves the entry count and the refusal to decide.
  const struct {
    const char* what;
    Career career;
    std::int32_t tier;
    bool open;
  } cases[] = {
      {"no team yet", with(false, {}, 0, false), 10, false},
      {"first rank needs nothing", with(true, {}, 0, false), 10, true},
      {"rank 0 needs nothing either", with(true, {}, 0, false), 30, true},
      {"second rank, class 1 below it", with(true, {100, 0, 0, 0, 0}, 0, false), 20, false},
      {"second rank, class 1 at it", with(true, {0, 100, 0, 0, 0}, 0, false), 20, true},
      {"international below the top", with(true, {300, 250, 0, 0, 0}, 0, false), 40, false},
      {"international at the top", with(true, {0, 0, 0, 600, 0}, 0, false), 40, true},
      {"le mans at three entries", with(true, {}, 3, false), 50, false},
      {"le mans at exactly four", with(true, {}, 4, false), 50, true},
      {"le mans refused", with(true, {}, 4, true), 50, false},
      {"le mans at five", with(true, {}, 5, false), 50, false},
      {"a tier without events is closed", with(true, {}, 0, false), 60, false},
      {"an unknown tier", with(true, {}, 0, false), 70, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.career.tier_open(catalogue(), test.tier), test.open) << test.what;
  }
  // A founded team with no reputation opens tier 10 but not tier 20, so event 200 is shut by its
  // tier and 999 by being unknown.
  Career career = with(true, {}, 0, false);
  EXPECT_TRUE(career.event_open(catalogue(), 100));
  EXPECT_FALSE(career.event_open(catalogue(), 101));  // head to head, not yet won
  EXPECT_FALSE(career.event_open(catalogue(), 999));
  EXPECT_FALSE(career.event_open(catalogue(), 200));
  // With the tier already open, the id in this set is the one thing event 101 was waiting for.
  career.head_to_head.insert(101);
  EXPECT_TRUE(career.event_open(catalogue(), 101));
}

// Checks filling and closing separately: first the limits of count_in_season(), then end_season()
// on seasons set up by hand.
TEST(CareerState, TheSeasonHoldsFiveEntriesAndClosesWhenFull) {
  Career career;
  career.count_in_season(SeasonEntry::event(100));
  EXPECT_TRUE(career.season.empty());  // no team yet
  career.team_founded = true;
  // Offers 0 to 5 are six entries; the last is dropped, so offer 4 ends up at the back.
  for (std::int32_t i = 0; i < 6; ++i) career.count_in_season(SeasonEntry::offer(i));
  EXPECT_EQ(career.season.size(), 5u);  // no sixth entry
  EXPECT_EQ(career.season.back(), SeasonEntry::offer(4));

  // Four entries appear with and without the refusal because that is where the flag decides; at
  // three and at five it makes no difference.
  const struct {
    std::size_t entries;
    bool refused;
    bool closes;
  } cases[] = {{3, true, false}, {4, false, false}, {4, true, true}, {5, false, true}, {5, true, true}};
  for (const auto& test : cases) {
    Career c;
    c.season.assign(test.entries, SeasonEntry::event(100));
    c.lemans_refused = test.refused;
    c.season_event_wins = 2;
    c.season_earnings = 5000;
    c.season_reputation = 70;
    // Starts with an old entry to show that closing replaces the previous season and does not add
    // to it.
    c.previous_season = {SeasonEntry::offer(1)};
    // The places 1, 0, 2 disagree with the row order on purpose: after closing they must follow
    // the rows as 0, 1, 2, with no row moved.
    c.lb_teams = {{5, 40, 1, 1}, {6, 50, 0, -1}, {7, 0, 2, 0}};
    c.lb_drivers = {{8, 30, 0, 2}};
    const bool closed = c.end_season();
    EXPECT_EQ(closed, test.closes) << test.entries << " " << test.refused;
    // A season that stays open keeps its entries and its number.
    if (!closed) {
      EXPECT_EQ(c.season.size(), test.entries);
      EXPECT_EQ(c.season_number, 1);
      continue;
    }
    EXPECT_TRUE(c.season.empty());
    EXPECT_EQ(c.previous_season.size(), test.entries);
    EXPECT_EQ(c.season_number, 2);
    EXPECT_EQ(c.previous_totals, (PreviousTotals{2, 5000, 70}));
    EXPECT_EQ(c.season_event_wins, 0u);
    EXPECT_EQ(c.season_earnings, 0);
    EXPECT_EQ(c.season_reputation, 0);
    EXPECT_FALSE(c.lemans_refused);
    EXPECT_EQ(c.lb_teams, (std::vector<LeaderboardEntry>{{5, 0, 0, 0}, {6, 0, 1, 0}, {7, 0, 2, 0}}));
    // Closing resets the team board only; the driver row keeps its points and its move.
    EXPECT_EQ(c.lb_drivers, (std::vector<LeaderboardEntry>{{8, 30, 0, 2}}));
  }
}

// Runs the three refusals first, then a purchase with exactly the price in hand.
TEST(CareerState, BuysACarOrLeavesTheCareerAsItWas) {
  Career career;
  career.money = 20000;
  const struct {
    std::int32_t vehicle;
    std::int64_t money;
    const char* message;
  } refusals[] = {{9, 20000, "vehicle 9 absent"}, {2, 20000, "bmw is not for sale"}, {1, 19999, "insufficient funds"}};
  for (const auto& test : refusals) {
    Career c;
    c.money = test.money;
    // The car carries values other than the defaults, so a refusal that reset or replaced it would
    // fail the comparison.
    c.cars = {OwnedCar{12.5, 2, 1, {1, 2, 3}}};
    const Career before = c;
    const auto result = c.buy_car(catalogue(), test.vehicle);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), test.message);
    EXPECT_TRUE(c == before);
  }
  ASSERT_TRUE(career.buy_car(catalogue(), 1));
  // Money equal to the price is enough, and the new car starts with no distance and no counts.
  EXPECT_EQ(career.money, 0);
  EXPECT_EQ(career.cars, (std::vector<OwnedCar>{OwnedCar{0.0, 1, 0, {0, 0, 0}}}));
}

// Uses one car of each model, so that selling one also removes the last car of its model.
TEST(CareerState, SellsAnOwnedCarForItsSalePrice) {
  Career career;
  career.cars = {OwnedCar{0.0, 1, 0, {}}, OwnedCar{0.0, 2, 0, {}}};
  career.market.modifiers = {{1, 0.5f, 0.25f}, {2, 1.0f, 1.0f}};
  // Two cars make 2 the first index past the end.
  EXPECT_EQ(career.sell_car(catalogue(), 2).error(), "no such car");
  // The listing names vehicle 2, so the car at index 1 is held back while the one at index 0 can
  // still be sold.
  career.market.listings.push_back(ebay::Listing{.vehicle = 2});
  const Career before = career;
  EXPECT_EQ(career.sell_car(catalogue(), 1).error(), "this car is listed on the market");
  EXPECT_TRUE(career == before);
  EXPECT_EQ(career.sell_car(catalogue(), 0), 12000);
  EXPECT_EQ(career.money, 12000);
  EXPECT_EQ(career.cars, (std::vector<OwnedCar>{OwnedCar{0.0, 2, 0, {}}}));
  // Vehicle 1 has no car left and loses its modifier; vehicle 2 still has one and keeps its own.
  EXPECT_EQ(career.market.modifiers, (std::vector<ebay::Modifier>{{2, 1.0f, 1.0f}}));
}

// Removes one obstacle at a time, so the messages also fix the order of the checks: readiness,
// then the mate, then the money.
TEST(CareerState, HiresATeamMateForItsSigningFee) {
  Career career;
  career.money = 3999;
  const Career before = career;
  EXPECT_EQ(career.hire_driver(catalogue(), 7).error(), "not ready to hire a team mate yet");
  EXPECT_TRUE(career == before);
  career.team_founded = true;
  EXPECT_EQ(career.hire_driver(catalogue(), 7).error(), "not ready to hire a team mate yet");  // no licence
  // Reaches the second threshold in class 0, which gives rank 1 and the first licence.
  career.reputation[0] = 100;
  // Money is one short here as well, yet the missing mate is reported first.
  EXPECT_EQ(career.hire_driver(catalogue(), 8).error(), "team mate 8 absent");
  EXPECT_EQ(career.hire_driver(catalogue(), 7).error(), "insufficient funds");
  EXPECT_EQ(career.money, 3999);
  EXPECT_FALSE(career.team_mate);
  career.money = 4000;
  ASSERT_TRUE(career.hire_driver(catalogue(), 7));
  EXPECT_EQ(career.money, 0);
  EXPECT_EQ(career.team_mate_spending, 4000);
  EXPECT_EQ(career.team_mate, std::pair(7, 7));
}

// Uses the two ends of the valid range, 0 and 7, and the first index beyond it; two filled slots
// out of eight leave six empty.
TEST(CareerState, PlacesSponsorsInTheirSlotsOnly) {
  Career career;
  ASSERT_TRUE(career.place_in_slot(11, 0));
  ASSERT_TRUE(career.place_in_slot(12, 7));
  const Career before = career;
  EXPECT_EQ(career.place_in_slot(13, 8).error(), "no such sponsor slot");
  EXPECT_TRUE(career == before);
  EXPECT_EQ(career.sponsor_slots[0], 11);
  EXPECT_EQ(career.sponsor_slots[7], 12);
  EXPECT_EQ(std::ranges::count(career.sponsor_slots, std::optional<std::int32_t>{}), 6);
}

TEST(CareerState, CountsRacesAndMakesTheFirstLivery) {
  Career career;
  career.count_race(100);
  career.count_race(100);
  career.count_race(5);
  // The counters are kept apart by event id, and the map compares in id order, whatever the order
  // of the races.
  EXPECT_EQ(career.layout_races, (std::map<std::int32_t, std::uint32_t>{{5, 1}, {100, 2}}));

  data::LiveryChoices choices;
  EXPECT_FALSE(TeamLivery::first(choices));
  choices.patterns = {{4, "stripes"}, {5, "dots"}};
  choices.colours = {{9, 1, 2, 3}};
  // Patterns and colours are there but numbers are still empty, and one empty list is enough for
  // no livery.
  EXPECT_FALSE(TeamLivery::first(choices));
  choices.numbers = {21, 22};
  EXPECT_EQ(TeamLivery::first(choices), (TeamLivery{4, {9, 9, 9}, 21}));
  choices.colours.push_back({10, 0, 0, 0});
  choices.colours.push_back({11, 0, 0, 0});
  // A fourth colour must have no effect, as a livery takes three.
  choices.colours.push_back({12, 0, 0, 0});
  EXPECT_EQ(TeamLivery::first(choices), (TeamLivery{4, {9, 10, 11}, 21}));
}

}  // namespace
}  // namespace quor_tools::career::state
