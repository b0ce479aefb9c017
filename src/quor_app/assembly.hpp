#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/assembly/systems.hpp"
#include "quor_app/assembly/values.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/input/load.hpp"
#include "quor_app/menus/pause_menu/options.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/run_options.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_engine::render::app {
struct Creation;
}
namespace quor_tools::dynamic_props {
struct Catalog;
}
namespace quor_tools::audio_mix {
struct Table;
}
namespace quor_app {
struct Car;
struct FieldPresentation;
}
namespace quor_app::body_occlusion {
struct Prepared;
}
namespace quor_app::texture_overrides {
struct Active;
}
namespace quor_app::headlight_frame {
class Preparation;
}
namespace quor_app::source_trees {
struct Cards;
}
namespace quor_app::exterior_driver {
struct Pending;
}
namespace quor_app::cockpit {
struct Cockpit;
}

// The race and viewer application's assembly as one ordered table of steps: the preparation of
// everything the run needs before the application object exists, the application object and its
// run configuration, then the module installs, each with the runs and options it applies to.
//
// A step whose module is not built yet has no install function: it stays in the table, and a run
// it applies to ends there with "... is not built yet" (or, for a piece the run can do without,
// logs that and goes on), so each module that arrives only fills its own step. Each row says which
// runs can do without it (`Step::passes`). The systems the steps register for the drive and the
// values they insert or print are in assembly/systems.hpp and assembly/values.hpp.
namespace quor_app {
struct Driving;
}  // namespace quor_app

namespace quor_app::assembly {

// The facts about a run that the steps' conditions read, worked out from the options.
struct Plan {
  run_configuration::Kind kind = run_configuration::Kind::windowed;
  bool hosted = false;
  bool driving = false;         // "--drive"
  bool track_scene = false;     // a track is shown
  bool collision_view = false;  // "--scene collision", not driving
  bool enhanced = false;        // "--graphics enhanced"
  bool audio_output = false;    // the engine's audio output is part of the application
  bool touch = false;           // a touch layout is prepared
  bool opponents = false;
  discipline::Event discipline_event = discipline::Event::none;  // the discipline's own event modules
  bool dynamic_props = false;   // the drive has breakable props (it has body sampling)
  bool menu_loops = false;      // QUOR_MENU_LOOPS is set
  bool returns_to_menu = false;
  bool ground_effects = true;
  bool autopilot = false;
  bool prop_script = false;
  bool car_script = false;
  bool front_end_show = true;
  bool night_lights = true;     // QUOR_NIGHT_LIGHTS is not "off"
  bool headlight_pilot = false;
  bool source_light_trial = false;
  bool reflection_masks = false;  // the car reflection overlay's masks are prepared
  const RunOptions* options = nullptr;

