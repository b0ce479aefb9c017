// The route and car identities that every track and car file path is built from.
#include <gtest/gtest.h>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_tools {
namespace {

// The folders cover each way an entry can miss being a route: a wrong name, a plain file at the
// route level, and a folder one level too deep.
TEST(Route, TheInstalledRoutesAndARouteThatIsNotThere) {
  quor_fixtures::TempDir root;
  root.folder("tracks/europe/donington/route_0");
  root.folder("tracks/europe/donington/route_1");
  root.folder("tracks/USA/Long_Beach/route_0");  // stored in another letter case
  root.folder("tracks/europe/bad-name/route_0");  // no route's name
  root.write("tracks/europe/donington/grids.pssg", "");  // a file, not a route
  root.folder("tracks/europe/donington/route_0/inside");  // deeper than a route
  // Three of the entries remain. The listing is sorted, so the order in which the folders were
  // made does not matter, and USA/Long_Beach comes back in lower case because a route path admits
  // no capitals.
  EXPECT_EQ(route::installed_routes(root.path()),
            (std::vector<std::string>{"tracks/europe/donington/route_0", "tracks/europe/donington/route_1",
                                      "tracks/usa/long_beach/route_0"}));
  // Only the count is checked under the cap of 1, which leaves open which route is kept.
  EXPECT_EQ(route::installed_routes(root.path(), 1).size(), 1u);
  EXPECT_TRUE(route::require_installed(root.path(), route::Route::default_route()));
  // The lower-case route must be found although the folder on disk is spelled USA/Long_Beach.
  EXPECT_TRUE(route::require_installed(root.path(), *route::Route::make("tracks/usa/long_beach/route_0")));
  // The whole message is compared, so the order and the separators of the listed routes are fixed
  // here too.
  EXPECT_EQ(route::require_installed(root.path(), *route::Route::make("tracks/europe/nowhere/route_0")).error(),
            "--route tracks/europe/nowhere/route_0: no such route in the installation " + root.path().string() +
                "; its routes: tracks/europe/donington/route_0, tracks/europe/donington/route_1, "
                "tracks/usa/long_beach/route_0");
  // A root without a "tracks" folder gives an empty list rather than an error, and the refusal
  // then ends in its other wording.
  quor_fixtures::TempDir empty;
  EXPECT_TRUE(route::installed_routes(empty.path()).empty());
  EXPECT_EQ(route::require_installed(empty.path(), route::Route::default_route()).error(),
            "--route tracks/europe/donington/route_0: no such route in the installation " + empty.path().string() +
                "; it has no routes");
}

TEST(Route, Components) {
  const auto route = route::Route::make("tracks/europe/donington/route_0");
  ASSERT_TRUE(route);
  // The track is the path cut before its third slash, and the track name is what follows the last
  // slash of that.
  EXPECT_EQ(route->track(), "tracks/europe/donington");
  EXPECT_EQ(route->track_name(), "donington");
  EXPECT_EQ(route->file("grids.pssg"), "tracks/europe/donington/route_0/grids.pssg");
  EXPECT_EQ(route->track_file("effects/weather.xml"), "tracks/europe/donington/effects/weather.xml");
  // Equality compares the path, the track end, the subroute and the flag switch, so a freshly made
  // route has to agree with the default in all four.
  EXPECT_EQ(*route, route::Route::default_route());
  // 48 characters is the longest component allowed; the bad list below appends one more "a" to
  // reach 49.
  const std::string long_part(48, 'a');
  EXPECT_TRUE(route::Route::make("tracks/" + long_part + "/b/c"));
  // Each entry breaks one rule: three components, five components, a capital in "tracks", an empty
  // component, a capital, a hyphen, a dot, 49 characters, and nothing at all. They share one
  // message, so the path is streamed to tell them apart.
  for (const std::string& bad : std::vector<std::string>{"tracks/europe/donington", "tracks/europe/donington/route_0/x", "Tracks/a/b/c",
                          "tracks/a//c", "tracks/a/B/c", "tracks/a/b-c/d", "tracks/a/b.c/d", "tracks/" + long_part + "a/b/c",
                          ""}) {
    EXPECT_EQ(route::Route::make(bad).error(), "route must be tracks/<region>/<track>/<route>") << bad;
  }
  // Subroutes 0 and 1 are the whole range, so 2 is the smallest value refused.
  EXPECT_EQ(route->with_subroute(1)->subroute(), 1);
  EXPECT_EQ(route->with_subroute(2).error(), "subroute must be 0 or 1");
}

TEST(Route, AcceptedPathsAndTheRouteSwitches) {
  const std::string longest(48, 'z');
  // These sit at the edges of the rule: one-character components, all three components at 48
  // characters, and the ends of the digit and letter ranges with a lone underscore.
  for (const std::string& good : std::vector<std::string>{"tracks/europe/donington/route_0", "tracks/a/b/c",
                                                          "tracks/" + longest + "/" + longest + "/" + longest,
                                                          "tracks/0_9/a_z/_"}) {
    const auto route = route::Route::make(good);
    ASSERT_TRUE(route) << good;
    EXPECT_EQ(route->path(), good);
    EXPECT_EQ(route->subroute(), 0);
    EXPECT_FALSE(route->close_drift_flags());
  }
  // Both switches return a changed copy, so this route keeps its own values throughout.
  const auto route = route::Route::default_route();
  const auto kept = route.with_close_drift_flags(true);
  EXPECT_TRUE(kept.close_drift_flags());
  EXPECT_EQ(kept.path(), route.path());
  EXPECT_FALSE(kept.with_close_drift_flags(false).close_drift_flags());
  // Setting the flags after the subroute must carry subroute 1 over instead of going back to 0.
  EXPECT_EQ(route.with_subroute(1)->with_close_drift_flags(true).subroute(), 1);
}

using quor_fixtures::database::Cell;
using quor_fixtures::database::Table;

// The schema and the data come from the same table list, so the two files always describe each
// other. A test may call this again to put another database under the same root.
void write_database(const quor_fixtures::TempDir& root, const std::vector<Table>& tables) {
  const auto schema = quor_fixtures::database::write_schema(tables);
  const auto data = quor_fixtures::database::write_data(tables);
  root.write("database/schema.bin", std::string(schema.begin(), schema.end()));
  root.write("database/database.bin", std::string(data.begin(), data.end()));
}

// Cells are matched to fields by position, so each row must give folder, file and track id in that
// order.
Table models(std::vector<std::vector<Cell>> rows) {
  return {"track_model", {{"folder_string", "string", 16}, {"file_string", "string", 16}, {"track_id", "int", 0}},
          std::move(rows)};
}

// The clearance type is a parameter so that a test can declare the field as something other than a
// float; the cells must then be of that type too.
Table tracks(std::vector<std::vector<Cell>> rows, std::string clearance_type = "float") {
  return {"track", {{"id", "int", 0}, {"additional_ground_clearance", std::move(clearance_type), 0}}, std::move(rows)};
}

TEST(Route, AdditionalGroundClearanceFromTheRecordDatabase) {
  quor_fixtures::TempDir root;
  const auto route = route::Route::default_route();
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(route.additional_ground_clearance(root.path()).error().rfind("database/schema.bin: ", 0), 0u);

  // The model lookup ignores ASCII case; the first matching model and the first track of its id
  // count.
  write_database(root, {models({{std::string("asia"), std::string("Donington"), std::int32_t{9}},
                                {std::string("Europe"), std::string("DONINGTON"), std::int32_t{4}},
                                {std::string("europe"), std::string("donington"), std::int32_t{5}}}),
                        tracks({{std::int32_t{5}, 0.5f}, {std::int32_t{4}, 0.125f}, {std::int32_t{4}, 0.75f}})});
  // The asia row fails on its folder, the Europe row gives id 4 before the exact spelling with id
  // 5 is reached, and the first track row with id 4 holds 0.125.
  EXPECT_EQ(route.additional_ground_clearance(root.path()), 0.125f);
  // Here the model is found with id 9, but no track row has that id; the next case already fails
  // at the model.
  EXPECT_EQ(route::Route::make("tracks/asia/donington/route_1")->additional_ground_clearance(root.path()).error(),
            "database track 9 absent");
  EXPECT_EQ(route::Route::make("tracks/asia/tokyo/route_1")->additional_ground_clearance(root.path()).error(),
            "no database track model for asia/tokyo");

  const Table europe = models({{std::string("europe"), std::string("donington"), std::int32_t{4}}});
  // With one table at a time, the message has to name the one that is missing.
  write_database(root, {europe});
  EXPECT_EQ(route.additional_ground_clearance(root.path()).error(), "database track absent");
  write_database(root, {tracks({})});
  EXPECT_EQ(route.additional_ground_clearance(root.path()).error(), "database track_model absent");
  // The first track of the id without a float clearance counts as a missing track.
  write_database(root, {europe, tracks({{std::int32_t{4}, std::int32_t{1}}}, "int")});
  EXPECT_EQ(route.additional_ground_clearance(root.path()).error(), "database track 4 absent");
}

TEST(Car, StemsPathsAndLabels) {
  const auto car = car::Car::make("lac");
  ASSERT_TRUE(car);
  EXPECT_EQ(car->file("_highLOD.pssg"), "cars/lac/lac_highLOD.pssg");
  EXPECT_EQ(car->texture("main"), "lac_main.tga");
  // The livery number is padded to two digits in the folder and in the file name: 1 becomes 01,
  // while 12 stays as it is.
  EXPECT_EQ(car->livery(1), "cars/lac/livery_01/textures_high/lac_tex_high_01.pssg");
  EXPECT_EQ(car->livery(12), "cars/lac/livery_12/textures_high/lac_tex_high_12.pssg");
  EXPECT_EQ(car->label(), "Lacetti");
  EXPECT_EQ(car::Car::make("911")->label(), "Porsche 911 GT3");
  // A stem without a label of its own is shown as the stem itself.
  EXPECT_EQ(car::Car::make("stk")->label(), "stk");
  EXPECT_EQ(car::Car::make("abcdefgh")->stem(), "abcdefgh");
  // One character is too short and nine are too long, while the eight above pass; capitals,
  // underscores and spaces are refused.
  for (std::string_view bad : {"l", "abcdefghi", "Lac", "la_c", "la c", ""}) {
    EXPECT_EQ(car::Car::make(bad).error(), "car must be a cars/<stem> folder name, e.g. lac or bmw") << bad;
  }
  EXPECT_EQ(car::Car::list("lac,bmw")->size(), 2u);
  // Spaces around a comma are not trimmed, so the second stem is " bmw" and fails. An empty list
  // likewise fails on its stem, not on the count.
  EXPECT_EQ(car::Car::list("lac, bmw").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
  EXPECT_EQ(car::Car::list("").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
  // One stem plus twenty more makes 21, one over the limit.
  std::string twenty_one = "lac";
  for (int i = 0; i < 20; ++i) twenty_one += ",lac";
  EXPECT_EQ(car::Car::list(twenty_one).error(), "car list needs 1..20 stems");
}

}  // namespace
}  // namespace quor_tools
