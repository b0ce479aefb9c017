// The loading screen on the sample in a window under Xvfb, without its 3-D world: at 1 s of a
// clock that advances 50 ms a frame, its window shot shows the loading row's label and ring on
// the screen's colour, the black cover gone, and matches its reviewed golden.
#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "quor_app/loading/loading_screen.hpp"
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

TEST(LoadingScreenPicture, WithoutAWorldAtOneSecond) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the screen will find one
    (void)device;
  }
  ::setenv("LP_NUM_THREADS", "2", 0);
  ::setenv("QUOR_LOADING_WORLD", "off", 1);
  ::setenv("QUOR_WINDOW_SHOTS", "1", 1);
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const auto data = dir.folder("data");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto built = quor_app::loading_screen::app({"--game-root", sample.string(), "--data-dir", data.string()});
  if (!built) {
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    FAIL() << built.error();
  }
  quor_engine::App& app = **built;
  // The data directory is the process's, fixed once: a run of several tests keeps the first's.
  const auto shot = quor_app::settings::data_dir() / "window-shot-loading-  1.0.png";
  app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{
      quor_engine::time::ManualDuration{std::chrono::milliseconds(50)}});
  // The screen has no end of its own: the test closes it once the shot is on disk (or after a
  // minute of real time).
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
  EXPECT_THAT(err, testing::StartsWith("loading screen: no 3D world (QUOR_LOADING_WORLD=off)\n"));
  EXPECT_THAT(out, testing::HasSubstr("window_shot at_s=1 path=" + shot.string() + "\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("loading_input")));

  const std::string png = bytes_of(shot);
  auto decoded = quor_engine::render::capture::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 1280u);
  ASSERT_EQ(decoded->height, 800u);
  quor_engine::image::Image picture;
  picture.width = decoded->width;
  picture.height = decoded->height;
  picture.data = decoded->rgba;
  // The cover is gone: the corners show the screen's colour (sRGB 0.055, 0.07, 0.095).
  for (const auto& [x, y] : std::initializer_list<std::pair<int, int>>{{2, 2}, {640, 400}, {1277, 2}, {2, 797}}) {
    const auto texel = rt::texel(picture, x, y);
    EXPECT_NEAR(texel[0], 14, 1) << x << "," << y;
    EXPECT_NEAR(texel[1], 18, 1) << x << "," << y;
    EXPECT_NEAR(texel[2], 24, 1) << x << "," << y;
  }
  // The ring and the label in the lower right corner.
  int ring = 0;
  for (int y = 800 - 44 - 28; y < 800 - 44; ++y) {
    for (int x = 1280 - 56 - 28; x < 1280 - 56; ++x) ring += rt::texel(picture, x, y)[0] > 60;
  }
  EXPECT_GT(ring, 40);
  int label = 0;
  for (int y = 800 - 44 - 28; y < 800 - 44; ++y) {
    for (int x = 1280 - 56 - 28 - 16 - 90; x < 1280 - 56 - 28 - 16; ++x) label += rt::texel(picture, x, y)[0] > 100;
  }
  EXPECT_GT(label, 40) << "the label left of the ring";

  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      picture, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/loading_screen_no_world.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