  // `options` must outlive the plan. Reads the few environment switches named above.
  static Plan from(const RunOptions& options, bool hosted);
};

// Everything the steps share while the application is put together.
struct Assembly {
  std::vector<std::string> args;
  bool hosted = false;
  RunOptions options;
  std::filesystem::path game_root;
  std::optional<StartSequence> start_sequence;
  std::optional<quor_tools::ai_driver::Line> line;  // the route's AI line; a drift freestyle may have none
  std::optional<std::string> temporal_stem;
  std::optional<quor_tools::environment::Environment> environment;  // the baseline sun's
  std::optional<float> light_unit;  // from the route's lighting; the night lights' intensity
  std::optional<quor_tools::time_of_day::Mode> time_of_day;  // read once, when first asked
  std::optional<input::Loaded> input;  // the control scheme, loaded before the drive
  std::optional<pause_menu::Options> pause_options;  // the pause menu's options, from the settings
  // The drive's breakable props, read with the vehicle runtimes' body contacts; none without them.
  std::shared_ptr<const quor_tools::dynamic_props::Catalog> prop_catalog;
  // The running drive, once the drive has loaded the player's car; the "Driving" step inserts it.
  std::shared_ptr<quor_app::Driving> driving;
  // The loaded race package the scene spawns from (the scene package, then its additions and the
  // cars appended to it); none until the scene package is loaded.
  std::shared_ptr<Car> scene;
  // What the route's trees hand to the impostor cards; none until the trees are appended.
  std::shared_ptr<source_trees::Cards> tree_cards;
  // The player car's pose and model offset, from its runtime when driving.
  std::optional<std::array<float, 16>> player_pose;
  std::optional<std::array<float, 16>> player_offset;
  // The opponents the drive shows, from its field, with their liveries once loaded.
  std::shared_ptr<FieldPresentation> field;
  // The drivers' suit tints, one per car of the drive (the player's first); none read, or a car
  // without usable tints, leaves that suit untinted.
  std::vector<std::optional<std::array<std::array<std::uint8_t, 3>, 3>>> suits;
  // The player car's cockpit, once its interior joined the package; none when it was skipped.
  std::shared_ptr<cockpit::Cockpit> cockpit;
  // The exterior drivers read while the race is built, until the finish inserts them.
  std::shared_ptr<exterior_driver::Pending> exterior_drivers;
  // The cars' occlusion maps, when the body-occlusion pilot prepared them.
  std::shared_ptr<body_occlusion::Prepared> occlusion;
  std::shared_ptr<car_reflection_overlay::Masks> reflection_masks;
  // Where each car model's headlights sit, for the headlight pilot or the night lights.
  std::shared_ptr<headlight_frame::Preparation> headlights;
  // The override images of the private texture overrides, when a manifest was applied.
  std::shared_ptr<texture_overrides::Active> texture_overrides;
  // The viewer orbit as set up for the scene; none until the initial orbit is worked out.
  std::optional<Orbit> orbit;
  // The group mix table the sound steps weigh their sounds by; none without audio output or
  // when it failed to load.
  std::shared_ptr<const quor_tools::audio_mix::Table> mix_table;
  std::unique_ptr<quor_engine::App> app;
  // The renderer's creation settings, from the renderer set-up, for the run's configuration.
  std::shared_ptr<const quor_engine::render::app::Creation> render_creation;
  // The one-window front end's change to the engine's plug-in group; none outside it.
  std::function<void(quor_engine::PluginGroup&)> adjust_plugins;
  bool synchronous_pipelines = true;  // an offline render compiles its pipelines before drawing
  bool done = false;  // a one-shot mode did its work: nothing is returned
};

enum class Phase : std::uint8_t { prepare, configure, drive, scene, finish };

// How a failure of the step is taken.
enum class Soft : std::uint8_t {
  no,       // the error ends the assembly
  warning,  // logged as a warning ("warning: " and the message), the run goes on
  skipped,  // the message is printed on standard error, the run goes on
};

// Which runs go on without a step while it is not built (bits).
enum class Passes : std::uint8_t {
  never = 0,
  window_less = 1,  // a window-less run: the step only shows, sounds or audits the race
  windowed = 2,     // a windowed run: the step is a presentation step the race can be seen without
  render = 4,       // an offline render run, likewise
  shown = 6,        // windowed and render runs
  every_run = 7,
};
constexpr bool passes_in(Passes passes, Passes run) {
  return (static_cast<std::uint8_t>(passes) & static_cast<std::uint8_t>(run)) != 0;
}
// The bit of the runs of `kind`.
constexpr Passes run_of(run_configuration::Kind kind) {
  switch (kind) {
    case run_configuration::Kind::headless:
      return Passes::window_less;
    case run_configuration::Kind::windowed:
      return Passes::windowed;
    case run_configuration::Kind::offline_render:
      return Passes::render;
  }
  return Passes::never;
}

struct Step {
  constexpr Step(std::string_view name_, std::string_view what_, Phase phase_, bool (*applies_)(const Plan&),
                 Result<> (*install_)(struct Assembly&) = nullptr, Soft soft_ = Soft::no,
                 std::string_view message_ = {})
      : name(name_), what(what_), phase(phase_), applies(applies_), install(install_), soft(soft_),
        message(message_) {}

  std::string_view name;  // the module, or the preparation's own function
  std::string_view what;  // what it does, for the not-built message
  Phase phase = Phase::prepare;
  bool (*applies)(const Plan&) = nullptr;
  Result<> (*install)(Assembly&) = nullptr;  // none: not built yet
  Soft soft = Soft::no;
  std::string_view message;  // the soft failure's text; "{}" takes the error
  // The runs that go on without it while it is not built. A window-less run goes on without what
  // only shows, sounds or audits the race; a windowed or render run without the presentation
  // steps and scene services the race can be seen without, but not what an option asks for by
  // name (an audit, trial, preview or benchmark), the renderer set-up, the scene spawn or the
  // input. What changes the race (the time trial, the discipline events, the prop script, an
  // event's time limit) and the race's own loading and ticking no run goes on without.
  Passes passes = Passes::never;

  // The same step, gone on without by `runs` while it is not built.
  constexpr Step passed_by(Passes runs) const {
    Step step = *this;
    step.passes = runs;
    return step;
  }
};

// Whether a window-less run goes on without the named step of the table while it is not built;
// then it prints "{what} ({name}) is not built yet; the window-less run goes on without it" on
// standard error.
bool window_less_passes(std::string_view name);
// The names of the table's steps a window-less run goes on without, in the table's order.
std::vector<std::string_view> window_less_passable_steps();
// Whether a windowed or render run goes on without it; then it prints "{what} ({name}) is not
// built yet; the run goes on without it".
bool shown_passes(std::string_view name);
std::vector<std::string_view> shown_passable_steps();
// The runs that go on without the named step of the table (never, for a name it lacks).
Passes passes_of(std::string_view name);

// The assembly's table, in the order the steps run.
std::span<const Step> steps();

// The names of the steps that apply to a run, in order.
std::vector<std::string_view> applicable(std::span<const Step> table, const Plan& plan);

// "{what} ({name}) is not built yet".
std::string not_built(const Step& step);


// Runs the steps that apply, in order, working the plan out again after each step (the first
// steps read and resolve the options). A not-built or failing step ends the run with its error
// unless it is soft; a step that marks the assembly done ends it with nothing.
[[nodiscard]] Result<> run(std::span<const Step> table, Assembly& assembly);

}  // namespace quor_app::assembly
