/*
 * Checks how an event type fits a saved choice to what it offers, and how the menu's rows are
 * picked and stepped. The fitting tests call `choice` on a hand-built type directly, so they need
 * no installed game data. The stepping tests go through `Menu::change` and read the result back
 * from the menu's choice. Both rest on the same fitting, because a menu's choice must already be
 * fitted to a type of its catalogue before a row is changed.
 */
#include "quor_app/menus/event_menu/menu.hpp"

#include <gtest/gtest.h>

namespace quor_app::event_menu {
namespace {

using GridKind = settings::GridOption::Kind;

EventType race() {
  EventType t;
  t.id = "race";
  t.kind = Kind::Race;
  // The first two layouts share the track name "One", so together they are one location with two
  // routes, and "Two" is a second location with a single route. The stepping tests depend on this
  // split.
  t.layouts = {{"tracks/a/one/route_0", "One", "East"}, {"tracks/a/one/route_1", "One", "West"},
               {"tracks/a/two/route_0", "Two", ""}};
  t.cars = {"lac", "bmw"};
  t.opponents = Opponents{11, 11};
  t.has_laps = true;
  t.default_laps = 3;
  return t;
}

// An empty list gives a type without times, which is how the rows test gets a menu with no Time
// row.
EventType timed(std::vector<std::uint32_t> minutes) {
  EventType t;
  t.id = "Free_Drift";
  t.kind = Kind::FreeDrift;
  t.layouts = {{"tracks/japan/yokohama_docks/route_1", "Docks", "1"}};
  t.cars = {"lac"};
  for (auto m : minutes) t.times.push_back({m, std::to_string(m)});
  return t;
}

// Shares its routes and cars with `race`, so after a switch between the two a different lap or
// opponent count comes from the type's own defaults.
EventType battle() {
  EventType t = race();
  t.id = "drift_battle";
  t.kind = Kind::DriftBattle;
  t.opponents = Opponents{3, 3};
  t.default_laps = 2;
  return t;
}

EventType trial() {
  EventType t = race();
  t.id = "time_trial";
  t.kind = Kind::TimeTrial;
  t.opponents.reset();
  return t;
}

// Names the second route and the second car on purpose: a fallback goes to the first of each, so a
// kept value can be told from a fallback.
Choice saved_race(std::uint32_t laps, std::uint64_t opponents = 5) {
  Choice c;
  c.type = "race";
  c.route = "tracks/a/one/route_1";
  c.car = "bmw";
  c.laps = laps;
  c.opponents = opponents;
  return c;
}

TEST(EventMenuModel, FitsASavedChoiceToItsType) {
  // Laps outside 1 to 10 are replaced by the type's default and not moved to the nearest bound: 12
  // becomes 3, not 10.
  for (const auto& [laps, fitted] : {std::pair(0u, 3u), std::pair(12u, 3u), std::pair(10u, 10u), std::pair(1u, 1u)}) {
    EXPECT_EQ(race().choice(saved_race(laps)).laps, fitted) << laps;
  }
  // Opponents, unlike laps, are brought down to the bound: 12 becomes 11.
  const Choice c = race().choice(saved_race(4, 12));
  EXPECT_EQ(c.route, "tracks/a/one/route_1");
  EXPECT_EQ(c.car, "bmw");
  EXPECT_EQ(c.opponents, 11u);
  EXPECT_EQ(c.time, 0u);

  Choice other = saved_race(4);
  other.route = "tracks/z/none/route_0";
  other.car = "vip";
  other.difficulty = 5;
  other.uphill = true;
  const Choice fitted = race().choice(other);
  EXPECT_EQ(fitted.route, "tracks/a/one/route_0");
  EXPECT_EQ(fitted.car, "lac");
  EXPECT_EQ(fitted.difficulty, 4u);
  EXPECT_FALSE(fitted.uphill);

  // Laps and opponents carry over only between identical type ids.
  const Choice switched = battle().choice(saved_race(4, 2));
  EXPECT_EQ(switched.opponents, 3u);
  EXPECT_EQ(switched.laps, 2u);
  // This id differs from the type's only in case, yet the saved 4 laps give way to the default 3,
  // and the fitted choice takes the type's own spelling.
  Choice upper = saved_race(4, 2);
  upper.type = "RACE";
  EXPECT_EQ(race().choice(upper).laps, 3u);
  EXPECT_EQ(race().choice(upper).type, "race");
}

TEST(EventMenuModel, FitsTheTimeToTheOfferedMinutes) {
  Choice c;
  c.time = 7;
  // A time that is not offered falls to the first in the list, not to the nearest: 7 becomes 2
  // here although 5 is closer.
  EXPECT_EQ(timed({2, 5, 10}).choice(c).time, 2u);
  EXPECT_EQ(timed({5, 10}).choice(c).time, 5u);
  c.time = 10;
  EXPECT_EQ(timed({5, 10}).choice(c).time, 10u);
  EXPECT_EQ(timed({5, 10}).choice(c).laps, 1u);  // no laps
}

// `types` must not be empty, since the choice is fitted to the first one whatever type `saved`
// names.
Menu menu_of(std::vector<EventType> types, const Choice& saved) {
  Menu menu;
  menu.catalog.types = std::move(types);
  menu.choice = menu.catalog.types.front().choice(saved);
  return menu;
}

TEST(EventMenuModel, RowsFollowTheType) {
  using R = Row;
  EXPECT_EQ(menu_of({trial()}, {}).rows(),
            (std::vector<Row>{R::Discipline, R::Car, R::Location, R::Route, R::Laps, R::Continue}));
  EXPECT_EQ(menu_of({race()}, {}).rows(), (std::vector<Row>{R::Discipline, R::Car, R::Location, R::Route, R::Laps,
                                                            R::Opponents, R::Difficulty, R::Grid, R::Continue}));
  EXPECT_EQ(menu_of({timed({2})}, {}).rows(),
            (std::vector<Row>{R::Discipline, R::Car, R::Location, R::Route, R::Time, R::Difficulty, R::Continue}));
  EventType touge = timed({});
  touge.kind = Kind::IllegalTouge;
  touge.directions = true;
  EXPECT_EQ(menu_of({touge}, {}).rows(),
            (std::vector<Row>{R::Discipline, R::Car, R::Location, R::Route, R::Direction, R::Difficulty, R::Continue}));
}

TEST(EventMenuModel, StepsGridAndDifficultyRoundTheirLists) {
  Menu menu = menu_of({race()}, saved_race(3));
  const struct {
    GridKind from;
    bool forward;
    GridKind to;
  } grid[] = {{GridKind::random, true, GridKind::front},
              {GridKind::front, false, GridKind::random},
              {GridKind::middle, true, GridKind::back},
              {GridKind::front, true, GridKind::middle}};
  // These steps follow the cycle front, middle, back, random.
  for (const auto& g : grid) {
    menu.choice.grid.kind = g.from;
    menu.change(Row::Grid, g.forward);
    EXPECT_EQ(menu.choice.grid.kind, g.to);
  }
  menu.choice.difficulty = 4;
  menu.change(Row::Difficulty, true);
  EXPECT_EQ(menu.choice.difficulty, 0u);
  menu.change(Row::Difficulty, false);
  EXPECT_EQ(menu.choice.difficulty, 4u);
  menu.choice.laps = 10;
  menu.change(Row::Laps, true);
  EXPECT_EQ(menu.choice.laps, 1u);
  menu.change(Row::Opponents, false);
  EXPECT_EQ(menu.choice.opponents, 4u);  // the saved 5 was kept
  menu.choice.opponents = 1;
  menu.change(Row::Opponents, false);
  EXPECT_EQ(menu.choice.opponents, 11u);
}

TEST(EventMenuModel, StepsLocationsRoutesAndTypes) {
  Menu menu = menu_of({race(), battle()}, saved_race(3));
  // From the second route of "One" this moves to the first route of "Two": a location step changes
  // track and does not keep the route's position.
  menu.change(Row::Location, true);
  EXPECT_EQ(menu.choice.route, "tracks/a/two/route_0");
  menu.change(Row::Location, true);  // wraps to the first track and its first route
  EXPECT_EQ(menu.choice.route, "tracks/a/one/route_0");
  menu.change(Row::Route, true);
  EXPECT_EQ(menu.choice.route, "tracks/a/one/route_1");
  menu.change(Row::Route, true);
  EXPECT_EQ(menu.choice.route, "tracks/a/one/route_0");
  menu.change(Row::Car, false);
  EXPECT_EQ(menu.choice.car, "lac");
  // Changing the type refits the choice: the route is offered by both types and stays, while the
  // opponents become the new type's 3.
  menu.change(Row::Discipline, true);
  EXPECT_EQ(menu.choice.type, "drift_battle");
  EXPECT_EQ(menu.choice.opponents, 3u);
  EXPECT_EQ(menu.layout().track, "One");
  menu.change(Row::Discipline, true);
  EXPECT_EQ(menu.choice.type, "race");
}

}  // namespace
}  // namespace quor_app::event_menu
