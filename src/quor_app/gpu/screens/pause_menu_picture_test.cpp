// The pause menu over the sample race: its main page drawn offline on the fixed step against a
// reviewed golden, and a windowed run whose scripted restart opens the menu, is read back from
// the window while the menu shows, restarts and drives to its bound.
#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/input/actions.hpp"
#include "quor_app/menus/front_end/screen.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/pause_menu/update.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// (The windowed race's test, in the same binary, keeps LeakSanitizer off SDL's D-Bus allocations.)

namespace {

using quor_app::test::have_display;
using quor_app::test::read_png;

namespace capture = quor_engine::render::capture;
using ::testing::HasSubstr;

void keep(const quor_engine::image::Image& frame, const std::string& name) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i + 3 < frame.data.size(); i += 4) rgb.insert(rgb.end(), {frame.data[i], frame.data[i + 1], frame.data[i + 2]});
  const auto png = quor_engine::render::png::encode(frame.width, frame.height, quor_engine::render::png::Channels::rgb, rgb);
  if (png) (void)quor_base::save::file(name, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// The open menu: its box darkens the middle of the frame far below the dimmed race beneath it
// (seen beside a narrow box), and holds lighter text.
void expect_menu_box(const quor_engine::image::Image& frame, bool race_beside = true) {
  const auto luma = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * frame.width + x) * 4;
    return (frame.data[i] + frame.data[i + 1] + frame.data[i + 2]) / 3;
  };
  const auto median = [](std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::vector<int> box;
  int bright = 0;
  for (std::uint32_t y = frame.height / 4; y < 3 * frame.height / 4; ++y) {
    for (std::uint32_t x = frame.width / 2 - 150; x < frame.width / 2 + 150; ++x) {
      box.push_back(luma(x, y));
      bright += luma(x, y) > 180;
    }
  }
  // The race beside the menu: the road right of the box, above the HUD's speed panel.
  std::vector<int> below;
  for (std::uint32_t y = frame.height * 25 / 100; y < frame.height * 60 / 100; ++y) {
    for (std::uint32_t x = frame.width * 84 / 100; x < frame.width * 97 / 100; ++x) below.push_back(luma(x, y));
  }
  EXPECT_LT(median(box), 100) << "the menu's box does not fill the middle";
  if (race_beside) {
    EXPECT_GT(median(below), 120) << "the race is not seen under the panel";
  }
  EXPECT_GT(bright, 200) << "no text in the menu's box";
}

