/*
 * These tests build a small race database in memory and check how a Le Mans field, its classes and
 * its starting grid come out of it. The fixture le_mans() supplies the tables, opened() turns them
 * into a readable database, and each test asks the code under test about the player's "lac" or
 * about a car meant to fail. The grid test needs no database: it works on a plain list of class
 * sort orders. The last test joins the steps through Event::prepare, so its numbers depend on the
 * same fixture rows as the earlier ones.
 */
#include "quor_tools/race/le_mans_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor_fixtures/container/free_race_tables.hpp"

namespace quor_tools::series {
namespace {

namespace fx = quor_fixtures::database;

// A failed read marks the test as failed but does not stop it; the empty database returned instead
// lets the caller run on without dereferencing an error.
quor_formats::database::Database opened(const std::vector<fx::Table>& tables) {
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  EXPECT_TRUE(database) << database.error().text();
  return database ? *database : quor_formats::database::Database{};
}

// The name is not looked up in a database, so "zzz" makes a car too, which the error cases below
// rely on.
car::Car car_of(std::string_view stem) { return *car::Car::make(stem); }

// The player's "lac" (class 2) against two faster prototypes and two cars of his own class, in
// the 24-hour race; the series has one entrant, and one row names the player's own livery.
fx::FreeRace le_mans() {
  fx::FreeRace f;
  f.disciplines.push_back({1, "le_mans", std::nullopt, {"lac", "c6r", "dbr"}, {fx::pool_route("tracks/europe/le_mans/route_0", 12)}});
  f.disciplines.push_back({2, "le_mans_series", std::nullopt, {"lac"}, {fx::pool_route("tracks/europe/le_mans/route_1", 12)}});
  // The first number is the id that the le_mans rows refer to. "lac_01" stands before "lac_00" on
  // purpose, so taking the first livery of the car would give the wrong answer.
  f.liveries = {{1, "lac", "lac_01", true}, {2, "lac", "lac_00", true}, {3, "c6r", "c6r_04", true},
                {4, "c6r", "c6r_05", true}, {5, "dbr", "dbr_07", true}, {6, "dbr", "dbr_08", true}};
  f.classes = {{1, "lmp1", "prototype", 1, 1.25f, {"c6r"}}, {2, "gt", "gt", 2, 1.0f, {"lac", "dbr"}}};
  // Each row holds the player's car, whether it belongs to the 24-hour race, the entrant's livery
  // id and the driver. The third row points at livery 2, the player's own "lac_00".
  f.le_mans = {{"lac", true, 3, 11}, {"lac", true, 5, 12}, {"lac", true, 2, 13}, {"lac", true, 4, 14},
               {"lac", true, 6, 15}, {"lac", false, 5, 16}};
  return f;
}

TEST(LeMansField, WhichSeriesIdsAreLeMans) {
  // Letter case is ignored for the 24-hour id alone: "LE_MANS" counts, while "LE_MANS_SERIES" is
  // no Le Mans id at all.
  const struct {
    std::string_view id;
    bool twenty_four, le_mans;
  } cases[] = {{"le_mans", true, true},         {"LE_MANS", true, true},          {"Le_Mans", true, true},
               {"le_mans_series", false, true}, {"LE_MANS_SERIES", false, false}, {"gt1", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_le_mans_24(c.id), c.twenty_four) << c.id;
    EXPECT_EQ(is_le_mans(c.id), c.le_mans) << c.id;
  }
}

TEST(LeMansField, TheFieldIsThePlayersLiveryAndHisEntrants) {
  const auto database = opened(le_mans().tables());
  const auto field = build_lemans_field_for(database, car_of("lac"), true);
  ASSERT_TRUE(field) << field.error();
  std::vector<std::string> liveries;
  for (const auto& e : *field) liveries.push_back(e.livery);
  // The player wears "lac_00" though another of his liveries comes first; the entrant row of
  // his own livery adds nobody.
  EXPECT_EQ(liveries, (std::vector<std::string>{"lac_00", "c6r_04", "dbr_07", "c6r_05", "dbr_08"}));
  // The player has no driver, although the row naming his own livery carries driver 13.
  EXPECT_EQ((*field)[0].driver, std::nullopt);
  EXPECT_EQ((*field)[1].driver, 11);
  // The third entry wears "dbr_07", and its number matches the digits of that livery.
  EXPECT_EQ((*field)[2].number, 7u);
  const auto series = build_lemans_field_for(database, car_of("lac"), false);
  ASSERT_TRUE(series);
  // The player and the single entrant of the one row marked false.
  EXPECT_EQ(series->size(), 2u);
  // A car that is in the database but has no entrant rows fails differently from a car without any
  // vehicle row.
  EXPECT_EQ(build_lemans_field_for(database, car_of("c6r"), true).error(), "no Le Mans Series field for c6r");
  EXPECT_EQ(build_lemans_field_for(database, car_of("zzz"), true).error(), "no counting vehicle row for zzz");
}

TEST(LeMansField, ClassesAndTheirMissingValues) {
  // The tables are kept in a variable because columns are dropped from them further down, after
  // the first database has been built.
  auto tables = le_mans().tables();
  const auto database = opened(tables);
  EXPECT_EQ(*lemans_class(database, car_of("c6r")), (LeMansClass{"lmp1", 1, 1.25}));
  EXPECT_EQ(*class_key(database, car_of("dbr")), "db_gt");
  EXPECT_EQ(lemans_class(database, car_of("zzz")).error(), "no vehicle row for zzz");

  fx::drop_field(tables, "vehicle_class", "lemans_progress_adjustment");
  fx::drop_field(tables, "vehicle_class", "lemans_sort_order");
  const auto bare = opened(tables);
  // Without the two columns the class is still found, with sort order 0 and a neutral adjustment
  // of 1.0 in place of 1 and 1.25.
  EXPECT_EQ(*lemans_class(bare, car_of("c6r")), (LeMansClass{"lmp1", 0, 1.0}));
  // Asking for the sort order by itself gives an error here, where lemans_class falls back to 0.
  EXPECT_EQ(lemans_sort_order(bare, car_of("lac")).error(), "no vehicle class for lac");
}

TEST(LeMansField, ThePlayerTakesHisPlaceInHisClass) {
  // Two faster cars (sort order 1) and three of the player's class (entry 0 among them).
  const std::vector<std::int32_t> orders{2, 1, 2, 1, 2};
  const struct {
    GridPlace place;
    // The two cars of order 1 fill positions 0 and 1, so the player's class holds 2 to 4: first is
    // 2, middle 3 and last 4.
    std::size_t position;
  } cases[] = {{GridPlace::first, 2}, {GridPlace::last, 4}, {GridPlace::middle, 3}};
  for (const auto& c : cases) {
    // A new generator with the same seed for each case, so the cases differ only in the place
    // asked for.
    Mt random(9);
    const auto grid = lemans_grid(orders, random, c.place);
    EXPECT_EQ(std::ranges::find(grid, std::size_t{0}) - grid.begin(), static_cast<std::ptrdiff_t>(c.position));
    // The faster class leads whatever the draw.
    EXPECT_EQ(orders[grid[0]], 1);
    EXPECT_EQ(orders[grid[1]], 1);
  }
  // As drawn: the shuffle sorted by class and nothing more.
  Mt random(9);
  const auto drawn = lemans_grid(orders, random, GridPlace::as_drawn);
  EXPECT_TRUE(std::ranges::is_sorted(drawn, {}, [&](std::size_t i) { return orders[i]; }));
}

TEST(LeMansField, PreparedLeMansEventsPlaceThePlayerAndNameEveryClass) {
  const auto database = opened(le_mans().tables());
  Request request;
  request.series = "Le_Mans";
  request.layout = "tracks/europe/le_mans/route_0";
  request.player = car_of("lac");
  request.seed = 4;
  const auto event = Event::prepare(database, request);
  ASSERT_TRUE(event) << event.error();
  ASSERT_TRUE(event->player_slot);
  // The mixed-case series id in the request must still be recognised as the 24-hour race for this
  // placing to happen.
  EXPECT_EQ(*event->player_slot, 2u);  // first of his class, behind the two prototypes
  EXPECT_EQ(event->opponent_count, 4u);
  // The player's key leads, then both prototypes come before the other two GT cars. The field
  // itself alternates c6r, dbr, c6r, dbr, so this order shows the opponents sorted by class.
  EXPECT_EQ(event->class_keys, (std::vector<std::string>{"db_gt", "db_prototype", "db_prototype", "db_gt", "db_gt"}));
  EXPECT_TRUE(event->log_line().ends_with(" player_slot=2 seed=4 fill=original-le-mans-series seeding=authored"));
}

}  // namespace
}  // namespace quor_tools::series
