/*
 * Checks the series reader and the route rule against small databases made in memory. The fixture
 * turns disciplines, cars and pool routes into tables; a test may then alter cells or drop fields
 * before the tables are written to bytes and read back. Most refusals are provoked by removing or
 * changing one thing, so the exact error text shows which step of the read stopped. The route rule
 * needs no database and is checked from a list of cases.
 */
#include "quor_tools/race/series/series_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "quor_fixtures/container/free_race_tables.hpp"

namespace quor_tools::series {
namespace {

namespace fx = quor_fixtures::database;

// A failed read is reported here and replaced by an empty database, so the calling test goes on to
// an ordinary "table absent" error instead of using a value that is not there.
quor_formats::database::Database opened(const std::vector<fx::Table>& tables) {
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  EXPECT_TRUE(database) << database.error().text();
  return database ? *database : quor_formats::database::Database{};
}

// Reduces cars to their stems, so that a failed comparison prints readable text and order counts.
std::vector<std::string> stems(const std::vector<car::Car>& cars) {
  std::vector<std::string> out;
  for (const auto& car : cars) out.push_back(car.stem());
  return out;
}

TEST(SeriesCatalog, ReadsCarsAndLayoutsOfTheDisciplineInAnyLetterCase) {
  fx::FreeRace free_race;
  // "lac" is repeated to test that duplicates fall away, and "stk" is a valid car that is not on
  // the raceable list. The number given with each route is its car limit.
  free_race.disciplines.push_back({7, "gt1", std::nullopt, {"lac", "bmw", "lac", "stk"},
                                   {fx::pool_route("tracks/europe/milan/Route_2", 0), fx::pool_route("tracks/usa/detroit/route_1", 8)}});
  const auto database = opened(free_race.tables());
  const auto series = Series::from_database(database, "GT1");
  ASSERT_TRUE(series) << series.error();
  // The id keeps the caller's spelling, not the "gt1" of the database.
  EXPECT_EQ(series->id, "GT1");
  EXPECT_EQ(stems(series->cars), (std::vector<std::string>{"lac", "bmw", "stk"}));
  EXPECT_EQ(stems(series->raceable_cars()), (std::vector<std::string>{"lac", "bmw"}));
  ASSERT_EQ(series->layouts.size(), 2u);
  EXPECT_EQ(series->layouts[0].route, "tracks/europe/milan/route_2");
  EXPECT_EQ(series->layouts[0].max_cars, 1u);  // 0 in the pool
  // The name keeps its capital, unlike the route, whose last part is lowered.
  EXPECT_EQ(series->layouts[0].name, "milan_Route_2");
  EXPECT_EQ(series->layouts[1].max_cars, 8u);
}

TEST(SeriesCatalog, RefusesWhatItCannotRead) {
  fx::FreeRace free_race;
  // The first discipline has a pool but no car, so no restriction leads to the pool; the second
  // has a car but no pool, so its restriction leads nowhere.
  free_race.disciplines.push_back({1, "gt1", std::nullopt, {}, {fx::pool_route("tracks/europe/milan/route_0")}});
  free_race.disciplines.push_back({2, "gt2", std::nullopt, {"lac"}, {}});
  const auto database = opened(free_race.tables());
  EXPECT_EQ(Series::from_database(database, "gt3").error(), "no free-race discipline `gt3`");
  EXPECT_EQ(Series::from_database(database, "gt1").error(), "series gt1 has no restrictions");
  EXPECT_EQ(Series::from_database(database, "gt2").error(), "restriction track pool absent");
  // The discipline table is the first one looked up, so an empty database is refused under that
  // name.
  EXPECT_EQ(Series::from_database(quor_formats::database::Database{}, "gt1").error(),
            "database table free_race_discipline absent");
}

// The table must exist, as the search result is used without a check. The reference points into
// the vector and lasts only while that is not resized.
fx::Table& table_of(std::vector<fx::Table>& tables, std::string_view name) {
  return *std::ranges::find(tables, name, &fx::Table::name);
}

// An absent name gives the number of fields, which is no valid cell index, so callers must name a
// field that the table has.
std::size_t field_of(const fx::Table& table, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(table.fields, name, &fx::Field::name) - table.fields.begin());
}

TEST(SeriesCatalog, LayoutsSortByOrderThenPoolIdAndKeepTheirFolders) {
  fx::FreeRace free_race;
  free_race.disciplines.push_back({1, "gt1", std::nullopt, {"lac"},
                                   {fx::pool_route("tracks/Europe/Milan/Route_1"), fx::pool_route("tracks/usa/detroit/route_1"),
                                    fx::pool_route("tracks/japan/haruna/route_4")}});
  auto tables = free_race.tables();
  // Pool ids 9, 4 and 6 with sort orders 0, 0 and -1.
  fx::Table& pools = table_of(tables, "free_race_track_pool");
  // Both positions are looked up once and hold for each row, since rows store their cells in field
  // order.
  const std::size_t id = field_of(pools, "id"), order = field_of(pools, "sort_order");
  const std::int32_t ids[] = {9, 4, 6}, orders[] = {0, 0, -1};
  for (std::size_t r = 0; r < 3; ++r) {
    pools.rows[r][id] = ids[r];
    pools.rows[r][order] = orders[r];
  }
  // The third cell is the pool id. It has to follow the renumbering, and it names only the first
  // row; the other two layouts are found through the pool name they share.
  table_of(tables, "free_race_restrictions").rows[0][2] = std::int32_t{9};
  const auto sorted = Series::from_database(opened(tables), "gt1");
  ASSERT_TRUE(sorted) << sorted.error();
  std::vector<std::int32_t> pool_ids;
  for (const auto& layout : sorted->layouts) pool_ids.push_back(layout.pool_id);
  // The sort keys are (0, 9), (0, 4) and (-1, 6): the negative order comes first, and the tie at 0
  // is settled by the smaller pool id.
  EXPECT_EQ(pool_ids, (std::vector<std::int32_t>{6, 4, 9}));
  // Pool 9, the first row written, is now last; its folders keep their capitals while "Route_1" is
  // lowered.
  EXPECT_EQ(sorted->layouts[2].route, "tracks/Europe/Milan/route_1");
  // Without the field every row sorts as 0: by pool id alone.
  fx::drop_field(tables, "free_race_track_pool", "sort_order");
  pool_ids.clear();
  const auto unordered = Series::from_database(opened(tables), "gt1");
  ASSERT_TRUE(unordered) << unordered.error();
  for (const auto& layout : unordered->layouts) pool_ids.push_back(layout.pool_id);
  // Pool 6 loses its lead here, as it came from the sort order alone.
  EXPECT_EQ(pool_ids, (std::vector<std::int32_t>{4, 6, 9}));
}

TEST(SeriesCatalog, RefusesPoolsAndTrackModelsItCannotUse) {
  fx::FreeRace free_race;
  free_race.disciplines.push_back({1, "gt1", std::nullopt, {"lac"}, {fx::pool_route("tracks/europe/milan/route_0")}});
  free_race.disciplines.push_back({2, "gt2", std::nullopt, {"bmw"}, {fx::pool_route("tracks/usa/detroit/route_1")}});
  // Each case below changes its own copy, so one case's damage does not reach the next.
  const auto base = free_race.tables();

  // A second restriction row for gt1 (vehicle 2, pool 2). It is made from the first row, cell by
  // cell, rather than from a braced list: g++ 12 at -O3 misreads the destruction of a braced list
  // of cells as freeing a string that was never allocated (free-nonheap-object).
  auto two_pools = base;
  auto& restrictions = table_of(two_pools, "free_race_restrictions").rows;
  auto second = restrictions.front();
  second[0] = std::int32_t{1};
  second[1] = std::int32_t{2};
  second[2] = std::int32_t{2};
  restrictions.push_back(std::move(second));
  // Vehicle 2 and pool 2 belong to gt2 and do exist, so both lookups succeed and only the
  // differing pool name is left to refuse.
  EXPECT_EQ(Series::from_database(opened(two_pools), "gt1").error(), "series gt1 names two pools");

  // The restriction finds its pool by id: without ids it finds the first pool row all the same
  // (absent equals absent), whose own id is then missing.
  auto no_pool_id = base;
  fx::drop_field(no_pool_id, "free_race_track_pool", "id");
  fx::drop_field(no_pool_id, "free_race_restrictions", "free_race_track_pool_id");
  EXPECT_EQ(Series::from_database(opened(no_pool_id), "gt1").error(), "pool id absent");

  auto no_folder = base;
  fx::drop_field(no_folder, "track_model", "folder_string");
  EXPECT_EQ(Series::from_database(opened(no_folder), "gt1").error(), "track_model folder_string absent");

  // A limit of 0 is raised to 1, but a missing field is an error; only the sort order has a
  // default.
  auto no_max = base;
  fx::drop_field(no_max, "free_race_track_pool", "max_cars");
  EXPECT_EQ(Series::from_database(opened(no_max), "gt1").error(), "max_cars absent");
}

TEST(SeriesCatalog, SupportsWholeTracksAndListedRoutesExactly) {
  // Donington takes route 7 because the whole track is supported, though the single list names
  // only route 0 for it. Haruna lists 4 and 9, so 1 fails, and 40 fails because the number must
  // match in full. The capital in "Japan" fails because letter case counts.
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
  // The route is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(route_supported(c.route), c.supported) << c.route;
}

}  // namespace
}  // namespace quor_tools::series
