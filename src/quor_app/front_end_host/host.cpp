#include "quor_app/front_end_host/host.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/loading/loading_screen.hpp"
#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/race_day.hpp"
#include "quor_app/menus/event_menu/screen_app.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/app.hpp"

namespace quor_app::front_end_host {

namespace {

namespace window = quor_engine::window;
using quor_engine::App;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using Clock = std::chrono::steady_clock;

Gpu kind_of(Screen screen) noexcept { return screen == Screen::Race ? Gpu::Race : Gpu::Ui; }

FrontEnd front_end_of(Screen screen) noexcept {
  switch (screen) {
    case Screen::Menu: return FrontEnd::Menu;
    case Screen::Loading: return FrontEnd::Loading;
    case Screen::Race: return FrontEnd::Race;
  }
  return FrontEnd::Loading;
}

void set_front_end(World& outer, FrontEnd state) { outer.insert_resource(state); }

std::string screen_name(Screen screen) { return std::string(name(screen)); }

void name_this_thread() {
#if defined(__APPLE__)
  pthread_setname_np("front-end-build");
#else
  pthread_setname_np(pthread_self(), "front-end-build");
#endif
}

// The build thread's work after the builder: the host alone advances the app, so its own runner
// goes; the plug-ins that set something up in the background are waited for and finished here,
// their clean-up is left for the main thread; then the app's device is kept for its kind.
void finish_build(Screen screen, App& app) {
  app.set_runner([](App&) -> std::uint8_t { return 0; });
  while (!app.plugins_ready()) std::this_thread::yield();
  app.finish_plugins();
  keep_device(kind_of(screen), app);
}

// The data directory the screens share: the value of the last "--data-dir" that has one.
std::filesystem::path data_dir_of(const Args& args) {
  for (std::size_t i = args.size(); i-- > 0;) {
    if (args[i] == "--data-dir" && i + 1 < args.size()) return args[i + 1];
  }
  // Asked without fixing it: the screens' own settings loading fixes the process's data directory.
  if (const auto* fixed = settings::fixed_data_dir()) return *fixed;
  return settings::default_data_dir();
}

// The pictures the app's renderer has presented to its windows so far (0 without a renderer).
std::uint64_t presented(App& app) {
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return 0;
  const auto* surfaces = render->world().resource<quor_engine::render::app::Surfaces>();
  if (surfaces == nullptr) return 0;
  std::uint64_t n = 0;
  for (const auto& entry : surfaces->entries) {
    if (entry.surface && *entry.surface) n += entry.surface->presented();
  }
  return n;
}

// The display's frame interval: from the first monitor whose refresh rate is known, else 60 Hz.
Clock::duration frame_interval(World& outer) {
  double hertz = 60.0;
  for (const float rate : window::monitor_refresh_rates(outer)) {
    if (rate > 0.0f) {
      hertz = rate;
      break;
    }
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hertz));
}

std::array<float, 2> logical_size(const window::Window& w) {
  const float scale = window::scale_factor(w) > 0.0f ? window::scale_factor(w) : 1.0f;
  return {static_cast<float>(w.settings.width) / scale, static_cast<float>(w.settings.height) / scale};
}

}  // namespace

std::string_view name(Screen screen) noexcept {
  switch (screen) {
    case Screen::Menu: return "Menu";
    case Screen::Loading: return "Loading";
    case Screen::Race: return "Race";
  }
  return "Menu";
}

Builder builders() {
  return [](Screen screen, const Args& args) -> BuildResult {
    switch (screen) {
      case Screen::Menu: return event_menu::screen_app(args, true);
      case Screen::Loading: return loading_screen::app(args, true);
      case Screen::Race: {
        QUOR_TRY(auto app, race_app(args, true));
        if (!app) return fail("the race arguments start no race");
        return app;
      }
    }
    return fail("no such screen");
  };
}

