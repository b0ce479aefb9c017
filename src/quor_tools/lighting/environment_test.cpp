/*
 * Runs the lighting code against small installations written to temporary folders. Install
 * supplies a complete set of files, and each test then adds, replaces or removes one to reach a
 * particular path through the code. The tests cover the choice of lighting file, the matching of
 * database rows, the three switches, the mode that follows from them and the text of each failure.
 */
#include "quor_tools/lighting/environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_tools::environment {
namespace {

namespace fx = quor_fixtures;

// The fixture writers used with this return bytes while TempDir::write is given text; zero bytes
// survive the conversion.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An installation with a track model row per (route path, headlights_on, supports_time_of_day,
// vehicle_lights_on), the game's weather effects and a lighting file in the track folder.
struct Install {
  // Owned here, so a test can change the files after construction and before it calls the code.
  fx::TempDir dir;

  // The rows are passed in because they are what differs between tests. No route folder gets a
  // lighting file, so by default the lookup falls back to the track's, which exists for donington
  // only.
  explicit Install(const std::vector<std::vector<fx::database::Cell>>& rows) {
    const std::vector<fx::database::Table> tables{{"track_model",
                                                   {{"folder_string", "string", 32},
                                                    {"file_string", "string", 32},
                                                    {"route_string", "string", 32},
                                                    {"headlights_on", "int", 0},
                                                    {"supports_time_of_day", "bool", 0},
                                                    {"vehicle_lights_on", "int", 0}},
                                                   rows}};
    dir.write("database/schema.bin", text_of(fx::database::write_schema(tables)));
    dir.write("database/database.bin", text_of(fx::database::write_data(tables)));
    dir.write("effects/weather_fx.xml", text_of(fx::binxml::write(fx::track_environment::weather_fx(
                                            {{"enable", "1"}}, {{"rainfall", {{"enable", "1"}}}}))));
    // Written with the xml writer, while the route's own lighting in a later test goes through
    // binxml, so both forms are read.
    dir.write("tracks/europe/donington/lighting.xml",
              fx::xml::write(fx::track_environment::lighting({{"heightangle", "10"}, {"rotationangle", "20"}})));
  }
};

// The cells must stay in the column order that Install declares. Time of day is a bool cell and
// the other two switches are integers, which lets the tests try values such as 2 and -1.
std::vector<fx::database::Cell> row(std::string folder, std::string file, std::string route, std::int32_t headlights,
                                    bool time_of_day, std::int32_t vehicle_lights) {
  return {folder, file, route, headlights, time_of_day, vehicle_lights};
}

const route::Route donington = route::Route::default_route();

TEST(Environment, ReadsLightingWeatherAndFlags) {
  // The names differ in case from the route's "europe/donington", so this row is found only if
  // case is ignored.
  const Install install({row("Europe", "DONINGTON", "route_0", 1, false, 1)});
  const auto env = Environment::for_route(install.dir.path(), donington);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->lighting_path, "tracks/europe/donington/lighting.xml");  // the track's, as the route has none
  // The first number is heightangle and the second rotationangle, as Install wrote them.
  EXPECT_EQ(env->lighting.sun(), (std::pair{10.0f, 20.0f}));
  EXPECT_TRUE(env->weather.enable);
  EXPECT_TRUE(env->weather.rainfall_enable);
  EXPECT_TRUE(env->headlights_on);
  EXPECT_FALSE(env->supports_time_of_day);
  EXPECT_TRUE(env->vehicle_lights_on);
}

TEST(Environment, TheRouteFoldersLightingComesFirst) {
  const Install install({row("europe", "donington", "route_0", 0, false, 0)});
  // The track's file from Install, with 10 and 20, is still present, so reading 1 and 2 proves
  // that the route's file won.
  install.dir.write(
      "tracks/europe/donington/route_0/lighting.xml",
      text_of(fx::binxml::write(fx::track_environment::lighting({{"heightangle", "1"}, {"rotationangle", "2"}}))));
  const auto env = Environment::for_route(install.dir.path(), donington);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->lighting_path, "tracks/europe/donington/route_0/lighting.xml");
  EXPECT_EQ(env->lighting.sun(), (std::pair{1.0f, 2.0f}));
  // Only a route file that is not there falls back: a folder, a pipe or a dangling link in its
  // place is the route's file, and the read names it with its own reason.
  const Install other({row("europe", "donington", "route_1", 0, false, 0)});
  const auto route_1 = *route::Route::make("tracks/europe/donington/route_1");
  other.dir.folder("tracks/europe/donington/route_1/lighting.xml");
  EXPECT_EQ(lighting_path(other.dir.path(), route_1), "tracks/europe/donington/route_1/lighting.xml");
  // The track's lighting file is valid here, so a mistaken fallback would succeed instead of
  // failing.
  const auto refused = Environment::for_route(other.dir.path(), route_1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tracks/europe/donington/route_1/lighting.xml")) << refused.error();
  const Install linked({row("europe", "donington", "route_2", 0, false, 0)});
  // create_symlink does not make parent folders, so the route folder has to exist first.
  linked.dir.folder("tracks/europe/donington/route_2");
  // The target does not exist. A check that followed the link would find nothing and pick the
  // track's file.
  std::filesystem::create_symlink("nowhere.xml", linked.dir.path() / "tracks/europe/donington/route_2/lighting.xml");
  EXPECT_EQ(lighting_path(linked.dir.path(), *route::Route::make("tracks/europe/donington/route_2")),
            "tracks/europe/donington/route_2/lighting.xml");
}

