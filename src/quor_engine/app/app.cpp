/*
 * Builds an app from plug-ins and runs its systems, stage by stage, on one world. The first update
 * waits until the plug-ins are ready, finishes and cleans them up, and runs the startup stages;
 * each frame then runs its stages in a set order, followed by the sub-apps. The fixed stages are
 * not called by update itself but by a driver system, as often as the accumulated time allows.
 * Queued commands are applied after each stage, so the next stage sees their effect.
 */
#include "quor_engine/app/app.hpp"

#include <algorithm>

#include "quor_base/assert.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_engine {

std::string_view stage_name(Stage stage) noexcept {
  switch (stage) {
    case Stage::pre_startup: return "pre_startup";
    case Stage::startup: return "startup";
    case Stage::post_startup: return "post_startup";
    case Stage::first: return "first";
    case Stage::pre_update: return "pre_update";
    case Stage::fixed_loop_driver: return "fixed_loop_driver";
    case Stage::fixed_update: return "fixed_update";
    case Stage::fixed_last: return "fixed_last";
    case Stage::update: return "update";
    case Stage::post_update: return "post_update";
    case Stage::last: return "last";
  }
  return "unknown";
}

// The ordering setters do not mark the schedule as dirty, so they belong right after the system is
// added, before its stage is next sorted.
SystemConfig& SystemConfig::before(std::string_view label) {
  system_->before.emplace_back(label);
  return *this;
}
SystemConfig& SystemConfig::after(std::string_view label) {
  system_->after.emplace_back(label);
  return *this;
}
SystemConfig& SystemConfig::in_set(std::string_view label) {
  system_->labels.emplace_back(label);
  return *this;
}
SystemConfig& SystemConfig::run_if(Condition condition) {
  system_->conditions.push_back(std::move(condition));
  return *this;
}

PluginGroup& PluginGroup::add(Plugin plugin) {
  members_.push_back(Member{std::move(plugin), true});
  return *this;
}
// The member keeps its place in the list, so a later replace under the same name puts the new
// plug-in, enabled, at the same position.
bool PluginGroup::disable(std::string_view name) {
  for (Member& member : members_) {
    if (member.plugin.name == name) {
      member.enabled = false;
      return true;
    }
  }
  return false;
}
bool PluginGroup::replace(std::string_view name, Plugin plugin) {
  for (Member& member : members_) {
    if (member.plugin.name == name) {
      member.plugin = std::move(plugin);
      member.enabled = true;
      return true;
    }
  }
  return false;
}
bool PluginGroup::contains(std::string_view name) const noexcept {
  return std::ranges::any_of(members_, [&](const Member& m) { return m.plugin.name == name; });
}
bool PluginGroup::enabled(std::string_view name) const noexcept {
  return std::ranges::any_of(members_, [&](const Member& m) { return m.enabled && m.plugin.name == name; });
}
std::vector<std::string> PluginGroup::names() const {
  std::vector<std::string> out;
  for (const Member& member : members_) {
    if (member.enabled) out.push_back(member.plugin.name);
  }
  return out;
}

// Each system has its own allocation, so the returned reference and the pointers in sorted_ stay
// good when the vector grows.
System& Schedule::add(System system) {
  systems_.push_back(std::make_unique<System>(std::move(system)));
  dirty_ = true;
  return *systems_.back();
}

namespace {

// A system's name counts as one of its labels, so before and after can name a single system or a
// whole set.
bool carries(const System& system, const std::string& label) {
  return system.name == label || std::ranges::find(system.labels, label) != system.labels.end();
}

}  // namespace

// Inserted as A, B, C with A after C, the order becomes B, C, A: A waits at first, B is the
// earliest ready one, and C then frees A. A label that no other system carries adds no edge and so
// has no effect.
void Schedule::sort() {
  const std::size_t n = systems_.size();
  std::vector<std::vector<std::size_t>> next(n);
  std::vector<std::size_t> waiting(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      // a runs before b when a says "before" a label of b, or b says "after" a label of a.
      const bool edge =
          std::ranges::any_of(systems_[a]->before, [&](const std::string& l) { return carries(*systems_[b], l); }) ||
          std::ranges::any_of(systems_[b]->after, [&](const std::string& l) { return carries(*systems_[a], l); });
      // One edge per pair, even if both sides state it, so the count in waiting matches the single
      // decrement made when a is picked.
      if (edge) {
        next[a].push_back(b);
        ++waiting[b];
      }
    }
  }
  // Kahn's order, always taking the earliest-inserted ready system, so that the constraints
  // refine the insertion order and nothing else moves.
  std::vector<bool> done(n, false);
  sorted_.clear();
  for (std::size_t step = 0; step < n; ++step) {
    std::size_t pick = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!done[i] && waiting[i] == 0) {
        pick = i;
        break;
      }
    }
    // Systems are left but each still waits for another, which only a cycle can cause.
    if (pick == n) {
      quor_base::trace::error_line("quor-engine: the before/after constraints of a stage form a cycle");
      QUOR_ASSERT(pick != n);
    }
    done[pick] = true;
    sorted_.push_back(systems_[pick].get());
    for (const std::size_t b : next[pick]) --waiting[b];
  }
  dirty_ = false;
}

