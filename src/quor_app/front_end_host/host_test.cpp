#include "quor_app/front_end_host/host.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/menus/event_menu/race_day.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/platform/window.hpp"

namespace {

using namespace quor_app::front_end_host;
namespace window = quor_engine::window;
using quor_engine::App;
using quor_engine::ecs::World;
using Clock = std::chrono::steady_clock;

bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Sets or removes environment variables for a test and puts them back afterwards.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What the fake screens did, shared with their build threads.
struct Log {
  std::mutex lock;
  std::vector<std::string> events;
  std::map<Screen, int> updates;
  std::vector<Args> race_args;
  void add(std::string e) {
    const std::lock_guard hold(lock);
    events.push_back(std::move(e));
  }
  int count(Screen s) {
    const std::lock_guard hold(lock);
    return updates[s];
  }
};

// A fake screen: the hosted window, no renderer, and a script run at each of its updates with
// the update's number (1 for the first); it asks to exit with `code` at update `exit_at`.
std::unique_ptr<App> fake_screen(Screen screen, std::shared_ptr<Log> log, int exit_at, std::uint8_t code,
                                 std::array<std::uint32_t, 2> size = {1280, 800}) {
  auto app = std::make_unique<App>();
  window::WindowSettings settings;
  settings.title = std::string(name(screen));
  settings.width = size[0];
  settings.height = size[1];
  quor_engine::run_config::windowed(*app, settings, window::ExitCondition::never, false,
                                    [](quor_engine::PluginGroup& group) { hosted(group, Gpu::Ui); });
  app->add_system(quor_engine::Stage::update, "script",
                  [screen, log, exit_at, code, n = 0, cursor = quor_engine::ecs::MessageCursor{}](World& world) mutable {
                    ++n;
                    {
                      const std::lock_guard hold(log->lock);
                      ++log->updates[screen];
                    }
                    world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit& e) {
                      log->add(std::string(name(screen)) + " asked to exit " + std::to_string(e.code));
                    });
                    if (n == exit_at) world.send(quor_engine::AppExit{code});
                  });
  return app;
}

struct Script {
  std::map<Screen, std::vector<std::pair<int, std::uint8_t>>> exits;  // per build of the screen, in order
  std::map<Screen, std::string> failures;
  std::function<void(Screen)> before;  // runs on the build thread before the build
  std::map<Screen, std::array<std::uint32_t, 2>> sizes;  // the screens' own window sizes
};

Builder fake_builder(std::shared_ptr<Log> log, std::shared_ptr<Script> script) {
  auto built = std::make_shared<std::map<Screen, std::size_t>>();
  auto lock = std::make_shared<std::mutex>();
  return [=](Screen screen, const Args& args) -> BuildResult {
    if (script->before) script->before(screen);
    if (auto f = script->failures.find(screen); f != script->failures.end()) return quor_app::fail(f->second);
    std::pair<int, std::uint8_t> exit{1'000'000, 0};
    {
      const std::lock_guard hold(*lock);
      const std::size_t i = (*built)[screen]++;
      const auto& list = script->exits[screen];
      if (i < list.size()) exit = list[i];
      if (screen == Screen::Race) log->race_args.push_back(args);
    }
    const auto size = script->sizes.find(screen);
    return fake_screen(screen, log, exit.first, exit.second,
                       size == script->sizes.end() ? std::array<std::uint32_t, 2>{1280, 800} : size->second);
  };
}

struct Ran {
  std::optional<std::uint8_t> code;
  std::string out;
  std::string err;
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (std::size_t at = 0; at < out.size();) {
      const auto end = out.find('\n', at);
      all.push_back(out.substr(at, end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return all;
  }
  std::size_t at(std::string_view line) const {
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == line) return i;
    }
    return std::string::npos;
  }
};

// Runs the host with the fake builder until it ends (or a minute has gone: only frames that draw
// nothing are paced, so a count of them says little about the time the flow needs), with `each`
// after every frame.
Ran run_host(Builder builder, const std::function<void(App&, int)>& each = {},
             std::chrono::milliseconds loading_minimum = std::chrono::milliseconds(100)) {
  Ran ran;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    auto outer = outer_app(Options{{"--data-dir", "/tmp/front-end-host-test"}, std::move(builder)});
    if (outer) {
      (*outer)->world().resource_mut<Host>()->loading_minimum = loading_minimum;
      const auto give_up = Clock::now() + std::chrono::minutes(1);
      for (int i = 0; Clock::now() < give_up && !ran.code; ++i) {
        (*outer)->update();
        ran.code = (*outer)->exit_requested();
        if (each) each(**outer, i);
      }
    } else {
      ran.err = outer.error();
    }
  }
  release_devices();
  ran.out = testing::internal::GetCapturedStdout();
  ran.err += testing::internal::GetCapturedStderr();
  return ran;
}

