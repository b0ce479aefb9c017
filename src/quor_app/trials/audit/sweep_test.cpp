/*
 * Checks the sweep's stages one by one, without rendering a frame. Layout, grounding, region
 * search, measuring and thumbnails run on small inputs whose results can be worked out by hand.
 * SweepRun feeds painted pictures through analyse and finish in a temporary folder, and
 * SquareRoute writes the route files that install reads. The per-frame step is added by install
 * here but not run.
 */
#include "quor_app/trials/audit/sweep.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quor_app/testing/pictures.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/progress_writer.hpp"

namespace quor_app::graphics_audit {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The view does not own the bytes. Passing a temporary vector works inside a single call, as in
// SquareRoute, but the result must not be kept longer.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The square of gate midpoints, closed as a circuit's gate line is.
const std::vector<P3> square{{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}, {0, 0, 0}};

// Relies on layout adding three views in a row for each sample, and reads the number from the
// first of them.
std::vector<std::uint32_t> points_of(const std::vector<View>& views) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < views.size(); i += 3) out.push_back(views[i].point);
  return out;
}

TEST(GraphicsAuditLayout, ASquareGivesThreeViewsAtEachSampleAndSkipsSamplesOnTheSameGatePoint) {
  // The targets at 50, 150, 250 and 350 m each lie halfway between two corners, so this also fixes
  // the rule that ties go to the earlier point.
  const auto four = layout(square, 4);
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 12u);
  EXPECT_THAT(points_of(*four), ElementsAre(0, 1, 2, 3));
  const View& chase = four->front();
  EXPECT_EQ(chase.name, "chase");
  // The first point has no neighbour behind it, so forward is +x towards (100, 0, 0) and the eye
  // stands 7 back along -x.
  EXPECT_EQ(chase.eye, (P3{-7.0f, 2.6f, 0.0f}));
  EXPECT_EQ(chase.look, (P3{12.0f, 0.8f, 0.0f}));
  EXPECT_EQ((*four)[1].name, "left");
  EXPECT_EQ((*four)[2].name, "right");
  EXPECT_EQ((*four)[1].eye, (P3{0.0f, 1.6f, 0.0f}));
  // Turned 75 degrees each way from +x about the vertical: left towards -z, right towards +z.
  EXPECT_NEAR((*four)[1].look[0], 20.0f * 0.258819f, 1e-4f);
  EXPECT_NEAR((*four)[1].look[2], -20.0f * 0.965926f, 1e-4f);
  EXPECT_NEAR((*four)[2].look[2], 20.0f * 0.965926f, 1e-4f);
  // The distance is that of the chosen gate point, 100, not of the sample's target at 150.
  EXPECT_EQ((*four)[3].distance, 100.0f);

  // Eight targets at 25, 75, ... 375 m: three fall nearest the gate point of the sample before.
  const auto eight = layout(square, 8);
  ASSERT_TRUE(eight);
  // Five samples remain out of eight, with three views each.
  EXPECT_EQ(eight->size(), 15u);
  EXPECT_THAT(points_of(*eight), ElementsAre(0, 1, 3, 5, 7));

  // Forward at a point is taken across its neighbours: at the corner (100, 0, 0) from (0, 0, 0) to
  // (100, 0, 100), so the chase eye stands 7 m back along -x and -z.
  const View& corner = (*four)[3];
  // The neighbours differ by (100, 0, 100), which normalises to 0.7071 on both axes.
  EXPECT_NEAR(corner.eye[0], 100.0f - 7.0f * 0.70710677f, 1e-4f);
  EXPECT_NEAR(corner.eye[2], -7.0f * 0.70710677f, 1e-4f);
}

TEST(GraphicsAuditLayout, ALineWithoutLengthHasNoGateLine) {
  // No point, a single point and two equal points all add up to a length of zero.
  for (const auto& gate : {std::vector<P3>{}, std::vector<P3>{{5, 1, 5}}, std::vector<P3>{{5, 1, 5}, {5, 1, 5}}}) {
    const auto views = layout(gate, 24);
    ASSERT_FALSE(views);
    EXPECT_EQ(views.error(), no_gate_line);
  }
  // The square has length, so this error comes from the other check, the one for an empty list of
  // views.
  EXPECT_EQ(layout(square, 0).error(), no_gate_line);
}

