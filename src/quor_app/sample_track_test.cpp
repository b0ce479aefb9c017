/*
 * Writes the sample installation to a temporary folder and checks that its track can be stood on,
 * driven and collided with. One test reads the grid, collision mesh, reset walls and breakable
 * props one after another; the other carries a grid marker through to a car resting on its four
 * wheels. Both start from a `Sample`, which installs everything anew for its test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/race/start/grid_slot.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/track/grid.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/track/track.hpp"
#include "quor_world/race/ground_placement.hpp"

namespace {

namespace fs = std::filesystem;

// The order of the members matters: `root` is built from `dir`, so `dir` must be declared first.
// The constructor uses EXPECT because ASSERT returns from its function, which gtest does not allow
// in a constructor.
struct Sample {
  quor_fixtures::TempDir dir;
  fs::path root = dir.path() / "sample";
  quor_tools::route::Route route = quor_tools::route::Route::default_route();

  Sample() { EXPECT_TRUE(quor_fixtures::sample_install::write(root)); }
};

// The sample route's ground read with the application's own readers: a car stands on the grid,
// on the collision plane, inside the reset walls, beside a breakable cone.
TEST(SampleTrack, TheRouteGroundReadsBack) {
  const Sample sample;
  for (const auto& [file, bytes] : quor_fixtures::sample_install::track_ground_files()) {
    EXPECT_TRUE(fs::is_regular_file(sample.root / file)) << file;
  }

  // `grid_slot` reports the marker on standard output. The capture is ended before the result is
  // asserted, so a failure there cannot leave the output captured.
  testing::internal::CaptureStdout();
  const auto preview = quor_app::grid_slot(sample.root, sample.route, "slot_00");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("grid marker slot_00"), std::string::npos);
  ASSERT_TRUE(preview) << preview.error();
  // Elements 8 to 10 of the matrix are the forward axis and 12 to 14 the position, so 8 is the
  // forward x and 14 the z of the slot.
  EXPECT_NEAR((*preview)[8], 1.0f, 1e-6f);  // facing +x along the start straight
  EXPECT_NEAR((*preview)[14], quor_fixtures::sample_install::start_straight_z + 3.0f, 1e-5f);

  const auto archive = quor_base::file::read(sample.root / sample.route.file("track.jpk"), 64 << 20);
  ASSERT_TRUE(archive);
  const auto track = quor_tools::track::Track::read(*archive);
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->chunks().size(), 16u);
  EXPECT_EQ(track->triangle_count(), 16u * 512u);

  const auto lines = quor_tools::reset_line_crossing::ResetLines::read_route(sample.root, sample.route);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_TRUE(lines->has_value());
  // Driving off the start straight to the outside crosses a reset wall facing the track.
  const auto hit = (*lines)->first_hit({0, 1, -50}, {0, 1, -90});
  ASSERT_TRUE(hit);
  // The number of the triangle hit is also the index of its entry in `resets()`.
  EXPECT_EQ((*lines)->resets()[hit->triangle], (quor_tools::reset_line_crossing::Reset{1, 2.0f}));
  EXPECT_GT(hit->normal[2], 0.99f);
  // The control case: 30 along the straight and just 5 sideways stays inside the walls.
  EXPECT_FALSE((*lines)->first_hit({0, 1, -50}, {30, 1, -55}));

  const auto boxes = quor_tools::entity_geometry::Props::read_route(sample.root, sample.route);
  ASSERT_TRUE(boxes) << boxes.error().text();
  const auto catalog = quor_tools::dynamic_props::Catalog::read(sample.root, sample.route, boxes->boxes());
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->breakables.size(), 1u);
  EXPECT_EQ(catalog->breakables[0].name, "cone");
  // It breaks into its base and its tip, drawn under their anchors of the pieces' root.
  ASSERT_EQ(catalog->breakables[0].pieces.size(), 2u);
  // The mass follows from the piece's three dimensions times 40: 0.4 * 0.35 * 0.4 * 40 = 2.24 for
  // the base, and 0.2 * 0.35 * 0.2 * 40 = 0.56 for the tip.
  EXPECT_NEAR(catalog->breakables[0].pieces[0].mass, 0.4f * 0.35f * 0.4f * 40.0f, 1e-4f);
  EXPECT_NEAR(catalog->breakables[0].pieces[1].mass, 0.2f * 0.35f * 0.2f * 40.0f, 1e-4f);
  EXPECT_EQ(catalog->breakables[0].pieces[0].name, "cone_pieces");
  EXPECT_EQ(catalog->breakables[0].pieces[0].anchor, "cone_piece");
  EXPECT_EQ(catalog->breakables[0].pieces[1].anchor, "cone_tip");
}

TEST(SampleTrack, ACarIsPlacedOnTheGridSlot) {
  const Sample sample;
  const auto grids = quor_base::file::read(sample.root / sample.route.file("grids.pssg"), 64 << 20);
  ASSERT_TRUE(grids);
  const auto tree = quor_formats::pssg::read_tree(*grids);
  ASSERT_TRUE(tree);
  const auto marker = quor_formats::grid::read_slot(*tree, "slot_01", 0);
  ASSERT_TRUE(marker) << marker.error().text();
  const auto reference = quor_world::spawn::reference_front_aligned_center(marker->corners, 1.0f, 0.0f);
  ASSERT_TRUE(reference);

  const auto archive = quor_base::file::read(sample.root / sample.route.file("track.jpk"), 64 << 20);
  ASSERT_TRUE(archive);
  const auto track = quor_tools::track::Track::read(*archive);
  ASSERT_TRUE(track);
  quor_world::rectangle_cull::Cache cache;
  // Looks for ground from 10 above the point down to `lowest` and turns the hit's fraction back
  // into a height. From 10 down to -100, a hit on ground at 0 has the fraction 10 / 110, and 10 -
  // 110 * 10 / 110 = 0.
  const quor_world::spawn::GroundCast ground = [&](const quor_world::spawn::Point& p, float lowest)
      -> quor_world::Result<std::optional<float>> {
    const float top = p[1] + 10.0f;
    const auto hit = track->query({p[0], top, p[2], 1}, {p[0], lowest, p[2], 1}, cache);
    if (!hit) return std::unexpected(hit.error());
    // Finding no ground is an empty value, kept apart from a query that failed.
    if (!hit->found) return std::optional<float>{};
    return std::optional<float>(top + (lowest - top) * hit->fraction);
  };
  const std::array<quor_world::spawn::Wheel, 4> wheels{{{{-0.8f, 0.1f, 1.3f}, 0.32f, 0.0f},
                                                        {{0.8f, 0.1f, 1.3f}, 0.32f, 0.0f},
                                                        {{-0.8f, 0.1f, -1.3f}, 0.32f, 0.0f},
                                                        {{0.8f, 0.1f, -1.3f}, 0.32f, 0.0f}}};
  const auto placed = quor_world::spawn::align_below(*reference, marker->heading, std::span<const quor_world::spawn::Wheel, 4>(wheels),
                                                     true, ground, -100.0f);
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->wheels_on_ground, 4u);
  // The wheels sit 0.1 above the reference with a radius of 0.32, so they reach 0.32 - 0.1 = 0.22
  // below it. On ground at height 0 the car therefore rests at 0.22.
  EXPECT_NEAR(placed->pose.translation[1], 0.22f, 1e-4f);
  EXPECT_NEAR(placed->pose.z[0], 1.0f, 1e-5f);
  // One metre behind the front edge of the slot one place back, in the next column: x = -2.5 + 2.25 - 1.
  EXPECT_NEAR(placed->pose.translation[0], -1.25f, 1e-4f);
  EXPECT_NEAR(placed->pose.translation[2], quor_fixtures::sample_install::start_straight_z - 1.0f, 1e-4f);
}

}  // namespace
