/*
 * Checks the capture on two levels. Inputs built by hand are fed to budget and frame, with
 * until_decided moving the time; then RenderRun puts the system into an app with its resources, a
 * clock the test sets and a played render layer. The last test triggers the observer alone to see
 * how it fails. A Capture keeps its count and flags from call to call, so a test either reuses one
 * on purpose or makes a fresh one. Printed text is compared word for word, so the code under test
 * runs between the start and end of a stream capture.
 */
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/effects/smoke_ct_neutral.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/race/presentation/capture_waits.hpp"
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"
#include "quor_app/trials/temporal_audit.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_app/trials/audit/oit_capacity_audit.hpp"
#include "quor_app/trials/audit/sweep.hpp"
#include "quor_app/trials/graphics_benchmark.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_app::capture {
namespace {

// A temporal audit whose slots have completed as `ready` says.
quor_app::temporal_audit::Audit temporal(bool failed, const std::vector<bool>& ready) {
  auto audit = quor_app::temporal_audit::Audit::make("local/shot-temporal", 1, ready.size(), ready.size() == 2, {});
  for (std::size_t i = 0; i < ready.size(); ++i) audit.slots[i].completed->store(ready[i]);
  audit.failed_flag->store(failed);
  return audit;
}

// The crowd sweep's ledger failed, or finished: its 31 steps extracted and its three shots saved.
crowd_preview::Sweep crowd_sweep(bool failed, bool finished) {
  crowd_preview::Sweep sweep;
  auto& ledger = sweep.shared->ledger;
  ledger.failed = failed;
  if (finished) {
    ledger.steps_seen = crowd_preview::sweep_steps;
    for (auto& slot : ledger.slots) slot = crowd_preview::ShotSlot{0, 0, 0, true, true, 0};
  }
  return sweep;
}

// The flags are set apart from each other, so a cube can be half ready (true, false, false), which
// holds the capture, or switched off before it was verified (true, false, true), which lets it go.
quor_app::scene_probe::Cube probe_cube(bool ready, bool verified, bool off) {
  quor_app::scene_probe::Cube cube;
  cube.ready->store(ready);
  cube.verified->store(verified);
  cube.off->store(off);
  return cube;
}

using Kind = Decision::Kind;

// A graphics audit's sweep of `points` points, not done, failed or not.
graphics_audit::Sweep sweep_of(std::size_t points, bool failed) {
  graphics_audit::Sweep sweep;
  // The points reach the budget as the audit's entries: 12 of them add 12 x 50 / 60 x 3 + 60 = 90
  // s.
  sweep.points = points;
  sweep.shared->state.failed = failed;
  return sweep;
}

// Frames of 1/60 s on a test clock until the capture decides anything but waiting.
struct Frames {
  Decision last;
  std::uint32_t frames = 0;  // frames seen
  std::string out;
};
// The inputs come by value, so the moving clock stays out of the caller's copy, while the capture
// is shared and a later call carries on from its count. Frame number n of a call runs at start +
// (n - 1) / 60 s. The default limit of 100000 frames spans about 1666 s, far beyond the budgets
// used here, so a run that is never ready ends by its timeout and not by the limit.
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

// Frame 180 falls at 179 / 60, about 2.98 s, far inside the budget, so the frame count alone
// decides.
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

// The inputs pile up from step to step, so each check shows the next term taking over: 10000 ticks
// give 10000 x 0.016 x 1.5 + 30, about 270; 100 ticks give 32.4 and fall to the floor of 120; the
// probe lifts that to 300 and the explicit value to 400; the audit's 90 s then come on top.
TEST(Capture, TheBudget) {
  Inputs in;
  EXPECT_EQ(budget(in), 120.0);
  in.drive = Inputs::Drive{};
  in.drive->tick_limit = 10'000;
  const double scripted = budget(in);
  EXPECT_GT(scripted, 270.0);  // from the single-precision step
  EXPECT_LT(scripted, 270.0001);
  in.drive->tick_limit = 100;
  EXPECT_EQ(budget(in), 120.0);
  in.scene_probe_mode = true;
  EXPECT_EQ(budget(in), 300.0);
  in.explicit_budget = 400.0;
  EXPECT_EQ(budget(in), 400.0);
  in.graphics_audit = Inputs::GraphicsAudit{12, false, false};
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
  // The budget line too waits for the cube: it comes with the first counted frame.
  EXPECT_EQ(waiting.out, "");
  in.cube_ready = true;
  // The clock goes on from 500 / 60 s instead of starting over, as the time spent waiting for the
  // cube still counts against the budget even though the frames do not.
  const Frames ready = until_decided(c, in, 1000, 500.0 / 60.0);
  EXPECT_EQ(ready.last.kind, Kind::request);
  EXPECT_EQ(ready.frames, 180u);
  EXPECT_EQ(ready.out, "render_capture_budget seconds=300 explicit_extension=None scope=offscreen-only\n");
}

TEST(Capture, AStoppedDriveFailsWithoutAPicture) {
  Capture c;
  Inputs in;
  // The fields are stopped, tick limit, ticks, opponents and race over, in that order. The stop is
  // seen on frame 1, before the 590 missing ticks or the frame count are looked at.
  in.drive = Inputs::Drive{true, 600, 10, false, false};
  const Frames r = until_decided(c, in);
  EXPECT_EQ(r.last.kind, Kind::fail);
  EXPECT_FALSE(r.last.error.has_value());
  EXPECT_FALSE(c.requested);
  EXPECT_EQ(r.frames, 1u);
}

TEST(Capture, ARunThatNeverGetsReadyTimesOut) {
  Capture c;
  Inputs in;
  in.drive = Inputs::Drive{false, 600, 10, false, false};  // a solo drive short of its limit
  // The timeout needs more than 120 s: the frame at 7200 / 60 = 120 still waits and the next one,
  // at about 120.017 s, fails. The tolerance of two frames below covers that step.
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
  // Exactly 5.0 s played is enough, as the wait holds only while less has been played.
  replay.replay = Inputs::Replay{true, 5.0};
  Capture played;
  EXPECT_EQ(until_decided(played, replay).last.kind, Kind::request);
}

TEST(Capture, TheDriveAndTheAuditsAreWaitedFor) {
  Capture c;
  Inputs in;
  // Ticks equal to the limit count as done, so the drive no longer holds the run and the warm-up
  // phase is tested alone.
  in.drive = Inputs::Drive{false, 600, 600, false, false};
  in.warmup_phase = 3;
  EXPECT_EQ(until_decided(c, in, 300).last.kind, Kind::wait);
  in.warmup_phase = warmup_done;
  in.temporal_audit = Inputs::Flags{false, {true, false}};
  // The count passed 180 in the first call and stays in c, so 10 more frames would be plenty for a
  // request; the one open slot is what holds it.
  EXPECT_EQ(until_decided(c, in, 10).last.kind, Kind::wait);
  in.temporal_audit->ready = {true, true};
  EXPECT_EQ(until_decided(c, in, 10).last.kind, Kind::request);

  // A race waits for its standings, past its limit or not.
  Capture race;
  in.drive = Inputs::Drive{false, 600, 10, true, false};
  EXPECT_EQ(until_decided(race, in, 300).last.kind, Kind::wait);
  // The end of the race releases the run with 10 of 600 ticks driven, which a solo drive could not
  // do.
  in.drive->race_over = true;
  EXPECT_EQ(until_decided(race, in, 10).last.kind, Kind::request);

  // Any failure flag ends the run.
  for (int k = 0; k < 4; ++k) {
    // Fresh state in each round keeps one failure flag set at a time, so the flags cannot cover
    // for each other.
    Capture failing;
    Inputs bad;
    if (k == 0) bad.crowd_preview = Inputs::Sweep{true, false};
    if (k == 1) bad.smoke_ct_neutral = Inputs::Audit{"composer lost", false};
    if (k == 2) bad.oit_capacity = Inputs::Capacity{true, false};
    if (k == 3) bad.live_smoke_failed = true;
    EXPECT_EQ(until_decided(failing, bad).last.kind, Kind::fail) << k;
  }
}

// A render run as the capture sees it in the schedule: its resource, the graphics settings, the
// viewer camera drawing into an image, and a test clock. The render layer is played by
// `deliver`, which hands a screenshot to the request's observer as the layer does.
namespace view = quor_engine::render::view;
namespace shot = quor_engine::render::capture;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using ImageHandle = quor_engine::assets::Handle<Image>;

struct RenderRun {
  // With camera_image false no viewer camera is spawned at all, so the capture finds no target.
  // The settings are fixed here; resources that a test adds go into the world afterwards, before
  // the first frame.
  explicit RenderRun(std::filesystem::path output_, bool camera_image = true, graphics::Settings graphics = {})
      : output(std::move(output_)) {
    auto& w = app.world();
    Capture c;
    c.output = output;
    // With the start at the epoch, the elapsed time the system works out is just the value of
    // seconds.
    c.start = epoch;
    w.insert_resource(std::move(c));
    w.insert_resource(std::move(graphics));
    if (camera_image) w.spawn_with(ViewerCamera{}, view::RenderTarget{view::ImageTarget{image}});
    // The clock reads seconds through this, so a test can move the time between frames, and the
    // object must stay where it was built: a copy or a move would leave the system reading the old
    // one.
    app.add_system_fn(quor_engine::Stage::update, "quor_app::capture",
                      capture_system([this] { return epoch + quor_engine::time::from_seconds(seconds); }));
  }