TEST(GraphicsAuditLayout, GroundingLiftsTheEyeAndTheLookTogetherAndCountsOnlyHits) {
  // One sample aims at 200 m, the middle of the 400 m line, and lands on the corner (100, 0, 100).
  // Its height is 0, so the expected heights below can be read as offsets.
  auto views = *layout(square, 1);
  // The ground 2 m under the gate point for the chase view, a miss for the others.
  std::vector<std::pair<P3, P3>> asked;
  const auto grounded = ground(views, [&](const P3& top, const P3& bottom) -> std::optional<float> {
    asked.emplace_back(top, bottom);
    if (asked.size() != 1) return std::nullopt;
    // The segment is 31 long and starts at 4, so this fraction puts the hit 6 further down, at -2.
    return 6.0f / 31.0f;
  });
  EXPECT_EQ(grounded, 1u);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].first[1], 4.0f);
  EXPECT_EQ(asked[0].second[1], -27.0f);
  EXPECT_NEAR(views[0].eye[1], -2.0f + 2.6f, 1e-5f);
  // The look point moves by the same -2 as the eye, from 0.8 to -1.2.
  EXPECT_NEAR(views[0].look[1], -2.0f + 0.8f, 1e-5f);
  EXPECT_EQ(views[1].eye[1], 1.6f);
}

TEST(GraphicsAuditRegions, TheLargestFourConnectedRegionWinsAndTiesKeepTheFirst) {
  // Two regions of three cells (the diagonal does not join), then one of four.
  const std::vector<std::uint8_t> cells{
      1, 1, 0, 0, 1,  //
      0, 1, 0, 1, 1,  //
      0, 0, 1, 0, 0,  //
      1, 1, 1, 1, 0,  //
  };
  // The winner is the bottom row's four cells with the one above them at column 2, five in all.
  // That cell touches the upper regions only at corners, which does not connect them.
  EXPECT_EQ(largest_region(cells, 5, 4), (Region{5, 0, 2, 3, 3}));
  const std::vector<std::uint8_t> ties{1, 0, 1, 1, 0, 0, 0, 1};
  // The cells at columns 2 and 3 of the first row join the one below column 3, and these three
  // beat the lone cell found earlier.
  EXPECT_EQ(largest_region(ties, 4, 2), (Region{3, 2, 0, 3, 1}));
  const std::vector<std::uint8_t> pair{1, 0, 1};
  // Two regions of one cell each are a real tie, and the one at column 0 is kept.
  EXPECT_EQ(largest_region(pair, 3, 1), (Region{1, 0, 0, 0, 0}));
  EXPECT_EQ(largest_region({}, 0, 0), Region{});
}

// A grey picture with `black` pixels of the block at column 1, row 1 painted black, and the
// blocks listed in `voids` magenta.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::size_t black = 0,
                                  std::vector<std::pair<std::size_t, std::size_t>> voids = {}) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
    px[p * 4] = 128;
    px[p * 4 + 1] = 128;
    px[p * 4 + 2] = 128;
    px[p * 4 + 3] = 255;
  }
  const auto paint = [&](std::size_t x, std::size_t y, std::array<std::uint8_t, 3> c) {
    std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4));
  };
  // Fills the block row by row, so 48 pixels are six full rows and 47 leave one short. A picture
  // painted this way must be at least 16x16, and black at most 64, to stay inside that block.
  for (std::size_t k = 0; k < black; ++k) paint(8 + k % 8, 8 + k / 8, {0, 0, 0});
  for (const auto& [bx, by] : voids) {
    for (std::size_t k = 0; k < 64; ++k) paint(bx * 8 + k % 8, by * 8 + k / 8, {255, 0, 255});
  }
  return px;
}

// Swaps red and blue in place, leaving green and alpha where they are.
std::vector<std::uint8_t> as_bgra(std::vector<std::uint8_t> px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return px;
}

