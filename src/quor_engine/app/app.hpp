#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_engine/ecs/world.hpp"

namespace quor_engine {

// The schedule stages. The three start-up stages run once, before the first frame; the others
// run every frame in this order, except the two fixed-rate stages, which the fixed-loop driver
// runs once per fixed tick the fixed clock owes.
enum class Stage : std::uint8_t {
  pre_startup,
  startup,
  post_startup,
  first,
  pre_update,
  fixed_loop_driver,
  fixed_update,
  fixed_last,
  update,
  post_update,
  last,
};
inline constexpr std::size_t stage_count = 11;
std::string_view stage_name(Stage stage) noexcept;

// Labels of the engine's own systems, for before/after constraints.
namespace labels {
inline constexpr std::string_view time_update = "time_update";          // first stage
inline constexpr std::string_view input = "input";                      // first stage, after time
inline constexpr std::string_view fixed_main_loop = "fixed_main_loop";  // fixed-loop driver stage
inline constexpr std::string_view transform_propagation = "transform_propagation";  // post-update
}  // namespace labels

using SystemResult = std::expected<void, std::string>;
using SystemFn = std::function<SystemResult(ecs::World&)>;
using Condition = std::function<bool(ecs::World&)>;

// Shorthand for a system's failure: `return fail("no track loaded");`
inline std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// The error a required resource gives when it is missing.
inline std::unexpected<std::string> resource_missing() { return fail("Resource does not exist"); }

// What the app-wide error handler receives when a system fails. The failing system's run ends
// there; the stage and the frame go on.
struct SystemError {
  std::string name;
  std::string error;
};
using ErrorHandler = std::function<void(const SystemError&)>;

// The exit request: any system may send it; the runner ends after the frame and run() returns
// the code (the first non-zero code sent in that frame, else 0).
struct AppExit {
  std::uint8_t code = 0;
  static AppExit success() noexcept { return AppExit{0}; }
  bool is_success() const noexcept { return code == 0; }
};

class App;

// The number of frames the app has completed, as systems read it (the resource mirrors
// App::frames: 0 during the first frame).
struct FrameCount {
  std::uint64_t frames = 0;
};

// A system as the schedule keeps it. The callable holds the system's local state (a mutable
// lambda's captures persist between runs).
struct System {
  std::string name;
  SystemFn run;
  std::vector<std::string> labels;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<Condition> conditions;
  ecs::Tick last_run = 0;
  // Set when the system has failed once: it has been reported and is skipped from then on.
  bool failed = false;
};

// Returned by add_system to refine the system's place.
class SystemConfig {
 public:
  explicit SystemConfig(System& system) noexcept : system_(&system) {}
  SystemConfig& before(std::string_view label);
  SystemConfig& after(std::string_view label);
  SystemConfig& in_set(std::string_view label);
  SystemConfig& run_if(Condition condition);

 private:
  System* system_;
};

// A named system for add_chain.
struct NamedSystem {
  std::string name;
  SystemFn run;
};

// Wraps a callable over the world that returns nothing or a SystemResult.
template <class F>
SystemFn system_fn(F fn) {
  using R = std::invoke_result_t<F&, ecs::World&>;
  if constexpr (std::is_void_v<R>) {
    return [fn = std::move(fn)](ecs::World& world) mutable -> SystemResult {
      fn(world);
      return {};
    };
  } else {
    return SystemFn(std::move(fn));
  }
}

// One-shot systems: registered once, run on demand (also from inside another system). Their
// commands land with those of the stage that runs them.
struct SystemId {
  std::uint32_t index = 0;
  friend constexpr bool operator==(SystemId, SystemId) = default;
};
// The registry, a resource of the world.
struct OneShotSystems {
  struct Entry {
    std::string name;
    SystemFn run;
    ecs::Tick last_run = 0;
    bool running = false;
  };
  std::vector<std::shared_ptr<Entry>> entries;
};
SystemId register_system(ecs::World& world, std::string name, SystemFn fn);
// Runs a registered system once and returns its result. An unknown id is the error
// "system is not registered"; a system that is already running (it ran itself, directly or not)
// is refused with "system is already running".
[[nodiscard]] SystemResult run_system(ecs::World& world, SystemId id);

// A member of a plug-in group. `build` runs when it is added. Before the first frame the app waits
// until every `ready` answers true (a plug-in that sets something up in the background), then
// runs every `finish` and then every `cleanup`, each in the order the plug-ins were added.
struct Plugin {
  std::string name;
  std::function<void(App&)> build;
  std::function<void(App&)> finish;
  std::function<void(App&)> cleanup;
  std::function<bool(App&)> ready;
};

// An ordered group of plug-ins whose members can be disabled or replaced before it is added.
class PluginGroup {
 public:
  PluginGroup& add(Plugin plugin);
  bool disable(std::string_view name);
  bool replace(std::string_view name, Plugin plugin);
  bool contains(std::string_view name) const noexcept;
  bool enabled(std::string_view name) const noexcept;
  std::vector<std::string> names() const;