  // One frame at the clock's time, which then moves on by 1/60 s; the exit code the frame asked for.
  std::optional<std::uint8_t> frame() {
    app.update();
    seconds += 1.0 / 60.0;
    return app.exit_requested();
  }
  // Frames until one asks to exit or a request stands, at most `limit`; the frames run.
  std::uint32_t frames_until_decided(std::uint32_t limit) {
    for (std::uint32_t i = 1; i <= limit; ++i) {
      exit = frame();
      if (exit || !requests().empty()) return i;
    }
    return limit;
  }

  std::vector<std::pair<Entity, view::Target>> requests() {
    std::vector<std::pair<Entity, view::Target>> out;
    app.world().query<const shot::Screenshot>().for_each(
        [&](Entity e, const shot::Screenshot& s) { out.emplace_back(e, s.target); });
    return out;
  }
  // The request list is a copy, so the world can be changed after it is taken. The Screenshot
  // component is removed before the trigger, which leaves the entity and its observer in place but
  // no request standing. Without a request it records a test failure and returns nothing.
  std::optional<std::uint8_t> deliver(Image picture) {
    const auto standing = requests();
    EXPECT_EQ(standing.size(), 1u);
    if (standing.empty()) return std::nullopt;
    app.world().remove<shot::Screenshot>(standing[0].first);
    app.world().trigger(standing[0].first, shot::ScreenshotCaptured{std::move(picture)});
    return app.exit_requested();
  }

