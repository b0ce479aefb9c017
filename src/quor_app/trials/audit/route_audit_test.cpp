/*
 * Tests the audit's decisions with hand-made frames and its picture measures with small painted
 * images, so no renderer runs. The drive() helper plays the part of shoot(): it feeds frames to
 * Audit::frame(), applies the view it selects and answers its pictures one frame later. The log
 * lines are part of what is checked, so the tests capture standard output around the calls.
 */
#include "quor_app/trials/audit/route_audit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <cstdlib>

#include "quor_app/testing/pictures.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::route_audit {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a simulated run produced: the ticks at which chase pictures were asked for, all picture
// names and view selections in order, the exit code if the run ended, and the captured log.
struct Drive {
  std::vector<std::uint64_t> chase_ticks;
  std::vector<std::string> pictures;
  std::vector<std::size_t> selected;
  std::optional<std::uint8_t> exit;
  std::string out;
};

// One frame a tick from tick 0, everything there to shoot, until the audit ends the run or
// `limit` frames; every picture is answered the frame after it was asked for, `failing` ones
// as failed.
Drive drive(Audit& audit, std::optional<std::size_t> cockpit, std::uint64_t limit = 4000,
            std::set<std::string> failing = {}) {
  Drive d;
  std::vector<std::string> waiting;
  std::size_t active = 0;
  testing::internal::CaptureStdout();
  for (std::uint64_t t = 0; t < limit && !d.exit; ++t) {
    // Answers are given before frame() is called, so a picture asked for at tick 300 is counted at
    // the start of tick 301.
    for (const auto& name : waiting) audit.answered(!failing.contains(name));
    waiting.clear();
    Frame f;
    f.tick = t;
    f.cameras = true;
    f.target = true;
    f.one_viewer = true;
    f.active_view = active;
    f.cockpit = cockpit;
    // Offset from the tick so that the log shows which of the two was printed: tick 300 is frame
    // 307.
    f.frame = t + 7;
    const Actions act = audit.frame(f);
    for (const auto& p : act.pictures) {
      const std::string name = p.filename().string();
      if (name.find("chase") != std::string::npos) d.chase_ticks.push_back(t);
      d.pictures.push_back(name);
      waiting.push_back(name);
    }
    if (act.select) {
      // Fed back into the next frame's `active_view`, as the camera resource would do.
      active = *act.select;
      d.selected.push_back(*act.select);
    }
    d.exit = act.exit;
  }
  d.out = testing::internal::GetCapturedStdout();
  return d;
}