TEST(GraphicsAuditMeasures, SyntheticPictures) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    float black_blob, void_blob;
    std::string black_box, void_box;
    bool flagged;
  };
  // Block column 3, row 4 covers pixels 24 to 32 across and 32 to 40 down, the box expected below.
  std::vector<std::pair<std::size_t, std::size_t>> one_void{{3, 4}};
  const std::vector<Case> cases{
      {"too small for a block", 7, 7, std::vector<std::uint8_t>(7 * 7 * 4, 0), 0.0f, 0.0f, "-", "-", false},
      {"one black block in a hundred", 80, 80, picture(80, 80, 64), 0.01f, 0.0f, "8,8-16,16", "-", true},
      {"47 black pixels make no black block", 80, 80, picture(80, 80, 47), 0.0f, 0.0f, "-", "-", false},
      {"48 do", 80, 80, picture(80, 80, 48), 0.01f, 0.0f, "8,8-16,16", "-", true},
      // 500 blocks, one void: exactly the void limit.
      {"one void block in five hundred", 200, 160, picture(200, 160, 0, one_void), 0.0f, 0.002f, "-", "24,32-32,40",
       true},
      {"a grey picture", 64, 64, picture(64, 64), 0.0f, 0.0f, "-", "-", false},
  };
  for (const Case& c : cases) {
    const Measures m = measure(c.px, c.w, c.h, Order::rgba);
    // Exact comparison works because 1/100 and 1/500 in float round to the same values as the
    // literals. The flag limits count as reached for the same reason.
    EXPECT_EQ(m.black_blob, c.black_blob) << c.name;
    EXPECT_EQ(m.void_blob, c.void_blob) << c.name;
    EXPECT_EQ(m.black_box, c.black_box) << c.name;
    EXPECT_EQ(m.void_box, c.void_box) << c.name;
    EXPECT_EQ(m.flagged, c.flagged) << c.name;
    // A capture stored blue first measures as its RGBA twin.
    const Measures twin = measure(as_bgra(c.px), c.w, c.h, Order::bgra);
    // Exact equality holds because both orders feed the same channel values into the sum in the
    // same sequence.
    EXPECT_EQ(twin.mean_luma, m.mean_luma) << c.name;
    EXPECT_EQ(twin.void_blob, m.void_blob) << c.name;
  }
  // The picture is all black, yet with no whole block the totals stay at their defaults.
  const Measures small = measure(std::vector<std::uint8_t>(7 * 7 * 4, 0), 7, 7, Order::rgba);
  EXPECT_EQ(small.mean_luma, 0.0);
  EXPECT_EQ(small.black_total, 0.0f);
  const Measures grey = measure(picture(64, 64), 64, 64, Order::rgba);
  EXPECT_NEAR(grey.mean_luma, 128.0, 1e-9);
  // Read blue first, a red picture is blue: its luma is blue's.
  std::vector<std::uint8_t> red(64 * 4, 0);
  for (std::size_t p = 0; p < 64; ++p) red[p * 4] = 200;
  // The 200 sits in byte 0, which is blue in this order, so it gets blue's weight and gives 14.44.
  EXPECT_NEAR(measure(red, 8, 8, Order::bgra).mean_luma, 0.0722 * 200, 1e-9);
}

TEST(GraphicsAuditMeasures, TheThumbnailIsTheMeanOfEachBlock) {
  // 512 x 288: each thumbnail pixel the mean of a 2 x 2 block.
  std::vector<std::uint8_t> px(512 * 288 * 4, 0);
  // Only the red bytes of the top left 2x2 block are set. They add up to 401, and the whole-number
  // mean is 100.
  px[0] = 100;
  px[4] = 200;
  px[512 * 4] = 50;
  px[512 * 4 + 4] = 51;
  const auto t = thumbnail(px, 512, 288);
  ASSERT_EQ(t.size(), 256u * 144u * 4u);
  EXPECT_EQ(t[0], 100);  // (100 + 200 + 50 + 51) / 4, in whole numbers
  EXPECT_EQ(t[3], 255);
  // A picture narrower than the thumbnail repeats its pixels.
  const auto small = thumbnail(std::vector<std::uint8_t>{9, 8, 7, 0}, 1, 1);
  // This is the blue byte of the last pixel, at column 255, row 143, so the single source pixel
  // reaches the far corner.
  EXPECT_EQ(small[256 * 143 * 4 + 255 * 4 + 2], 7);
}

