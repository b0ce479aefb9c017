/*
 * Exercises loading a series from free-race database tables and the check of which track routes
 * are supported. The tests describe disciplines as fixture rows, which `opened` writes out as
 * schema and data and parses back, so the loader runs on a database that has been through the real
 * reader. Results are then compared as car stems, layout fields or exact error texts.
 */
#include "quor_tools/race/series_catalog.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/free_race_tables.hpp"

namespace quor_tools::series {
namespace {

namespace fx = quor_fixtures::database;

// A failed read is recorded as a test failure with its error text, and an empty database comes
// back so the caller can run on without dereferencing an error.
quor_formats::database::Database opened(const std::vector<fx::Table>& tables) {
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  EXPECT_TRUE(database) << database.error().text();
  return database ? *database : quor_formats::database::Database{};
}

std::vector<std::string> stems(const std::vector<car::Car>& cars) {
  std::vector<std::string> out;
  for (const auto& car : cars) out.push_back(car.stem());
  return out;
}

TEST(SeriesCatalog, ReadsCarsAndLayoutsOfTheDisciplineInAnyLetterCase) {
  fx::FreeRace free_race;
  // The repeated "lac" must collapse to its first place with the order kept. "stk" must stay in
  // `cars` yet drop out of `raceable_cars()`.
  free_race.disciplines.push_back({7, "gt1", std::nullopt, {"lac", "bmw", "lac", "stk"},
                                   {fx::pool_route("tracks/europe/milan/Route_2", 0), fx::pool_route("tracks/usa/detroit/route_1", 8)}});
  const auto database = opened(free_race.tables());
  const auto series = Series::from_database(database, "GT1");
  ASSERT_TRUE(series) << series.error();
  EXPECT_EQ(series->id, "GT1");
  EXPECT_EQ(stems(series->cars), (std::vector<std::string>{"lac", "bmw", "stk"}));
  EXPECT_EQ(stems(series->raceable_cars()), (std::vector<std::string>{"lac", "bmw"}));
  ASSERT_EQ(series->layouts.size(), 2u);
  EXPECT_EQ(series->layouts[0].route, "tracks/europe/milan/route_2");
  EXPECT_EQ(series->layouts[0].max_cars, 1u);  // 0 in the pool
  // The name keeps the capital R of the pool entry, while the route above is lowered.
  EXPECT_EQ(series->layouts[0].name, "milan_Route_2");
  EXPECT_EQ(series->layouts[1].max_cars, 8u);
}

TEST(SeriesCatalog, RefusesWhatItCannotRead) {
  fx::FreeRace free_race;
  // Each row lacks one half: gt1 has a route but no cars, gt2 a car but no routes, so each reaches
  // a different error.
  free_race.disciplines.push_back({1, "gt1", std::nullopt, {}, {fx::pool_route("tracks/europe/milan/route_0")}});
  free_race.disciplines.push_back({2, "gt2", std::nullopt, {"lac"}, {}});
  const auto database = opened(free_race.tables());
  EXPECT_EQ(Series::from_database(database, "gt3").error(), "no free-race discipline `gt3`");
  EXPECT_EQ(Series::from_database(database, "gt1").error(), "series gt1 has no restrictions");
  EXPECT_EQ(Series::from_database(database, "gt2").error(), "restriction track pool absent");
  EXPECT_EQ(Series::from_database(quor_formats::database::Database{}, "gt1").error(),
            "database table free_race_discipline absent");
}

TEST(SeriesCatalog, SupportsWholeTracksAndListedRoutesExactly) {
  const struct {
    std::string_view route;
    bool supported;
  } cases[] = {
      {"tracks/europe/donington/route_7", true}, {"tracks/europe/donington", false},
      {"tracks/usa/washington/route_0", true},   {"tracks/usa/washington/route_2", false},
      {"tracks/japan/haruna/route_4", true},     {"tracks/japan/haruna/route_1", false},
      {"tracks/japan/haruna/route_40", false},   {"tracks/Japan/haruna/route_4", false},
      {"tracks/japan/okutama/route_5", true},    {"tracks/europe/donington_x/route_0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(route_supported(c.route), c.supported) << c.route;
}

}  // namespace
}  // namespace quor_tools::series