std::future<BuildResult> build(Screen screen, Args args, const Builder& builder, std::vector<BuildThread>& threads) {
  auto promise = std::make_shared<std::promise<BuildResult>>();
  std::future<BuildResult> future = promise->get_future();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([screen, args = std::move(args), builder, promise, done] {
      name_this_thread();
      const auto start = Clock::now();
      BuildResult result = [&]() -> BuildResult {
        try {
          return builder(screen, args);
        } catch (const std::exception& e) {
          return fail(e.what());
        }
      }();
      if (result && !*result) result = fail("the builder made no app");
      if (result) finish_build(screen, **result);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      quor_base::trace::line("front_end version=1 event=built screen=" + screen_name(screen) +
                             " ok=" + (result ? "true" : "false") + " seconds=" + quor_base::text::fixed(seconds, 2));
      promise->set_value(std::move(result));
      done->store(true, std::memory_order_release);
    });
    threads.push_back(BuildThread{std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    promise->set_value(fail(std::string("cannot start the build thread: ") + e.what()));
  }
  return future;
}

Host::~Host() {
  // A build still running owns its app until it sends it: wait for it, so nothing it uses goes
  // from under it when the process ends.
  for (BuildThread& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void Host::start(Screen screen) {
  Args with = args;
  if (screen == Screen::Race) {
    with.push_back("--settings");
    with.push_back((data_dir / "event-menu.ini").string());
    with.push_back("--from-menu");
    if (auto_ticks) {
      with.push_back("--drive-ticks");
      with.push_back(std::to_string(*auto_ticks));
    }
  }
  quor_base::trace::line("front_end version=1 event=build screen=" + screen_name(screen));
  // The window's record follows the first build's at once, before a build thread can print.
  if (!opened) {
    quor_base::trace::line("front_end version=1 event=open window=one");
    opened = true;
  }
  pending.emplace_back(Screen::Loading, build(Screen::Loading, args, builder, threads));
  pending.emplace_back(screen, build(screen, std::move(with), builder, threads));
}

void Host::drop_shown() {
  shown.reset();
  reclaim_devices();
}

std::optional<Outcome> Host::attach(World& outer, Entity window, Screen screen, std::unique_ptr<App> app,
                                    const std::vector<ConnectedPad>& pads) {
  shown_since = screen == Screen::Loading ? std::optional(Clock::now()) : std::nullopt;
  drop_shown();
  World& inner = app->world();
  auto primary = inner.query<const window::Window, const window::PrimaryWindow>().single();
  if (!primary) {
    quor_base::trace::error_line("quor-app: the " + screen_name(screen) + " app has no window: " +
                                 std::string(primary.error().message()));
    return Outcome{std::uint8_t{1}};
  }
  const Entity inner_window = std::get<0>(*primary);

  // The window takes a new screen's size only while it still has the size the host gave it: a
  // window the user resized keeps its size.
  if (screen != Screen::Loading) {
    const auto* outer_w = outer.get<window::Window>(window);
    const auto* inner_w = inner.get<window::Window>(inner_window);
    if (outer_w != nullptr && inner_w != nullptr) {
      const auto now = logical_size(*outer_w);
      const auto wanted = logical_size(*inner_w);
      const bool untouched = std::fabs(now[0] - last_size[0]) < 1.0f && std::fabs(now[1] - last_size[1]) < 1.0f;
      const bool differs = std::fabs(wanted[0] - now[0]) >= 1.0f || std::fabs(wanted[1] - now[1]) >= 1.0f;
      if (untouched && differs) {
        const float scale = window::scale_factor(*outer_w) > 0.0f ? window::scale_factor(*outer_w) : 1.0f;
        window::set_physical_size(outer, window, static_cast<std::uint32_t>(wanted[0] * scale),
                                  static_cast<std::uint32_t>(wanted[1] * scale));
        last_size = wanted;
      }
    }
  }

  app->cleanup_plugins();
  window::hand_in(inner, inner_window, window::native_window(outer, window));
  shown = Shown{std::move(app), {}, false, screen, inner_window};
  World& attached = shown->app->world();
  forward_pads(attached, shown->pads, connections(pads));
  sync_in(outer, window, attached, inner_window);
  set_front_end(outer, front_end_of(screen));
  quor_base::trace::line("front_end version=1 event=attach screen=" + screen_name(screen));

  if (samples && screen == Screen::Menu) {
    const loops::Sample sample = loops::measure(outer.entity_count());
    samples->push_back(sample);
    quor_base::trace::line(loops::menu_record(races, sample));
    if (races >= loops_limit) {
      const loops::Verdict v = loops::verdict(*samples);
      quor_base::trace::line(v.record);
      return Outcome{static_cast<std::uint8_t>(v.pass ? 0 : 1)};
    }
  }
  return std::nullopt;
}

Outcome Host::frame(World& outer, Entity window, const std::vector<WindowEvent>& events,
                    const std::vector<PadEvent>& pad_events, const std::vector<ConnectedPad>& pads) {
  drew = false;
  // The window closed: the shown screen gets one more update with its exit request, so that its
  // own exit handling (result files and the like) runs, and goes with the host.
  const bool closed = std::ranges::any_of(
      events, [](const WindowEvent& e) { return std::holds_alternative<window::WindowCloseRequested>(e); });
  if (closed) {
    if (shown && !shown->exited) {
      shown->app->world().send(quor_engine::AppExit::success());
      shown->app->update();
    }
    drop_shown();
    quor_base::trace::line("front_end version=1 event=close");
    return Outcome{std::uint8_t{0}};
  }

  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    const Screen screen = it->first;
    BuildResult result = [&]() -> BuildResult {
      try {
        return it->second.get();
      } catch (const std::future_error&) {
        return fail("the build thread ended");
      }
    }();
    it = pending.erase(it);
    if (result) {
      ready.emplace_back(screen, std::move(*result));
    } else if (screen == Screen::Loading) {
      quor_base::trace::error_line("quor-app: no loading screen: " + result.error());
    } else {
      quor_base::trace::error_line("quor-app: the " + screen_name(screen) + " build failed: " + result.error());
      return Outcome{std::uint8_t{1}};
    }
  }

  // A thread that has sent its result has nothing left to do but end.
  std::erase_if(threads, [](BuildThread& t) {
    if (!t.done->load(std::memory_order_acquire)) return false;
    t.thread.join();
    return true;
  });

  if (window::native_window(outer, window) != nullptr) {
    const auto first = [&](auto pred) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < ready.size(); ++i) {
        if (pred(ready[i].first)) return i;
      }
      return std::nullopt;
    };
    std::optional<std::size_t> chosen = first([](Screen s) { return s == Screen::Loading; });
    const bool loading_pending =
        std::ranges::any_of(pending, [](const auto& p) { return p.first == Screen::Loading; });
    const bool loading_young = shown && shown->screen == Screen::Loading && shown_since &&
                               Clock::now() - *shown_since < loading_minimum;
    if (!chosen && !loading_pending && !loading_young) chosen = first([](Screen s) { return s != Screen::Loading; });
    if (chosen) {
      auto [screen, app] = std::move(ready[*chosen]);
      ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(*chosen));
      if (auto end = attach(outer, window, screen, std::move(app), pads)) return *end;
    }
  }

  bool ran = false;
  if (shown && !shown->exited) {
    World& inner = shown->app->world();
    std::array<std::uint32_t, 2> size{0, 0};
    if (const auto* w = outer.get<window::Window>(window)) size = {w->settings.width, w->settings.height};
    forward_window_events(inner, events, size);
    forward_pads(inner, shown->pads, pad_events);
    sync_in(outer, window, inner, shown->window);
    // A surface made again starts counting afresh: any change is a picture presented.
    const std::uint64_t before = presented(*shown->app);
    shown->app->update();
    drew = presented(*shown->app) != before;
    copy_title(outer, window, inner, shown->window);
    ran = true;
  }

  // Under an outer supervisor the window stays hidden until the first screen has drawn a few
  // frames, and the supervisor hears of it one frame after it shows.
  if (handoff_pending && ran) {
    ++handoff_frames;
    if (handoff_frames == 3) window::show(outer, window);
    if (handoff_frames >= 4) {
      handoff_pending = false;
      outer_ready.write();
      quor_base::trace::line("front_end version=1 event=handoff_ready");
    }
  }

  if (ran) {
    if (const auto code = shown->app->exit_requested()) {
      shown->exited = true;
      const Screen screen = shown->screen;
      quor_base::trace::line("front_end version=1 event=exit screen=" + screen_name(screen) +
                             " code=" + std::to_string(*code));
      if (screen == Screen::Menu && *code == 20) {
        start(Screen::Race);  // the menu stays, not updated, until the loading screen replaces it
        set_front_end(outer, FrontEnd::Loading);
      } else if (screen == Screen::Race && *code == 21) {
        drop_shown();
        if (samples) {
          ++races;
        } else {
          event_menu::host_round().fetch_add(1, std::memory_order_seq_cst);
        }
        start(Screen::Menu);
        set_front_end(outer, FrontEnd::Loading);
      } else {
        return Outcome{*code};
      }
    }
  }
  return Outcome{Continue{}};
}

