/*
 * Drives the capture decision with made-up inputs on a clock of 60 frames a second, and checks
 * when it requests, fails or keeps waiting. until_decided repeats frame on one Capture until the
 * answer is something other than wait, so tests can call it again on the same Capture to carry on
 * a run with changed inputs.
 */
#include "quor_app/race/capture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_app::capture {
namespace {

using Kind = Decision::Kind;

// Frames of 1/60 s on a test clock until the capture decides anything but waiting.
struct Frames {
  Decision last;
  std::uint32_t frames = 0;  // frames seen
  std::string out;
};
// The limit ends a run that only waits, and last.kind is then still wait. start moves the clock on
// when a run is continued; the inputs are a copy, so the caller's elapsed time stays as it was.
Frames until_decided(Capture& c, Inputs in, std::uint32_t limit = 100'000, double start = 0.0) {
  Frames r;
  ::testing::internal::CaptureStdout();
  for (std::uint32_t i = 0; i < limit; ++i) {
    in.elapsed_seconds = start + static_cast<double>(i) / 60.0;
    ++r.frames;
    r.last = frame(c, in);
    if (r.last.kind != Kind::wait) break;
  }
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

TEST(Capture, APlainRunAsksForItsPictureOnFrame180AndPrintsItsBudgetOnce) {
  Capture c;
  const Frames r = until_decided(c, Inputs{});
  EXPECT_EQ(r.last.kind, Kind::request);
  EXPECT_EQ(r.frames, 180u);
  EXPECT_TRUE(c.requested);
  EXPECT_EQ(r.out, "render_capture_budget seconds=120 explicit_extension=None scope=offscreen-only\n");
  // Once asked, no further request.
  EXPECT_EQ(frame(c, Inputs{}).kind, Kind::wait);
}

TEST(Capture, TheBudget) {
  Inputs in;
  EXPECT_EQ(budget(in), 120.0);
  in.drive = Inputs::Drive{};
  in.drive->tick_limit = 10'000;
  const double scripted = budget(in);
  // 10,000 x 0.016 x 1.5 + 30 is 270 exactly in decimal; the widened float step puts the result a
  // trace above it.
  EXPECT_GT(scripted, 270.0);  // from the single-precision step
  EXPECT_LT(scripted, 270.0001);
  // 100 ticks give only 100 x 0.016 x 1.5 + 30 = 32.4 s, so the floor of 120 holds.
  in.drive->tick_limit = 100;
  EXPECT_EQ(budget(in), 120.0);
  in.scene_probe_mode = true;
  EXPECT_EQ(budget(in), 300.0);
  in.explicit_budget = 400.0;
  EXPECT_EQ(budget(in), 400.0);
  in.graphics_audit = Inputs::GraphicsAudit{12, false, false};
  // The 12 entries give 12 x 50 / 60 x 3 = 30 s, and the fixed 60 s come on top of the explicit
  // 400.
  EXPECT_EQ(budget(in), 400.0 + 30.0 + 60.0);
  EXPECT_EQ(budget_line(400.0, 400.0),
            "render_capture_budget seconds=400 explicit_extension=Some(400.0) scope=offscreen-only");
}

TEST(Capture, TheSceneProbeCountsItsFramesFromTheCubesReadiness) {
  Capture c;
  Inputs in;
  in.scene_probe_mode = true;
  in.cube_ready = false;
  Frames waiting = until_decided(c, in, 500);
  EXPECT_EQ(waiting.last.kind, Kind::wait);
  EXPECT_EQ(c.frames, 0u);
  EXPECT_EQ(waiting.out, "render_capture_budget seconds=300 explicit_extension=None scope=offscreen-only\n");
  in.cube_ready = true;
  // The same Capture goes on at the clock time where the 500 waiting frames ended, with its count
  // still at 0, so it needs the full 180 frames.
  const Frames ready = until_decided(c, in, 1000, 500.0 / 60.0);
  EXPECT_EQ(ready.last.kind, Kind::request);
  EXPECT_EQ(ready.frames, 180u);
  // The count passes 1 a second time here, yet the budget was already printed in the first run.
  EXPECT_EQ(ready.out, "");
}

TEST(Capture, AStoppedDriveFailsWithoutAPicture) {
  Capture c;
  Inputs in;
  in.drive = Inputs::Drive{true, 600, 10, false, false};
  const Frames r = until_decided(c, in);
  EXPECT_EQ(r.last.kind, Kind::fail);
  EXPECT_FALSE(r.last.error.has_value());
  EXPECT_FALSE(c.requested);
  // A stopped drive fails on the first frame, without waiting for the minimum number of frames.
  EXPECT_EQ(r.frames, 1u);
}

TEST(Capture, ARunThatNeverGetsReadyTimesOut) {
  Capture c;
  Inputs in;
  in.drive = Inputs::Drive{false, 600, 10, false, false};  // a solo drive short of its limit
  // The clock reads 120 s exactly on frame 7201, which is not yet over the budget, so the failure
  // comes on frame 7202.
  const Frames r = until_decided(c, in);
  EXPECT_EQ(r.last.kind, Kind::fail);
  EXPECT_EQ(r.last.error, "render capture timed out");
  // 600 ticks give 600 x 0.016 x 1.5 + 30 = 44.4 s, so under the floor of 120.
  EXPECT_NEAR(static_cast<double>(r.frames - 1) / 60.0, 120.0, 1.0 / 30.0);

  // A replay that never plays does not keep the run alive.
  Capture replaying;
  Inputs replay;
  replay.replay_capture_seconds = 5.0;
  replay.replay = Inputs::Replay{false, 0.0};
  EXPECT_EQ(until_decided(replaying, replay).last.error, "render capture timed out");
  // Having advanced exactly the wanted 5 s is enough, as only a smaller value waits.
  replay.replay = Inputs::Replay{true, 5.0};
  Capture played;
  EXPECT_EQ(until_decided(played, replay).last.kind, Kind::request);
}

TEST(Capture, TheDriveAndTheAuditsAreWaitedFor) {
  Capture c;
  Inputs in;
  in.drive = Inputs::Drive{false, 600, 600, false, false};
  in.warmup_phase = 3;
  // 300 frames are well past the 180 needed, so the unfinished warm-up is what holds the request
  // back.
  EXPECT_EQ(until_decided(c, in, 300).last.kind, Kind::wait);
  in.warmup_phase = warmup_done;
  in.temporal_audit = Inputs::Flags{false, {true, false}};
  EXPECT_EQ(until_decided(c, in, 10).last.kind, Kind::wait);
  in.temporal_audit->ready = {true, true};
  // The frames counted in the earlier calls still stand, so a few more calls are enough once the
  // audit is ready.
  EXPECT_EQ(until_decided(c, in, 10).last.kind, Kind::request);

  // A race waits for its standings, past its limit or not.
  Capture race;
  in.drive = Inputs::Drive{false, 600, 10, true, false};
  EXPECT_EQ(until_decided(race, in, 300).last.kind, Kind::wait);
  // Only 10 of the 600 ticks have run, but a finished race lets the capture go on.
  in.drive->race_over = true;
  EXPECT_EQ(until_decided(race, in, 10).last.kind, Kind::request);

  // Any failure flag ends the run.
  for (int k = 0; k < 4; ++k) {
    // Each case gets a new Capture and a single flag, so the failure can come from that flag
    // alone.
    Capture failing;
    Inputs bad;
    if (k == 0) bad.crowd_preview = Inputs::Sweep{true, false};
    if (k == 1) bad.smoke_ct_neutral = Inputs::Audit{"composer lost", false};
    if (k == 2) bad.oit_capacity = Inputs::Capacity{true, false};
    if (k == 3) bad.live_smoke_failed = true;
    EXPECT_EQ(until_decided(failing, bad).last.kind, Kind::fail) << k;
  }
}

}  // namespace
}  // namespace quor_app::capture