TEST(RouteAudit, TheFractionsFireOnTimeAndACockpitViewDoublesThePictures) {
  quor_fixtures::TempDir dir;
  // The capture is closed before drive() opens its own, because GoogleTest allows one capture of
  // standard output at a time.
  testing::internal::CaptureStdout();
  auto audit = Audit::create(dir.path() / "shots", std::nullopt);
  const std::string enabled = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(audit);
  EXPECT_EQ(enabled, "route_audit enabled=true fractions=[0.08, 0.27, 0.46, 0.65, 0.84] scale=2 length=None directory=" +
                         (dir.path() / "shots").string() + "\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "shots"));

  const Drive d = drive(*audit, 3);
  // One tick is 0.016 / 60 of a lap, so a whole lap is 3750 ticks. 0.27 of it is 1012.5, which
  // first counts as reached at 1013, and 0.65 is 2437.5, reached at 2438.
  EXPECT_THAT(d.chase_ticks, ElementsAre(300, 1013, 1725, 2438, 3150));
  EXPECT_THAT(d.pictures, ElementsAre("00-chase.png", "00-cockpit.png", "01-chase.png", "01-cockpit.png", "02-chase.png",
                                      "02-cockpit.png", "03-chase.png", "03-cockpit.png", "04-chase.png", "04-cockpit.png"));
  // The last chase picture at 3150 is followed by its cockpit picture at 3163, the final advance
  // at 3176 and the exit at 3177, well inside the limit of 4000.
  EXPECT_EQ(d.exit, std::optional<std::uint8_t>(0));
  EXPECT_THAT(d.out, HasSubstr("route_audit_summary shots=10 saved=10 tick="));
  // The cockpit from the chase picture's frame on, 13 frames to its picture, then back.
  EXPECT_THAT(d.out, HasSubstr("route_audit_shot index=0 view=chase target=0.08 fraction=0.080 tick=300 eye=0.0,0.0,0.0 "
                               "path=" + (dir.path() / "shots" / "00-chase.png").string() + "\n"
                               "route_audit_cut frame=307 view=cockpit\n"));
  EXPECT_THAT(d.out, HasSubstr("route_audit_shot index=0 view=cockpit target=0.08 fraction=0.083 tick=313 "));
  EXPECT_THAT(d.out, HasSubstr("route_audit_cut frame=320 view=chase\n"));
  // The cut goes to cockpit view 3, then back to view 0, which was active when the chase picture
  // was taken.
  EXPECT_EQ(d.selected.front(), 3u);
  EXPECT_EQ(d.selected[1], 0u);
  // The first wait line is at tick 1000.
  EXPECT_THAT(d.out, HasSubstr("route_audit_wait tick=1000 fraction=0.267 next=1 phase=Driving cameras=true target=true "
                               "viewers=0\n"));
  EXPECT_EQ(d.out.find("route_audit_wait tick=0"), std::string::npos);
}

TEST(RouteAudit, WithoutACockpitViewEachFractionGivesItsChasePictureAlone) {
  quor_fixtures::TempDir dir;
  testing::internal::CaptureStdout();
  auto audit = *Audit::create(dir.path(), std::nullopt);
  testing::internal::GetCapturedStdout();
  const Drive d = drive(audit, std::nullopt);
  EXPECT_THAT(d.pictures, ElementsAre("00-chase.png", "01-chase.png", "02-chase.png", "03-chase.png", "04-chase.png"));
  EXPECT_THAT(d.out, HasSubstr("route_audit_shot index=0 view=cockpit missing=true\n"));
  // Without a cockpit view the audit moves on in the same frame, so there is no cut and no settle
  // time.
  EXPECT_TRUE(d.selected.empty());
  EXPECT_EQ(d.exit, std::optional<std::uint8_t>(0));
  EXPECT_THAT(d.out, HasSubstr("route_audit_summary shots=5 saved=5 "));
}

TEST(RouteAudit, AFailedPictureIsAnsweredAndTheRunEndsAsAFailure) {
  quor_fixtures::TempDir dir;
  testing::internal::CaptureStdout();
  auto audit = *Audit::create(dir.path(), std::nullopt);
  testing::internal::GetCapturedStdout();
  const Drive d = drive(audit, std::nullopt, 4000, {"02-chase.png"});
  // Four saved and one failed make up the five shots, so the run still ends, but with code 1.
  EXPECT_EQ(d.exit, std::optional<std::uint8_t>(1));
  EXPECT_THAT(d.out, HasSubstr("route_audit_summary shots=5 saved=4 "));
}

TEST(RouteAudit, NothingShootsWithoutCamerasATargetOrOneViewer) {
  quor_fixtures::TempDir dir;
  testing::internal::CaptureStdout();
  auto audit = *Audit::create(dir.path(), std::nullopt);
  Frame f;
  // Tick 400 is a fraction of about 0.107, past the first mark of 0.08, so a picture is due from
  // the first call on. The same audit is used throughout: the refused frames must not use up that
  // fraction.
  f.tick = 400;
  f.target = true;
  f.one_viewer = true;
  EXPECT_TRUE(audit.frame(f).pictures.empty());
  f.cameras = true;
  f.one_viewer = false;
  EXPECT_TRUE(audit.frame(f).pictures.empty());
  f.one_viewer = true;
  EXPECT_EQ(audit.frame(f).pictures.size(), 1u);
  testing::internal::GetCapturedStdout();
}

TEST(RouteAudit, ALengthStallsOverToTimeWhenTheCarHasNotMoved) {
  quor_fixtures::TempDir dir;
  testing::internal::CaptureStdout();
  auto audit = *Audit::create(dir.path(), 500.0f);
  Frame f;
  f.lap_clock = true;
  // One tick short of the stall check, so the length must still stand. This frame also sets the
  // position that the next one measures from.
  f.tick = 1499;
  audit.frame(f);
  EXPECT_TRUE(audit.length.has_value());
  f.tick = 1500;
  // Half a unit is below the stall distance of 1, so moving a little does not save the length. The
  // cameras are left absent, so no picture is asked for here.
  f.position = {0.5f, 0.0f, 0.0f};
  audit.frame(f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("length=Some(500.0) directory="));
  EXPECT_THAT(out, HasSubstr("route_audit_stall tick=1500 driven=0.50\n"));
  EXPECT_FALSE(audit.length.has_value());
  EXPECT_EQ(debug(Phase{Phase::Kind::Cockpit, 3}), "Cockpit(3)");
  EXPECT_EQ(debug(Phase{Phase::Kind::Chase, 12}), "Chase(12)");
}

TEST(RouteAudit, PictureMeasures) {
  // A 3 x 3 picture reduces to 1 x 1.
  const std::vector<std::uint8_t> black(3 * 3 * 4, 0);
  // 3 / 2 rounds down to 1, and that one pixel averages all nine source pixels. Being black, it
  // fills the whole picture, hence shares of 1.
  const Metrics m = metrics(black, 3, 3);
  EXPECT_EQ(m.width, 1u);
  EXPECT_EQ(m.height, 1u);
  EXPECT_EQ(metrics_line("p.png", m),
            "route_audit_metrics path=p.png black=1.0000 dark=1.0000 black_blob=1.0000 magenta=0.0000 mean=0.0 top=0.0 "
            "blob_box=0,0,0,0");
  // Magenta in the left half, white on the right: no black pixel.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (x < 2) px.insert(px.end(), {255, 0, 255, 255});
      else px.insert(px.end(), {255, 255, 255, 255});
    }
  }
  const Metrics half = metrics(px, 4, 4);
  // Each reduced pixel covers a 2 x 2 block of a single colour, so averaging mixes nothing and two
  // of the four pixels are exactly magenta.
  EXPECT_EQ(half.magenta, 0.5f);
  EXPECT_EQ(half.black_blob, 0.0f);
  EXPECT_EQ(half.blob_box, (std::array<std::size_t, 4>{0, 0, 0, 0}));
  EXPECT_THAT(half.rgb, ElementsAre(255, 0, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255));
  // A black pixel in the lower right of a grey 6 x 6 picture: one of nine reduced pixels.
  std::vector<std::uint8_t> grey(6 * 6 * 4, 100);
  for (int y = 4; y < 6; ++y) {
    // Only the three colour bytes are cleared. Source rows and columns 4 and 5 fall into reduced
    // row and column 2, which gives the box 2,2,2,2.
    for (int x = 4; x < 6; ++x) std::fill_n(grey.begin() + (y * 6 + x) * 4, 3, 0);
  }
  const Metrics corner = metrics(grey, 6, 6);
  EXPECT_EQ(corner.blob_box, (std::array<std::size_t, 4>{2, 2, 2, 2}));
  EXPECT_NEAR(corner.black_blob, 1.0f / 9.0f, 1e-6f);
}