class FrontEndHost : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
  }
  Env env{{"QUOR_MENU_LOOPS", nullptr}, {"QUOR_MENU_AUTO", nullptr}, {"QUOR_HANDOFF_OUTER_READY", nullptr}};
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// The start: the menu's build record before the window's; a menu that is ready before the
// loading screen waits until the loading screen has been shown for its least time.
TEST_F(FrontEndHost, AMenuReadyFirstWaitsForTheLoadingScreen) {
  auto menu_built = std::make_shared<std::atomic<bool>>(false);
  script->before = [menu_built](Screen s) {
    if (s == Screen::Loading) {
      while (!*menu_built) std::this_thread::yield();
    }
  };
  script->exits[Screen::Menu] = {{3, 0}};
  Builder inner = fake_builder(log, script);
  Builder builder = [inner, menu_built](Screen s, const Args& a) {
    auto r = inner(s, a);
    if (s == Screen::Menu) *menu_built = true;
    return r;
  };
  std::optional<Clock::time_point> loading_at;
  std::optional<Clock::time_point> menu_at;
  const Ran ran = run_host(builder, [&](App& outer, int) {
    const FrontEnd* state = outer.world().resource<FrontEnd>();
    const Host* host = outer.world().resource<Host>();
    if (*state == FrontEnd::Loading && !loading_at) loading_at = host->shown_since;
    if (*state == FrontEnd::Menu && !menu_at) menu_at = Clock::now();
  }, std::chrono::milliseconds(300));
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_LT(ran.at("front_end version=1 event=build screen=Menu"), ran.at("front_end version=1 event=open window=one"));
  EXPECT_EQ(ran.at("front_end version=1 event=build screen=Menu"), 0u);
  EXPECT_LT(ran.at("front_end version=1 event=attach screen=Loading"), ran.at("front_end version=1 event=attach screen=Menu"));
  EXPECT_NE(ran.at("front_end version=1 event=exit screen=Menu code=0"), std::string::npos) << ran.out;
  ASSERT_TRUE(loading_at && menu_at);
  EXPECT_GE(*menu_at - *loading_at, std::chrono::milliseconds(300));
  EXPECT_NE(ran.out.find("front_end version=1 event=built screen=Menu ok=true seconds="), std::string::npos);
}

// Without a loading screen the menu attaches as soon as it is ready; a failed menu build ends
// the host with 1.
TEST_F(FrontEndHost, FailedBuilds) {
  script->failures[Screen::Loading] = "no art";
  script->exits[Screen::Menu] = {{2, 0}};
  const Ran without = run_host(fake_builder(log, script));
  EXPECT_EQ(without.code, 0);
  EXPECT_NE(without.err.find("quor-app: no loading screen: no art\n"), std::string::npos) << without.err;
  EXPECT_EQ(without.at("front_end version=1 event=attach screen=Loading"), std::string::npos);
  EXPECT_NE(without.at("front_end version=1 event=attach screen=Menu"), std::string::npos);
  EXPECT_NE(without.out.find("front_end version=1 event=built screen=Loading ok=false seconds="), std::string::npos);

  auto failing = std::make_shared<Script>();
  failing->failures[Screen::Menu] = "boom";
  const Ran failed = run_host(fake_builder(std::make_shared<Log>(), failing));
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("quor-app: the Menu build failed: boom\n"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.at("front_end version=1 event=attach screen=Menu"), std::string::npos);
}