std::vector<std::string> Schedule::order() {
  if (dirty_) sort();
  std::vector<std::string> out;
  for (const System* system : sorted_) out.push_back(system->name);
  return out;
}

void Schedule::run(ecs::World& world, const ErrorHandler& on_error) {
  if (dirty_) sort();
  // Systems added while the stage runs join from its next run.
  const std::vector<System*> current = sorted_;
  for (System* system : current) {
    // A system that failed once is skipped in later runs, so its error is reported a single time.
    if (system->failed) continue;
    const ecs::Tick tick = world.begin_system(system->last_run);
    const bool allowed = std::ranges::all_of(system->conditions, [&](const Condition& c) { return c(world); });
    // A skipped system keeps its old last_run, so the window of its next real run still reaches
    // back to the last time it ran.
    if (!allowed) continue;
    SystemResult result = system->run(world);
    system->last_run = tick;
    if (!result) {
      system->failed = true;
      on_error(SystemError{system->name, std::move(result.error())});
    }
  }
}

// The id is the entry's position in the list; entries are only appended here, so earlier ids keep
// their meaning.
SystemId register_system(ecs::World& world, std::string name, SystemFn fn) {
  auto& registry = world.insert_resource_if_absent<OneShotSystems>();
  auto entry = std::make_shared<OneShotSystems::Entry>();
  entry->name = std::move(name);
  entry->run = std::move(fn);
  registry.entries.push_back(std::move(entry));
  return SystemId{static_cast<std::uint32_t>(registry.entries.size() - 1)};
}

SystemResult run_system(ecs::World& world, SystemId id) {
  const auto* registry = world.resource<OneShotSystems>();
  if (registry == nullptr || id.index >= registry->entries.size()) {
    return fail("system is not registered");
  }
  // Held by a shared pointer, so registering more systems while this one runs moves nothing.
  const std::shared_ptr<OneShotSystems::Entry> entry = registry->entries[id.index];
  // Reached when a system runs itself, directly or through another one; it gets an error instead
  // of recursing.
  if (entry->running) return fail("system is already running");
  entry->running = true;
  // The calling system's change-tick window is restored afterwards.
  const ecs::Tick caller_last_run = world.last_run_tick();
  const ecs::Tick tick = world.begin_system(entry->last_run);
  SystemResult result = entry->run(world);
  entry->last_run = tick;
  entry->running = false;
  world.begin_system(caller_last_run);
  return result;
}

App::App() : world_(std::make_unique<ecs::World>()), schedules_(stage_count) {
  world_->insert_resource(FrameCount{});
  on_error_ = [](const SystemError& error) {
    quor_base::trace::error_line("quor-engine: system " + error.name + " failed: " + error.error);
  };
  // The fixed-loop driver: as many fixed ticks as the fixed clock's accumulator holds. Without a
  // fixed clock (runs that simulate nothing) no tick runs.
  add_system(Stage::fixed_loop_driver, std::string(labels::fixed_main_loop), [this](ecs::World& world) {
    auto* fixed = world.resource_mut<time::FixedTime>();
    const auto* clock = world.resource<time::VirtualTime>();
    // A timestep of zero or less would never use up the overstep, and the loop below would not
    // end.
    if (fixed == nullptr || clock == nullptr || fixed->timestep.count() <= 0) return;
    fixed->overstep += clock->delta;
    // With a 10 ms timestep, 4 ms left over and a 23 ms frame, the overstep of 27 ms gives two
    // ticks and leaves 7 ms for the next frame. The clock is looked up anew each round, since the
    // systems of a tick may have changed or removed it.
    while (true) {
      fixed = world.resource_mut<time::FixedTime>();
      if (fixed == nullptr || fixed->overstep < fixed->timestep) break;
      fixed->overstep -= fixed->timestep;
      run_fixed_tick();
    }
  });
}

void App::run_fixed_tick() {
  ecs::World& world = *world_;
  auto* fixed = world.resource_mut<time::FixedTime>();
  if (fixed == nullptr) return;
  fixed->delta = fixed->timestep;
  fixed->elapsed += fixed->timestep;
  ++fixed->ticks;
  // During the tick the general Time resource shows the fixed clock, so the same system code works
  // in fixed and frame stages. The frame's values are put back afterwards through a fresh lookup,
  // as the tick's systems may have removed the resource.
  std::optional<time::Time> frame_view;
  if (auto* view = world.resource_mut<time::Time>()) {
    frame_view = *view;
    *view = time::Time{fixed->delta, fixed->elapsed, true};
  }
  run_stage(Stage::fixed_update);
  run_stage(Stage::fixed_last);
  if (frame_view) {
    if (auto* view = world.resource_mut<time::Time>()) *view = *frame_view;
  }
}

