/*
 * Checks the route lookup on small databases that are written and read back in memory. Each result
 * is reduced to the row's id, so an expected number names the row that must win and an empty value
 * means no match.
 */
#include "quor_app/race/presentation/track_model.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/database_writer.hpp"

namespace quor_app::race_osd {
namespace {

namespace fx = quor_fixtures::database;

quor_formats::database::Database database(const std::vector<fx::Table>& tables) {
  return quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables)).value();
}

// Row 2 shares its folder and file with row 3 and comes first, so a lookup that stopped at the
// first folder match would return 2 for the full route of row 3.
fx::Table models() {
  return {"track_model",
          {{"id", "int", 0}, {"folder_string", "string", 16}, {"file_string", "string", 16}, {"route_string", "string", 16}},
          {{std::int32_t{1}, std::string("Europe"), std::string("Donington"), std::string("route_0")},
           {std::int32_t{2}, std::string("region"), std::string("track"), std::string("other")},
           {std::int32_t{3}, std::string("Region"), std::string("Track"), std::string("Route")}}};
}

std::optional<std::int32_t> id(const std::optional<quor_formats::database::Row>& row) {
  // No row and a row without an id both give an empty value.
  return row ? row->int_("id") : std::nullopt;
}

TEST(TrackModel, TheRouteMatchesInAnyCaseElseTheTracksFirstRow) {
  const auto db = database({models()});
  EXPECT_EQ(id(track_model(db, "Tracks\\Region\\Track\\Route")), 3);
  EXPECT_EQ(id(track_model(db, "tracks/region/track/ROUTE")), 3);
  EXPECT_EQ(id(track_model(db, "tracks/region/track/route_9")), 2);  // the track's first row
  EXPECT_EQ(id(track_model(db, "tracks/europe/donington/route_0")), 1);
  EXPECT_EQ(id(track_model(db, "tracks/asia/nowhere/route_0")), std::nullopt);
  // A bare name has no folder part to fall back on.
  EXPECT_EQ(id(track_model(db, "route")), std::nullopt);
}

TEST(TrackModel, RowsWithoutTheirTextsAndMissingTablesGiveNothing) {
  // The route_string column is absent, so the row is passed over even though its folder and file
  // match.
  fx::Table partial{"track_model",
                    {{"id", "int", 0}, {"folder_string", "string", 16}, {"file_string", "string", 16}},
                    {{std::int32_t{1}, std::string("region"), std::string("track")}}};
  EXPECT_EQ(id(track_model(database({partial}), "tracks/region/track/route")), std::nullopt);
  fx::Table other{"track", {{"id", "int", 0}}, {{std::int32_t{1}}}};
  EXPECT_EQ(id(track_model(database({other}), "tracks/region/track/route")), std::nullopt);
}

}  // namespace
}  // namespace quor_app::race_osd
