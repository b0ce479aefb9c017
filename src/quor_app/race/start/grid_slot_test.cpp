/*
 * Exercises the grid reading against small grid files written into a temporary directory. Each
 * test writes its markers at the path the route itself names, then checks the returned matrix, the
 * captured output or the exact error text. Standard output is captured around the calls whose
 * printed line, or lack of one, matters.
 */
#include "quor_app/race/start/grid_slot.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/track/grid_writer.hpp"

namespace quor_app {
namespace {

namespace gw = quor_fixtures::grid;

// Replaces any grid already written for the route, so one test can go through several grids in
// turn.
void write_grid(const quor_fixtures::TempDir& root, const quor_tools::route::Route& route,
                const std::vector<gw::MarkerNode>& markers) {
  const auto bytes = gw::write(markers);
  root.write(route.file("grids.pssg"), std::string(bytes.begin(), bytes.end()));
}

TEST(GridSlot, ThePreviewAndItsLine) {
  quor_fixtures::TempDir root;
  const auto route = quor_tools::route::Route::default_route();
  // The box spans x -1..1, y 0..1 and z -2..2 around (10, 0, 5), which gives the printed corners:
  // x 9 and 11, z 3 and 7, and y at the middle height 0.5.
  write_grid(root, route, {{"slot_00", quor_fixtures::pssg::translation(10, 0, 5), {-1, 0, -2, 1, 1, 2}}});
  testing::internal::CaptureStdout();
  const auto preview = grid_slot(root.path(), route, "slot_00");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(preview) << preview.error();
  // The marker's heading is -z, so the preview is a half turn about the vertical: the x and z axes
  // change sign, y stays up and the position (10, 0, 5) is kept. The -0.0f compares equal to 0.
  EXPECT_EQ(*preview, (quor_formats::grid::Matrix{-1, 0, -0.0f, 0, 0, 1, 0, 0, 0, 0, -1, 0, 10, 0, 5, 1}));
  EXPECT_EQ(out,
            "grid marker slot_00 raw_matrix=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, 0.0, 5.0, "
            "1.0] corners=[[9.0, 0.5, 3.0], [11.0, 0.5, 3.0], [9.0, 0.5, 7.0]] forward=[0.0, 0.0, -1.0]; horizontal "
            "preview only, final contact height/offset pending\n");
}

TEST(GridSlot, AFieldTheGridCannotSeatIsRefused) {
  quor_fixtures::TempDir root;
  const auto route = quor_tools::route::Route::default_route();
  const gw::Bounds b{-1, 0, -2, 1, 1, 2};
  // All markers stand on the same spot, since the seats counted here follow from their names and
  // not from their positions.
  const auto at = [&](std::string id) { return gw::MarkerNode{std::move(id), quor_fixtures::pssg::translation(0, 0, 0), b}; };
  write_grid(root, route, {at("slot_00"), at("slot_01"), at("slot_02"), at("slot_03")});
  EXPECT_TRUE(grid_seats(root.path(), route, 4));
  EXPECT_EQ(grid_seats(root.path(), route, 5).error(),
            "the grid of tracks/europe/donington/route_0 seats 4 cars (slot_00 to slot_03): 5 asked for (4 opponents "
            "and the player); ask for --opponents 3 or fewer");
  // The same path now holds one slot, and the next answer has to follow the new contents, not the
  // four seats read before. One seat also brings out the singular wording.
  write_grid(root, route, {at("slot_00")});
  EXPECT_EQ(grid_seats(root.path(), route, 2).error(),
            "the grid of tracks/europe/donington/route_0 seats 1 car (slot_00 to slot_00): 2 asked for (1 opponent "
            "and the player); drive without --opponents");
  // A marker is present but is not named as a slot, so the count is zero and the message has no
  // range of slots to give.
  write_grid(root, route, {at("start")});
  EXPECT_EQ(grid_seats(root.path(), route, 2).error(),
            "the grid of tracks/europe/donington/route_0 has no slot \"slot_00\" for its subroute 0: no race can "
            "start on it");
  // A missing file names itself.
  quor_fixtures::TempDir empty;
  const auto missing = grid_seats(empty.path(), route, 2);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("grids.pssg"), std::string::npos) << missing.error();
}

TEST(GridSlot, SubroutesAndErrors) {
  quor_fixtures::TempDir root;
  const auto route = *quor_tools::route::Route::default_route().with_subroute(1);
  // The capture proves that a failed lookup prints no marker line.
  testing::internal::CaptureStdout();
  const auto missing = grid_slot(root.path(), route, "slot_00");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tracks/europe/donington/route_0/grids.pssg: No such file or directory");

  // The second subroute's standing-start grid names the slot's marker.
  write_grid(root, route, {{"grid_start_standing_subroute_1_b"}, {"slot_00_b", quor_fixtures::pssg::translation(3, 0, 0)}});
  // The caller still asks for "slot_00" and the line prints that name, while the transform comes
  // from "slot_00_b".
  testing::internal::CaptureStdout();
  const auto standing = grid_slot(root.path(), route, "slot_00");
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("grid marker slot_00 raw_matrix=", 0), 0u);
  ASSERT_TRUE(standing) << standing.error();
  // Element 12 is the x of the position, the 3 given to "slot_00_b".
  EXPECT_EQ((*standing)[12], 3.0f);
  // No path stands in front of this error, unlike the broken file's below: the marker is looked up
  // after the file has been parsed.
  EXPECT_EQ(grid_slot(root.path(), route, "slot_01").error(), "at 0x0: expected unique grid marker");

  root.write(route.file("grids.pssg"), "PSSG");
  const auto broken = grid_slot(root.path(), route, "slot_00");
  ASSERT_FALSE(broken);
  // A reader's refusal names the file it refused.
  EXPECT_EQ(broken.error().rfind("tracks/europe/donington/route_0/grids.pssg: at 0x", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace quor_app