// Holds a sweep with a real folder but no app. Points and views are set separately, so a test can
// leave part of the sheet without pictures.
struct SweepRun {
  quor_fixtures::TempDir dir;
  Sweep sweep;
  SweepRun(std::size_t points, std::size_t views) {
    sweep.directory = dir.path() / "audit";
    fs::create_directories(sweep.directory);
    sweep.points = points;
    // View 7, for example, becomes the left view of point 2 at 50 m, which the table row checked
    // below shows.
    for (std::size_t i = 0; i < views; ++i) {
      sweep.views.push_back({i % 3 == 0 ? "chase" : i % 3 == 1 ? "left" : "right", static_cast<std::uint32_t>(i / 3),
                             25.0f * static_cast<float>(i / 3), {1, 2, 3}, {4, 5, 6}});
    }
  }
  // The format keeps its default, and the tests depend on that being an 8-bit one that analyse
  // accepts.
  quor_engine::image::Image frame(std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h) {
    quor_engine::image::Image image;
    image.width = w;
    image.height = h;
    image.data = std::move(px);
    return image;
  }
};

TEST(GraphicsAuditFinish, TheTableTheSheetAndTheVerdict) {
  SweepRun run(4, 9);
  State& state = run.sweep.shared->state;
  for (std::size_t i = 0; i < 9; ++i) {
    // Frame 7 has one black block out of 100, exactly the 0.01 limit. Its mean luma falls from 128
    // to 126.72, printed as 126.7.
    const bool flag = i == 7;
    analyse(state, run.sweep.directory, i, run.sweep.views[i], run.frame(picture(80, 80, flag ? 64 : 0), 80, 80), false);
  }
  EXPECT_EQ(state.measured, 9u);
  EXPECT_EQ(state.flagged, 1u);
  testing::internal::CaptureStdout();
  finish(run.sweep, state);
  const std::string out = testing::internal::GetCapturedStdout();
  // No frame has a void region, so the worst void stays at its starting value, 0.0000@0.
  EXPECT_EQ(out, "graphics_audit verdict=FLAG poses=9 measured=9 flagged=1 worst_black_blob=0.0100@7 "
                 "worst_void_blob=0.0000@0 directory=" + run.sweep.directory.string() + "\n");
  // A flagged frame is saved even though save_all is false, while unflagged ones leave no picture.
  EXPECT_TRUE(fs::exists(run.sweep.directory / "flag-007.png"));
  EXPECT_FALSE(fs::exists(run.sweep.directory / "frame-000.png"));

  const std::string table = test::bytes_of(run.sweep.directory / "frames.tsv");
  EXPECT_THAT(table, StartsWith(std::string(frames_header)));
  EXPECT_THAT(table, HasSubstr("\n7\t2\tleft\t50\t1.0,2.0,3.0\t4.0,5.0,6.0\t126.7\t0.0100\t0.0100\t8,8-16,16\t0.0000\t0.0000\t-\t"
                               "FLAG\n"));
  EXPECT_THAT(table, HasSubstr("\n0\t0\tchase\t0\t1.0,2.0,3.0\t4.0,5.0,6.0\t128.0\t0.0000\t0.0000\t-\t0.0000\t0.0000\t-\tok\n"));

  // Four points give four rows of tiles; the three views of the fourth, never taken, stay black.
  const auto sheet = test::read_png(run.sweep.directory / "sheet.png");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width, 768u);
  EXPECT_EQ(sheet->height, 576u);
  // Reads a pixel's first byte, red, which is 128 in the grey pictures and 0 where no tile was
  // copied.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return sheet->data[(std::size_t{y} * 768 + x) * 4]; };
  EXPECT_EQ(at(10, 10), 128);
  // View 6 is the first tile of row 2, so its pixels start at y = 288.
  EXPECT_EQ(at(10, 2 * 144 + 10), 128);   // view 6
  EXPECT_EQ(at(10, 3 * 144 + 10), 0);     // no view 9
}

