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
// logs that and goes on), so each module that arrives only fills its own step.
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
  shown = 2,        // a windowed or render run: the step is a presentation step the race can be seen without
  every_run = 3,
};
constexpr bool passes_in(Passes passes, Passes run) {
  return (static_cast<std::uint8_t>(passes) & static_cast<std::uint8_t>(run)) != 0;
}

// Whether a window-less run goes on without the named step while it is not built; then it prints
// "{what} ({name}) is not built yet; the window-less run goes on without it" on standard error.
bool window_less_passes(std::string_view name);
std::span<const std::string_view> window_less_passable_steps();
// Whether a windowed or render run goes on without it: the presentation steps and scene services
// the race can be seen without, which print "{what} ({name}) is not built yet; the run goes on
// without it". A step an option asks for by name (an audit, trial, preview or benchmark), the
// renderer set-up, the scene spawn and the input are not among them.
bool shown_passes(std::string_view name);
std::span<const std::string_view> shown_passable_steps();

struct Step {
  constexpr Step(std::string_view name_, std::string_view what_, Phase phase_, bool (*applies_)(const Plan&),
                 Result<> (*install_)(struct Assembly&) = nullptr, Soft soft_ = Soft::no,
                 std::string_view message_ = {})
      : name(name_), what(what_), phase(phase_), applies(applies_), install(install_), soft(soft_),
        message(message_), passes(passes_of(name_)) {}

  std::string_view name;  // the module, or the preparation's own function
  std::string_view what;  // what it does, for the not-built message
  Phase phase = Phase::prepare;
  bool (*applies)(const Plan&) = nullptr;
  Result<> (*install)(Assembly&) = nullptr;  // none: not built yet
  Soft soft = Soft::no;
  std::string_view message;  // the soft failure's text; "{}" takes the error
  Passes passes = Passes::never;  // the runs that go on without it while it is not built

  static constexpr Passes passes_of(std::string_view name);
};

// The steps of the presentation: what only shows, sounds or audits the race. A window-less
// run cannot show any of it, so while one is not built such a run goes on without it. Steps
// that change the race (the time trial, the discipline events, the prop script, an event's time
// limit) and the race's own loading and ticking are not among them.
inline constexpr auto window_less_passable = std::to_array<std::string_view>({
    "headlight_frame::Preparation::load", "texture_overrides::apply_with", "car_numbers::apply",
    "initial_orbit",
    "ui_font", "pause_menu::initial_options", "pause_menu", "mobile",
    "race_hud", "fps_counter", "post_race", "results_art",
    "speed_advice::SpeedAdvice", "race_osd::MapView", "name_tag", "frame_pacing", "damage_parts", "static_batch",
    "car_lod::load", "car_batch",
    "vehicle_lights", "source_light_trial", "headlight_pilot", "damage_hud",
    "timeline_lighting", "lamp_signals", "car_reflection_overlay",
    "perf_timing", "asset_counts",
    "mesh_stream", "shadow_cull", "light_clusters", "shadow_layout", "window_transitions",
    "smoke_boundary", "smoke_boundary::install_native_diagnostic", "deferred_reflections",
    "track_surface",
    "graphics_texture_state", "object_coverage",
    "foundation_passes",
    "car_reflection_overlay::Masks", "texture_upload::configure", "object_materials::update_night_emissive",
});

// What a windowed or render run goes on without: the same presentation steps, except those an
// option asks for by name (the trials, audits and diagnostics), plus what only such runs meet:
// the sounds and the camera
// script.
inline constexpr auto shown_passable = std::to_array<std::string_view>({
    "headlight_frame::Preparation::load", "texture_overrides::apply_with", "car_numbers::apply",
    "initial_orbit",
    "ui_font", "pause_menu::initial_options", "pause_menu", "mobile",
    "post_race", "results_art",
    "speed_advice::SpeedAdvice", "race_osd::MapView", "name_tag", "damage_parts", "static_batch",
    "car_lod::load", "car_batch",
    "vehicle_lights", "headlight_pilot", "damage_hud",
    "timeline_lighting", "lamp_signals", "car_reflection_overlay",
    "mesh_stream", "light_clusters",
    "smoke_boundary", "deferred_reflections",
    "graphics_texture_state",
    "foundation_passes",
    "car_reflection_overlay::Masks", "texture_upload::configure", "object_materials::update_night_emissive",
    "cine",
});

constexpr Passes Step::passes_of(std::string_view name) {
  std::uint8_t bits = 0;
  for (const std::string_view n : window_less_passable) {
    if (n == name) bits |= static_cast<std::uint8_t>(Passes::window_less);
  }
  for (const std::string_view n : shown_passable) {
    if (n == name) bits |= static_cast<std::uint8_t>(Passes::shown);
  }
  return static_cast<Passes>(bits);
}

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

// The race's clear colour: sRGB 0.14, 0.11, 0.06, opaque.
quor_engine::render::view::ClearColour clear_colour();

// Writes "warning: {text}" to standard error in one write.
void warn(std::string_view text);

// The label of the simulation tick; the discipline ticks are ordered after it.
inline constexpr std::string_view drive_tick_label = "quor_app::drive_tick";
// Registers the simulation tick in the fixed-rate stage.
void add_drive_tick(quor_engine::App& app, quor_engine::SystemFn tick);
// Registers a discipline's tick in the fixed-rate stage, after the simulation tick of the same
// tick wherever that is registered.
void add_discipline_tick(quor_engine::App& app, std::string name, quor_engine::SystemFn tick);

// The label of the frame presentation; the HUD and the effects that follow it order after it.
inline constexpr std::string_view drive_present_label = "quor_app::drive_present";
// Registers the start lights and the drive's frame chain in the update stage: the driving keys,
// free look, then the frame presentation.
void add_frame_chain(quor_engine::App& app);


// "drive_replay version=1 route={route} opponents={count} grid_position={slot}{cars}": the slot
// counted from 1; {cars} is " car={car} opponent_cars={list}" (the player's car again without an
// opponent list), except for the car lac without an opponent list, where it is empty.
std::string drive_replay_line(const RunOptions& options);

// The line a drive prints when the automatic smoke boundary is not installed.
std::string smoke_boundary_line(bool explicit_policy, bool ground_effects, bool groups, bool rendered);

}  // namespace quor_app::assembly
