#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/front_end_host/forward.hpp"
#include "quor_app/front_end_host/loops.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_engine/app/app.hpp"

// The one-window front end: an outer app that owns the only window, its events and the pads and
// draws nothing itself, and runs the screens (the menu, the loading screen, the race) one after
// another inside that window as inner apps. Each screen is built on a thread of its own, attached
// to the window with the render device its kind keeps, and advanced by one update per frame of
// the host; a screen leaves by asking to exit with a code, which moves the flow on.
namespace quor_app::front_end_host {

enum class Screen : std::uint8_t { Menu, Loading, Race };
// "Menu", "Loading", "Race".
std::string_view name(Screen screen) noexcept;

// Where the front end is, a resource of the host's world: the attached screen, or `Loading` from
// the moment a screen asked to leave until the next one is attached.
enum class FrontEnd : std::uint8_t { Starting, Menu, Loading, Race };

using Args = std::vector<std::string>;
using BuildResult = Result<std::unique_ptr<quor_engine::App>>;
// Makes a screen's app from the arguments (on a build thread).
using Builder = std::function<BuildResult(Screen, const Args&)>;
// The program's builders: the menu screen and the race in their hosted forms, the loading screen.
Builder builders();

// A build thread, with the flag it raises as the last thing it does: the host joins it then (or
// when the host goes), so that finished threads do not pile up over a long session.
struct BuildThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Starts the build of a screen on a thread named "front-end-build" and returns the future of its
// one result (a failure to start the thread arrives there as "cannot start the build thread: {}").
// The thread goes into `threads`.
std::future<BuildResult> build(Screen screen, Args args, const Builder& builder, std::vector<BuildThread>& threads);

// The attached screen.
struct Shown {
  std::unique_ptr<quor_engine::App> app;
  PadMap pads;
  bool exited = false;
  Screen screen = Screen::Menu;
  quor_engine::ecs::Entity window;
};

// Whether the host goes on after a frame, or ends with an exit code.
struct Continue {};
using Outcome = std::variant<Continue, std::uint8_t>;

// The host, a resource of the outer app's world (it owns the inner apps, which stay on the main
// thread).
struct Host {
  Args args;
  std::filesystem::path data_dir;
  Builder builder;
  std::vector<std::pair<Screen, std::future<BuildResult>>> pending;
  std::vector<std::pair<Screen, std::unique_ptr<quor_engine::App>>> ready;
  std::optional<Shown> shown;
  std::optional<std::vector<loops::Sample>> samples;
  std::uint32_t loops_limit = 0;
  std::uint32_t races = 0;
  transition::OuterReady outer_ready;
  bool handoff_pending = false;
  std::uint32_t handoff_frames = 0;
  std::optional<std::chrono::steady_clock::time_point> shown_since;
  std::array<float, 2> last_size{1280.0f, 800.0f};
  std::optional<std::uint64_t> auto_ticks;  // QUOR_MENU_AUTO, handed to each race
  // The least time a loading screen stays attached before the next screen replaces it.
  std::chrono::steady_clock::duration loading_minimum = std::chrono::milliseconds(800);
  std::vector<BuildThread> threads;
  bool opened = false;  // "front_end version=1 event=open window=one" printed
  // Whether the last frame presented a picture of the shown screen. A frame that did not (no
  // screen attached, the shown one exited or drawing nothing, say minimised) ends by waiting for
  // the window's events until the display's frame interval has passed, rather than spinning.
  bool drew = false;
  std::uint64_t waits = 0;  // frames that ended so

  Host() = default;
  Host(Host&&) noexcept = default;
  Host& operator=(Host&&) noexcept = default;
  ~Host();

  // Queues the builds of a loading screen and of `screen`.
  void start(Screen screen);
  // One frame of the host (`drive` calls it with the host taken out of the world).
  Outcome frame(quor_engine::ecs::World& outer, quor_engine::ecs::Entity window, const std::vector<WindowEvent>& events,
                const std::vector<PadEvent>& pad_events, const std::vector<ConnectedPad>& pads);

 private:
  std::optional<Outcome> attach(quor_engine::ecs::World& outer, quor_engine::ecs::Entity window, Screen screen,
                                std::unique_ptr<quor_engine::App> app, const std::vector<ConnectedPad>& pads);
  void drop_shown();
};

// `drive`, the host's exclusive system: finds the host's primary window, runs `Host::frame` with
// the frame's forwarded events and ends the outer app when it says so; after a frame that drew
// nothing it waits (see `Host::drew`).
quor_engine::SystemFn drive_system();

// What `run` is made of, for tests: the outer app (its window, the pads, `Forward`, `FrontEnd`,
// `collect` and `drive`) with a host that builds with `builder`.
struct Options {
  Args launch;
  Builder builder;
};
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> outer_app(const Options& options);

// "--menu" in one window: runs the host and returns its exit status.
[[nodiscard]] Result<std::uint8_t> run(const Args& launch);

}  // namespace quor_app::front_end_host