// Menu 20 starts the race, with the menu frozen until the loading screen replaces it; race 21
// drops the race at once, counts a round and builds the menu again; other codes end the host.
TEST_F(FrontEndHost, ExitCodesMoveTheFlowOn) {
  script->exits[Screen::Menu] = {{2, 20}, {2, 7}};
  script->exits[Screen::Race] = {{2, 21}};
  const std::uint32_t round = quor_app::event_menu::host_round().load();
  int menu_updates_at_exit = -1;
  bool menu_frozen = true;
  const Ran ran = run_host(fake_builder(log, script), [&](App& outer, int) {
    const auto* host = outer.world().resource<Host>();
    if (host->shown && host->shown->screen == Screen::Menu && host->shown->exited) {
      if (menu_updates_at_exit < 0) menu_updates_at_exit = log->count(Screen::Menu);
      menu_frozen = menu_frozen && log->count(Screen::Menu) == menu_updates_at_exit;
    }
  });
  EXPECT_EQ(ran.code, 7) << ran.err;
  EXPECT_TRUE(menu_frozen);
  EXPECT_EQ(quor_app::event_menu::host_round().load(), round + 1);
  const std::vector<std::string> wanted{
      "front_end version=1 event=attach screen=Menu",      "front_end version=1 event=exit screen=Menu code=20",
      "front_end version=1 event=build screen=Race",       "front_end version=1 event=attach screen=Loading",
      "front_end version=1 event=attach screen=Race",      "front_end version=1 event=exit screen=Race code=21",
      "front_end version=1 event=build screen=Menu",       "front_end version=1 event=attach screen=Loading",
      "front_end version=1 event=attach screen=Menu",      "front_end version=1 event=exit screen=Menu code=7",
  };
  std::vector<std::string> flow;
  bool started = false;
  for (const auto& line : ran.lines()) {
    if (line == wanted.front()) started = true;
    if (started && (line.find("event=attach") != std::string::npos || line.find("event=exit") != std::string::npos ||
                    line.find("event=build") != std::string::npos)) {
      flow.push_back(line);
    }
  }
  EXPECT_EQ(flow, wanted) << ran.out;
  ASSERT_EQ(log->race_args.size(), 1u);
  const Args& race = log->race_args.front();
  EXPECT_EQ(race, (Args{"--data-dir", "/tmp/front-end-host-test", "--settings", "/tmp/front-end-host-test/event-menu.ini",
                        "--from-menu"}));

  auto other = std::make_shared<Script>();
  other->exits[Screen::Menu] = {{2, 20}};
  other->exits[Screen::Race] = {{2, 9}};
  EXPECT_EQ(run_host(fake_builder(std::make_shared<Log>(), other)).code, 9);
}

// A screen that wants another size gets it while the window still has the size the host gave
// it; a window the user resized keeps its size; the loading screen never resizes it.
TEST_F(FrontEndHost, TheWindowTakesAScreensSizeUnlessTheUserResizedIt) {
  for (const bool resized_by_user : {false, true}) {
    auto sized = std::make_shared<Script>();
    sized->exits[Screen::Menu] = {{3, 0}};
    sized->sizes[Screen::Loading] = {640, 480};
    sized->sizes[Screen::Menu] = {1024, 768};
    std::optional<std::array<float, 2>> at_menu;
    const Ran ran = run_host(fake_builder(std::make_shared<Log>(), sized), [&](App& outer, int) {
      auto& world = outer.world();
      const auto* host = world.resource<Host>();
      const auto primary = world.query<window::Window>().with<window::PrimaryWindow>().entities();
      if (primary.size() != 1 || !host->shown) return;
      if (resized_by_user && host->shown->screen == Screen::Loading) {
        world.get_mut<window::Window>(primary[0])->settings.width = 1100;
      }
      if (host->shown->screen == Screen::Menu && !at_menu) at_menu = host->last_size;
    });
    ASSERT_EQ(ran.code, 0) << ran.err;
    ASSERT_TRUE(at_menu);
    EXPECT_EQ(*at_menu, (resized_by_user ? std::array<float, 2>{1280.0f, 800.0f} : std::array<float, 2>{1024.0f, 768.0f}))
        << resized_by_user;
  }
}

