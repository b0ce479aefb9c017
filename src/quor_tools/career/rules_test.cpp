#include "quor_tools/career/rules.hpp"

#include <gtest/gtest.h>

namespace quor_tools::career::rules {
namespace {

const Entrant a = Entrant::field(1, 10);
const Entrant b = Entrant::field(2, 20);
const Entrant c = Entrant::field(3, 20);
const Entrant player = Entrant::player();
const Entrant mate = Entrant::team_mate();

RaceResult race(std::vector<Entrant> order) {
  RaceResult out;
  for (const Entrant& e : order) out.lines.push_back(Classified{e, true, false});
  return out;
}

ClassOf no_classes() {
  return [](const Entrant&) { return std::optional<std::int32_t>(); };
}

TEST(CareerRules, EntrantsAreEqualByKindAndFieldIds) {
  EXPECT_EQ(Entrant::player(), (Entrant{Entrant::Kind::Player, 5, 6}));  // ids of the player never count
  EXPECT_NE(Entrant::field(1, 10), Entrant::field(1, 11));
  EXPECT_NE(Entrant::player(), Entrant::team_mate());
  const RaceResult result = race({a, player, a});
  EXPECT_EQ(result.position(a), 0u);
  EXPECT_EQ(result.position(player), 1u);
  EXPECT_EQ(result.position(b), std::nullopt);
}

TEST(CareerRules, StandingsAddPointsWinsAndStarts) {
  const std::vector<std::int32_t> points{10, 6};
  const std::vector<RaceResult> results{race({a, b, c}), race({b, a, c})};
  const auto table = standings(points, results);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].entrant, a);  // equal points keep the first appearance
  EXPECT_EQ(table[1].entrant, b);
  EXPECT_EQ(table[2].entrant, c);
  for (int i : {0, 1}) {
    EXPECT_EQ(table[i].points, 16);
    EXPECT_EQ(table[i].position, 0u);
    EXPECT_EQ(table[i].wins, 1u);
    EXPECT_EQ(table[i].starts, 2u);
  }
  EXPECT_EQ(table[2].position, 1u);  // dense: one more, not two
  EXPECT_EQ(table[2].points, 0);     // beyond the table: a start, no points
  EXPECT_EQ(table[2].starts, 2u);
  EXPECT_EQ(table[2].wins, 0u);

  // Unclassified lines count too; no results give no standings.
  RaceResult dnf = race({c, a});
  dnf.lines[0].classified = false;
  const auto second = standings(points, std::vector{dnf});
  EXPECT_EQ(second[0].entrant, c);
  EXPECT_EQ(second[0].points, 10);
  EXPECT_TRUE(standings(points, {}).empty());
}

TEST(CareerRules, ClassPositionPutsThePlayerFirstOnEqualPoints) {
  const std::vector<std::int32_t> points{10, 6};
  const auto table = standings(points, std::vector{race({a, player}), race({player, a})});
  EXPECT_EQ(table[0].entrant, a);  // standings keep first appearance
  EXPECT_EQ(table[0].position, table[1].position);
  EXPECT_EQ(class_position(table, player, no_classes()), 0u);
  EXPECT_EQ(class_position(table, a, no_classes()), 1u);
  EXPECT_EQ(class_position(table, b, no_classes()), std::nullopt);  // no start

  // Classes: a and b in class 1, c in class 2, the player in class 2, the team mate in none.
  const ClassOf classes = [](const Entrant& e) -> std::optional<std::int32_t> {
    if (e == a || e == b) return 1;
    if (e == c || e == player) return 2;
    return std::nullopt;
  };
  const auto mixed = standings(std::vector<std::int32_t>{10, 8, 6, 4, 2}, std::vector{race({a, b, mate, c, player})});
  EXPECT_EQ(class_position(mixed, player, classes), 2u);  // behind the classless team mate and c
  EXPECT_EQ(class_position(mixed, c, classes), 1u);
  EXPECT_EQ(class_position(mixed, b, classes), 1u);  // behind a; the team mate (6) is below
  EXPECT_EQ(class_position(mixed, mate, classes), 2u);  // no class: every standing counts
}

