/*
 * Tests the event catalogue against small made-up installations that consist of route and car
 * folders and, where wanted, database files. A helper lays these out in a temporary directory and
 * runs the real loader on them; small functions then pull out ids, routes or a single type for
 * comparison. The tests go from the fixed events and an unreadable database to the filtering,
 * order, opponents and names of disciplines, and the last two call the naming functions without
 * any files. A type that is looked up points into its catalogue, so each test keeps the catalogue
 * in a local variable.
 */
#include "quor_app/menus/event_menu/catalog.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/free_race_tables.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::event_menu {
namespace {

namespace fx = quor_fixtures::database;

// A synthetic installation: the named route and car folders, and the free-race tables when
// given.
struct Install {
  // Open to the tests, one of which damages the database file after it has been laid out.
  quor_fixtures::TempDir dir;

  // Empty folders are enough, because the catalogue asks only whether a route or car folder
  // exists.
  Install(const std::vector<std::string>& routes, const std::vector<std::string>& cars,
          const std::optional<fx::FreeRace>& free_race = std::nullopt) {
    for (const auto& route : routes) dir.folder(route);
    for (const auto& car : cars) dir.folder("cars/" + car);
    if (free_race) {
      const auto tables = free_race->tables();
      // Schema and data are written from the same tables, so that the one describes the other.
      const auto schema = fx::write_schema(tables);
      const auto data = fx::write_data(tables);
      // Building the string from iterators keeps zero bytes, at which a C string would end.
      dir.write("database/schema.bin", std::string(schema.begin(), schema.end()));
      dir.write("database/database.bin", std::string(data.begin(), data.end()));
    }
  }
  // Builds a new catalogue on each call, so changes made to the folder in between are seen.
  Catalog load(const Language* language = nullptr) const { return Catalog::load(dir.path(), language); }
};

std::vector<std::string> ids(const Catalog& catalog) {
  std::vector<std::string> out;
  for (const auto& type : catalog.types) out.push_back(type.id);
  return out;
}

std::vector<std::string> routes(const EventType& type) {
  std::vector<std::string> out;
  for (const auto& layout : type.layouts) out.push_back(layout.route);
  return out;
}

// The pointer is valid only while the catalogue lives, and is null when no type has the id.
const EventType* find(const Catalog& catalog, std::string_view id) {
  for (const auto& type : catalog.types) {
    if (type.id == id) return &type;
  }
  return nullptr;
}

// The first is a free race route, the second is used only by the Viper race, and the third is the
// route put first for legal touge.
constexpr std::string_view donington = "tracks/europe/donington/route_0";
constexpr std::string_view washington = "tracks/usa/washington/route_0";
constexpr std::string_view haruna_1 = "tracks/japan/haruna/route_1";
constexpr std::string_view haruna_4 = "tracks/japan/haruna/route_4";

// The Viper race needs both its route and vip, so washington with only lac adds nothing, and a car
// without a route offers no event at all.
TEST(Catalog, WithoutADatabaseOffersOnlyTheFixedEvents) {
  const struct {
    std::vector<std::string> routes;
    std::vector<std::string> cars;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {"lac"}, {}},
      {{std::string(donington)}, {"lac"}, {"race", "time_trial"}},
      {{std::string(donington)}, {"sky"}, {"time_trial"}},  // not a race car
      {{std::string(donington), std::string(washington)}, {"lac"}, {"race", "time_trial"}},
      {{std::string(washington)}, {"vip"}, {"race_viper"}},
      {{std::string(donington), std::string(washington)}, {"lac", "vip"}, {"race", "time_trial", "race_viper"}},
  };
  for (const auto& c : cases) {
    const Install install(c.routes, c.cars);
    // The failure message reads the first car, so each row of the table must name at least one.
    EXPECT_EQ(ids(install.load()), c.ids) << c.routes.size() << " " << c.cars.front();
  }
  // The folders are named in another order than the catalogue's, which shows that the order of the
  // cars comes from its own lists.
  const Install install({std::string(donington), std::string(washington)}, {"vip", "lac", "bmw"});
  const Catalog catalog = install.load();
  const EventType& race = catalog.types[0];
  EXPECT_EQ(race.cars, (std::vector<std::string>{"lac", "bmw"}));
  EXPECT_EQ(race.opponents, (Opponents{11, 11}));
  EXPECT_EQ(race.default_laps, 3u);
  // Washington is installed but is not a free race route, so one layout remains. Without a
  // database its names come from the path.
  EXPECT_EQ(race.layouts, (std::vector<Layout>{{std::string(donington), "donington", "route 0"}}));
  EXPECT_EQ(catalog.types[1].cars, (std::vector<std::string>{"lac", "bmw", "vip"}));  // time-trial order
  EXPECT_FALSE(catalog.types[1].opponents);
  EXPECT_EQ(catalog.types[2].title, "Race - Dodge Viper");
  EXPECT_EQ(catalog.database_unavailable, "");  // an installation without a database: no news
}