quor_engine::SystemFn drive_system() {
  return quor_engine::with_resources([](World& world, Forward& forward) -> quor_engine::SystemResult {
    const auto started = Clock::now();
    const std::vector<WindowEvent> events = std::exchange(forward.window_events, {});
    const std::vector<PadEvent> pad_events = std::exchange(forward.pad_events, {});
    const std::vector<ConnectedPad> pads = forward.pads;
    const auto primary = world.query<const window::Window, const window::PrimaryWindow>().entities();
    if (primary.size() != 1) return {};
    std::optional<Host> host = world.remove_resource<Host>();
    if (!host) return quor_engine::resource_missing();
    const Outcome outcome = host->frame(world, primary.front(), events, pad_events, pads);
    const auto* code = std::get_if<std::uint8_t>(&outcome);
    if (code != nullptr) {
      // The screens draw into the host's window: they go before it does.
      host->shown.reset();
      host->ready.clear();
      reclaim_devices();
    }
    // Nothing drew: the frame waits out the display's frame interval, or less when an event
    // comes, so that building or hidden screens do not keep a core busy. Frames that draw are
    // paced by their presentation and never wait here.
    if (code == nullptr && !host->drew) {
      const auto remaining = started + frame_interval(world) - Clock::now();
      if (remaining > Clock::duration::zero()) {
        ++host->waits;
        window::wait_for_events(world, static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count()));
      }
    }
    world.insert_resource(std::move(*host));
    if (code != nullptr) world.send(quor_engine::AppExit{*code});
    return {};
  });
}

