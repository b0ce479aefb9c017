#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/front_end_host/host.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// The one-window front end on the sample: the menu, the loading screen and the race shown one
// after another in the same window.
namespace {

using quor_app::test::have_display;
namespace host = quor_app::front_end_host;
namespace capture = quor_engine::render::capture;

class FrontEndHostOnTheSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(sample()));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path sample() { return dir_->path() / "sample"; }
  static quor_fixtures::TempDir* dir_;
};
quor_fixtures::TempDir* FrontEndHostOnTheSample::dir_ = nullptr;

// The README's run: the menu, unattended and with no race to run, quits, and the host ends with
// its code.
TEST_F(FrontEndHostOnTheSample, TheUnattendedMenuQuitsInTheOneWindow) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  const auto work = dir_->folder("work");
  std::map<std::string, std::string> env{{"QUOR_MENU_AUTO", "300"}, {"QUOR_MENU_AUTO_RACES", "0"}, {"QUOR_AUDIO", "off"},
                                         {"LP_NUM_THREADS", "2"}};
#if defined(__SANITIZE_ADDRESS__)
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the window's platform libraries leak at exit
#endif
  const auto r = quor_app::test::run_process(
      QUOR_APP_EXE, {"--menu", "--game-root", sample().string(), "--data-dir", dir_->folder("data").string()}, env,
      {work, dir_->path() / "home", dir_->path() / "xdg", dir_->path()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  using testing::HasSubstr;
  EXPECT_THAT(r.out, testing::StartsWith("front_end version=1 event=build screen=Menu\n"
                                         "front_end version=1 event=open window=one\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nfront_end version=1 event=built screen=Loading ok=true seconds=[0-9]+\\.[0-9][0-9]\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nfront_end version=1 event=built screen=Menu ok=true seconds=[0-9]+\\.[0-9][0-9]\n"));
  const auto loading = r.out.find("\nfront_end version=1 event=attach screen=Loading\n");
  const auto menu = r.out.find("\nfront_end version=1 event=attach screen=Menu\n");
  const auto exit = r.out.find("\nfront_end version=1 event=exit screen=Menu code=0\n");
  ASSERT_NE(loading, std::string::npos) << r.out;
  ASSERT_NE(menu, std::string::npos) << r.out;
  ASSERT_NE(exit, std::string::npos) << r.out;
  EXPECT_LT(loading, menu);
  EXPECT_LT(menu, exit);
  EXPECT_THAT(r.out, HasSubstr("\ndrive_event_menu version=1 event=quit\n"));
}

std::array<std::uint8_t, 4> pixel(const quor_engine::image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]};
}