// A database that is there but cannot be read leaves the same fixed events, and says why, naming
// the file.
TEST(Catalog, ADatabaseThatCannotBeReadIsNamedWithItsReason) {
  const Install install({std::string(donington)}, {"lac"}, fx::FreeRace{});
  // The schema stays as it was, so the error has to come from the data file.
  install.dir.write("database/database.bin", "NOPE");
  const Catalog catalog = install.load();
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"race", "time_trial"}));
  // Only the start is compared, which leaves the offset and the wording of the reason open.
  EXPECT_TRUE(catalog.database_unavailable.starts_with("database/database.bin: at 0x")) << catalog.database_unavailable;
  std::filesystem::remove(install.dir.path() / "database/database.bin");
  // A directory in the file's place still exists, so it counts as an unreadable database and not
  // as an installation without one.
  std::filesystem::create_directory(install.dir.path() / "database/database.bin");
  EXPECT_TRUE(install.load().database_unavailable.starts_with("database/database.bin: ")) << install.load().database_unavailable;
}

// Covers the reasons for leaving a discipline out: gt2 lacks a car, "free_drift" differs in case
// from the known name, and Le_Mans has no times. The rest follow their third column, from
// legal_touge with 1 to Free_Drift with 7.
TEST(Catalog, TakesTheDatabaseDisciplinesThatCanRun) {
  fx::FreeRace free_race;
  using D = fx::FreeRace::Discipline;
  free_race.disciplines = {
      D{1, "gt1", 5, {"lac", "bmw"}, {fx::pool_route("tracks/europe/milan/route_0")}},
      D{2, "gt2", 4, {"lac", "sky"}, {fx::pool_route("tracks/europe/milan/route_0")}},  // sky not installed
      D{3, "illegal_touge", 3, {"bmw", "sky"}, {fx::pool_route(haruna_4)}},
      D{4, "free_drift", 2, {"lac"}, {fx::pool_route("tracks/japan/yokohama_docks/route_1")}},
      D{5, "legal_touge", 1, {"bmw"}, {fx::pool_route(haruna_4)}},
      D{6, "drift_battle", 6, {"lac"}, {fx::pool_route("tracks/europe/milan/route_0", 1)}},
      D{7, "Free_Drift", 7, {"lac"}, {fx::pool_route("tracks/japan/yokohama_docks/route_1")}},
      D{8, "Le_Mans", 8, {"lac"}, {fx::pool_route("tracks/europe/le_mans/route_0")}},  // no times
  };
  // Of the rows for discipline 7, the two of 5 minutes become one and the negative one is dropped,
  // which leaves 2 and 5. The last row belongs to discipline 1 and must not appear.
  free_race.times = {{7, 5, "five_b"}, {7, 5, "five_a"}, {7, 2, "two"}, {7, -1, "never"}, {1, 3, "not_its_own"}};
  const Install install({std::string(donington), "tracks/europe/milan/route_0", std::string(haruna_1),
                         std::string(haruna_4), "tracks/japan/yokohama_docks/route_1", "tracks/europe/le_mans/route_0"},
                        {"lac", "bmw"}, free_race);
  const Catalog catalog = install.load();
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"race", "time_trial", "legal_touge", "illegal_touge", "gt1",
                                                    "drift_battle", "Free_Drift"}));

  const EventType& legal = *find(catalog, "legal_touge");
  // The discipline lists only the second route; the first is added by the catalogue. The illegal
  // touge below gets no such addition, although that folder is installed.
  EXPECT_EQ(routes(legal), (std::vector<std::string>{std::string(haruna_1), std::string(haruna_4)}));
  // The discipline lists only bmw; lac is put in front by the catalogue.
  EXPECT_EQ(legal.cars, (std::vector<std::string>{"lac", "bmw"}));
  EXPECT_TRUE(legal.stand_in_cars);
  EXPECT_FALSE(legal.directions);
  EXPECT_FALSE(legal.has_laps);

  const EventType& illegal = *find(catalog, "illegal_touge");
  EXPECT_EQ(illegal.cars, (std::vector<std::string>{"lac", "bmw"}));  // sky is missing
  EXPECT_TRUE(illegal.directions);
  EXPECT_EQ(routes(illegal), (std::vector<std::string>{std::string(haruna_4)}));

  EXPECT_EQ(find(catalog, "gt1")->default_laps, 3u);
  EXPECT_EQ(find(catalog, "gt1")->title, "gt1");
  // The layout holds 1 car, which leaves no opponent, and the count is raised to 1.
  EXPECT_EQ(find(catalog, "drift_battle")->opponents, (Opponents{1, 1}));

  const EventType& drift = *find(catalog, "Free_Drift");
  EXPECT_EQ(drift.times, (std::vector<Time>{{2, "2 min"}, {5, "5 min"}}));
  EXPECT_FALSE(drift.opponents);
}

