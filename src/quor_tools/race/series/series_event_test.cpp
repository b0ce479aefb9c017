#include "quor_tools/race/series/series_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "quor_fixtures/container/free_race_tables.hpp"
#include "quor_tools/race/series/series.hpp"

namespace quor_tools::series {
namespace {

namespace fx = quor_fixtures::database;

quor_formats::database::Database opened(const std::vector<fx::Table>& tables) {
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  EXPECT_TRUE(database) << database.error().text();
  return database ? *database : quor_formats::database::Database{};
}

car::Car car_of(std::string_view stem) { return *car::Car::make(stem); }

// A gt1 discipline on one route of the given field size: the cars "c01" ... with two usable
// liveries each (and a hero livery that never races), and `drivers` free-race drivers 101, 102...
fx::FreeRace field_of(int cars, int drivers, std::int32_t max_cars = 12) {
  fx::FreeRace f;
  fx::FreeRace::Discipline gt1{1, "gt1", std::nullopt, {}, {fx::pool_route("tracks/europe/milan/route_0", max_cars)}};
  std::int32_t livery = 0;
  for (int c = 1; c <= cars; ++c) {
    const std::string stem = (c < 10 ? "c0" : "c") + std::to_string(c);
    gt1.cars.push_back(stem);
    f.liveries.push_back({++livery, stem, stem + "_hero", true});
    f.liveries.push_back({++livery, stem, stem + "_01", true});
    f.liveries.push_back({++livery, stem, stem + "_02", true});
    f.liveries.push_back({++livery, stem, stem + "_03", false});  // not in free races
  }
  f.disciplines.push_back(std::move(gt1));
  for (int d = 1; d <= drivers; ++d) f.drivers.push_back(100 + d);
  return f;
}

std::vector<std::string> stems(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.car.stem());
  return out;
}

std::vector<std::int32_t> drivers(const std::vector<Entry>& entries) {
  std::vector<std::int32_t> out;
  for (const auto& e : entries) out.push_back(e.driver.value_or(-1));
  return out;
}

TEST(SeriesEvent, LiveryNumbersFollowTheCarsStemAndAnUnderscore) {
  const struct {
    std::string_view stem, livery;
    std::optional<std::uint32_t> number;
  } cases[] = {{"lac", "lac_03", 3u},  {"lac", "lac_", std::nullopt},      {"lac", "lacx_3", std::nullopt},
               {"lac", "lac_12", 12u}, {"lac", "lac_1a", std::nullopt},    {"lac", "lac_-1", std::nullopt},
               {"lac", "bmw_01", std::nullopt}, {"lac", "lac_99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(livery_number(c.stem, c.livery), c.number) << c.livery;
}

TEST(SeriesEvent, TheFieldCutsNineModelsToFourByFiveDraws) {
  const auto database = opened(field_of(9, 12).tables());
  const auto field = build_field(database, "gt1", 12, car_of("c01"), 41);
  ASSERT_TRUE(field) << field.error();
  // The same draws replayed on the candidate list.
  std::vector<std::string> candidates{"c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09"};
  Mt a(41u | 1u);
  for (int draw = 0; draw < 5; ++draw) {
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(a.next() % candidates.size()));
  }
  // The player's model is kept: it either survived or took the first place.
  if (std::ranges::find(candidates, "c01") == candidates.end()) candidates.front() = "c01";
  // Twelve cars in blocks of three: each model three times, its liveries cycling over the first
  // min(3, 2) usable ones; hero and non-free-race liveries never race.
  std::vector<std::string> expected_cars, expected_liveries;
  for (int i = 0; i < 12; ++i) {
    expected_cars.push_back(candidates[static_cast<std::size_t>(i / 3)]);
    expected_liveries.push_back(expected_cars.back() + (i % 2 == 0 ? "_01" : "_02"));
  }
  EXPECT_EQ(stems(field->first), expected_cars);
  std::vector<std::string> liveries;
  for (const auto& e : field->first) liveries.push_back(e.livery);
  EXPECT_EQ(liveries, expected_liveries);
  EXPECT_EQ(field->first[1].number, 2u);
  EXPECT_LT(field->second, 12u);
}

TEST(SeriesEvent, FieldBlocksAndDriversFollowTheFieldSize) {
  // n = 5: blocks of one, the models alternating, each on its first usable livery; exactly n
  // drivers keep their order.
  const auto database = opened(field_of(2, 5).tables());
  const auto five = build_field(database, "gt1", 5, car_of("c01"), 7);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(stems(five->first), (std::vector<std::string>{"c01", "c02", "c01", "c02", "c01"}));
  for (const auto& e : five->first) EXPECT_EQ(e.livery, e.car.stem() + "_01");
  EXPECT_EQ(drivers(five->first), (std::vector<std::int32_t>{101, 102, 103, 104, 105}));
  // Too few drivers for the field.
  EXPECT_EQ(build_field(database, "gt1", 6, car_of("c01"), 7).error(), "fewer free-race drivers than cars");
}

TEST(SeriesEvent, SeedsZeroAndOneCutAlikeAndDrawDriversApart) {
  const auto database = opened(field_of(9, 20).tables());
  const auto zero = build_field(database, "gt1", 8, car_of("c01"), 0);
  const auto one = build_field(database, "gt1", 8, car_of("c01"), 1);
  ASSERT_TRUE(zero && one);
  EXPECT_EQ(stems(zero->first), stems(one->first));
  EXPECT_NE(drivers(zero->first), drivers(one->first));
  // One seed gives one field.
  EXPECT_EQ(build_field(database, "gt1", 8, car_of("c01"), 0)->first, zero->first);
}

TEST(SeriesEvent, FieldRefusals) {
  // The player's vehicle comes in when none of the drawn models is his: without a free-race
  // livery it has nothing to wear, which is an error naming it, not a division by zero.
  auto f = field_of(2, 12);
  f.disciplines.push_back({2, "gt2", std::nullopt, {"lac"}, {fx::pool_route("tracks/usa/detroit/route_1", 4)}});
  const auto database = opened(f.tables());
  EXPECT_EQ(build_field(database, "gt1", 4, car_of("lac"), 3).error(), "no free-race livery for lac");
  EXPECT_EQ(build_field(database, "GT1", 4, car_of("c01"), 3).error(), "no free-race discipline `GT1`");
  EXPECT_EQ(build_field(database, "gt1", 4, car_of("zzz"), 3).error(), "no counting vehicle row for zzz");
  EXPECT_EQ(build_field(database, "gt2", 4, car_of("lac"), 3).error(), "series gt2 has no free-race vehicle");
  EXPECT_EQ(build_field(opened(field_of(2, 0).tables()), "gt1", 4, car_of("c01"), 3).error(),
            "database table free_race_drivers absent");
}

// The test fields' cars ("c01" ...) are not among the raceable ones.
struct Experimental {
  Experimental() { ::setenv("QUOR_SERIES_EXPERIMENTAL", "1", 1); }
  ~Experimental() { ::unsetenv("QUOR_SERIES_EXPERIMENTAL"); }
  Experimental(const Experimental&) = delete;
  Experimental& operator=(const Experimental&) = delete;
};

TEST(SeriesEvent, PreparedFreeRaceDropsThePlayersSlotAndCutsTheCount) {
  const Experimental experimental;
  const auto database = opened(field_of(3, 12, 6).tables());
  Request request;
  request.series = "gt1";
  request.layout = "tracks/europe/milan/route_0";
  request.player = car_of("c02");
  request.seed = 5;
  const auto full = Event::prepare(database, request);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->opponent_count, 5u);
  const auto drawn = build_field(database, "gt1", 6, car_of("c02"), 5);
  auto rest = drawn->first;
  rest.erase(rest.begin() + drawn->second);
  EXPECT_EQ(full->opponents, rest);
  EXPECT_FALSE(full->player_slot);
  EXPECT_TRUE(full->class_keys.empty());

  request.opponents = 9;  // above the layout's maximum minus one
  EXPECT_EQ(Event::prepare(database, request)->opponent_count, 5u);
  request.opponents = 2;
  const auto two = Event::prepare(database, request);
  EXPECT_EQ(two->opponents, std::vector<Entry>(rest.begin(), rest.begin() + 2));
  request.field = false;
  EXPECT_TRUE(Event::prepare(database, request)->opponents.empty());

  const std::string line = two->log_line();
  EXPECT_EQ(line.substr(0, line.find(" field=")),
            "drive_series series=gt1 layout=milan_route_0 pool_id=1 max_cars=6 player=c02 opponents=2");
  EXPECT_TRUE(line.ends_with(" player_slot=caller seed=5 fill=original-free-race seeding=authored")) << line;

  request.player = car_of("c09");
  EXPECT_EQ(Event::prepare(database, request).error(), "c09 is not a gt1 car");
  request.player.reset();
  EXPECT_EQ(Event::prepare(database, request)->player.stem(), "c01");  // the series' first car
  request.layout = "tracks/europe/milan/route_9";
  EXPECT_EQ(Event::prepare(database, request).error(), "tracks/europe/milan/route_9 is not in the gt1 track pool");
}

TEST(SeriesEvent, OnlyRaceableCarsRaceUnlessExperimental) {
  const std::vector<Entry> field{{car_of("lac"), "lac_01", 1u, 1}, {car_of("zzz"), "zzz_01", 1u, 2}};
  EXPECT_EQ(Event::check_raceable(car_of("bmw"), field, false).error(),
            "zzz cannot race yet (docs/SERIES.md); set QUOR_SERIES_EXPERIMENTAL=1 to try");
  EXPECT_EQ(Event::check_raceable(car_of("zzz"), {}, false).error(),
            "zzz cannot race yet (docs/SERIES.md); set QUOR_SERIES_EXPERIMENTAL=1 to try");
  EXPECT_TRUE(Event::check_raceable(std::nullopt, std::span(field).first(1), false));
  EXPECT_TRUE(Event::check_raceable(car_of("zzz"), field, true));
  // Set to "0" the variable still lets every car race: only its presence counts.
  ::setenv("QUOR_SERIES_EXPERIMENTAL", "0", 1);
  EXPECT_TRUE(Event::check_raceable(car_of("zzz"), field));
  ::unsetenv("QUOR_SERIES_EXPERIMENTAL");
  EXPECT_FALSE(Event::check_raceable(car_of("zzz"), field));
}

}  // namespace
}  // namespace quor_tools::series