// The menu and the race in one window, read back (the body of the test below, in a process of
// its own).
void draw_menu_and_race_in_one_window(const std::filesystem::path& sample, const std::filesystem::path& data) {
  ::setenv("LP_NUM_THREADS", "2", 0);
  ::setenv("QUOR_AUDIO", "off", 1);
  ::setenv("QUOR_MENU_AUTO", "600", 1);
  ::unsetenv("QUOR_MENU_LOOPS");
  ::unsetenv("QUOR_MENU_ROUND");
  ::unsetenv("QUOR_MENU_AUTO_RACES");
  for (const char* name : {quor_app::transition::go_variable, quor_app::transition::ready_variable,
                           quor_app::transition::show_variable, quor_app::transition::window_at_variable,
                           quor_app::transition::outer_ready_variable}) {
    ::unsetenv(name);
  }
  auto outer = host::outer_app(host::Options{
      {"--game-root", sample.string(), "--data-dir", data.string()}, host::builders()});
  ASSERT_TRUE(outer) << outer.error();
  struct Shot {
    std::shared_ptr<std::optional<quor_engine::image::Image>> image = std::make_shared<std::optional<quor_engine::image::Image>>();
    bool asked = false;
  };
  std::map<host::Screen, Shot> shots;
  SDL_Window* native = nullptr;
  std::optional<std::uint8_t> code;
  bool closed = false;
  // Frames that present a picture never wait for the next frame interval.
  std::uint64_t drawn = 0;
  std::uint64_t drawn_and_waited = 0;
  for (int frame = 0; frame < 200000 && !code; ++frame) {
    const std::uint64_t waits = (*outer)->world().resource<host::Host>()->waits;
    (*outer)->update();
    code = (*outer)->exit_requested();
    if (const auto* after = (*outer)->world().resource<host::Host>(); after != nullptr && after->drew) {
      ++drawn;
      drawn_and_waited += after->waits != waits ? 1 : 0;
    }
    // A race from the menu does not end by itself: once both are read back, the window closes.
    if (!closed && shots[host::Screen::Menu].image->has_value() && shots[host::Screen::Race].image->has_value()) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      closed = true;
    }
    auto* h = (*outer)->world().resource_mut<host::Host>();
    if (h == nullptr || !h->shown || h->shown->exited) continue;
    // Screens built after the menu (the race's loading screen, the race) draw on the device kept
    // for their kind: no further device is made. (The first loading screen and the menu are built
    // together, so each may have made its own.)
    if (const auto* device = h->shown->app->world().resource<quor_engine::render::app::RenderDevice>();
        device != nullptr && shots[host::Screen::Menu].asked && h->shown->screen != host::Screen::Menu) {
      const host::Gpu kind = h->shown->screen == host::Screen::Race ? host::Gpu::Race : host::Gpu::Ui;
      EXPECT_EQ(device->device, host::kept_device(kind)) << host::name(h->shown->screen);
    }
    if (h->shown->screen == host::Screen::Loading) continue;
    Shot& shot = shots[h->shown->screen];
    if (shot.asked) continue;
    quor_engine::ecs::World& inner = h->shown->app->world();
    const auto* warmup = inner.resource<quor_app::pipeline_warmup::Warmup>();
    const auto* fade = inner.resource<quor_app::transition::Fade>();
    const bool clear = (warmup == nullptr || warmup->phase == quor_app::pipeline_warmup::Phase::Done) &&
                       (fade == nullptr || fade->opacity() <= 0.0f) && h->shown->app->frames() > 5;
    if (!clear) continue;
    if (native == nullptr) native = quor_engine::window::native_window(inner, h->shown->window);
    EXPECT_EQ(quor_engine::window::native_window(inner, h->shown->window), native) << "drawn into another window";
    const auto request = inner.spawn_with(capture::Screenshot{quor_engine::render::view::WindowTarget{}});
    inner.observe<capture::ScreenshotCaptured>(
        request, [image = shot.image](quor_engine::ecs::World&, quor_engine::ecs::Entity, const capture::ScreenshotCaptured& c) {
          *image = c.image;
        });
    shot.asked = true;
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_EQ(drawn_and_waited, 0u);
  EXPECT_TRUE(host::kept_device(host::Gpu::Ui));
  EXPECT_TRUE(host::kept_device(host::Gpu::Race));
  EXPECT_NE(host::kept_device(host::Gpu::Ui), host::kept_device(host::Gpu::Race));
  outer->reset();
  host::release_devices();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(shots[host::Screen::Menu].image->has_value()) << "the menu was not read back";
  ASSERT_TRUE(shots[host::Screen::Race].image->has_value()) << "the race was not read back";
  const auto& menu = **shots[host::Screen::Menu].image;
  const auto& race = **shots[host::Screen::Race].image;
  EXPECT_EQ(menu.width, 1280u);
  EXPECT_EQ(menu.height, 800u);
  EXPECT_EQ(race.width, menu.width);
  EXPECT_EQ(race.height, menu.height);
  // The menu's corner is its clear colour (sRGB 0.055, 0.07, 0.095); the race shows its scene.
  const auto corner = pixel(menu, 2, 2);
  EXPECT_NEAR(corner[0], 14, 2);
  EXPECT_NEAR(corner[1], 18, 2);
  EXPECT_NEAR(corner[2], 24, 2);
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < race.height; y += 8) {
    for (std::uint32_t x = 0; x < race.width; x += 8) differing += pixel(race, x, y) != corner ? 1 : 0;
  }
  EXPECT_GT(differing, (race.width / 8) * (race.height / 8) / 2) << "the race drew little of its own";
}

// The sample's menu and, after it starts the event, the sample's race, drawn into the same window
// on their kept devices, each read back from the window.
TEST_F(FrontEndHostOnTheSample, TheMenuAndTheRaceDrawInTheSameWindow) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  // The screens fix records that stay for the life of the process (its data directory, its
  // diagnostics), which the later tests of this binary set for themselves: the run goes in a
  // process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        draw_menu_and_race_in_one_window(sample(), dir_->folder("data-race"));
        // Out without the process's own teardown: the verdict is in.
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
