/*
 * Tests the set-up checks, a full capture and an early stop, with no renderer behind them. The
 * capture system takes its tick count from an injected reader, and the test itself answers each
 * screenshot request with a small drawn picture. The files are then read back from a temporary
 * directory, so numbering, pixel format and the frame list are checked as written. The early stop
 * is checked through the error output and the exit code.
 */
#include "quor_app/trials/motion_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::motion_capture {
namespace {

// A request that passes with nothing to spare: its end tick is exactly the 167 drive ticks, and
// its size is exactly the largest allowed. Changing a single field by one is therefore enough to
// fail.
Request good(const std::filesystem::path& output) {
  Request r;
  r.start_tick = 100;
  r.frames = 60;
  r.output = output;
  r.render_fps = 60;
  r.drive_ticks = 167;
  r.width = 1920;
  r.height = 1080;
  return r;
}

TEST(MotionCapture, TheSetUpChecksInOrder) {
  const std::filesystem::path out = "/tmp/run/drive.png";
  struct Case {
    const char* what;
    void (*change)(Request&);
    const char* error;  // none: accepted
  };
  // Two cases break two rules at once and expect the error of the earlier check, which pins the
  // order. At rate 301 the end tick would be 117, well within the drive, so that case fails on the
  // rate limit alone. The overflow case starts 10 below the largest tick and needs 67 more.
  const Case cases[] = {
      {"accepted at the end tick", [](Request&) {}, nullptr},
      {"no rate before no drive ticks", [](Request& r) { r.render_fps.reset(); r.drive_ticks.reset(); },
       "motion capture requires explicit --render-fps"},
      {"no drive ticks", [](Request& r) { r.drive_ticks.reset(); }, "motion capture requires --drive-ticks"},
      {"rate 29", [](Request& r) { r.render_fps = 29; }, "motion capture must finish before scripted driving stops"},
      {"rate 301", [](Request& r) { r.render_fps = 301; }, "motion capture must finish before scripted driving stops"},
      {"end tick 167 after 166", [](Request& r) { r.drive_ticks = 166; },
       "motion capture must finish before scripted driving stops"},
      {"overflow", [](Request& r) { r.start_tick = ~std::uint64_t{0} - 10; r.drive_ticks = ~std::uint64_t{0}; },
       "motion capture must finish before scripted driving stops"},
      {"1921 wide, before the stem", [](Request& r) { r.width = 1921; r.output = "/"; },
       "motion sequences are limited to1920x1080; use final PNG for native4K"},
      {"1081 tall", [](Request& r) { r.height = 1081; },
       "motion sequences are limited to1920x1080; use final PNG for native4K"},
      {"no stem", [](Request& r) { r.output = "/tmp/run/"; }, "motion output stem absent"},
  };
  for (const Case& c : cases) {
    Request r = good(out);
    // Each case changes a fresh copy, so no change carries over to the next one.
    c.change(r);
    const auto checked = check(r);
    if (c.error == nullptr) {
      ASSERT_TRUE(checked.has_value()) << c.what << ": " << checked.error();
      EXPECT_EQ(*checked, std::filesystem::path("/tmp/run/drive-frames"));
    } else {
      ASSERT_FALSE(checked.has_value()) << c.what;
      EXPECT_EQ(checked.error(), c.error) << c.what;
    }
  }
  EXPECT_EQ(end_tick(100, 60, 60), std::optional<std::uint64_t>(167));
}

namespace view = quor_engine::render::view;
namespace shot = quor_engine::render::capture;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using ImageHandle = quor_engine::assets::Handle<Image>;

// A picture of a little scene: a grey road, a white smoke puff fading out from its centre that
// moves one pixel a frame.
Image smoke_frame(std::uint32_t index) {
  Image image;
  image.width = 16;
  image.height = 12;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // The puff's centre is at x = 4 + index, y = 6, and its strength falls to 0 at a distance of
      // 4 pixels. At distance 2 it is 1 - 4/16 = 0.75, so a road value of 70 becomes 17.5 +
      // 176.25, stored as 193.
      const float dx = static_cast<float>(x) - 4.0f - static_cast<float>(index);
      const float dy = static_cast<float>(y) - 6.0f;
      const float puff = std::max(0.0f, 1.0f - (dx * dx + dy * dy) / 16.0f);
      // The top four rows take the sky colours and the rest the road's.
      const float sky = y < 4 ? 1.0f : 0.0f;
      const auto mix = [&](float base) { return static_cast<std::uint8_t>(std::min(255.0f, base * (1 - puff) + 235 * puff)); };
      image.data.insert(image.data.end(), {mix(sky ? 120.0f : 70.0f), mix(sky ? 160.0f : 70.0f), mix(sky ? 220.0f : 75.0f), 255});
    }
  }
  return image;
}

