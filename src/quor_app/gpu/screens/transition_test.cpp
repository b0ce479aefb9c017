// The transition overlay as it is drawn: black with the loading row and its ring, offscreen
// against a reviewed golden; and in a window under Xvfb, hidden until its third frame, fading in
// at the fifth and leaving through the hand-over to the menu, which is refused while the menu
// starter is not built.
#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/spawn_menu.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/platform/process.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/race/presentation/capture_waits.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/overlay.hpp"
#include "quor_app/transition/rings.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// (The D-Bus leak suppression SDL's video start-up needs under LeakSanitizer is defined once
// for this test binary, in windowed_race_test.cpp.)

namespace {

using quor_app::test::have_display;

namespace transition = quor_app::transition;
namespace rt = quor_engine::render::testing;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::time::ManualDuration;
using quor_engine::time::TimeUpdateStrategy;

void add_ui(App& app) {
  auto& fonts = app.world().insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::ui::text::Font>>();
  fonts.insert(quor_engine::ui::text::default_font_id,
               quor_base::must(quor_engine::ui::text::load_font_file(std::string(quor_app::ui_font::font_path))));
  app.add_plugin(quor_engine::ui::plugin());
  app.add_plugin(quor_engine::ui::render::plugin());
}

TEST(TransitionOverlay, TheLoadingRowAtTheRingsTurnMatchesItsGolden) {
  QUOR_OFFSCREEN_APP(app);
  add_ui(app);
  const auto target = rt::add_image(app, rt::target_image(320, 180));
  const auto camera = rt::spawn_camera(app, target, {0.2f, 0.4f, 0.6f, 1.0f});
  app.world().insert(camera, quor_app::ViewerCamera{});
  // A warm-up that never ends keeps the race's overlay black with its row on.
  app.world().insert_resource(quor_app::pipeline_warmup::Warmup{});
  testing::internal::CaptureStdout();
  transition::install(app, "Loading", false);
  // The row comes on in the next frame; one frame of 1.6667 s later the ring is whole, and the
  // clock then stands still while the picture is taken.
  app.world().insert_resource(TimeUpdateStrategy{ManualDuration{std::chrono::nanoseconds(0)}});
  app.update();
  app.world().insert_resource(TimeUpdateStrategy{ManualDuration{quor_engine::time::from_seconds(1.6667)}});
  app.update();
  app.world().insert_resource(TimeUpdateStrategy{ManualDuration{std::chrono::nanoseconds(0)}});
  const auto shot = rt::screenshot(app, target);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 320u);
  ASSERT_EQ(shot->height, 180u);

  // Black everywhere but the row in the lower right corner.
  for (const auto& [x, y] : std::initializer_list<std::pair<int, int>>{{2, 2}, {160, 90}, {317, 2}, {2, 177}, {317, 177}}) {
    EXPECT_EQ(rt::texel(*shot, x, y), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << x << "," << y;
  }
  // The ring's 28 px box ends 56 px from the right and 44 px from the bottom; its grey arc at
  // half alpha over black, all the way round.
  int ring = 0;
  for (int y = 180 - 44 - 28; y < 180 - 44; ++y) {
    for (int x = 320 - 56 - 28; x < 320 - 56; ++x) ring += rt::texel(*shot, x, y)[0] > 40;
  }
  EXPECT_GT(ring, 150);
  int text = 0;
  for (int y = 180 - 44 - 28; y < 180 - 44; ++y) {
    for (int x = 320 - 56 - 28 - 16 - 90; x < 320 - 56 - 28 - 16; ++x) text += rt::texel(*shot, x, y)[0] > 100;
  }
  EXPECT_GT(text, 40) << "the label left of the ring";

  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/transition_overlay_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

TEST(TransitionWindow, ARaceWindowOpensHiddenFadesInAndLeavesWithTheRefusedHandover) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that a device is there
    (void)device;
  }
  ::setenv("LP_NUM_THREADS", "2", 0);
  for (const char* name : {transition::go_variable, transition::ready_variable, transition::show_variable,
                           transition::window_at_variable}) {
    ::unsetenv(name);
  }
  App app;
  quor_app::run_configuration::Windowed run;
  run.driving = true;
  run.width = 320;
  run.height = 200;
  run.interactive = true;
  run.audio_off = true;
  quor_app::run_configuration::windowed(app, run);
  quor_app::run_configuration::renderer(app, quor_engine::render::app::Creation{});
  add_ui(app);
  app.world().spawn_with(quor_engine::camera::Camera{}, quor_engine::render::view::ClearColour{{0.2f, 0.4f, 0.6f, 1.0f}},
                         quor_app::ViewerCamera{});
  transition::install(app, "Loading", false);
  app.world().insert_resource(quor_app::event_menu::FromMenu{});
  // A menu starter that refuses: the test's own executable must not be started as the menu.
  app.world().insert_resource(transition::SelfHandoff{
      std::nullopt, [](std::uint8_t, std::optional<std::string>) -> quor_app::Result<std::filesystem::path> {
        return quor_app::fail("no menu follows in this test");
      }});