TEST(Catalog, DriftBattleOpponentsFollowTheFirstLayout) {
  // Each pair holds the cars of the layout and the opponents expected: 2 leave 1, 5 leave 4, 20
  // leave 19 and are cut to 11, and 1 leaves 0 and is raised to 1.
  for (const auto& [cars, opponents] : {std::pair(1, 1u), std::pair(2, 1u), std::pair(5, 4u), std::pair(20, 11u)}) {
    fx::FreeRace free_race;
    free_race.disciplines = {{1, "drift_battle", std::nullopt, {"lac"}, {fx::pool_route("tracks/europe/milan/route_0", cars)}}};
    const Install install({"tracks/europe/milan/route_0"}, {"lac"}, free_race);
    const Catalog catalog = install.load();  // held: find points into it
    const EventType* battle = find(catalog, "drift_battle");
    ASSERT_NE(battle, nullptr);
    EXPECT_EQ(battle->opponents, (Opponents{opponents, opponents})) << cars;
    EXPECT_EQ(battle->default_laps, 2u);
  }
}

// Texts are looked up under the database key with "db_" in front, and the padded " Milano " must
// come out trimmed.
TEST(Catalog, NamesRoutesFromTheDatabaseAndTheLanguageTable) {
  quor_formats::language::Language language;
  language.texts = {{"db_milan_track", " Milano "}, {"db_five_b", "Zeta"}, {"db_five_a", "Five minutes"}, {"db_gt1", "GT1"}};
  fx::FreeRace free_race;
  auto milan = fx::pool_route("tracks/europe/milan/route_0");
  // A route key unlike the folder name shows that the route name comes from the database and not
  // from the path.
  milan.name_key = "milan_centre";
  free_race.disciplines = {{1, "gt1", std::nullopt, {"lac"}, {milan}},
                           {2, "Free_Drift", std::nullopt, {"lac"}, {fx::pool_route("tracks/japan/yokohama_docks/route_0")}}};
  // The row that comes first has the label "Zeta", so the expected "Five minutes" can win only by
  // label order and not by row order.
  free_race.times = {{2, 5, "five_b"}, {2, 5, "five_a"}};
  const Install install({std::string(donington), "tracks/europe/milan/route_0", "tracks/japan/yokohama_docks/route_0"},
                        {"lac"}, free_race);
  const Catalog catalog = install.load(&language);
  const EventType& gt1 = *find(catalog, "gt1");
  EXPECT_EQ(gt1.title, "GT1");
  // The track key has its text; the route key has none and shows as it is.
  EXPECT_EQ(gt1.layouts, (std::vector<Layout>{{"tracks/europe/milan/route_0", "Milano", "milan_centre"}}));
  // No discipline uses this route, so the database gives it no name and the path does.
  EXPECT_EQ(find(catalog, "race")->layouts.front().track, "donington");
  EXPECT_EQ(find(catalog, "time_trial")->title, "Time Trial");
  // Of two times with the same minutes, the one whose label sorts first.
  EXPECT_EQ(find(catalog, "Free_Drift")->times, (std::vector<Time>{{5, "Five minutes"}}));
}

// A blank text counts as a text of its own and gives an empty label, while a padded copy of the
// key gives the fallback.
TEST(Catalog, LabelFallsBackWithoutATextOfItsOwn) {
  quor_formats::language::Language language;
  language.texts = {{"a", " Alpha\n"}, {"same", " same "}, {"blank", "  "}};
  EXPECT_EQ(label(&language, "a", "x"), "Alpha");
  EXPECT_EQ(label(&language, "same", "x"), "x");
  EXPECT_EQ(label(&language, "missing", "x"), "x");
  EXPECT_EQ(label(&language, "blank", "x"), "");
  EXPECT_EQ(label(nullptr, "a", "x"), "x");
}

// With no keys stored, the path alone gives the names. The routes have one, three and five pieces;
// the stored route keeps its underscores, and the fifth piece is ignored.
TEST(Catalog, LayoutNamesFromShortRoutes) {
  const Names names;
  EXPECT_EQ(names.layout(nullptr, "a_b"), (Layout{"a_b", "a b", ""}));
  EXPECT_EQ(names.layout(nullptr, "tracks/x/long_track"), (Layout{"tracks/x/long_track", "long track", ""}));
  EXPECT_EQ(names.layout(nullptr, "tracks/x/t/route_2/extra"), (Layout{"tracks/x/t/route_2/extra", "t", "route 2"}));
}

}  // namespace
}  // namespace quor_app::event_menu
