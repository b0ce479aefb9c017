/*
 * Runs drive_line against a temporary game root that first holds no AI track and then a generated
 * one. Each way of failing is tried in both modes: an ordinary drive must get the error, drift
 * freestyle an empty optional.
 */
#include "quor_app/race/run_end/drive_line.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"

namespace quor_app {
namespace {

TEST(DriveLine, TheRoutesLineOrNoneInDriftFreestyle) {
  quor_fixtures::TempDir root;
  const auto route = quor_tools::route::Route::default_route();
  const auto missing = drive_line(root.path(), route, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("tracks/europe/donington/route_0/ai_track.xml: ", 0), 0u) << missing.error();
  const auto freestyle = drive_line(root.path(), route, true);
  ASSERT_TRUE(freestyle) << freestyle.error();
  EXPECT_FALSE(freestyle->has_value());

  // A single oval of 12 slots is written at the path the route itself names, so the same calls now
  // succeed in both modes.
  const auto bytes = quor_fixtures::ai::write({quor_fixtures::ai::oval(12, 80.0f, 40.0f, 1)});
  root.write(route.file("ai_track.xml"), std::string(bytes.begin(), bytes.end()));
  for (bool drift : {false, true}) {
    const auto line = drive_line(root.path(), route, drift);
    ASSERT_TRUE(line && line->has_value());
    EXPECT_EQ((*line)->slots(), 12u);
  }
  // A line that does not build ends a drift freestyle's search quietly too.
  const auto reverse = drive_line(root.path(), *route.with_subroute(1), true);
  ASSERT_TRUE(reverse);
  EXPECT_FALSE(reverse->has_value());
  // The message still names route_0: subroute 1 looks in the same file, which is there but was
  // written with one track.
  EXPECT_EQ(drive_line(root.path(), *route.with_subroute(1), false).error(), "tracks/europe/donington/route_0/ai_track.xml: at 0x0: AI track absent");
}

}  // namespace
}  // namespace quor_app