// Closing the window gives the shown screen one more update with its exit request.
TEST_F(FrontEndHost, ClosingTheWindowLetsTheShownScreenExit) {
  script->exits[Screen::Menu] = {{2, 20}};
  int race_updates_at_close = -1;
  const Ran ran = run_host(fake_builder(log, script), [&](App& outer, int) {
    const auto* host = outer.world().resource<Host>();
    if (race_updates_at_close < 0 && host->shown && host->shown->screen == Screen::Race && log->count(Screen::Race) >= 3) {
      race_updates_at_close = log->count(Screen::Race);
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.at("front_end version=1 event=close"), std::string::npos);
  EXPECT_EQ(log->count(Screen::Race), race_updates_at_close + 1);
  EXPECT_NE(std::ranges::find(log->events, "Race asked to exit 0"), log->events.end());
}

// Closing the window while the shown screen has already exited (the menu, frozen until the race's
// loading screen is ready) does not run it again.
TEST_F(FrontEndHost, ClosingTheWindowDoesNotRunAnExitedScreenAgain) {
  script->exits[Screen::Menu] = {{2, 20}};
  // The race's loading screen is held back until the window has been closed.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto loadings = std::make_shared<std::atomic<int>>(0);
  script->before = [release, loadings](Screen s) {
    if (s == Screen::Loading && loadings->fetch_add(1) >= 1) {
      while (!*release) std::this_thread::yield();
    }
  };
  int menu_updates_at_close = -1;
  const Ran ran = run_host(fake_builder(log, script), [&](App& outer, int) {
    const auto* host = outer.world().resource<Host>();
    if (menu_updates_at_close < 0 && host->shown && host->shown->screen == Screen::Menu && host->shown->exited) {
      menu_updates_at_close = log->count(Screen::Menu);
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      *release = true;
    }
  });
  *release = true;
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.at("front_end version=1 event=close"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.at("front_end version=1 event=attach screen=Race"), std::string::npos) << ran.out;
  EXPECT_EQ(log->count(Screen::Menu), menu_updates_at_close);
  EXPECT_EQ(std::ranges::find(log->events, "Menu asked to exit 0"), log->events.end());
}

// Under an outer supervisor the window is hidden for two updates of the first screen, shown at
// the third, and the ready marker is written at the fourth.
TEST_F(FrontEndHost, TheHandOffShowsTheWindowAtTheThirdUpdate) {
  const auto marker = std::filesystem::temp_directory_path() / ("front-end-host-ready-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  const Env handoff{{"QUOR_HANDOFF_OUTER_READY", marker.c_str()}};
  script->exits[Screen::Loading] = {{8, 0}};
  std::vector<std::tuple<int, bool, bool>> seen;  // loading updates, visible, marker written
  const Ran ran = run_host(fake_builder(log, script), [&](App& outer, int) {
    const auto primary = outer.world().query<window::Window>().with<window::PrimaryWindow>().entities();
    if (primary.size() != 1) return;
    const int n = log->count(Screen::Loading);
    if (n == 0 || (!seen.empty() && std::get<0>(seen.back()) == n)) return;
    seen.emplace_back(n, outer.world().get<window::Window>(primary[0])->settings.visible, std::filesystem::exists(marker));
  }, std::chrono::milliseconds(100000));
  EXPECT_EQ(ran.code, 0) << ran.err;
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_tuple(1, false, false));
  EXPECT_EQ(seen[1], std::make_tuple(2, false, false));
  EXPECT_EQ(seen[2], std::make_tuple(3, true, false));
  EXPECT_EQ(seen[3], std::make_tuple(4, true, true));
  EXPECT_NE(ran.at("front_end version=1 event=handoff_ready"), std::string::npos);
  std::filesystem::remove(marker);
}

// While nothing draws (the fake screens have no renderer; a build holds the race back for a fixed
// span), every frame of the host ends waiting for the display's frame interval instead of
// spinning: a host that spun would run thousands of frames in that span, not a few dozen.
TEST_F(FrontEndHost, WhileNothingDrawsEveryFrameWaits) {
  constexpr auto hold = std::chrono::milliseconds(400);
  script->exits[Screen::Menu] = {{2, 20}};
  script->exits[Screen::Race] = {{2, 0}};
  script->before = [hold](Screen s) {
    if (s == Screen::Race) std::this_thread::sleep_for(hold);
  };
  int frames = 0;
  std::optional<std::uint64_t> waits_before;
  std::uint64_t waits_after = 0;
  bool drew = false;
  const Ran ran = run_host(fake_builder(log, script), [&](App& outer, int) {
    const auto* host = outer.world().resource<Host>();
    drew = drew || host->drew;
    if (!std::ranges::any_of(host->pending, [](const auto& p) { return p.first == Screen::Race; })) return;
    ++frames;
    if (!waits_before) waits_before = host->waits;
    waits_after = host->waits;
  });
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_FALSE(drew);
  ASSERT_TRUE(waits_before);
  // (A frame that itself took a whole interval, on a loaded machine, has nothing left to wait.)
  EXPECT_GT(waits_after - *waits_before, static_cast<std::uint64_t>(frames) / 2);
  // At 60 Hz the span is 24 frames; one frame a millisecond is a generous bound.
  EXPECT_LT(frames, hold.count());
}

// Loop mode: a sample at every menu attach and the verdict once the races are done.
TEST_F(FrontEndHost, LoopModeEndsWithItsVerdict) {
  const Env loops{{"QUOR_MENU_LOOPS", "+1"}, {"QUOR_MENU_AUTO", "5"}};
  script->exits[Screen::Menu] = {{2, 20}};
  script->exits[Screen::Race] = {{2, 21}};
  const std::uint32_t round = quor_app::event_menu::host_round().load();
  const Ran ran = run_host(fake_builder(log, script));
  EXPECT_EQ(ran.code, 1) << "two samples never pass";
  EXPECT_EQ(quor_app::event_menu::host_round().load(), round) << "loop mode counts its own races";
  EXPECT_NE(ran.out.find("front_end_loops version=1 event=menu races=0 private_mb="), std::string::npos);
  EXPECT_NE(ran.out.find("front_end_loops version=1 event=menu races=1 private_mb="), std::string::npos);
  EXPECT_NE(ran.out.find("verdict=fail"), std::string::npos);
  ASSERT_EQ(log->race_args.size(), 1u);
  const Args& race = log->race_args.front();
  ASSERT_GE(race.size(), 2u);
  EXPECT_EQ(race[race.size() - 2], "--drive-ticks");
  EXPECT_EQ(race.back(), "5");
}

// The verdict over whole loops, measured on this process: L loops sample the menu L+1 times, so
// three never pass; four pass unless the host's own world changed its entity count on the way.
TEST_F(FrontEndHost, LoopVerdictsOverWholeRuns) {
  const struct {
    const char* loops;
    bool change_entities;
    std::uint8_t code;
    const char* races;
  } cases[] = {
      {"3", false, 1, "races=3 "},
      {"4", false, 0, "races=4 "},
      {"4", true, 1, "races=4 "},
  };
  for (const auto& c : cases) {
    const Env loops{{"QUOR_MENU_LOOPS", c.loops}, {"QUOR_MENU_AUTO", "5"}};
    auto each = std::make_shared<Script>();
    each->exits[Screen::Menu] = std::vector<std::pair<int, std::uint8_t>>(5, {2, 20});
    each->exits[Screen::Race] = std::vector<std::pair<int, std::uint8_t>>(4, {2, 21});
    bool changed = false;
    const Ran ran = run_host(fake_builder(std::make_shared<Log>(), each), [&](App& outer, int) {
      const auto* host = outer.world().resource<Host>();
      if (c.change_entities && !changed && host->samples && host->samples->size() == 2) {
        outer.world().spawn();
        changed = true;
      }
    });
    EXPECT_EQ(ran.code, c.code) << c.loops << " " << c.change_entities << "\n" << ran.out;
    const auto record = ran.out.find("front_end_loops version=1 races=");
    ASSERT_NE(record, std::string::npos) << ran.out;
    const std::string verdict = ran.out.substr(record, ran.out.find('\n', record) - record);
    EXPECT_NE(verdict.find(c.races), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(c.code == 0 ? "verdict=pass" : "verdict=fail"), std::string::npos) << verdict;
    // The measures are the process's own, not zeros.
    EXPECT_EQ(verdict.find("threads=[0,"), std::string::npos) << verdict;
    EXPECT_EQ(std::ranges::count(ran.lines(), std::string("front_end version=1 event=attach screen=Menu")),
              std::atoi(c.loops) + 1);
  }
}

// The screens' data directory is the last "--data-dir" that has a value.
TEST_F(FrontEndHost, TheLastDataDirWins) {
  const struct {
    Args launch;
    std::filesystem::path data_dir;
  } cases[] = {
      {{"--data-dir", "/tmp/a", "--aa", "4", "--data-dir", "/tmp/b"}, "/tmp/b"},
      {{"--data-dir", "/tmp/a", "--data-dir"}, "/tmp/a"},
  };
  for (const auto& c : cases) {
    auto outer = outer_app(Options{c.launch, [](Screen, const Args&) -> BuildResult { return quor_app::fail("none"); }});
    ASSERT_TRUE(outer) << outer.error();
    EXPECT_EQ((*outer)->world().resource<Host>()->data_dir, c.data_dir);
  }
  release_devices();
}

// Loop mode without the automatic tick count is refused before any window exists.
TEST(FrontEndHostStart, LoopsWithoutAutomationAreRefusedBeforeAnyWindow) {
  const Env env{{"QUOR_MENU_LOOPS", "3"}, {"QUOR_MENU_AUTO", nullptr}};
  bool built = false;
  auto outer = outer_app(Options{{}, [&](Screen, const Args&) -> BuildResult {
                                    built = true;
                                    return quor_app::fail("none");
                                  }});
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error(), "QUOR_MENU_LOOPS needs QUOR_MENU_AUTO=TICKS");
  EXPECT_FALSE(built);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

}  // namespace