TEST(MotionCapture, EightNumberedRgbFramesFromTheStartTickAndTheirList) {
  quor_fixtures::TempDir dir;
  // Used just to run install for its printed line, its directory and its list header. The system
  // it adds reads the real Driving resource, so the capture itself runs in a second App below.
  quor_engine::App setup_app;
  Request r = good(dir.path() / "drive.png");
  r.start_tick = 10;
  r.frames = 8;
  r.drive_ticks = 1000;
  ::testing::internal::CaptureStdout();
  const auto installed = install(setup_app, r);
  const std::string setup = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto frames = dir.path() / "drive-frames";
  EXPECT_EQ(setup, "motion_capture start=10 frames=8 rate=60 dir=" + frames.string() + "\n");

  // The drive as a test double, a tick a frame; the capture system reads it in place of the plain one.
  std::uint64_t ticks = 0;
  quor_engine::App app;
  {
    // Filled in by hand to match what install made, pointing at the same directory so that the new
    // lines follow its header.
    Motion m;
    m.start_tick = 10;
    m.rate = 60;
    m.directory = frames;
    m.wanted = 8;
    app.world().insert_resource(std::move(m));
  }
  // The handle stands for no loaded image. It only has to be found and passed on, as the pictures
  // come from smoke_frame.
  const ImageHandle image{ImageHandle::Index{3, 1}};
  // Motion has no target yet, so this camera is what the system's lookup must find.
  app.world().spawn_with(ViewerCamera{}, view::RenderTarget{view::ImageTarget{image}});
  app.add_system_fn(quor_engine::Stage::update, "quor_app::motion_capture::capture",
                    capture_system([&](const quor_engine::ecs::World&) { return std::optional<DriveClock>({ticks, false}); }));

  std::string out;
  std::uint32_t delivered = 0;
  ::testing::internal::CaptureStdout();
  // One request per update from tick 10 gives the eight requests at ticks 10 to 17; the remaining
  // updates show that no more follow.
  for (int frame = 0; frame < 40; ++frame) {
    ++ticks;
    app.update();
    // The render layer answers each request a frame later.
    std::vector<Entity> standing;
    // The entities are gathered first, so the world is not changed while the query walks it.
    app.world().query<const shot::Screenshot>().for_each([&](Entity e, const shot::Screenshot&) { standing.push_back(e); });
    for (const Entity e : standing) {
      // Without the removal the same request would be found and answered again on the next pass.
      app.world().remove<shot::Screenshot>(e);
      app.world().trigger(e, shot::ScreenshotCaptured{smoke_frame(delivered++)});
    }
  }
  out = ::testing::internal::GetCapturedStdout();
  // The completion line appears once and nothing else is printed during the whole loop.
  EXPECT_EQ(out, "motion_capture complete=true frames=8\n");
  const Motion& m = *app.world().resource<Motion>();
  EXPECT_EQ(m.requested, 8u);
  EXPECT_EQ(m.captured, 8u);
  EXPECT_FALSE(m.busy);
  EXPECT_TRUE(finish(m).has_value());

  for (std::uint32_t i = 0; i < 8; ++i) {
    const auto bytes = quor_base::file::read(frames / frame_name(i), 1 << 20);
    ASSERT_TRUE(bytes.has_value()) << frame_name(i);
    // In a PNG the 8-byte signature, the chunk length and type, the width, the height and the bit
    // depth fill bytes 0 to 24, so byte 25 is the colour type; 2 means RGB without alpha.
    EXPECT_EQ((*bytes)[25], 2u) << "RGB, 8 bits: " << frame_name(i);
    const auto png = quor_engine::render::png::decode(*bytes);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 16u);
  }
  EXPECT_EQ(frame_name(7), "frame_0007.png");
  const auto list = quor_base::file::read(frames / "frames.txt", 1 << 20);
  ASSERT_TRUE(list.has_value());
  const std::string text(list->begin(), list->end());
  EXPECT_EQ(text.substr(0, text.find('\n')), frames_header);
  // The header line plus one line for each of the eight frames.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_NE(text.find("frame=0 tick=10 "), std::string::npos) << text;
  // Setting this variable copies the frames to the path it names, replacing files of the same
  // name, so they can be looked at after the test.
  if (const char* keep = std::getenv("QUOR_MOTION_FRAMES_KEEP")) {
    std::filesystem::copy(frames, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
}

TEST(MotionCapture, ADriveThatStopsFirstEndsTheRun) {
  quor_fixtures::TempDir dir;
  quor_engine::App app;
  Motion m;
  // The drive below stops at tick 3, before this start, so the test also shows that the stop is
  // noticed while the capture is still waiting. No camera is needed, because the target is looked
  // up later than that.
  m.start_tick = 5;
  m.directory = dir.path();
  m.wanted = 4;
  app.world().insert_resource(m);
  // Nothing has been captured yet, 0 of 4, so finish reports the same text that the system prints
  // below.
  EXPECT_EQ(finish(m).error(), "motion capture stopped before its requested frames");
  app.add_system_fn(quor_engine::Stage::update, "quor_app::motion_capture::capture",
                    capture_system([](const quor_engine::ecs::World&) { return std::optional<DriveClock>({3, true}); }));
  ::testing::internal::CaptureStderr();
  app.update();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "motion capture stopped before its requested frames\n");
  EXPECT_EQ(app.exit_requested(), std::optional<std::uint8_t>(1));
}

}  // namespace
}  // namespace quor_app::motion_capture