Result<std::unique_ptr<App>> outer_app(const Options& options) {
  Host host;
  host.args = event_menu::passed_on(options.launch);
  host.data_dir = data_dir_of(host.args);
  host.builder = options.builder;
  host.auto_ticks = event_menu::auto_ticks();
  const auto loops_env = quor_base::env::var("QUOR_MENU_LOOPS");
  if (const auto limit = loops::limit(loops_env ? std::optional<std::string_view>(*loops_env) : std::nullopt)) {
    if (!host.auto_ticks) return fail("QUOR_MENU_LOOPS needs QUOR_MENU_AUTO=TICKS");
    host.loops_limit = *limit;
    host.samples.emplace();
  }
  const auto ready_path = quor_base::env::var(transition::outer_ready_variable);
  host.handoff_pending = ready_path.has_value();
  host.outer_ready = transition::OuterReady(ready_path ? std::optional<std::filesystem::path>(*ready_path) : std::nullopt);
  const auto at = transition::window_at();

  window::WindowSettings settings;
  settings.title = "Quor Verrimond";
  settings.width = 1280;
  settings.height = 800;
  settings.scale_factor = 1.0f;
  settings.visible = !host.handoff_pending;
  if (host.handoff_pending && at) settings.position = window::WindowPosition::at(at->first, at->second);

  // Whether experimental series are on is decided once, here, before the window and the build
  // threads exist: changing the environment while their threads may read it would be a data race.
  if (!quor_base::env::var("QUOR_SERIES_EXPERIMENTAL") && event_menu::experimental(host.data_dir)) {
    ::setenv("QUOR_SERIES_EXPERIMENTAL", "1", 1);
  }
  auto app = std::make_unique<App>();
  // The window is the screens' drawing surface; the host itself draws nothing.
  app->world().insert_resource(window::VulkanWindows{});
  quor_engine::run_config::windowed(*app, std::move(settings), window::ExitCondition::never, false);
  app->world().insert_resource(Forward{});
  app->world().insert_resource(FrontEnd::Starting);
  app->add_system_fn(quor_engine::Stage::update, "quor_app::front_end_host::collect", collect_system());
  app->add_system_fn(quor_engine::Stage::update, "quor_app::front_end_host::drive", drive_system())
      .after("quor_app::front_end_host::collect");

  host.start(Screen::Menu);
  app->world().insert_resource(std::move(host));
  return app;
}

Result<std::uint8_t> run(const Args& launch) {
  QUOR_TRY(auto app, outer_app(Options{launch, builders()}));
  const std::uint8_t code = app->run();
  app.reset();
  release_devices();
  return code;
}

}  // namespace quor_app::front_end_host