 private:
  friend class App;
  struct Member {
    Plugin plugin;
    bool enabled = true;
  };
  std::vector<Member> members_;
};

// A stage's systems, run one at a time in insertion order refined by the before/after
// constraints; the order is worked out again whenever a system is added.
class Schedule {
 public:
  System& add(System system);
  void run(ecs::World& world, const ErrorHandler& on_error);
  // The run order by system name.
  std::vector<std::string> order();
  bool empty() const noexcept { return systems_.empty(); }

 private:
  void sort();
  std::vector<std::unique_ptr<System>> systems_;
  std::vector<System*> sorted_;
  bool dirty_ = false;
};

class App {
 public:
  using Runner = std::function<std::uint8_t(App&)>;

  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  ecs::World& world() noexcept { return *world_; }

  template <class F>
  SystemConfig add_system(Stage stage, std::string name, F fn) {
    return add_system_fn(stage, std::move(name), system_fn(std::move(fn)));
  }
  SystemConfig add_system_fn(Stage stage, std::string name, SystemFn fn);
  // Each system runs after the one before it.
  void add_chain(Stage stage, std::vector<NamedSystem> systems);
  Schedule& schedule(Stage stage) noexcept { return schedules_[static_cast<std::size_t>(stage)]; }

  template <class F>
  SystemId register_system(std::string name, F fn) {
    return quor_engine::register_system(*world_, std::move(name), system_fn(std::move(fn)));
  }

  void set_error_handler(ErrorHandler handler) { on_error_ = std::move(handler); }

  // A plug-in is added once; a second plug-in of the same name is refused (false).
  bool add_plugin(Plugin plugin);
  void add_plugins(const PluginGroup& group);
  bool has_plugin(std::string_view name) const noexcept;

  void set_runner(Runner runner) { runner_ = std::move(runner); }

  // Sub-apps (the render world) update after the last stage of every frame, on this thread, in
  // the order they were added; each gets the main world. When the app ends they go (with what
  // their update functions hold) before the main world does.
  void add_sub_app(std::string name, std::function<void(ecs::World&)> update);
  bool has_sub_app(std::string_view name) const noexcept;

  // Whether every plug-in's `ready` answers true.
  bool plugins_ready();
  // The plug-ins' finish and clean-up steps, each at most once; the first update runs those not
  // run yet. An app built on one thread and run on another finishes there and cleans up here.
  void finish_plugins();
  void cleanup_plugins();

  // One frame; the first call also finishes the plug-ins and runs the start-up stages. While a
  // plug-in is not ready, an update does nothing (the runner keeps calling).
  void update();
  // The exit code requested during the last frame, if any.
  std::optional<std::uint8_t> exit_requested();
  // Hands the app to its runner and returns the exit code (without a runner: one frame).
  std::uint8_t run();

  std::uint64_t frames() const noexcept { return frames_; }
  // Runs the fixed-rate stages for one tick (the fixed-loop driver's body); for the engine's
  // own loop and for systems that run ticks on demand.
  void run_fixed_tick();

 private:
  void run_stage(Stage stage);
  void startup();

  std::unique_ptr<ecs::World> world_;
  std::vector<Schedule> schedules_;
  ErrorHandler on_error_;
  Runner runner_;
  std::vector<std::string> plugin_names_;
  std::vector<Plugin> plugins_;
  std::vector<std::pair<std::string, std::function<void(ecs::World&)>>> sub_apps_;
  bool started_ = false;
  bool finished_ = false;
  bool cleaned_ = false;
  std::uint64_t frames_ = 0;
  ecs::MessageCursor exit_cursor_;
};

}  // namespace quor_engine