TEST(Environment, FlagsCountOnlyWhenOne) {
  // The default route's row comes second, so the search has to pass over a row that agrees on
  // region and track but not on route.
  const Install install(
      {row("europe", "donington", "route_1", 1, true, 1), row("europe", "donington", "route_0", 2, true, -1)});
  // From the row's 2, true and -1 only the bool counts as 1, so just the middle switch is on.
  EXPECT_EQ(flags(install.dir.path(), donington), (Flags{false, true, false}));
  EXPECT_EQ(flags(install.dir.path(), *route::Route::make("tracks/europe/donington/route_1")),
            (Flags{true, true, true}));
  // Region and track match both rows, but no row has this route, and a near match is not accepted.
  EXPECT_EQ(flags(install.dir.path(), *route::Route::make("tracks/europe/donington/route_2")).error(),
            "no track model for tracks/europe/donington/route_2");
}

TEST(Environment, ModeFollowsTheFlags) {
  // One track per combination of switches, in a single database.
  const Install install({row("europe", "a", "r", 0, true, 0), row("europe", "b", "r", 1, false, 0),
                         row("europe", "c", "r", 1, true, 0), row("europe", "d", "r", 0, false, 1)});
  const auto mode = [&](std::string track) {
    return time_of_day::mode_for_route(install.dir.path(), *route::Route::make("tracks/europe/" + track + "/r"));
  };
  // Time of day alone gives the timeline, and headlights alone give forced night. With both on, as
  // for "c", the timeline wins. Vehicle lights on their own, as for "d", select no mode.
  EXPECT_EQ(mode("a"), time_of_day::Mode::timeline);
  EXPECT_EQ(mode("b"), time_of_day::Mode::forced_night);
  EXPECT_EQ(mode("c"), time_of_day::Mode::timeline);
  EXPECT_EQ(mode("d"), time_of_day::Mode::none);
  // There is no row for "e", so the message from track_model comes through unchanged.
  EXPECT_EQ(mode("e").error(), "no track model for tracks/europe/e/r");
}

TEST(Environment, Failures) {
  {
    const Install install({row("europe", "donington", "route_0", 0, false, 0)});
    // Replaces the good file from Install. The lighting is read first and is still valid, so the
    // weather error is the one returned.
    install.dir.write("effects/weather_fx.xml", "<weather/>");
    const auto env = Environment::for_route(install.dir.path(), donington);
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error(), "effects/weather_fx.xml: at 0x0: weather fx root is not <weather_fx_list>");
  }
  {
    const Install install({row("europe", "donington", "route_0", 0, false, 0)});
    // Lighting is read before the weather and the database, so this error ends the call there.
    install.dir.write("tracks/europe/donington/lighting.xml", "<lighting/>");
    EXPECT_EQ(Environment::for_route(install.dir.path(), donington).error(),
              "tracks/europe/donington/lighting.xml: at 0x0: lighting XML has no params");
    // With neither file present the track's path is still the one chosen, because the lookup
    // checks only the route's file. The read then reports what is missing.
    std::filesystem::remove(install.dir.path() / "tracks/europe/donington/lighting.xml");
    EXPECT_EQ(Environment::for_route(install.dir.path(), donington).error(),
              "tracks/europe/donington/lighting.xml: No such file or directory");
  }
  {
    const Install install({});
    // The schema is the first database file read, so the call stops here and never gets to look
    // for a row.
    std::filesystem::remove(install.dir.path() / "database/schema.bin");
    EXPECT_EQ(flags(install.dir.path(), donington).error(), "database/schema.bin: No such file or directory");
  }
  {
    // Built by hand because Install always writes a track_model table. This database is well
    // formed but holds only another table, which must give a different message from a missing row.
    fx::TempDir dir;
    const std::vector<fx::database::Table> none{{"car_model", {{"id", "int", 0}}, {}}};
    dir.write("database/schema.bin", text_of(fx::database::write_schema(none)));
    dir.write("database/database.bin", text_of(fx::database::write_data(none)));
    EXPECT_EQ(flags(dir.path(), donington).error(), "database track_model absent");
  }
}

}  // namespace
}  // namespace quor_tools::environment