struct Sample {
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "sample";
  Sample() {
    EXPECT_TRUE(quor_fixtures::sample_install::write(root));
    ::setenv("QUOR_AUDIO", "off", 1);
  }
  std::vector<std::string> race(std::vector<std::string> more) const {
    std::vector<std::string> args{"--game-root", root.string(), "--drive", "--opponents", "2", "--resolution", "640x480",
                                  "--body-contacts", (root / "private" / "cd01.bin").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The pause press of the frame the drive reaches its bound, as the input sampling would give it.
void press_pause_at(quor_engine::App& app, std::uint64_t tick) {
  app.add_system(quor_engine::Stage::update, "test_pause_press",
                 [tick, pressed = false](quor_engine::ecs::World& world) mutable {
                   const auto* driving = world.resource<quor_app::Driving>();
                   auto* actions = world.resource_mut<quor_app::input::Actions>();
                   if (pressed || driving == nullptr || actions == nullptr || driving->ticks() < tick) return;
                   actions->states[static_cast<std::size_t>(quor_app::input::Action::pause)].just_pressed = true;
                   pressed = true;
                 })
      .before(quor_app::pause_menu::update_label);
}

TEST(PauseMenuPicture, TheOpenMainPageOverTheSampleRaceIsDrawnAsTheReviewedGolden) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  Sample sample;
  // Pictures made from the game's files stay under the data folder.
  const auto data = sample.dir.folder("local");
  const auto out = data / "pause.png";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto app = quor_app::race_app(quor_app::test::with_capture_room(sample.race({"--data-dir", data.string(), "--render", out.string(), "--drive-ticks", "120",
                                             "--render-fixed-step"})),
                                false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  press_pause_at(**app, 120);
  const std::uint8_t status = (*app)->run();
  const std::string trace = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_THAT(trace, HasSubstr("\ndrive_menu version=1 segment=0 tick=120 action=open screen=Main\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("pause menu (pause_menu) is not built yet")));
  const auto drawn = read_png(out);
  ASSERT_TRUE(drawn.has_value()) << err;
  ASSERT_EQ(drawn->width, 640u);
  ASSERT_EQ(drawn->height, 480u);
  expect_menu_box(*drawn);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/pause_menu_main.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// The options screen opened with Ctrl at the drive's bound, on its video page, over the sample
// race drawn offline: against a reviewed golden.
TEST(FrontEndPicture, TheVideoPageOverTheSampleRaceIsDrawnAsTheReviewedGolden) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample sample;
  const auto data = sample.dir.folder("local");
  const auto out = data / "options.png";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A drive alone: a race with body contacts has breakable props, which leave the screen out.
  auto app = quor_app::race_app(quor_app::test::with_capture_room(
                                     {"--game-root", sample.root.string(), "--drive", "--resolution", "640x480",
                                      "--data-dir", data.string(), "--render", out.string(), "--drive-ticks", "120",
                                      "--render-fixed-step"}),
                                false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  (*app)->add_system(quor_engine::Stage::update, "test_ctrl_press",
                     [pressed = false](quor_engine::ecs::World& world) mutable {
                       const auto* driving = world.resource<quor_app::Driving>();
                       auto* actions = world.resource_mut<quor_app::input::Actions>();
                       if (pressed || driving == nullptr || actions == nullptr || driving->ticks() < 120) return;
                       actions->states[static_cast<std::size_t>(quor_app::input::Action::menu_button3)].just_pressed = true;
                       pressed = true;
                     })
      .before("quor_app::front_end::update");
  // The video page with its third row chosen, as the menu keys would leave it.
  (*app)->add_system(quor_engine::Stage::update, "test_video_page", [](quor_engine::ecs::World& world) {
        auto* screen = world.resource_mut<quor_app::front_end::FrontEnd>();
        if (screen == nullptr || !screen->open) return;
        screen->page = quor_app::front_end::Page::video;
        screen->cursor[2] = 2;
      })
      .after("quor_app::front_end::update")
      .before("quor_app::front_end::present");
  const std::uint8_t status = (*app)->run();
  const std::string trace = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(trace.find("\ndrive_front_end version=1 event=open assists=tcs=on,"), std::string::npos)
      << "the options screen is not installed";
  const auto drawn = read_png(out);
  ASSERT_TRUE(drawn.has_value()) << err;
  expect_menu_box(*drawn, false);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/options_video_page.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

TEST(PauseMenuPicture, AWindowedScriptedRestartShowsTheMenuRestartsAndDrivesToItsBound) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample sample;
  ::setenv("QUOR_PAUSE_RESTART_AT", "1", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto app = quor_app::race_app(sample.race({"--drive-ticks", "200"}), false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  // The window opens clear: the race's opening fade, which runs at most 0.05 s a frame, would
  // still cover the menu on the test device's slow frames, and it is not what this test shows.
  if (auto* fade = (*app)->world().resource_mut<quor_app::transition::Fade>()) {
    fade->from = fade->to = 0.0f;
    fade->duration = 0.0f;
    fade->opening = quor_app::transition::Opening::none;
    fade->loading_on = false;
  }
  // Nor does the pipeline warm-up's cover hide it.
  if (auto* warmup = (*app)->world().resource_mut<quor_app::pipeline_warmup::Warmup>()) {
    warmup->phase = quor_app::pipeline_warmup::Phase::Done;
  }
  struct Run {
    bool asked = false;
    bool closed = false;
    std::optional<quor_engine::image::Image> frame;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  auto run = std::make_shared<Run>();
  (*app)->add_system(quor_engine::Stage::last, "test_watcher", [run](quor_engine::ecs::World& world) {
    const auto* menu = world.resource<quor_app::pause_menu::PauseMenu>();
    const auto* driving = world.resource<quor_app::Driving>();
    if (menu == nullptr || driving == nullptr) return;
    // A few frames into the open main page, so that its texts are laid out and drawn.
    if (!run->asked && menu->open && menu->main_cursor == 2) {
      const auto request = world.spawn_with(capture::Screenshot{quor_engine::render::view::WindowTarget{}});
      world.observe<capture::ScreenshotCaptured>(
          request, [run](quor_engine::ecs::World&, quor_engine::ecs::Entity, const capture::ScreenshotCaptured& shot) {
            run->frame = shot.image;
          });
      run->asked = true;
    }
    const bool bound = driving->segment == 1 && driving->ticks() >= 200;
    const bool late = std::chrono::steady_clock::now() - run->start > std::chrono::seconds(120);
    if (!run->closed && (bound || late)) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      run->closed = true;
    }
  });
  // The script reads its variable on the menu's first frame.
  const std::uint8_t status = (*app)->run();
  ::unsetenv("QUOR_PAUSE_RESTART_AT");
  const std::string trace = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;

  const auto lines = quor_app::test::lines(trace);
  const auto menu = quor_app::test::starting(lines, "drive_menu");
  ASSERT_EQ(menu.size(), 4u) << trace.substr(0, 2000);
  EXPECT_THAT(menu[0], ::testing::MatchesRegex("drive_menu version=1 segment=0 tick=[0-9]+ action=open screen=Main"));
  // The confirm comes a few cursor steps after the opening at 1 s; frames of the slow test device
  // stretch the steps.
  EXPECT_THAT(menu[1], ::testing::MatchesRegex("drive_menu version=1 action=script_confirm t=[0-9]+\\.[0-9]+"));
  EXPECT_THAT(menu[2], ::testing::EndsWith(" action=restart_darken screen=Confirm(Restart)"));
  EXPECT_THAT(menu[3], ::testing::EndsWith(" action=restart"));
  // The new segment runs to the script's bound.
  EXPECT_THAT(trace, HasSubstr("\ndrive_script_complete ticks=200 "));
  EXPECT_FALSE(quor_app::test::starting(lines, "drive_input version=1 segment=1 ").empty());

  ASSERT_TRUE(run->frame.has_value());
  ASSERT_EQ(run->frame->width, 640u);
  ASSERT_EQ(run->frame->height, 480u);
  expect_menu_box(*run->frame);
  keep(*run->frame, "pause_menu_window_frame.png");
}

}  // namespace