TEST(RouteAudit, KeepingAPictureSavesItAtHalfSizeAndAFailedSaveSaysSo) {
  quor_fixtures::TempDir dir;
  quor_engine::image::Image image;
  // Sides that differ would show a swap of width and height; 8 x 6 must come back as 4 x 3.
  image.width = 8;
  image.height = 6;
  image.data.assign(8 * 6 * 4, 200);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(keep(dir.path() / "00-chase.png", image));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("route_audit_metrics path="));
  const auto saved = test::read_png(dir.path() / "00-chase.png");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 4u);
  EXPECT_EQ(saved->height, 3u);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The parent folder does not exist and keep() does not make it, so the save fails. The measures
  // have gone to standard output by then, and the error goes to standard error, so both streams
  // are captured.
  EXPECT_FALSE(keep(dir.path() / "missing" / "01-chase.png", image));
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("route audit shot " + (dir.path() / "missing" / "01-chase.png").string() + ": "));
}

TEST(RouteAudit, WithoutTheVariableNothingIsInstalled) {
  ::unsetenv("QUOR_ROUTE_AUDIT");
  // The variable is cleared above so that the caller's environment cannot switch the audit on.
  testing::internal::CaptureStdout();
  const auto audit = Audit::from_env(false, 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(audit);
  // The result is a success without an audit, and install() then leaves the world without the
  // resource.
  EXPECT_FALSE(audit->has_value());
  quor_engine::App app;
  ASSERT_TRUE(install(app));
  EXPECT_EQ(app.world().resource<Audit>(), nullptr);
}

}  // namespace
}  // namespace quor_app::route_audit