TEST(GraphicsAuditFinish, AFailedFrameGivesNoRowAndMakesTheVerdictAnError) {
  SweepRun run(1, 3);
  State& state = run.sweep.shared->state;
  testing::internal::CaptureStderr();
  analyse(state, run.sweep.directory, 0, run.sweep.views[0], run.frame({}, 80, 80), false);
  // An 80x80 picture needs 25600 bytes, so 100 fail the length check before anything is measured.
  analyse(state, run.sweep.directory, 1, run.sweep.views[1], run.frame(std::vector<std::uint8_t>(100, 0), 80, 80), false);
  // A good frame after two failures still gets its row, and save_all stores it as "frame" because
  // it is not flagged.
  analyse(state, run.sweep.directory, 2, run.sweep.views[2], run.frame(picture(80, 80), 80, 80), true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("graphics audit frame 0: no screenshot data"));
  EXPECT_THAT(err, HasSubstr("graphics audit frame 1: short screenshot"));
  // Failed frames count as measured too, but only the good one adds a row.
  EXPECT_EQ(state.measured, 3u);
  EXPECT_EQ(state.rows.size(), 1u);
  EXPECT_TRUE(fs::exists(run.sweep.directory / "frame-002.png"));
  // Takes the shared mutex itself, which works here because the test calls analyse without holding
  // it.
  EXPECT_TRUE(run.sweep.failed());
  EXPECT_THAT(verdict_line(run.sweep, state), StartsWith("graphics_audit verdict=ERROR poses=3 measured=3 flagged=0 "));

  // A report folder that is gone fails the finish: no verdict line.
  fs::remove_all(run.sweep.directory);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The table is the first file written, so its failure ends finish before the sheet and the
  // verdict.
  finish(run.sweep, state);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("graphics audit: "));
}

// The square's four gates on flat ground under a route of its own.
struct SquareRoute {
  quor_fixtures::TempDir dir;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  // Takes at most four gates, since the corners are indexed without a check. Both route files are
  // written here so that install finds them.
  SquareRoute(std::size_t gates = 4) {
    quor_fixtures::progress::Progress p;
    const std::vector<P3> corners{{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}};
    for (std::size_t k = 0; k < gates; ++k) {
      const P3& c = corners[k];
      // The posts stand 5 to either side of the corner along x, so their midpoint is the corner
      // itself.
      p.gates.push_back({25.0f * static_cast<float>(k), {c[0] - 5, c[1], c[2]}, {c[0] + 5, c[1], c[2]}});
    }
    p.total_distance = 400.0f;
    dir.write(route.file("progress_track.xml"), chars(quor_fixtures::progress::write(p)));
    dir.write(route.file("track.jpk"), chars(quor_fixtures::track_archive::write(
                                           quor_fixtures::track_archive::flat(-64, -64, 256, 1, 8, 0, 1))));
  }
};

TEST(GraphicsAuditInstall, TheSweepLineOverASquareOnFlatGround) {
  SquareRoute square_route;
  quor_engine::App app;
  // Neither "local" nor "audit" exists yet, so install has to create both levels.
  const fs::path folder = square_route.dir.path() / "local" / "audit";
  testing::internal::CaptureStdout();
  const auto installed = install(app, square_route.dir.path(), square_route.route, {folder, 4});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error();
  // All twelve drops hit, as each corner lies over the flat track.
  EXPECT_EQ(out, "graphics_audit sweep points=4 views=3 poses=12 grounded=12 settle_frames=40 directory=" +
                     folder.string() + "\n");
  EXPECT_TRUE(fs::is_directory(folder));
  const auto* sweep = app.world().resource<Sweep>();
  ASSERT_NE(sweep, nullptr);
  // The ground is at the gate points' own height, so grounding leaves the pose as layout made it.
  EXPECT_EQ(sweep->views.front().eye, (P3{-7.0f, 2.6f, 0.0f}));
  EXPECT_EQ(sweep->views.front().look, (P3{12.0f, 0.8f, 0.0f}));

  // One gate gives a line without length, and install passes layout's error on unchanged.
  SquareRoute one(1);
  quor_engine::App other;
  const auto refused = install(other, one.dir.path(), one.route, {folder, 4});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), no_gate_line);
}

}  // namespace
}  // namespace quor_app::graphics_audit
