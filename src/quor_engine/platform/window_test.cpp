#include "quor_engine/platform/window.hpp"

#include <dlfcn.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/app/plugins.hpp"

// SDL's video start-up opens D-Bus, whose library keeps process-wide allocations until the
// process ends by design (only the application may shut it down). LeakSanitizer would report
// them at exit in the sanitizer build; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// SDL unloads the library when its video quits (each app of a run that hands its window on
// starts and quits it), after which LeakSanitizer could no longer name it: it stays loaded.
namespace {
[[maybe_unused]] void* const dbus_kept = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE);
}  // namespace

namespace {

using quor_engine::App;
using quor_engine::AppExit;
using quor_engine::Stage;
using quor_engine::ecs::World;
using quor_engine::window::ExitCondition;
using quor_engine::window::PrimaryWindow;
using quor_engine::window::Window;
using quor_engine::window::WindowSettings;

WindowSettings small_window() {
  WindowSettings settings;
  settings.title = "quor window test";
  settings.width = 320;
  settings.height = 200;
  return settings;
}

// These tests need a display; the test scripts give them a virtual one (Xvfb).
bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

TEST(Window, WindowedRunOpensAWindowAndExitsWithTheRequestedCode) {
  if (!have_display()) GTEST_SKIP() << "no display";
  App app;
  quor_engine::run_config::windowed(app, small_window(), ExitCondition::on_all_closed, false);
  std::string title;
  int frames = 0;
  app.add_system(Stage::update, "inspect", [&](World& w) {
    auto found = w.query<const Window>().with<PrimaryWindow>().single();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::get<1>(*found).open);
    // The back-end's one open window, whatever id it got.
    for (std::uint32_t id = 1; id < 64 && title.empty(); ++id) {
      if (SDL_Window* open = SDL_GetWindowFromID(id)) title = SDL_GetWindowTitle(open);
    }
    if (++frames == 3) w.send(AppExit{7});
  });
  EXPECT_EQ(app.run(), 7);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(title, "quor window test");
  EXPECT_FALSE(app.has_plugin("audio"));
  EXPECT_TRUE(app.has_plugin("window"));
}

TEST(Window, ClosingTheLastWindowEndsTheRun) {
  if (!have_display()) GTEST_SKIP() << "no display";
  App app;
  quor_engine::run_config::windowed(app, small_window(), ExitCondition::on_all_closed, true);
  int frames = 0;
  app.add_system(Stage::last, "close_soon", [&](World&) {
    if (++frames == 2) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(frames, 3);
  auto windows = app.world().query<const Window>().entities();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(app.world().get<Window>(windows[0])->open);
}

TEST(Window, KeyEventsBecomeKeyboardState) {
  if (!have_display()) GTEST_SKIP() << "no display";
  using quor_engine::input::KeyCode;
  App app;
  quor_engine::run_config::windowed(app, small_window(), ExitCondition::on_all_closed, false);
  bool escape_seen = false;
  int frames = 0;
  app.add_system(Stage::update, "keys", [&](World& w) {
    ++frames;
    if (frames == 1) {
      SDL_Event key{};
      key.type = SDL_KEYDOWN;
      key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
      SDL_PushEvent(&key);
    }
    if (w.resource<quor_engine::input::Keyboard>()->just_pressed(KeyCode::Escape)) escape_seen = true;
    if (frames == 3) w.send(AppExit{0});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_TRUE(escape_seen);
}

}  // namespace

// ---- Frame presentation: the window's physical size and the monitors ----
namespace {

TEST(WindowSize, ASizeChangeOfTheWindowReachesItsSettings) {
  if (!have_display()) GTEST_SKIP() << "no display";
  App app;
  quor_engine::run_config::windowed(app, small_window(), ExitCondition::on_all_closed, false);
  int frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t monitors = 0;
  app.add_system(Stage::update, "resize", [&](World& w) {
    const auto entity = w.query<const Window, const PrimaryWindow>().entities().at(0);
    if (++frames == 1) {
      SDL_SetWindowSize(quor_engine::window::native_window(w, entity), 400, 300);
      monitors = quor_engine::window::monitor_refresh_rates(w).size();
    }
    width = w.get<Window>(entity)->settings.width;
    height = w.get<Window>(entity)->settings.height;
    if ((width == 400 && height == 300) || frames == 200) w.send(AppExit{0});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(width, 400u);
  EXPECT_EQ(height, 300u);
  EXPECT_GE(monitors, 1u);
  EXPECT_EQ(quor_engine::window::debug(quor_engine::window::PresentMode::auto_no_vsync), "AutoNoVsync");
}

// A world whose windows another app owns: its primary window exists once the plug-ins finish,
// before any frame, with no back-end window of its own; the handed-in native window answers for
// it, and showing it leaves the owner's window alone.
TEST(Window, AHandedInWindowExistsBeforeTheFirstFrameAndOpensNothing) {
  App app;
  WindowSettings settings = small_window();
  settings.visible = false;
  quor_engine::run_config::windowed(app, settings, ExitCondition::never, false, [](quor_engine::PluginGroup& group) {
    quor_engine::Plugin handed;
    handed.name = "handed_in";
    handed.build = [](App& a) { a.world().insert_resource(quor_engine::window::HandedIn{}); };
    group.add(std::move(handed));
  });
  app.finish_plugins();
  const auto primary = app.world().query<Window>().with<PrimaryWindow>().entities();
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_TRUE(app.world().get<Window>(primary[0])->open);
  EXPECT_EQ(quor_engine::window::native_window(app.world(), primary[0]), nullptr);
  auto* fake = reinterpret_cast<SDL_Window*>(std::uintptr_t{0x1000});
  quor_engine::window::hand_in(app.world(), primary[0], fake);
  EXPECT_EQ(quor_engine::window::native_window(app.world(), primary[0]), fake);
  quor_engine::window::show(app.world(), primary[0]);  // never reaches the fake handle
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(app.world().query<Window>().with<PrimaryWindow>().entities(), primary) << "the first frame made another";
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

}  // namespace
