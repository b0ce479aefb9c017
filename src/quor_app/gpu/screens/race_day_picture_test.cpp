// The Race Day screen on the sample in a window under Xvfb: at 1 s of a clock that advances 50 ms
// a frame, its window shot shows the rows of the chosen event over the screen's colour, the
// opening fade gone, and matches its reviewed golden.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "quor_app/menus/event_menu/screen_app.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using quor_app::test::have_display;
using quor_app::test::bytes_of;

namespace rt = quor_engine::render::testing;

TEST(RaceDayPicture, TheSampleEventsRowsAtOneSecond) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the screen will find one
    (void)device;
  }
  ::setenv("LP_NUM_THREADS", "2", 0);
  ::setenv("QUOR_AUDIO", "off", 1);
  ::setenv("QUOR_WINDOW_SHOTS", "1", 1);
  ::unsetenv("QUOR_MENU_AUTO");
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const auto data = dir.folder("data");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto built = quor_app::event_menu::screen_app({"--game-root", sample.string(), "--data-dir", data.string()}, false);
  if (!built) {
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    FAIL() << built.error();
  }
  quor_engine::App& app = **built;
  // The data directory is the process's, fixed once: a run of several tests keeps the first's.
  const auto shot = quor_app::settings::data_dir() / "window-shot-menu-  1.0.png";
  app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{
      quor_engine::time::ManualDuration{std::chrono::milliseconds(50)}});
  // Left alone the screen waits for the player: the test closes it once the shot is on disk (or
  // after a minute of real time).
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  app.add_system(quor_engine::Stage::last, "test_until_saved", [started, shot](quor_engine::ecs::World& world) {
    const auto now = std::chrono::steady_clock::now();
    if (!*started) *started = now;
    if (std::filesystem::exists(shot) || now - **started > std::chrono::seconds(60)) world.send(quor_engine::AppExit{});
  });
  const std::uint8_t status = app.run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_THAT(out, testing::HasSubstr("window_shot at_s=1 path=" + shot.string() + "\n"));

  const std::string png = bytes_of(shot);
  auto decoded = quor_engine::render::capture::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  quor_engine::image::Image picture;
  picture.width = decoded->width;
  picture.height = decoded->height;
  picture.data = decoded->rgba;
  // Light text over the dark screen in the middle of the window.
  int bright = 0;
  for (std::uint32_t y = picture.height / 4; y < 3 * picture.height / 4; ++y) {
    for (std::uint32_t x = picture.width / 4; x < 3 * picture.width / 4; ++x) bright += rt::texel(picture, x, y)[0] > 150;
  }
  EXPECT_GT(bright, 500) << "no rows drawn";
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      picture, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/race_day_screen.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