  static inline const std::chrono::steady_clock::time_point epoch{};
  // The index is arbitrary: the tests load no image for it and only compare the handle with the
  // target of the request.
  const ImageHandle image{ImageHandle::Index{3, 1}};
  std::filesystem::path output;
  quor_engine::App app;
  double seconds = 0.0;
  std::optional<std::uint8_t> exit;
};

// A 3x2 RGBA8 picture whose every byte differs, alpha included.
Image test_image(TextureFormat format = TextureFormat::Rgba8UnormSrgb) {
  Image image;
  image.width = 3;
  image.height = 2;
  image.format = format;
  // The values run from 5 to 23 x 10 + 5 = 235, so they fit a byte without wrapping, and none is
  // 255, the alpha expected of the decoded picture.
  for (std::uint8_t i = 0; i < 24; ++i) image.data.push_back(static_cast<std::uint8_t>(i * 10 + 5));
  return image;
}

struct Output {
  std::string out;
  std::string err;
};
// The streams are fetched after fn returns. An ASSERT that fails inside fn leaves only fn, so the
// capture is still closed and the caller's later checks run.
template <class F>
Output captured(F&& fn) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  fn();
  Output o;
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

TEST(CaptureRun, APlainRunRequestsItsImageOnFrame180AndSavesItAsAnRgbPng) {
  quor_fixtures::TempDir dir;
  RenderRun run(dir.path() / "shot.png");
  std::uint32_t at = 0;
  const Output o = captured([&] {
    at = run.frames_until_decided(1000);
    ASSERT_FALSE(run.exit.has_value());
    // Once asked, never again, while the picture is on its way.
    for (int i = 0; i < 30; ++i) ASSERT_FALSE(run.frame().has_value());
    ASSERT_EQ(run.requests().size(), 1u);
    EXPECT_EQ(run.requests()[0].second, view::Target(view::ImageTarget{run.image}));
    EXPECT_EQ(run.deliver(test_image()), std::optional<std::uint8_t>(0));
  });
  EXPECT_EQ(at, 180u);
  // The summary follows the saved picture; its counters are the process's.
  EXPECT_EQ(o.out, "render_capture_budget seconds=120 explicit_extension=None scope=offscreen-only\nsaved " +
                       run.output.string() + "\n" + texture_upload::summary() + "\n");
  EXPECT_EQ(o.err, "");

  auto bytes = quor_base::file::read(run.output, 1 << 20);
  ASSERT_TRUE(bytes.has_value());
  // The header: 3 x 2, 8 bits a sample, colour type 2 (RGB, no alpha).
  const quor_formats::Bytes b(*bytes);
  // A PNG starts with an 8-byte signature, then the length and type of its first chunk, 4 bytes
  // each, so the width lies at 16, the height at 20, the bit depth at 24 and the colour type at
  // 25, with the sides in big-endian order.
  EXPECT_EQ(quor_formats::load_u32_be(b, 16).value(), 3u);
  EXPECT_EQ(quor_formats::load_u32_be(b, 20).value(), 2u);
  EXPECT_EQ(quor_formats::load_u8(b, 24).value(), 8u);
  EXPECT_EQ(quor_formats::load_u8(b, 25).value(), 2u);
  auto png = quor_engine::render::png::decode(*bytes);
  ASSERT_TRUE(png.has_value()) << png.error();
  const Image source = test_image();
  ASSERT_EQ(png->rgba.size(), source.data.size());
  for (std::size_t i = 0; i < source.data.size(); ++i) {
    // The decoder gives RGBA back; as the file has no alpha, each fourth byte must be 255 although
    // the source held 35, 75 and so on there.
    EXPECT_EQ(png->rgba[i], i % 4 == 3 ? 255 : source.data[i]) << i;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the picture alone";
}

TEST(CaptureRun, TheBudgetEndsARunThatNeverGetsReady) {
  struct Case {
    std::string name;
    std::function<void(RenderRun&)> set_up;
    std::function<void(graphics::Settings&)> graphics;
    double budget;
    std::string out;
  };
  const std::vector<Case> cases{
      {"benchmark", [](RenderRun& r) { r.app.world().insert_resource(graphics_benchmark::Benchmark(10)); },
       [](graphics::Settings&) {}, 120.0,
       "render_capture_budget seconds=120 explicit_extension=None scope=offscreen-only\n"},
      {"explicit budget", [](RenderRun& r) { r.app.world().insert_resource(graphics_benchmark::Benchmark(10)); },
       [](graphics::Settings& g) { g.capture_timeout_seconds = 200.0; }, 200.0,
       "render_capture_budget seconds=200 explicit_extension=Some(200.0) scope=offscreen-only\n"},
      // The cube never comes: the frames never count, so neither is the line printed.
      {"scene probe", [](RenderRun&) {}, [](graphics::Settings& g) { g.reflections = graphics::Reflections::probe; }, 300.0,
       ""},
      {"graphics audit", [](RenderRun& r) { r.app.world().insert_resource(sweep_of(12, false)); },
       [](graphics::Settings&) {}, 210.0,
       "render_capture_budget seconds=210 explicit_extension=None scope=offscreen-only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quor_fixtures::TempDir dir;
    graphics::Settings g;
    c.graphics(g);
    RenderRun run(dir.path() / "late.png", true, g);
    c.set_up(run);
    std::optional<std::uint8_t> first, before, after;
    const Output o = captured([&] {
      // The clock is set outright, so three frames cover the whole budget: one at 0, one just
      // inside it and one just past it. The graphics audit's 210 s, for instance, come from 120 +
      // 12 x 50 / 60 x 3 + 60.
      first = run.frame();
      run.seconds = c.budget - 0.01;
      before = run.frame();
      run.seconds = c.budget + 0.01;
      after = run.frame();
    });
    EXPECT_FALSE(first.has_value());
    EXPECT_FALSE(before.has_value());
    EXPECT_EQ(after, std::optional<std::uint8_t>(1));
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "render capture timed out\n");
    EXPECT_TRUE(run.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(run.output));
  }
}

// How each resource the capture reads holds it back, lets it go or fails it.
TEST(CaptureRun, EachWaitedForResourceHoldsTheRequestOrFailsTheRun) {
  enum class Outcome { waits, requests, fails };
  struct Case {
    std::string name;
    std::function<void(quor_engine::ecs::World&)> insert;
    Outcome outcome;
    // Sets the reflections to the probe mode; without it the cube's readiness is not waited for.
    bool probe = false;
  };
  using W = quor_engine::ecs::World;
  const std::vector<Case> cases{
      {"benchmark running", [](W& w) { w.insert_resource(graphics_benchmark::Benchmark(10)); }, Outcome::waits},
      {"benchmark done",
       [](W& w) {
         graphics_benchmark::Benchmark b(10);
         b.done = true;
         w.insert_resource(std::move(b));
       },
       Outcome::requests},
      {"warm-up", [](W& w) { pipeline_warmup::Warmup warmup;
         warmup.phase = pipeline_warmup::Phase::Restore;
         w.insert_resource(std::move(warmup)); }, Outcome::waits},
      {"warm-up done", [](W& w) { pipeline_warmup::Warmup warmup;
         // This case also ties Phase::Done to the number warmup_done, as the system casts the
         // phase and compares the two.
         warmup.phase = pipeline_warmup::Phase::Done;
         w.insert_resource(std::move(warmup)); }, Outcome::requests},
      {"motion short", [](W& w) { motion_capture::Motion m; m.captured = 1; m.wanted = 2; m.busy = false; w.insert_resource(m); }, Outcome::waits},
      {"motion busy", [](W& w) { motion_capture::Motion m; m.captured = 2; m.wanted = 2; m.busy = true; w.insert_resource(m); }, Outcome::waits},
      {"motion done", [](W& w) { motion_capture::Motion m; m.captured = 2; m.wanted = 2; m.busy = false; w.insert_resource(m); }, Outcome::requests},
      {"cube half ready", [](W& w) { w.insert_resource(probe_cube(true, false, false)); }, Outcome::waits, true},
      {"cube ready", [](W& w) { w.insert_resource(probe_cube(true, true, false)); }, Outcome::requests, true},
      {"cube switched off", [](W& w) { w.insert_resource(probe_cube(true, false, true)); }, Outcome::requests, true},
      {"crowd sweep", [](W& w) { w.insert_resource(crowd_sweep(false, false)); }, Outcome::waits},
      {"crowd sweep done", [](W& w) { w.insert_resource(crowd_sweep(false, true)); }, Outcome::requests},
      {"crowd sweep failed", [](W& w) { w.insert_resource(crowd_sweep(true, false)); }, Outcome::fails},
      {"graphics audit", [](W& w) { w.insert_resource(sweep_of(0, false)); }, Outcome::waits},
      {"graphics audit failed", [](W& w) { w.insert_resource(sweep_of(0, true)); }, Outcome::fails},
      {"skid ledger", [](W& w) { w.insert_resource(skid_phase_ledger::Audit(120, 0.0f, false, false)); }, Outcome::waits},
      {"smoke transmittance", [](W& w) { w.insert_resource(smoke_ct_neutral::Audit{}); }, Outcome::waits},
      {"smoke transmittance failed",
       [](W& w) {
         // The failure is set on a const audit and then inserted by copy, so the case also needs
         // the copy to carry it into the world.
         const smoke_ct_neutral::Audit lost;
         lost.fail("lost");
         w.insert_resource(lost);
       },
       Outcome::fails},
      {"smoke boundary", [](W& w) { w.insert_resource(smoke_boundary::Audit(true)); }, Outcome::waits},
      {"smoke boundary failed",
       [](W& w) {
         smoke_boundary::Audit torn(true);
         torn.fail("torn");
         w.insert_resource(torn);
       },
       Outcome::fails},
      {"live smoke failed",
       [](W& w) {
         const smoke_boundary::live::State failed;
         failed.fail("live smoke terminal replay failed/skipped/incomplete");
         w.insert_resource(failed);
       },
       Outcome::fails},
      {"live smoke", [](W& w) { w.insert_resource(smoke_boundary::live::State{}); }, Outcome::requests},
      {"temporal", [](W& w) { w.insert_resource(temporal(false, {true, false})); }, Outcome::waits},
      {"temporal done", [](W& w) { w.insert_resource(temporal(false, {true, true})); }, Outcome::requests},
      {"temporal failed", [](W& w) { w.insert_resource(temporal(true, {true, true})); }, Outcome::fails},
      {"capacity", [](W& w) { w.insert_resource(oit_capacity_audit::Audit{}); }, Outcome::waits},
      {"capacity failed",
       [](W& w) {
         oit_capacity_audit::Audit a;
         a.shared->failed.store(true);
         w.insert_resource(a);
       },
       Outcome::fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quor_fixtures::TempDir dir;
    graphics::Settings g;
    if (c.probe) g.reflections = graphics::Reflections::probe;
    RenderRun run(dir.path() / "audit.png", true, g);
    c.insert(run.app.world());
    std::uint32_t frames = 0;
    // 400 frames take under 7 s, so no budget can run out: a case either decides by its own flags
    // or waits, and waiting past frame 180 shows that the resource holds the request.
    const Output o = captured([&] { frames = run.frames_until_decided(400); });
    switch (c.outcome) {
      case Outcome::waits:
        EXPECT_FALSE(run.exit.has_value());
        EXPECT_TRUE(run.requests().empty());
        break;
      case Outcome::requests:
        EXPECT_FALSE(run.exit.has_value());
        EXPECT_EQ(run.requests().size(), 1u);
        EXPECT_EQ(frames, 180u);
        break;
      // Failure flags are read before the frame count matters, so the run ends on its first frame.
      case Outcome::fails:
        EXPECT_EQ(run.exit, std::optional<std::uint8_t>(1));
        EXPECT_EQ(frames, 1u);
        EXPECT_TRUE(run.requests().empty());
        break;
    }
    // This holds in the failing cases too, as flag failures carry no text to log.
    EXPECT_EQ(o.err, "");
  }
}

TEST(CaptureRun, ACameraWithoutAnImageEndsTheRunWhenThePictureIsDue) {
  quor_fixtures::TempDir dir;
  RenderRun run(dir.path() / "none.png", false);
  std::uint32_t frames = 0;
  const Output o = captured([&] { frames = run.frames_until_decided(400); });
  // The missing image shows only at the point of the request, so the run still goes through its
  // 180 frames first.
  EXPECT_EQ(frames, 180u);
  EXPECT_EQ(run.exit, std::optional<std::uint8_t>(1));
  EXPECT_TRUE(run.requests().empty());
  EXPECT_EQ(o.err, "render capture has no off-screen target image\n");
}

class CaptureDrive : public test::SampleDrive {};

TEST_F(CaptureDrive, TheDriveHoldsTheRequestUntilItsScriptIsDoneAndAStopFailsIt) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> limit;
    bool stopped;
    std::optional<std::uint32_t> requested_at;  // none: it waits
    std::optional<std::uint8_t> exit;
    std::string budget;
  };
  // Nothing in these runs advances the drive, so a limit of 5 is never reached, while a limit of 0
  // is met from the start because 0 ticks are not below it.
  const std::vector<Case> cases{
      {"stopped", 5, true, std::nullopt, 1, "seconds=120 "},
      {"short of its limit", 5, false, std::nullopt, std::nullopt, "seconds=120 "},
      {"at its limit", 0, false, 180, std::nullopt, "seconds=120 "},
      {"no script", std::nullopt, false, 180, std::nullopt, "seconds=120 "},
      // 10000 ticks of the single-precision step: a little above 270 s.
      {"long script", 10'000, false, std::nullopt, std::nullopt, "seconds=270.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quor_fixtures::TempDir dir;
    RenderRun run(dir.path() / "drive.png");
    Driving d(car());
    if (c.limit) {
      d.script = Script{};
      d.script->tick_limit = *c.limit;
    }
    if (c.stopped) d.stop_message = "the car left the world";
    run.app.world().insert_resource(std::move(d));
    std::uint32_t frames = 0;
    const Output o = captured([&] { frames = run.frames_until_decided(400); });
    EXPECT_EQ(run.exit, c.exit);
    if (c.requested_at) {
      EXPECT_EQ(run.requests().size(), 1u);
      EXPECT_EQ(frames, *c.requested_at);
    } else {
      EXPECT_TRUE(run.requests().empty());
    }
    // A search backwards from position 0 can only match at the start of the output. The blank
    // after 120 keeps a longer number from matching, while 270.0000 leaves open the further digits
    // that the float step brings.
    EXPECT_EQ(o.out.rfind("render_capture_budget " + c.budget, 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(std::filesystem::exists(run.output));
  }
}

TEST(CaptureObserver, AFailedSaveIsLoggedAndEndsTheRunWithCode1) {
  quor_fixtures::TempDir dir;
  // A folder with a picture's name passes the extension check, so the save itself has to fail.
  const auto folder = dir.folder("taken.png");
  Image short_data = test_image();
  // The sides stay 3 and 2, so 24 bytes are expected where 5 are left.
  short_data.data.resize(5);
  struct Case {
    std::filesystem::path path;
    Image image;
    std::string err;  // after "capture: "
  };
  // Each case fails at one step: the first two at writing the file, the next two at reading the
  // pixels, the last at the extension. That last one needs a sound image, because the pixels are
  // checked first.
  const std::vector<Case> cases{
      {dir.path() / "missing" / "shot.png", test_image(),
       (dir.path() / "missing" / "shot.png").string() + ": No such file or directory"},
      {folder, test_image(), folder.string() + ": Is a directory"},
      {dir.path() / "half.png", test_image(TextureFormat::Rgba16Float),
       "only an 8-bit RGBA screenshot converts to a picture"},
      {dir.path() / "short.png", short_data, "a 3x2 screenshot holds 5 bytes, not 24"},
      {dir.path() / "shot.bmp", test_image(),
       "the picture format of " + (dir.path() / "shot.bmp").string() + " is not known: only .png is saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    quor_engine::App app;
    const Entity request = app.world().spawn();
    // No capture system runs here: the observer sits on a plain entity and is triggered by hand,
    // so the exit code and the log come from it alone.
    app.world().observe<shot::ScreenshotCaptured>(request, observer(c.path));
    const Output o = captured([&] { app.world().trigger(request, shot::ScreenshotCaptured{c.image}); });
    EXPECT_EQ(app.exit_requested(), std::optional<std::uint8_t>(1));
    // Neither the saved line nor the upload summary may appear, as the observer returns right
    // after the failure.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "capture: " + c.err + "\n");
  }
  // No picture and no temporary file is left: only the folder that stood in the way, and the lock
  // beside it (locks stay, by the saving rule).
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"taken.png"}));
}

}  // namespace
}  // namespace quor_app::capture