TEST(CareerRules, PlayerTeamFirst) {
  const std::vector<std::int32_t> points{10, 6, 4};
  EXPECT_TRUE(player_team_first({}));
  // The player's 10 and the team mate's 4 against team 20's 6 + 0.
  EXPECT_TRUE(player_team_first(standings(points, std::vector{race({player, b, mate, c})})));
  // A tie counts as first: team 20 has 10 + 4 against the player's 6 and a teamless driver's 8.
  const auto tie = standings(std::vector<std::int32_t>{10, 8, 6, 4}, std::vector{race({b, Entrant::field(9, 0), player, c})});
  EXPECT_TRUE(player_team_first(tie));
  EXPECT_FALSE(player_team_first(standings(points, std::vector{race({b, player, c})})));
}

data::DriverOffer offer(data::OfferObjective objective) {
  data::DriverOffer out;
  out.objective = objective;
  out.objective_finishing_place = 2;
  out.objective_team_id = 20;
  out.target_time_secs = {90.0f, 80.0f, 70.0f, 60.0f, 50.0f, 40.0f};
  out.target_speed_mph = {100.0f, 110.0f, 120.0f, 130.0f, 140.0f, 150.0f};
  return out;
}

TEST(CareerRules, OfferObjectives) {
  using O = data::OfferObjective;
  RaceResult second = race({c, player, b});
  second.lines[1].no_damage = true;
  RaceResult third = race({a, c, player});
  RaceResult unclassified = race({player, a});
  unclassified.lines[0].classified = false;
  const RaceResult absent = race({a, b});
  const RaceResult ahead_of_team = race({a, player, b});
  const struct {
    O objective;
    const RaceResult& result;
    std::size_t race;
    std::optional<float> lap;
    std::optional<float> speed;
    bool met;
  } cases[] = {
      {O::FinishingPlace, second, 0, {}, {}, true},
      {O::FinishingPlace, third, 0, {}, {}, false},  // index 2 is not below 2
      {O::FinishingPlaceToo, second, 0, {}, {}, true},
      {O::FinishingPlace, unclassified, 0, {}, {}, false},
      {O::FinishingPlaceToo, absent, 0, {}, {}, false},
      {O::BeatTeam, second, 0, {}, {}, false},  // c of team 20 is ahead
      {O::BeatTeam, ahead_of_team, 0, {}, {}, true},
      {O::BeatTeam, unclassified, 0, {}, {}, false},
      {O::NoDamage, second, 0, {}, {}, true},
      {O::NoDamage, third, 0, {}, {}, false},
      {O::NoDamage, absent, 0, {}, {}, false},
      {O::LapTime, absent, 1, 79.5f, {}, true},  // lap times need no classified line
      {O::LapTime, absent, 1, 80.0f, {}, false},
      {O::LapTime, absent, 9, 39.0f, {}, true},  // race 9 uses the entry at 5
      {O::LapTime, absent, 9, 45.0f, {}, false},
      {O::LapTime, second, 0, {}, {}, false},    // no lap time: not met
      {O::TopSpeed, absent, 2, {}, 120.0f, true},
      {O::TopSpeed, absent, 9, {}, 149.0f, false},
      {O::TopSpeed, second, 0, {}, {}, false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(offer_objective_met(offer(t.objective), t.result, t.race, t.lap, t.speed), t.met)
        << static_cast<int>(t.objective) << " race " << t.race;
  }
  data::DriverOffer short_lists = offer(O::LapTime);
  short_lists.target_time_secs = {90.0f};
  EXPECT_FALSE(offer_objective_met(short_lists, second, 3, 10.0f, {}));  // no entry at that race
}

TEST(CareerRules, AppearanceFeeCountsNoRacesAsOne) {
  data::DriverOffer fee;
  fee.per_race_wage = 1500;
  EXPECT_EQ(appearance_fee(fee), 1500);
  fee.races.resize(3);
  EXPECT_EQ(appearance_fee(fee), 4500);
  fee.per_race_wage = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(appearance_fee(fee), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace quor_tools::career::rules

namespace quor_tools::career::state {
namespace {

using rules::Classified;
using rules::Entrant;
using rules::RaceResult;

// A tier in Europe with event 5 (prizes 10000, 5000, 2500; a reputation pot of 1000 at least
// 100), a head-to-head event 6 beside it and event 7 of a tier that is not there; points 10, 6,
// 4; a team win of 3000 at the tier's rank; a difficulty with 3 flashbacks worth 500 each and a
// reputation bonus of half; a team mate who keeps 10 % of his prize; sponsors 40 and 41 with
// offers of 2000 and 1000.
data::Catalogue catalogue() {
  data::Catalogue c;
  c.tiers = {data::Tier{1, "eu", 1, 0, false, data::Region::Europe}};
  data::Event event;
  event.id = 5;
  event.tier_id = 1;
  event.points_id = 1;
  event.money = {10000.0, 5000.0, 2500.0};
  event.reputation_pot = 1000;
  event.reputation_pot_min = 100;
  event.sponsor_offers = {data::SponsorOffer{1, 5, 40, data::SponsorObjective::Type1, 0, 0, 2000},
                          data::SponsorOffer{2, 5, 41, data::SponsorObjective::Type1, 0, 0, 1000}};
  c.events[5] = event;
  data::Event duel;
  duel.id = 6;
  duel.tier_id = 1;
  duel.head_to_head = true;
  c.events[6] = duel;
  data::Event lost;
  lost.id = 7;
  lost.tier_id = 3;
  c.events[7] = lost;
  c.points[1] = {10, 6, 4};
  c.reputation_percentages = {100.0, 50.0, 25.0};
  c.team_win_rewards[1] = 3000;
  c.difficulties = {data::Difficulty{2, 1, 1, 0.6f, 3, 500, 0.5f}};
  data::TeamMate mate;
  mate.id = mate.driver_id = 7;
  mate.winnings_percentage = 10;
  c.team_mates = {mate};
  return c;
}

Career career() {
  Career out;
  out.team_founded = true;
  out.team_mate = std::pair(7, 7);
  out.money = 100;
  out.sponsor_slots[0] = 40;
  out.sponsor_slots[1] = 41;
  out.sponsor_slots[2] = 99;  // no offer of its own: it pays nothing
  return out;
}

RaceResult race(std::vector<Entrant> order) {
  RaceResult out;
  for (const Entrant& e : order) out.lines.push_back(Classified{e, true, false});
  return out;
}

const rules::ClassOf no_classes = [](const Entrant&) { return std::optional<std::int32_t>(); };
const Entrant field = Entrant::field(1, 10);

TEST(CareerEvent, SponsorsPayForAClassifiedRace) {
  const auto c = catalogue();
  const Career own = career();
  EXPECT_EQ(own.sponsor_pay(c, race({field, Entrant::player()})),
            (std::vector<SponsorPay>{{0, 40, 2000}, {1, 41, 500}}));
  RaceResult unclassified = race({Entrant::player()});
  unclassified.lines[0].classified = false;
  EXPECT_TRUE(own.sponsor_pay(c, unclassified).empty());
  EXPECT_TRUE(own.sponsor_pay(c, race({field})).empty());
  EXPECT_TRUE(Career{}.sponsor_pay(c, race({Entrant::player()})).empty());
}

TEST(CareerEvent, AFinishedEventPaysAndCounts) {
  const auto c = catalogue();
  Career own = career();
  const std::vector results{race({Entrant::player(), Entrant::team_mate(), field}),
                            race({field, Entrant::player(), Entrant::team_mate()})};
  const auto payout = apply_event_in_classes(own, c, 5, results, no_classes, EventInputs{2, 5});
  ASSERT_TRUE(payout) << payout.error();
  // The player 16, the field driver 14, the team mate 10.
  EXPECT_EQ(payout->position, 0u);
  EXPECT_EQ(payout->team_mate_position, 2u);
  EXPECT_EQ(payout->prize, 10000);
  EXPECT_EQ(payout->team_mate_prize, 2250);
  EXPECT_EQ(payout->team_win, 3000);
  EXPECT_EQ(payout->flashback, 1500);  // five left, three count
  EXPECT_EQ(payout->sponsors, 5000);   // 2500 for each race
  EXPECT_EQ(payout->reputation_bonus, 500);
  EXPECT_EQ(payout->reputation, 1500);
  EXPECT_TRUE(payout->won);
  EXPECT_EQ(payout->opened, std::vector<std::int32_t>{6});
  EXPECT_EQ(payout->total(), 21750);

  EXPECT_EQ(own.money, 21850);
  EXPECT_EQ(own.season_earnings, 21750);
  EXPECT_EQ(own.reputation, (std::array<std::int64_t, 5>{1500, 0, 0, 0, 0}));
  EXPECT_EQ(own.season_reputation, 1500);
  EXPECT_EQ(own.reputation_pot, (std::map<std::int32_t, std::int64_t>{{5, 1500}}));
  EXPECT_EQ(own.event_results, (std::map<std::int32_t, std::uint64_t>{{5, 0}}));
  EXPECT_EQ(own.races_won, 1);
  EXPECT_EQ(own.races_lost, 1);
  EXPECT_EQ(own.season_event_wins, 1u);
  EXPECT_TRUE(own.head_to_head.contains(6));

  // A worse second run keeps the best result and opens nothing again.
  const auto again = apply_event_in_classes(own, c, 5, std::vector{race({field, Entrant::player()})}, no_classes, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->position, 1u);
  EXPECT_EQ(again->prize, 5000);
  EXPECT_EQ(again->reputation, 500);
  EXPECT_EQ(again->flashback, 0);  // no difficulty
  EXPECT_EQ(again->team_win, 0);
  EXPECT_EQ(own.event_results.at(5), 0u);
  EXPECT_EQ(own.reputation_pot.at(5), 2000);
}

TEST(CareerEvent, AnUnclassifiedPlayerEarnsNoPrize) {
  const auto c = catalogue();
  Career own = career();
  RaceResult dnf = race({field, Entrant::team_mate(), Entrant::player()});
  dnf.lines[2].classified = false;
  const auto payout = apply_event_in_classes(own, c, 5, std::vector{dnf}, no_classes, EventInputs{2, 3});
  ASSERT_TRUE(payout);
  EXPECT_EQ(payout->position, std::nullopt);
  EXPECT_EQ(payout->prize, 0);
  EXPECT_EQ(payout->sponsors, 0);
  EXPECT_EQ(payout->flashback, 0);
  EXPECT_EQ(payout->reputation, 0);
  EXPECT_EQ(payout->team_mate_prize, 4500);  // second: 5000 less his tenth
  EXPECT_EQ(own.money, 4600);
  EXPECT_EQ(own.races_lost, 1);
  EXPECT_TRUE(own.event_results.empty());
  EXPECT_TRUE(own.reputation_pot.empty());
}

TEST(CareerEvent, AnUnknownEventOrTierChangesNothing) {
  const auto c = catalogue();
  Career own = career();
  const Career before = own;
  const std::vector results{race({Entrant::player()})};
  EXPECT_EQ(apply_event_in_classes(own, c, 9, results, no_classes, {}).error(), "event 9 absent");
  EXPECT_EQ(apply_event_in_classes(own, c, 7, results, no_classes, {}).error(), "tier 3 absent");
  EXPECT_EQ(own, before);
}

// Offer 3 on event 5 pays $800 a race for two races, with $1,500 and 60 reputation when met;
// offer 4 names a tier that is not there.
TEST(CareerOffer, AFinishedOfferPaysWagesAndItsBonusWhenMet) {
  auto c = catalogue();
  data::DriverOffer offer;
  offer.id = 3;
  offer.tier_id = 1;
  offer.event_id = 5;
  offer.per_race_wage = 800;
  offer.races.resize(2);
  offer.objective_money_bonus = 1500;
  offer.objective_reputation_bonus = 60;
  c.driver_offers[3] = offer;
  offer.id = 4;
  offer.tier_id = 3;
  c.driver_offers[4] = offer;

  Career met = career();
  const auto paid = apply_driver_offer(met, c, 3, true, {2, 1});
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(paid->wages, 1600);
  EXPECT_EQ(paid->bonus, 1500);
  EXPECT_EQ(paid->flashback, 500);  // one rewind left of the difficulty's three
  EXPECT_EQ(paid->reputation, 60);
  EXPECT_EQ(paid->total(), 3600);
  EXPECT_EQ(met.money, 3700);
  EXPECT_EQ(met.season_earnings, 3600);
  EXPECT_EQ(met.reputation[0], 60);
  EXPECT_EQ(met.season_reputation, 60);
  EXPECT_TRUE(met.completed_offers.contains(3));

  Career failed = career();
  const auto wages = apply_driver_offer(failed, c, 3, false, {});
  ASSERT_TRUE(wages);
  EXPECT_EQ(wages->total(), 1600);
  EXPECT_EQ(failed.money, 1700);
  EXPECT_EQ(failed.reputation[0], 0);

  Career own = career();
  const Career before = own;
  EXPECT_EQ(apply_driver_offer(own, c, 9, true, {}).error(), "driver offer 9 absent");
  EXPECT_EQ(apply_driver_offer(own, c, 4, true, {}).error(), "tier 3 absent");
  EXPECT_EQ(own, before);
}

// A career without a team founds it with the offer payout that brings the bank to the founding
// sum of $2,000: the sum is paid and the initial vehicle comes free. Offer 3 pays $1,600 when
// failed, $3,100 when met.
TEST(CareerOffer, ThePayoutThatReachesTheFoundingSumFoundsTheTeam) {
  auto c = catalogue();
  c.start_race_team = 2000;
  c.initial_vehicle_id = 12;
  c.vehicles[12].id = 12;
  data::DriverOffer offer;
  offer.id = 3;
  offer.tier_id = 1;
  offer.per_race_wage = 800;
  offer.races.resize(2);
  offer.objective_money_bonus = 1500;
  c.driver_offers[3] = offer;

  struct Case {
    const char* name;
    bool founded_before;
    std::int64_t money_before;
    bool met;
    bool free_car_in_catalogue;
    bool founded;
    std::int64_t money;
    std::size_t cars;
  };
  const Case cases[] = {
      {"short of the sum", false, 0, false, true, false, 1600, 0},
      {"exactly the sum", false, 400, false, true, true, 0, 1},
      {"past the sum", false, 0, true, true, true, 1100, 1},
      {"already founded", true, 5000, true, true, true, 8100, 0},
      {"no such free car", false, 0, true, false, true, 1100, 0},
  };
  for (const Case& k : cases) {
    auto cat = c;
    if (!k.free_car_in_catalogue) cat.vehicles.erase(12);
    Career own;
    own.team_founded = k.founded_before;
    own.money = k.money_before;
    const auto paid = apply_driver_offer(own, cat, 3, k.met, {});
    ASSERT_TRUE(paid) << k.name << ": " << paid.error();
    EXPECT_EQ(own.team_founded, k.founded) << k.name;
    EXPECT_EQ(paid->team_founded, k.founded && !k.founded_before) << k.name;
    EXPECT_EQ(paid->founding, paid->team_founded ? 2000 : 0) << k.name;
    EXPECT_EQ(own.money, k.money) << k.name;
    ASSERT_EQ(own.cars.size(), k.cars) << k.name;
    if (k.cars == 1) {
      EXPECT_EQ(own.cars[0], (OwnedCar{0.0, 12, 0, {}})) << k.name;
    }
  }
}

// The offers on show: a career without a team sees the offers of tiers its rank opens, never
// one it completed; an offer of an unknown tier or one above its rank stays hidden.
TEST(CareerOffer, OffersShowWithoutATeamByRank) {
  auto c = catalogue();
  c.tiers.push_back(data::Tier{2, "eu_pro", 3, 0, true, data::Region::Europe});
  data::DriverOffer offer;
  offer.tier_id = 1;
  for (const auto& [id, tier] : std::initializer_list<std::pair<std::int32_t, std::int32_t>>{{1, 1}, {2, 2}, {3, 1}, {4, 8}}) {
    offer.id = id;
    offer.tier_id = tier;
    c.driver_offers[id] = offer;
  }
  Career rookie;
  rookie.completed_offers.insert(3);
  EXPECT_FALSE(rookie.tier_open(c, 1));
  EXPECT_EQ(rookie.driver_offers_shown(c), (std::vector<std::int32_t>{1}));
  rookie.team_founded = true;
  EXPECT_EQ(rookie.driver_offers_shown(c), (std::vector<std::int32_t>{1}));
}

}  // namespace
}  // namespace quor_tools::career::state