  struct Seen {
    std::vector<bool> hidden;
    std::optional<std::size_t> opened;  // the frame whose update started the fade to clear
    bool left = false;
  };
  auto seen = std::make_shared<Seen>();
  app.add_system(quor_engine::Stage::last, "test_watch", [seen](quor_engine::ecs::World& world) {
    namespace window = quor_engine::window;
    std::optional<quor_engine::ecs::Entity> primary;
    world.query<const window::Window, const window::PrimaryWindow>().for_each(
        [&](quor_engine::ecs::Entity e, const window::Window&, const window::PrimaryWindow&) { primary = e; });
    SDL_Window* handle = primary ? window::native_window(world, *primary) : nullptr;
    seen->hidden.push_back(handle == nullptr || (SDL_GetWindowFlags(handle) & SDL_WINDOW_HIDDEN) != 0);
    const auto* fade = world.resource<transition::Fade>();
    if (!seen->opened && fade->opening == transition::Opening::none) seen->opened = seen->hidden.size();
    // Once clear, the player leaves.
    if (!seen->left && fade->opening == transition::Opening::none && fade->level() == 0.0f) {
      transition::Leave{world}.event();
      seen->left = true;
    }
  });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::uint8_t code = app.run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 21) << err;
  ASSERT_GE(seen->hidden.size(), 6u);
  EXPECT_TRUE(seen->hidden[0]);
  EXPECT_TRUE(seen->hidden[1]);
  for (std::size_t n = 2; n < seen->hidden.size(); ++n) EXPECT_FALSE(seen->hidden[n]) << "frame " << n + 1;
  EXPECT_EQ(seen->opened, std::optional<std::size_t>(5));
  EXPECT_EQ(out,
            "screen_transition version=1 event=fade_to_clear seconds=1.00 reason=race_start\n"
            "drive_event_menu version=1 event=back_to_menu\n"
            "screen_transition version=1 event=fade_to_black seconds=1.00 reason=leave_event\n"
            "screen_transition version=1 event=loading_on\n");
  EXPECT_THAT(err, testing::HasSubstr("warning: hand-off failed, exiting at once: no menu follows in this test\n"));
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program itself: a drive on the sample in a window opens under the overlay and fades in;
// the window closes on the platform's quit request (SDL turns SIGTERM into one).
TEST(TransitionWindow, TheProgramsWindowedDriveOnTheSampleFadesIn) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const auto work = dir.folder("work");
  quor_app::process::Command command{
      "/bin/sh",
      {"-c", "cd \"$1\" && exec \"$0\" --game-root \"$2\" --drive --resolution 320x200 >stdout 2>stderr", QUOR_APP_EXE,
       work.string(), sample.string()},
      {}};
  command.set("SDL_AUDIODRIVER", "disk").set("HOME", work.string()).set("XDG_DATA_HOME", (work / "data").string());
  command.set("LP_NUM_THREADS", "2");
  for (const char* name : {transition::go_variable, transition::ready_variable, transition::show_variable,
                           transition::window_at_variable, transition::outer_ready_variable}) {
    command.remove(name);
  }
  auto child = quor_app::process::Child::spawn(std::move(command));
  ASSERT_TRUE(child) << child.error();
  const std::string opened = "screen_transition version=1 event=fade_to_clear seconds=1.00 reason=race_start\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) {
    if (child->poll().value_or(std::nullopt)) break;
    seen = slurp(work / "stdout").find(opened) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (seen) {
    ::kill(child->id(), SIGTERM);
  } else {
    (void)child->kill();
  }
  const auto code = child->wait();
  const std::string out = slurp(work / "stdout");
  const std::string err = slurp(work / "stderr");
  ASSERT_TRUE(seen) << out << err;
#if !defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers the terminate request can end the process by its signal (code 1)
  // before the window loop takes it as a quit.
  EXPECT_EQ(code, 0) << err;
#endif
  // Once: the transition and the hand-over are no longer among what the run goes on without.
  std::size_t count = 0;
  for (std::size_t at = out.find(opened); at != std::string::npos; at = out.find(opened, at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("(transition)")));
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("(transition::SelfHandoff)")));
}

}  // namespace
