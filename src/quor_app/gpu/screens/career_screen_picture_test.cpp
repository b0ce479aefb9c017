// The career screen on the sample in a window under Xvfb: at 2 s of a clock that advances 50 ms a
// frame, its window shot of a new career's Home page and of the livery designer match their
// reviewed goldens, and the panel's background is exactly its colour over the screen's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/screen_app.hpp"
#include "quor_app/osd/livery_carousel/loading.hpp"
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

using quor_app::test::bytes_of;
using quor_app::test::have_display;

namespace cs = quor_app::career_screen;
namespace rt = quor_engine::render::testing;

class CareerScreenPicture : public ::testing::Test {
 protected:
  // The data directory is the process's, fixed by the first screen built: one folder serves both.
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(dir_->path() / "sample"));
  }
  static void TearDownTestSuite() { delete dir_; }

  // The screen's window shot at 2 s (the opening fade over), after `prepare` has had the screen before its first frame.
  std::optional<quor_engine::image::Image> shot(const std::function<void(cs::Screen&)>& prepare) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    ::setenv("QUOR_AUDIO", "off", 1);
    ::setenv("QUOR_WINDOW_SHOTS", "2", 1);
    ::unsetenv("QUOR_CAREER_AUTO");
    ::unsetenv("QUOR_CAREER_SEED");
    const auto data = dir_->path() / "data";
    std::filesystem::remove_all(data);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto built = cs::screen_app({"--game-root", (dir_->path() / "sample").string(), "--data-dir", data.string()});
    if (!built) {
      (void)testing::internal::GetCapturedStdout();
      (void)testing::internal::GetCapturedStderr();
      ADD_FAILURE() << built.error();
      return std::nullopt;
    }
    quor_engine::App& app = **built;
    prepare(*app.world().resource_mut<cs::Screen>());
    // The livery carousel loads on its own thread: the shot waits for it, so that it shows the
    // carousel on every machine, however loaded.
    if (const auto* loading = app.world().resource<quor_app::livery_carousel::Loading>()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until) {
        {
          const std::lock_guard lock(loading->slot->mutex);
          if (loading->slot->outcome) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const auto path = quor_app::settings::data_dir() / "window-shot-  2.0.png";
    app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{
        quor_engine::time::ManualDuration{std::chrono::milliseconds(50)}});
    // Left alone the screen waits for the player: the test closes it once the shot is on disk
    // (or after a minute of real time).
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    app.add_system(quor_engine::Stage::last, "test_until_saved", [started, path](quor_engine::ecs::World& world) {
      const auto now = std::chrono::steady_clock::now();
      if (!*started) *started = now;
      if (std::filesystem::exists(path) || now - **started > std::chrono::seconds(60)) world.send(quor_engine::AppExit{});
    });
    const std::uint8_t status = app.run();
    built->reset();
    (void)testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << err;
    const std::string png = bytes_of(path);
    std::filesystem::remove(path);
    auto decoded = quor_engine::render::capture::decode_png(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    if (!decoded) {
      ADD_FAILURE() << decoded.error() << "\n" << err;
      return std::nullopt;
    }
    quor_engine::image::Image picture;
    picture.width = decoded->width;
    picture.height = decoded->height;
    picture.data = decoded->rgba;
    return picture;
  }

  static quor_fixtures::TempDir* dir_;
};
quor_fixtures::TempDir* CareerScreenPicture::dir_ = nullptr;

// The panel's colour, sRGB (0.025, 0.04, 0.065) at alpha 0.92, over the screen's clear colour
// sRGB (0.055, 0.07, 0.095), blended in linear light and stored as sRGB bytes.
std::array<std::uint8_t, 3> panel_background() {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto encoded = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; };
  const std::array panel{0.025, 0.04, 0.065};
  const std::array clear{0.055, 0.07, 0.095};
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double mixed = 0.92 * linear(panel[i]) + 0.08 * linear(clear[i]);
    out[i] = static_cast<std::uint8_t>(std::lround(encoded(mixed) * 255.0));
  }
  return out;
}

void expect_background(const quor_engine::image::Image& picture, std::uint32_t x, std::uint32_t y,
                       std::array<std::uint8_t, 3> colour, const char* what) {
  const auto texel = rt::texel(picture, x, y);
  EXPECT_EQ((std::array<std::uint8_t, 3>{texel[0], texel[1], texel[2]}), colour) << what << " at " << x << "," << y;
}

TEST_F(CareerScreenPicture, HomeOfANewCareer) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the screen will find one
    (void)device;
  }
  const auto picture = shot([](cs::Screen&) {});
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 1280u);
  ASSERT_EQ(picture->height, 800u);
  // The panel is 1140 px wide and centred; its top left corner inside the padding, beside the
  // title, holds no text.
  expect_background(*picture, 75, 400, panel_background(), "the panel");
  expect_background(*picture, 20, 400, {14, 18, 24}, "the screen beside the panel");
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *picture, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/career_screen_home.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

TEST_F(CareerScreenPicture, TheLiveryDesigner) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  const auto picture = shot([](cs::Screen& s) {
    s.career.team_founded = true;
    s.career.team_name = "Ace";
    const auto first = quor_tools::career::state::TeamLivery::first(s.catalogue.liveries);
    ASSERT_TRUE(first);
    s.page = cs::Page::livery_page(*first);
    s.selection = 2;
  });
  ASSERT_TRUE(picture);
  // The designer's panel is 900 px wide and moved aside for the carousel.
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *picture, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/career_screen_livery.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