SystemConfig App::add_system_fn(Stage stage, std::string name, SystemFn fn) {
  System system;
  system.name = std::move(name);
  system.run = std::move(fn);
  return SystemConfig(schedule(stage).add(std::move(system)));
}

// Systems a, b and c get "b after a" and "c after b". The links go by name, so other systems of
// the stage may still run between them.
void App::add_chain(Stage stage, std::vector<NamedSystem> systems) {
  std::string previous;
  for (NamedSystem& entry : systems) {
    std::string name = entry.name;
    SystemConfig config = add_system_fn(stage, entry.name, std::move(entry.run));
    if (!previous.empty()) config.after(previous);
    previous = std::move(name);
  }
}

bool App::add_plugin(Plugin plugin) {
  if (has_plugin(plugin.name)) return false;
  // Recorded before build runs, so a plug-in that is added again from within its own build is
  // refused rather than built in a loop.
  plugin_names_.push_back(plugin.name);
  plugins_.push_back(plugin);
  if (plugin.build) plugin.build(*this);
  return true;
}

void App::add_plugins(const PluginGroup& group) {
  for (const PluginGroup::Member& member : group.members_) {
    // A member whose name is already present is passed over, since add_plugin refuses it; the
    // earlier one stays.
    if (member.enabled) add_plugin(member.plugin);
  }
}

void App::add_sub_app(std::string name, std::function<void(ecs::World&)> update) {
  sub_apps_.emplace_back(std::move(name), std::move(update));
}

bool App::has_sub_app(std::string_view name) const noexcept {
  return std::ranges::any_of(sub_apps_, [&](const auto& entry) { return entry.first == name; });
}

bool App::has_plugin(std::string_view name) const noexcept {
  return std::ranges::find(plugin_names_, name) != plugin_names_.end();
}

void App::run_stage(Stage stage) {
  schedule(stage).run(*world_, on_error_);
  world_->apply_commands();
}

void App::finish_plugins() {
  if (finished_) return;
  // Set before the loop, so a step that calls back into this method does not start the round
  // again.
  finished_ = true;
  // Plug-ins added by a finish or clean-up step are built at once and join the later steps.
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    // The step is copied before the call because it may add plug-ins, and a growing vector would
    // move the function while it runs. The loop goes by index and rereads the size for the same
    // reason.
    if (plugins_[i].finish) std::function<void(App&)>(plugins_[i].finish)(*this);
  }
}

void App::cleanup_plugins() {
  finish_plugins();
  if (cleaned_) return;
  cleaned_ = true;
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (plugins_[i].cleanup) std::function<void(App&)>(plugins_[i].cleanup)(*this);
  }
}

void App::startup() {
  started_ = true;
  finish_plugins();
  cleanup_plugins();
  // Commands queued while the app was assembled land before the first system runs.
  world_->apply_commands();
  run_stage(Stage::pre_startup);
  run_stage(Stage::startup);
  run_stage(Stage::post_startup);
}

// Stops at the first plug-in that is not ready, so later ones are not asked this time, and earlier
// ones are asked again on the next update. A plug-in without a ready step counts as ready.
bool App::plugins_ready() {
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (plugins_[i].ready && !std::function<bool(App&)>(plugins_[i].ready)(*this)) return false;
  }
  return true;
}

void App::update() {
  if (!started_) {
    // Until all are ready, update returns without running a stage or counting a frame.
    if (!plugins_ready()) return;
    startup();
  }
  world_->update_messages();
  run_stage(Stage::first);
  run_stage(Stage::pre_update);
  run_stage(Stage::fixed_loop_driver);
  run_stage(Stage::update);
  run_stage(Stage::post_update);
  run_stage(Stage::last);
  for (std::size_t i = 0; i < sub_apps_.size(); ++i) {
    // A copy, since a sub-app may add another while it runs.
    std::function<void(ecs::World&)> sub = sub_apps_[i].second;
    sub(*world_);
  }
  // Counted last, so systems and sub-apps see the number of frames completed before the current
  // one.
  ++frames_;
  if (auto* count = world_->resource_mut<FrameCount>()) count->frames = frames_;
}

// Folds several requests into one code: the first non-zero code wins, and 0 stands only if no
// request failed. Codes 0, 3, 5 give 3.
std::optional<std::uint8_t> App::exit_requested() {
  std::optional<std::uint8_t> code;
  world_->messages<AppExit>().read(exit_cursor_, [&](const AppExit& exit) {
    if (!code || (*code == 0 && exit.code != 0)) code = exit.code;
  });
  return code;
}

std::uint8_t App::run() {
  if (runner_) {
    // Moved out before the call, so the runner can set a new runner without destroying itself, and
    // a call to run from inside it does a single update instead of recursing.
    Runner runner = std::move(runner_);
    runner_ = nullptr;
    return runner(*this);
  }
  update();
  return exit_requested().value_or(0);
}

}  // namespace quor_engine
