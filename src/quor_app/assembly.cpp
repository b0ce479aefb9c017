#include "quor_app/assembly.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <chrono>
#include <cstdlib>

#include "quor_app/audio/collision_sound.hpp"
#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/audio/speech_identities.hpp"
#include "quor_app/audio/ambience_sound.hpp"
#include "quor_app/audio/crowd_sound.hpp"
#include "quor_app/audio/speech_sound.hpp"
#include "quor_app/audio/tyre_sound.hpp"
#include "quor_app/camera/free_look.hpp"
#include "quor_app/camera/initial_orbit.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/install.hpp"
#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/car_lod.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/glass/window_response.hpp"
#include "quor_app/cars/paint/paint_environment.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/effects/debris/wheel_debris.hpp"
#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/effects/smoke_compositor.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_app/trials/audit/oit_capacity_audit.hpp"
#include "quor_app/trials/temporal_audit.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_app/effects/smoke_pilot.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/flashback/flashback.hpp"
#include "quor_app/flashback/rewind.hpp"
#include "quor_app/frame/asset_counts.hpp"
#include "quor_app/frame/fps_counter.hpp"
#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/frame/perf_timing.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/graphics/night_lights/night_lights.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/graphics/route_lighting.hpp"
#include "quor_app/graphics/shadow/shadow_cull.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/graphics/textures/texture_state.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/graphics/textures/texture_overrides.hpp"
#include "quor_app/graphics/track_grade.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/input/touch_controls.hpp"
#include "quor_app/lamps/headlight_frame.hpp"
#include "quor_app/lamps/headlight_pilot.hpp"
#include "quor_app/lamps/lamp_materials.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/menus/career_screen/race_result.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/spawn_menu.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/front_end/screen.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/menus/post_race/table.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/options/options.hpp"
#include "quor_app/osd/install.hpp"
#include "quor_app/package/append_car.hpp"
#include "quor_app/package/load.hpp"
#include "quor_app/package/load_collision.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/package/scene_additions.hpp"
#include "quor_app/platform/mobile.hpp"
#include "quor_app/race/events/demolition_event.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/events/touge_event.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/presentation/damage_hud.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/race/presentation/osd_race/minimap.hpp"
#include "quor_app/race/presentation/osd_race/name_tags.hpp"
#include "quor_app/race/presentation/osd_race/speed_advice.hpp"
#include "quor_app/race/presentation/player_view_visibility.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/presentation/reset_fade.hpp"
#include "quor_app/race/presentation/wheel_ground.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/race/run_end/drive_line.hpp"
#include "quor_app/race/run_end/run_end.hpp"
#include "quor_app/race/start/car_numbers.hpp"
#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/race/start/start_lights.hpp"
#include "quor_app/race/start/suit.hpp"
#include "quor_app/race/start/team_livery.hpp"
#include "quor_app/race/tick/catch_up.hpp"
#include "quor_app/race/tick/drive_actions.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/tick/float_check.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/replay/replay_effects.hpp"
#include "quor_app/scene/ground_detail/ground_detail.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/trees/tree_cards.hpp"
#include "quor_app/trials/foundation_backing.hpp"
#include "quor_app/scene/paint_mask_resources.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_app/scene/resting/lean_pieces.hpp"
#include "quor_app/drivers/exterior_driver.hpp"
#include "quor_app/scene/sky/light_shafts.hpp"
#include "quor_app/scene/static_batch/static_batch.hpp"
#include "quor_app/scene/sky/sky.hpp"
#include "quor_app/scene/water/water.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_app/cars/paint/clearcoat_prepass.hpp"
#include "quor_app/scene/track_environment.hpp"
#include "quor_app/scene/track_surface/attach.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/overlay.hpp"
#include "quor_app/trials/audit/route_audit.hpp"
#include "quor_app/trials/graphics_audit.hpp"
#include "quor_app/trials/audit/sweep.hpp"
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"
#include "quor_app/trials/geometry/float_audit.hpp"
#include "quor_app/trials/geometry/geometry_ray.hpp"
#include "quor_app/trials/gpu_passes/gpu_passes.hpp"
#include "quor_app/trials/graphics_benchmark.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_app/trials/perf_test_label.hpp"
#include "quor_app/trials/trial_requests.hpp"
#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_app/trials/window_phase/window_transitions.hpp"
#include "quor_base/env.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_formats/audio/audio_car_setup.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/race/le_mans_field.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"

namespace quor_app::assembly {

using Kind = run_configuration::Kind;

Plan Plan::from(const RunOptions& o, bool hosted) {
  Plan p;
  p.options = &o;
  p.hosted = hosted;
  p.kind = o.headless ? Kind::headless : o.render ? Kind::offline_render : Kind::windowed;
  p.driving = o.drive;
  p.track_scene = o.track_scene || o.drive;
  p.collision_view = o.collision_scene && !o.drive;
  p.enhanced = o.graphics.preset.kind == graphics::Preset::Kind::enhanced;
  p.audio_output = p.kind == Kind::windowed && !frame_pacing::audio_off();
  p.touch = o.input.touch == input::Touch::on;
  p.opponents = o.opponents.value_or(0) > 0;
  if (o.discipline && o.discipline->has_value()) p.discipline_event = discipline::facts(**o.discipline).event;
  p.dynamic_props = o.drive && o.body_contacts.has_value();
  p.menu_loops = quor_base::env::var("QUOR_MENU_LOOPS").has_value();
  p.returns_to_menu = o.drive && p.kind == Kind::windowed && !o.from_menu && !o.career_result &&
                      o.settings.event_menu.value_or(true) &&
                      (!o.drive_ticks || quor_base::env::var("QUOR_MENU_AUTO").has_value());
  const auto& d = o.settings.diagnostics;
  p.ground_effects = d.ground_effects;
  p.autopilot = d.autopilot;
  p.prop_script = d.prop_script.has_value();
  p.car_script = d.car_script;
  p.front_end_show = o.settings.show.value_or(true);
  p.night_lights = quor_base::env::var("QUOR_NIGHT_LIGHTS") != std::optional<std::string>("off");
  p.headlight_pilot = headlight_pilot::requested().value_or(std::nullopt).has_value();
  p.source_light_trial = source_light_trial::requested().value_or(std::nullopt).has_value();
  const auto& g = o.graphics;
  const std::uint8_t level = g.car_reflections;
  p.reflection_masks = !(level == 0 || (level == 1 && !p.track_scene) || p.collision_view ||
                         g.land != graphics::Land::source || g.reflections == graphics::Reflections::probe ||
                         g.paint_environment > 0.0f);
  return p;
}

namespace {

const RunOptions& opt(const Plan& p) { return *p.options; }
bool event(const Plan& p, discipline::Event event) { return p.driving && p.discipline_event == event; }

bool always(const Plan&) { return true; }
bool driving(const Plan& p) { return p.driving; }
bool windowed(const Plan& p) { return p.kind == Kind::windowed; }
bool offline(const Plan& p) { return p.kind == Kind::offline_render; }
bool headless(const Plan& p) { return p.kind == Kind::headless; }
bool audio(const Plan& p) { return p.driving && p.audio_output; }
bool scene_outside_collision(const Plan& p) { return p.track_scene && !p.collision_view; }

// The refusal of a step that needs the race package before it is loaded.
constexpr std::string_view no_scene = "the race package (scene_package) is not loaded";

// Moves a value prepared before the application existed into its world, when there is one, and
// drops the assembly's hold of it.
template <class T>
void hand_over(quor_engine::ecs::World& world, std::shared_ptr<T>& prepared) {
  if (prepared) world.insert_resource(std::move(*prepared));
  prepared.reset();
}

// A step that only installs a module into the application.
template <void (*install)(quor_engine::App&)>
Result<> installs(Assembly& a) {
  install(*a.app);
  return {};
}

// Built steps.

Result<> read_options(Assembly& a) {
  QUOR_TRY(auto read, options::read(a.args));
  if (std::holds_alternative<options::Help>(read)) {
    a.done = true;
    return {};
  }
  a.options = std::move(std::get<RunOptions>(read));
  return {};
}

Result<> resolve_options(Assembly& a) {
  QUOR_TRY(auto resolved, options::resolve(a.options, a.hosted));
  if (std::holds_alternative<options::Done>(resolved)) {
    a.done = true;
    return {};
  }
  // The resolution checked and printed the root; a given root comes back unchanged.
  QUOR_TRY(a.game_root, game_root(a.options.game_root));
  return {};
}

Result<> start_sequence(Assembly& a) {
  QUOR_TRY(a.start_sequence, StartSequence::load(a.game_root, a.options.route));
  return {};
}

Result<> insert_start_sequence(Assembly& a) {
  a.app->world().insert_resource(*a.start_sequence);
  return {};
}

Result<> baseline_sun(Assembly& a) {
  QUOR_TRY(auto environment, quor_tools::environment::Environment::for_route(a.game_root, a.options.route));
  const route_lighting::Choices choices{quor_base::env::var("QUOR_BASELINE_FILL"),
                                        quor_base::env::var("QUOR_SURFACE_AO_SCALE"),
                                        quor_base::env::var("QUOR_BASELINE_SPECULAR"),
                                        a.options.graphics.preset.kind == graphics::Preset::Kind::enhanced};
  QUOR_TRY(const auto sun, route_lighting::baseline(environment, choices));
  if (sun.angles) a.options.graphics.sun_angles = sun.angles;
  a.light_unit = sun.light_unit;
  a.options.graphics.surface_ao_scale = sun.ao_scale;
  a.environment = std::move(environment);
  return {};
}

Result<> source_haze(Assembly& a) {
  QUOR_TRY(a.options.graphics.source_haze, route_lighting::source_haze(a.game_root, a.options.route));
  return {};
}

Result<> track_grade(Assembly& a) {
  QUOR_TRY(a.options.graphics.grade_controls, route_lighting::track_grade(a.game_root));
  return {};
}

// The route's time-of-day mode, read from the record database the first time a step asks.
std::expected<quor_tools::time_of_day::Mode, std::string> time_of_day_mode(Assembly& a) {
  if (!a.time_of_day) {
    QUOR_TRY(a.time_of_day, quor_tools::time_of_day::mode_for_route(a.game_root, a.options.route));
  }
  return *a.time_of_day;
}

// The steps below do their work only for a route with a time of day or a night, which another
// subsystem lights; a route of mode None needs nothing from them.
Result<> mode_not_built(quor_tools::time_of_day::Mode mode, std::string_view what, std::string_view module,
                        int subsystem) {
  return std::unexpected(std::string(what) + " of a " + std::string(quor_tools::time_of_day::name(mode)) +
                         " route (" + std::string(module) + ", subsystem " + std::to_string(subsystem) +
                         ") is not built yet");
}

// Each distinct car model of the drive in field order (the player's first) and the model of every
// car of the field; a car the drive does not show keeps the player's model.
Result<> load_headlights(Assembly& a) {
  std::vector<std::string> models{a.options.car.stem()};
  const std::size_t cars = a.driving ? a.driving->cars() : 1;
  std::vector<std::size_t> mapping(std::max<std::size_t>(cars, 1), 0);
  if (a.field) {
    for (const OpponentCar& o : a.field->opponents) {
      auto at = std::find(models.begin(), models.end(), o.car.stem());
      if (at == models.end()) at = models.insert(models.end(), o.car.stem());
      if (o.index < mapping.size()) mapping[o.index] = static_cast<std::size_t>(at - models.begin());
    }
  }
  QUOR_TRY(auto prepared, headlight_frame::Preparation::load(a.game_root, models, std::move(mapping)));
  a.headlights = std::make_shared<headlight_frame::Preparation>(std::move(prepared));
  return {};
}

Result<> night_headlights(Assembly& a) {
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  if (mode == quor_tools::time_of_day::Mode::none) return {};
  return load_headlights(a);
}

// The drive, before or after the "Driving" step has moved it into the application's world.
const Driving* drive_of(const Assembly& a) {
  return a.driving ? a.driving.get() : a.app ? a.app->world().resource<Driving>() : nullptr;
}

Result<> vehicle_lights_step(Assembly& a) {
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  const Driving* d = drive_of(a);
  vehicle_lights::install(*a.app, mode, d ? d->cars() : 0);
  return {};
}

// The car of each seat of the field: an opponent's own, the player's for the player's seat and
// for any seat the field does not name.
std::vector<const quor_tools::car::Car*> field_cars(const Assembly& a, std::size_t cars) {
  std::vector<const quor_tools::car::Car*> out(std::max<std::size_t>(cars, 1), &a.options.car);
  if (a.field) {
    for (const OpponentCar& o : a.field->opponents) {
      if (o.index < out.size()) out[o.index] = &o.car;
    }
  }
  return out;
}

// The 24-hour race, or any drive on a Timeline route, runs the event's clock, lamps and results:
// every car's Le Mans class, the route's timeline when it has one, and the clock only for the
// 24-hour race (elsewhere the day stays at 15:00).
Result<> time_of_day(Assembly& a) {
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  if (mode != quor_tools::time_of_day::Mode::timeline && !a.options.le_mans) return {};
  const Driving* d = drive_of(a);
  const auto cars = field_cars(a, d ? d->cars() : 1);
  QUOR_TRY(const auto database, quor_tools::read_database_named(a.game_root));
  le_mans_event::LeMansEvent e;
  std::string classes;
  for (const quor_tools::car::Car* car : cars) {
    QUOR_TRY(const auto class_, quor_tools::series::lemans_class(database, *car));
    if (!e.entrants.empty()) classes += ",";
    classes += class_.name;
    e.entrants.push_back(le_mans_event::Entrant{
        class_.name, class_.progress_adjustment,
        static_cast<std::uint32_t>(std::max<std::int32_t>(class_.sort_order, 0))});
  }
  QUOR_TRY(auto timeline, quor_tools::time_of_day::Timeline::load(a.game_root, a.options.route));
  quor_base::trace::line("drive_time_of_day version=1 event=setup mode=" +
                         std::string(quor_tools::time_of_day::name(mode)) +
                         " curves=" + quor_base::text::plain(timeline ? timeline->curves().size() : 0) +
                         " classes=" + classes);
  if (a.options.le_mans) {
    e.time_limit = a.options.le_mans->time_limit;
    e.time_scale = a.options.le_mans->clock_scale;
  }
  e.timeline = std::move(timeline);
  le_mans_event::install(*a.app, std::move(e));
  return {};
}

Result<> timeline_lighting(Assembly& a) {
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  if (mode != quor_tools::time_of_day::Mode::timeline) return {};
  return mode_not_built(mode, "the time-of-day lighting", "timeline_lighting", 27);
}

Result<> input_load(Assembly& a) {
  const input::Settings& settings = a.options.input;
  const bool touch = settings.touch == input::Touch::on;
  QUOR_TRY(auto loaded, input::load(a.game_root, settings, touch));
  // This desktop build's platform layer reports no touch screen.
  quor_base::trace::line(input::drive_input_line(settings, loaded.pad_preset,
                                                 touch ? std::optional<bool>(false) : std::nullopt));
  a.input = std::move(loaded);
  return {};
}

// Where the scene shows a car: its runtime's pose, and the model offset of its parameters.
struct CarPlacement {
  Matrix4 pose{};
  Matrix4 offset{};
};

Result<CarPlacement> car_placement(const quor_tools::source_vehicle::Runtime& runtime) {
  CarPlacement out;
  const auto pose = runtime.pose();
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) out.pose[4 * c + r] = pose[c][r];
  }
  const auto& image = runtime.world().outer.image;
  std::vector<float> parameters(image.size());
  std::transform(image.begin(), image.end(), parameters.begin(), [](std::uint32_t w) { return std::bit_cast<float>(w); });
  QUOR_TRY(out.offset, model_offset(parameters));
  return out;
}

// Each car model's headlight anchor, from the car of the field that first shows it.
Result<> retain_headlight_anchors(Assembly& a, const Driving* d) {
  const auto& mapping = a.headlights->mapping();
  for (std::size_t model = 0; model < a.headlights->descriptors().size(); ++model) {
    const auto first = std::find(mapping.begin(), mapping.end(), model);
    if (first == mapping.end()) continue;  // no car of the field: finishing names it
    const auto car = static_cast<std::size_t>(first - mapping.begin());
    std::array<float, 16> anchor{};
    if (car == 0 || d == nullptr || !d->opponents || !d->opponents->world) {
      if (!a.player_offset) return fail("missing actual append anchor");
      anchor = *a.player_offset;
    } else {
      QUOR_TRY(const auto at, car_placement(d->opponents->world->runtime(car)));
      anchor = at.offset;
    }
    QUOR_TRY(a.headlights->retain_anchor(model, anchor));
  }
  return {};
}

Result<> night_lights_step(Assembly& a) {
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  if (mode == quor_tools::time_of_day::Mode::none) return {};
  night_lights::Loaded loaded = night_lights::load(a.game_root, a.options.route);
  loaded.mode = mode;
  const bool base = a.options.graphics.preset.kind != graphics::Preset::Kind::enhanced;
  loaded.unit = a.light_unit.value_or(base ? night_lights::base_unit : night_lights::enhanced_unit);
  if (a.headlights) {
    auto frames = [&]() -> Result<headlight_frame::Prepared> {
      QUOR_TRY(retain_headlight_anchors(a, drive_of(a)));
      return a.headlights->finish();
    }();
    if (frames) {
      loaded.headlights = std::move(*frames);
    } else {
      quor_base::trace::error_line("night_lights headlights skipped: " + frames.error());
    }
  }
  loaded.fallback_pose = a.player_pose.value_or(std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  auto installed = night_lights::install(*a.app, std::move(loaded));
  // A window-less run draws nothing: its lights stay spawned, hidden, without the renderer's part.
  if (!installed && quor_engine::render::app::render_app(*a.app) == nullptr) return {};
  return installed;
}

// Each car model's anchor is the model offset of the first car of the field that has it, from
// that car's runtime; then the pilot finishes the frame and spawns its lights.
Result<> headlight_pilot_step(Assembly& a) {
  QUOR_TRY(const auto lumens, headlight_pilot::requested());
  const Driving* d = drive_of(a);
  if (!lumens || !a.headlights || d == nullptr) return fail("the headlight pilot needs a drive and its headlight frame");
  QUOR_TRY(const auto mode, time_of_day_mode(a));
  QUOR_TRY(retain_headlight_anchors(a, d));
  return headlight_pilot::install(*a.app, *a.headlights, d->cars(), *lumens, mode);
}

// The opponents the scene shows, from the field's shared world: each on its grid pose, in the
// livery its place in the field gives it.
Result<FieldPresentation> field_presentation_of(const std::filesystem::path& game_root, const Opponents& field,
                                                const std::optional<std::vector<std::size_t>>& liveries) {
  std::vector<std::optional<std::size_t>> choices;
  if (liveries) choices.assign(liveries->begin(), liveries->end());
  FieldPresentation shown;
  const auto distinct = unique_cars(field.cars);
  for (std::size_t c = 0; c < distinct.cars.size(); ++c) {
    if (auto warning = livery_count_warning(game_root, distinct.cars[c])) quor_base::trace::warning(*warning);
  }
  for (std::size_t k = 1; k < field.cars.size() && field.world && k < field.world->cars(); ++k) {
    QUOR_TRY(const auto at, car_placement(field.world->runtime(k)));
    shown.opponents.push_back({field.cars[k], k, placement(at.pose, at.offset),
                               opponent_livery(game_root, field.cars[k], choices, k)});
  }
  return shown;
}

// The route's lap progress is the line the player's car is put back on; a route without one
// (or whose progress cannot be read) offers no reset.
quor_tools::source_vehicle::player_reset::PlayerReset player_reset_of(const std::filesystem::path& game_root,
                                                                      const quor_tools::route::Route& route) {
  if (auto progress = quor_tools::lap_progress::read_route(game_root, route)) {
    return quor_tools::source_vehicle::player_reset::PlayerReset(
        quor_tools::source_vehicle::player_reset::line_of(*progress, route.subroute() == 1));
  }
  return {};
}

// The running drive of the loaded car: the script of a bounded run ("--drive-ticks" with its
// throttle, steering and handbrake tick), the start instant taken now, segment 0.
Driving driving_of(PlayerCar car, const RunOptions& o, const std::filesystem::path& game_root,
                   const std::optional<quor_tools::ai_driver::Line>& line) {
  Driving d(std::move(car));
  if (o.drive_ticks) {
    Script script;
    script.tick_limit = *o.drive_ticks;
    script.handbrake_tick = o.handbrake_from;
    script.throttle = o.throttle;
    script.steering = o.steering;
    d.script = script;
  }
  d.line = line;
  d.reset = player_reset_of(game_root, o.route);
  d.window_less = o.headless;
  d.started = std::chrono::steady_clock::now();
  return d;
}

// The field the run's options ask for.
FieldRequest field_request(const Assembly& a) {
  const RunOptions& o = a.options;
  FieldRequest request;
  request.game_root = a.game_root;
  request.route = o.route;
  request.car = o.car;
  request.player_slot = o.grid_position ? static_cast<std::size_t>(*o.grid_position - 1) : 0;
  request.opponents = static_cast<std::size_t>(o.opponents.value_or(0));
  request.opponent_cars = o.opponent_cars;
  request.ai = o.ai;
  request.body_events = o.body_events;
  request.body_contacts = o.body_contacts;
  request.deformation = o.deformation;
  request.characteristics = o.ai_characteristics;
  request.names = o.settings.opponent_names;
  request.laps = o.laps;
  if (o.le_mans) request.race_duration = o.le_mans->time_limit;
  request.drift_battle = o.discipline && *o.discipline == discipline::Discipline::drift_battle;
  request.scripted = o.drive_ticks.has_value();
  request.autopilot = settings::diagnostics().autopilot;
  request.assists = o.assists;
  request.demolition = event(Plan::from(o, a.hosted), discipline::Event::demolition);
  return request;
}

Result<> drive(Assembly& a) {
  const RunOptions& o = a.options;
  QUOR_TRY(auto built, build_player(field_request(a)));
  {
    QUOR_TRY(const auto player, car_placement(built.car()));
    a.player_pose = player.pose;
    a.player_offset = player.offset;
  }
  if (built.opponents) {
    QUOR_TRY(auto shown, field_presentation_of(a.game_root, *built.opponents, o.settings.opponent_liveries));
    a.field = std::make_shared<FieldPresentation>(std::move(shown));
  }
  const bool freestyle = o.discipline && *o.discipline == discipline::Discipline::drift_freestyle;
  QUOR_TRY(auto line, drive_line(a.game_root, o.route, freestyle));
  a.line = std::move(line);
  a.driving = std::make_shared<Driving>(driving_of(std::move(built), o, a.game_root, a.line));
  // The breakable props came with the body contacts: the shared world's in a race, else the
  // player's own world's. A prop script picks its target from their catalog.
  if (const auto* props = a.driving->prop_world()) a.prop_catalog = props->catalog;
  quor_base::trace::line(drive_replay_line(o));
  return {};
}

Result<> insert_driving(Assembly& a) {
  if (!a.driving) return fail("the drive was not loaded");
  hand_over(a.app->world(), a.driving);
  a.app->world().insert_resource(quor_engine::time::FixedTime::from_seconds(fixed_step_seconds));
  return {};
}

Result<> drive_tick_step(Assembly& a) {
  add_drive_tick(*a.app, drive_tick_system());
  a.app->add_system_fn(quor_engine::Stage::last, "quor_app::drive_exit_log", drive_exit_log_system());
  a.app->world().insert_resource_if_absent<free_look::FreeLook>();
  a.app->world().insert_resource_if_absent<DeformationPresentation>();
  add_frame_chain(*a.app);
  return {};
}

Result<> shown_alpha_step(Assembly& a) {
  a.app->add_system_fn(quor_engine::Stage::fixed_loop_driver, "quor_app::shown_alpha", shown_alpha_system())
      .after(quor_engine::labels::fixed_main_loop);
  return {};
}

Result<> headless_exit_step(Assembly& a) {
  a.app->add_system_fn(quor_engine::Stage::fixed_last, "quor_app::headless_exit", headless_exit_system());
  return {};
}

Result<> install_input(Assembly& a) {
  if (!a.input) return fail("the input maps were not loaded");
  input::install(*a.app, a.input->actions);
  return {};
}

Result<> touch_controls_step(Assembly& a) {
  const input::Settings& settings = a.options.input;
  // A pad may take over from the touch zones wherever pads may drive.
  touch_controls::install(*a.app, touch_controls::tilt_settings(settings), settings.device != input::Device::keyboard);
  return {};
}

Result<> race_hud_step(Assembly& a) {
  // The HUD labels itself from the language table the pause menu carries; until the pause menu
  // brings its own, the HUD loads it.
  auto& world = a.app->world();
  if (!world.contains_resource<pause_menu::Labels>()) world.insert_resource(pause_menu::Labels::load(a.game_root));
  race_hud::install(*a.app);
  return {};
}

// The route's world-record lap with the player's car, when the record database holds one.
Result<> world_record_step(Assembly& a) {
  const auto& o = a.options;
  if (const auto seconds = race_hud::WorldRecord::load(a.game_root, o.route.path(), o.car.stem())) {
    a.app->world().insert_resource(race_hud::WorldRecord{*seconds});
    quor_base::trace::line(race_hud::record_line(o.route.path(), o.car.stem(), *seconds));
  }
  return {};
}

// The route's advised speeds for the player car's class, when the route has them.
Result<> speed_advice_step(Assembly& a) {
  const auto& o = a.options;
  const auto vehicle = o.car.vehicle(a.game_root);
  speed_advice::install(*a.app, a.game_root, o.route.path(), vehicle ? vehicle->class_ : std::string());
  return {};
}

// The minimap's camera distances of the route's track.
Result<> map_view_step(Assembly& a) {
  const auto& route = a.options.route.path();
  const race_osd::MapView view = race_osd::MapView::load(a.game_root, route);
  quor_base::trace::line(race_osd::view_line(route, view));
  a.app->world().insert_resource(view);
  return {};
}

// The name tags' team mate (a car of the field the settings name) and rival rule, with their
// drivers' flags; only a race with standings has them.
Result<> name_tag_step(Assembly& a) {
  const Driving* drive = drive_of(a);
  const auto* field = drive != nullptr && drive->opponents ? &*drive->opponents : nullptr;
  if (field == nullptr || !field->standings) return {};
  const auto& settings = a.options.settings;
  const std::size_t entrants = field->standings->cars.size();
  const auto driver = [&](std::size_t opponent) -> std::optional<std::int32_t> {
    if (!settings.opponent_drivers || opponent >= settings.opponent_drivers->size()) return std::nullopt;
    return (*settings.opponent_drivers)[opponent];
  };
  if (settings.teammate && *settings.teammate != 0 && *settings.teammate < entrants) {
    const auto mate = name_tag::TeamMate::load(a.game_root, *settings.teammate,
                                               driver(static_cast<std::size_t>(*settings.teammate - 1)));
    quor_base::trace::line(name_tag::team_mate_line(mate));
    a.app->world().insert_resource(mate);
  }
  if (settings.rival) {
    std::vector<std::optional<std::int32_t>> drivers;
    for (std::size_t k = 0; k + 1 < entrants; ++k) drivers.push_back(driver(k));
    const auto rival = name_tag::Rival::load(a.game_root, *settings.rival, drivers);
    quor_base::trace::line(name_tag::rival_line(rival));
    a.app->world().insert_resource(rival);
  }
  return {};
}

Result<> pause_options_step(Assembly& a) {
  a.pause_options = pause_menu::initial_options(a.options.settings, &a.options.input);
  return {};
}

// The menu's facts: a drive alone without a lap count is a test drive, a steering wheel offers
// the advanced page, and the car can be put back only where the drive holds the track's reset
// data. A window-less run shows no label, so only a shown run reads the language table.
Result<> pause_menu_step(Assembly& a) {
  if (!a.pause_options) return fail("the pause menu's options were not made");
  if (!a.driving) return fail("the drive was not loaded");
  const bool test_drive = !a.options.laps.has_value();
  const bool wheel = a.options.input.device == input::Device::wheel;
  auto menu = pause_menu::PauseMenu::make(*a.pause_options, settings::data_dir() / "settings.ini", test_drive, wheel,
                                          a.driving->reset.has_track_data());
  const bool shown = Plan::from(a.options, a.hosted).kind != run_configuration::Kind::headless;
  pause_menu::install(*a.app, std::move(menu), shown ? pause_menu::Labels::load(a.game_root) : pause_menu::Labels{});
  return {};
}

// Only a run that shows the race can show the options screen: a window-less one goes on without it.
Result<> front_end_step(Assembly& a) {
  if (Plan::from(a.options, a.hosted).kind == run_configuration::Kind::headless) return {};
  front_end::install(*a.app, a.options.assists, front_end::Video::from_settings(a.options.settings),
                     settings::data_dir() / "settings.ini");
  return {};
}

Result<> osd_scene_step(Assembly& a) { return osd_scene::install(*a.app, a.game_root); }

Result<> post_race_step(Assembly& a) {
  post_race::install(*a.app, !a.options.laps.has_value());
  return {};
}

Result<> results_art_step(Assembly& a) {
  results_art::install(*a.app, a.game_root, results_art::Switches::from_diagnostics());
  return {};
}

// The drift event of a drift discipline: the driven cars (the player and a battle's opponents),
// the laps and the field's strength.
Result<> drift_event_step(Assembly& a) {
  const RunOptions& o = a.options;
  if (!o.discipline || !o.discipline->has_value()) return fail("the drift event has no discipline");
  drift_event::Event event;
  switch (**o.discipline) {
    case discipline::Discipline::drift_battle:
      event.discipline = drift_event::Discipline::battle;
      break;
    case discipline::Discipline::drift_grand_prix:
      event.discipline = drift_event::Discipline::grand_prix;
      break;
    default:
      event.discipline = drift_event::Discipline::freestyle;
      break;
  }
  event.cars = static_cast<std::uint32_t>(1 + std::min<std::uint64_t>(o.opponents.value_or(0), 19));
  event.laps = std::max<std::uint32_t>(o.laps.value_or(1), 1);
  return drift_event::install(*a.app, a.game_root, o.route, event, {}, o.ai.difficulty);
}

// The derby's disqualifications over the player and every opponent.
Result<> demolition_event_step(Assembly& a) {
  const std::size_t cars = 1 + static_cast<std::size_t>(std::min<std::uint64_t>(a.options.opponents.value_or(0), 19));
  return demolition_event::install(*a.app, a.game_root, cars);
}

// The touge duel, with its second run built now: the route's subroute 1 with the player and
// the opponent on each other's start slots.
Result<> touge_event_step(Assembly& a) {
  const RunOptions& o = a.options;
  if (!a.line) return fail("the touge duel needs the route's AI line");
  FieldRequest request = field_request(a);
  QUOR_TRY(request.route, o.route.with_subroute(1));
  request.player_slot = request.player_slot == 0 ? 1 : 0;
  QUOR_TRY(auto car, build_player(request));
  QUOR_TRY(auto line, drive_line(a.game_root, request.route, false));
  touge_event::NextRun next{std::move(car), std::move(line), player_reset_of(a.game_root, request.route)};
  return touge_event::install(*a.app, a.game_root, std::move(next), a.line->length());
}

Result<> replay_step(Assembly& a) {
  replay::install(*a.app, settings::data_dir(), a.game_root, a.options.route);
  return {};
}

Result<> flashback_step(Assembly& a) {
  flashback::install(*a.app, a.game_root, a.options.ai.difficulty);
  return {};
}

Result<> camera_step(Assembly& a) {
  const auto& s = a.options.settings;
  const auto degrees = [](std::optional<std::int32_t> v) { return static_cast<float>(v.value_or(0)); };
  camera::install(*a.app, a.game_root, a.options.car.stem(),
                  camera::Fov{degrees(s.cockpit_fov), degrees(s.bonnet_fov), degrees(s.chase_fov)});
  return {};
}

Result<> track_environment_step(Assembly& a) {
  track_environment::install(*a.app, a.game_root, a.options.route);
  return {};
}

Result<> capture_orbit_rate(Assembly& a) {
  a.app->world().insert_resource(free_look::CaptureOrbitRate{*a.options.motion_orbit_rate});
  return {};
}

Result<> temporal_stem(Assembly& a) {
  if (!a.options.render || !a.options.render->has_stem()) return std::unexpected(std::string("audit output stem absent"));
  a.temporal_stem = a.options.render->stem().string() + "-temporal";
  return {};
}

// The evidence folder beside the render file: its stem followed by "-temporal".
Result<> temporal_audit_step(Assembly& a) {
  if (!a.temporal_stem) return fail("audit output stem absent");
  return temporal_audit::install(*a.app, *a.options.temporal_audit,
                                 a.options.render->parent_path() / *a.temporal_stem, a.options.temporal_centre);
}

// The lap-limited run's time trial: its lap count, the drive's body-physics level and whether the
// run is the reference one, whose best times are kept. A race times its laps from the start
// lights instead of the trial's countdown; a freestyle drift runs against the clock.
Result<> time_trial_step(Assembly& a) {
  const RunOptions& o = a.options;
  if (!o.laps) return fail("the time trial has no lap count");
  using Mode = time_trial::Mode;
  const Mode mode = o.deformation     ? Mode::deformation
                    : o.body_events   ? Mode::events
                    : o.body_contacts ? Mode::body
                                      : Mode::wheels;
  const bool opponents = o.opponents.value_or(0) > 0;
  const bool reference = !o.render && !opponents && o.route.path() == "tracks/europe/donington/route_0" &&
                         o.car.stem() == "lac";
  QUOR_TRY(auto trial, time_trial::Trial::make(*o.laps, mode, reference));
  if (opponents) {
    if (!a.start_sequence) return fail("the start sequence (StartSequence::load) is not loaded");
    QUOR_TRY(auto state, quor_tools::text_error(quor_world::time_trial::State::make(
                             *o.laps, fixed_step_seconds, static_cast<double>(a.start_sequence->time))));
    trial.state = std::move(state);
    trial.race = true;
  }
  // The 24-hour race is run against its clock: more laps than it can drive, ended by the limit.
  if (o.le_mans) {
    if (!a.start_sequence) return fail("the start sequence (StartSequence::load) is not loaded");
    QUOR_TRY(auto state, quor_tools::text_error(quor_world::time_trial::State::make(
                             le_mans_laps, fixed_step_seconds, static_cast<double>(a.start_sequence->time))));
    QUOR_TRY(auto limited, quor_tools::text_error(state.with_time_limit(o.le_mans->time_limit)));
    trial.state = std::move(limited);
    trial.race = true;
  }
  if (o.discipline && *o.discipline == discipline::Discipline::drift_freestyle) {
    const double limit = o.settings.time_limit.value_or(90.0);
    QUOR_TRY(auto limited, quor_tools::text_error(trial.state.with_time_limit(limit)));
    trial.state = std::move(limited);
    quor_base::trace::line("drive_freestyle time_limit=" + quor_base::text::plain(limit) + " progress=ignored");
  }
  a.app->world().insert_resource(std::move(trial));
  return {};
}

Result<> application(Assembly& a) {
  a.app = std::make_unique<quor_engine::App>();
  return {};
}

Result<> headless_configuration(Assembly& a) {
  run_configuration::headless(*a.app);
  return {};
}

Result<> render_creation(Assembly& a) {
  a.render_creation = std::make_shared<quor_engine::render::app::Creation>(texture_upload::render_creation());
  return {};
}

// The renderer with the set-up's settings, then the interface and its drawing.
Result<> renderer(Assembly& a) {
  if (!a.render_creation) return fail("the renderer set-up (texture_upload::render_creation) has not run");
  run_configuration::renderer(*a.app, *a.render_creation);
  return {};
}

// Inside the one-window front end: the host's window and pads, and the race's kept device.
Result<> hosted_step(Assembly& a) {
  if (!a.render_creation) return fail("the renderer set-up (texture_upload::render_creation) has not run");
  auto creation = std::make_shared<quor_engine::render::app::Creation>(*a.render_creation);
  creation->device = front_end_host::kept_device(front_end_host::Gpu::Race);
  a.render_creation = std::move(creation);
  a.adjust_plugins = [](quor_engine::PluginGroup& group) { front_end_host::hosted(group, front_end_host::Gpu::Race); };
  return {};
}

Result<> windowed_configuration(Assembly& a) {
  const RunOptions& o = a.options;
  run_configuration::Windowed run;
  run.driving = o.drive;
  run.width = o.graphics.width;
  run.height = o.graphics.height;
  if (o.settings.present_mode) {
    run.present_mode = static_cast<std::uint64_t>(render_scale::window_mode(*o.settings.present_mode));
  }
  if (o.settings.frame_latency) run.frame_latency = *o.settings.frame_latency;
  run.hosted = a.hosted;
  run.audio_off = frame_pacing::audio_off();
  run.interactive = a.input.has_value();
  run.adjust = a.adjust_plugins;
  run_configuration::windowed(*a.app, run);
  return renderer(a);
}

Result<> offline_configuration(Assembly& a) {
  const RunOptions& o = a.options;
  run_configuration::OfflineClock clock = run_configuration::RealTime{};
  if (o.render_fixed_step) clock = run_configuration::FixedStep{};
  if (o.render_fps) clock = run_configuration::FramesPerSecond{*o.render_fps};
  run_configuration::offline_render(*a.app, a.synchronous_pipelines, clock);
  return renderer(a);
}

// The render run's end: its picture's path, the start of its time budget now, and the capture
// deciding frame by frame.
Result<> capture_step(Assembly& a) {
  if (!a.options.render) return fail("the render run has no output path");
  capture::Capture c;
  c.output = *a.options.render;
  c.start = std::chrono::steady_clock::now();
  a.app->world().insert_resource(std::move(c));
  a.app->add_system_fn(quor_engine::Stage::update, "quor_app::capture", capture::capture_system());
  return {};
}

Result<> tyre_smoke_step(Assembly& a) {
  const std::string lighting = a.environment ? a.environment->lighting_path
                                             : quor_tools::environment::lighting_path(a.game_root, a.options.route);
  return tyre_smoke::install(*a.app, a.game_root, a.options.smoke_order == SmokeOrder::sprites,
                             tyre_smoke::particle_light(a.game_root, lighting));
}

Result<> car_lod_step(Assembly& a) {
  car_lod::load(a.game_root);
  return {};
}

Result<> car_batch_step(Assembly& a) {
  // A window-less run spawns no cars to batch; its output stays free of the refresh's timings.
  if (Plan::from(a.options, a.hosted).kind == Kind::headless && car_batch::enabled()) return {};
  car_batch::install(*a.app);
  return {};
}

Result<> motion_capture_step(Assembly& a) {
  const auto& o = a.options;
  motion_capture::Request r;
  r.start_tick = o.motion_capture->start_tick;
  r.frames = o.motion_capture->frames;
  r.output = o.render.value_or(std::filesystem::path{});
  r.render_fps = o.render_fps;
  r.drive_ticks = o.drive_ticks;
  r.width = o.graphics.width;
  r.height = o.graphics.height;
  return motion_capture::install(*a.app, r);
}

Result<> smoke_compositor_step(Assembly& a) {
  smoke_compositor::install(*a.app, a.options.smoke_compositor);
  return {};
}

Result<> ground_skid_step(Assembly& a) {
  return ground_skid_pass::install_profile(*a.app, a.options.ground_skid_pass, ground_skid_pass::Profile::baseline4);
}

Result<> smoke_boundary_step(Assembly& a) {
  const RunOptions& o = a.options;
  smoke_pilot::Profile::BmwFacts facts;
  facts.handbrake_tick = o.handbrake_from;
  facts.route = o.route.path();
  facts.subroute = o.route.subroute();
  facts.car = o.car.stem();
  facts.solo = !o.opponents && !o.opponent_cars;
  facts.practice = !o.discipline && !o.series;
  facts.throttle = o.throttle;
  facts.steering = o.steering;
  const bool bmw = o.motion_phase_profile == smoke_pilot::Profile{smoke_pilot::Profile::Kind::bmw};
  return smoke_boundary::install(*a.app, o.smoke_boundary, o.render, smoke_pilot::Profile::bmw_fixture(bmw, facts));
}

// The evidence folder beside the capture: its file name replaced by "oit-capacity".
Result<> oit_capacity_audit_step(Assembly& a) {
  const AuditTarget& t = *a.options.oit_capacity_audit;
  const oit_capacity_audit::Target target{t.tick ? oit_capacity_audit::Target::Kind::tick : oit_capacity_audit::Target::Kind::frame,
                                          t.index};
  return oit_capacity_audit::install(*a.app, target,
                                     a.options.render.value_or(std::filesystem::path()).replace_filename("oit-capacity"));
}

Result<> smoke_ct_neutral_step(Assembly& a) { return smoke_ct_neutral::install(*a.app, a.options.smoke_ct, a.options.render); }

Result<> skid_phase_ledger_step(Assembly& a) {
  const RunOptions& o = a.options;
  const bool bmw = o.motion_phase_profile == smoke_pilot::Profile{smoke_pilot::Profile::Kind::bmw};
  return skid_phase_ledger::install(*a.app, o.render.value_or(std::filesystem::path()), o.skid_order, bmw);
}

Result<> window_response_step(Assembly& a) { return window_response::install(*a.app, a.options.graphics.glass_pilot); }

Result<> window_sort_step(Assembly& a) {
  window_response::install_current_sort(*a.app);
  return {};
}

Result<> car_sort_step(Assembly& a) {
  window_response::install_current_car_sort(*a.app);
  return {};
}

Result<> window_phase_audit_step(Assembly& a) {
  const AuditTarget& t = *a.options.window_phase_audit;
  const window_phase_audit::Target target{t.tick ? window_phase_audit::Target::Kind::tick : window_phase_audit::Target::Kind::frame,
                                          t.index};
  return window_phase_audit::install(*a.app, target, a.options.render.value_or(std::filesystem::path()));
}

// The layout's car map and shader rewrite, while the layout is on and the sun casts at all.
Result<> shadow_layout_step(Assembly& a) {
  const shadow_layout::Quality quality = a.options.graphics.shadow_quality;
  if (shadow_layout::enabled() && quality.level != shadow_layout::Quality::Level::off) shadow_layout::install(*a.app, quality);
  return {};
}

Result<> texture_state_step(Assembly& a) {
  a.app->add_system_fn(quor_engine::Stage::last, "quor_app::graphics_texture_state",
                       graphics_texture_state([] { return texture_upload::summary(); }));
  return {};
}

// The body-occlusion pilot: every car's paint mask turned into its occlusion map while the
// application is assembled, so that a car without its mask stops the start.
Result<> prepare_occlusion(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const std::span<const TextureBank> liveries =
      a.field ? std::span<const TextureBank>(a.field->liveries) : std::span<const TextureBank>{};
  const std::span<const OpponentCar> opponents =
      a.field ? std::span<const OpponentCar>(a.field->opponents) : std::span<const OpponentCar>{};
  const auto cars = body_occlusion::race_cars(a.options.car, opponents);
  QUOR_TRY(auto maps, body_occlusion::prepare_with(body_occlusion::package_of(*a.scene, liveries), cars.view(),
                                                   body_occlusion::derive));
  a.occlusion = std::make_shared<body_occlusion::Prepared>();
  a.occlusion->maps = std::move(maps);
  return {};
}

// The cars' packed paint maps for the reflection overlays. A failure leaves the overlays without
// them (the paint map reads white) and the race goes on.
Result<> prepare_reflection_masks(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const std::span<const TextureBank> liveries =
      a.field ? std::span<const TextureBank>(a.field->liveries) : std::span<const TextureBank>{};
  const std::span<const OpponentCar> opponents =
      a.field ? std::span<const OpponentCar>(a.field->opponents) : std::span<const OpponentCar>{};
  const auto cars = body_occlusion::race_cars(a.options.car, opponents);
  auto masks = car_reflection_overlay::Masks::prepare(body_occlusion::package_of(*a.scene, liveries), cars.view());
  if (!masks) {
    quor_base::trace::line(masks.error());
    return {};
  }
  a.reflection_masks = std::make_shared<car_reflection_overlay::Masks>(std::move(*masks));
  return {};
}

// The private texture overrides of the cars' bound diffuse textures, from the manifest the
// option names in the data directory: each applied override becomes the image the scene set-up
// uses in place of the package's texture.
Result<> apply_texture_overrides(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const std::string manifest = *a.options.graphics.texture_overrides;
  std::set<std::string> overridable;
  for (const auto& [shader, texture] : a.scene->diffuse_bindings) {
    if (texture.starts_with("car") && texture.find('/') != std::string::npos) overridable.insert(texture);
  }
  texture_overrides::Textures textures;
  for (const TextureBank& bank : a.scene->texture_banks) {
    for (const auto& [key, dds] : bank) {
      if (overridable.contains(key)) textures.insert_or_assign(key, dds);
    }
  }
  QUOR_TRY(const auto applied, texture_overrides::apply_with(manifest, settings::data_dir(), textures, overridable,
                                                             texture_overrides::contract));
  auto active = std::make_shared<texture_overrides::Active>();
  for (const std::string& key : applied) {
    QUOR_TRY(auto image, texture_upload::image_with_color_space(textures.at(key), {}, true));
    active->images.insert_or_assign(key, std::move(image));
  }
  a.texture_overrides = std::move(active);
  geometry_ray::describe_texture_usage(a.scene->parts, a.scene->diffuse_bindings, applied);
  return {};
}

// The paint-mask resources the scene set-up writes into: the prepared occlusion maps (empty when
// the pilot is off), and the reflection masks, empty while the car reflections are not built.
Result<> insert_occlusion(Assembly& a) {
  hand_over(a.app->world(), a.occlusion);
  a.app->world().insert_resource_if_absent<body_occlusion::Prepared>();
  return {};
}

Result<> empty_reflection_masks(Assembly& a) {
  hand_over(a.app->world(), a.reflection_masks);
  a.app->world().insert_resource_if_absent<car_reflection_overlay::Masks>();
  return {};
}

Result<> orbit(Assembly& a) {
  a.app->add_system(quor_engine::Stage::update, "quor_app::update_orbit", update_orbit);
  return {};
}

Result<> prop_script(Assembly& a) {
  const auto& d = a.options.settings.diagnostics;
  QUOR_TRY(auto script, dynamic_props::prop_script(a.game_root, a.options.route, a.prop_catalog.get(),
                                                   d.prop_script.value_or(std::string()), d.prop_script_speed));
  quor_base::trace::line(dynamic_props::script_line(script));
  a.app->world().insert_resource(std::move(script));
  return {};
}

Result<> car_script(Assembly& a) {
  const Driving* d = drive_of(a);
  if (d == nullptr) return fail("the drive was not loaded");
  std::optional<std::array<double, 3>> goal;
  if (d->world && d->world->cars() > 1) {
    const auto pose = flat_pose(d->world->runtime(1).pose());
    goal = std::array<double, 3>{pose[12], pose[13], pose[14]};
  }
  QUOR_TRY(auto script, dynamic_props::car_script(a.game_root, a.options.route, goal));
  quor_base::trace::line(dynamic_props::script_line(script, *goal));
  a.app->world().insert_resource(std::move(script));
  return {};
}

// The sound steps install only with the engine's audio output (never in a window-less or render
// run, nor with QUOR_AUDIO "off").
Result<> mix_table(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  QUOR_TRY(auto table, quor_tools::audio_mix::Table::load(a.game_root));
  a.mix_table = std::make_shared<const quor_tools::audio_mix::Table>(std::move(table));
  return {};
}

// One engine bank per distinct car of the field (the player's car alone in a drive alone); a bank
// that does not load ends the run.
Result<> engine_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  // The drive is the assembly's until the drive steps insert it.
  const Driving* d = a.driving ? a.driving.get() : a.app->world().resource<Driving>();
  if (d == nullptr) return fail("the drive was not loaded");
  std::vector<std::string> models;
  if (d->opponents) {
    for (const auto& car : d->opponents->unique.cars) models.push_back(car.stem());
  } else {
    models.push_back(d->car().car());
  }
  std::vector<std::shared_ptr<const quor_tools::engine_audio_continuous::Bank>> banks;
  for (const std::string& model : models) {
    QUOR_TRY(auto bank, quor_tools::engine_audio_continuous::Bank::load(a.game_root, model));
    if (bank->whine_error) {
      quor_base::trace::error_line("warning: Gear whine of " + model + " unavailable; driving continues: " + *bank->whine_error);
    }
    banks.push_back(std::move(bank));
  }
  engine_sound::install(*a.app, std::move(banks), a.mix_table);
  return {};
}

Result<> hud_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  auto bank = quor_tools::hud_audio::Bank::load(a.game_root);
  if (!bank) return std::unexpected(std::move(bank.error()));
  hud_sound::install(*a.app, std::move(*bank), a.mix_table);
  return {};
}

// The track's ambience: the route's ambience name, its auto-play bank, the emitter field.
Result<> ambience_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  const std::string route = a.options.route.path();
  auto name = quor_tools::ambience_audio::location(a.game_root, route);
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<std::shared_ptr<const quor_tools::ambience_audio::AutoPlay>> autoplay;
  if (*name) {
    auto loaded = quor_tools::ambience_audio::AutoPlay::load(a.game_root, **name);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    autoplay = std::move(*loaded);
  }
  if (!autoplay) {
    quor_base::trace::line("ambience_audio version=1 event=none route=" + route);
    return {};
  }
  ambience_sound::install(*a.app, std::move(*autoplay), a.mix_table);
  return {};
}

// The crowd: its sound bank, then the route's stands; a route without stands has no crowd.
Result<> crowd_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  QUOR_TRY(auto bank, quor_tools::crowd_audio::Bank::load(a.game_root));
  const std::string route = a.options.route.path();
  auto cells = quor_tools::crowd_audio::Cells::load(a.game_root, route);
  if (!cells) {
    quor_base::trace::line("crowd_audio version=1 event=none route=" + route + " reason=" + cells.error() + "\n");
    return {};
  }
  crowd_sound::install(*a.app, std::move(bank), std::move(*cells), a.mix_table);
  return {};
}

// The race speech of a field: its drivers' voices and the player's name voice.
Result<> speech_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  const auto& settings = a.options.settings;
  std::vector<std::optional<std::int32_t>> drivers;
  if (settings.opponent_drivers) {
    for (const std::int32_t id : *settings.opponent_drivers) drivers.emplace_back(id);
  }
  const auto name = speech_sound::audio_name(settings);
  std::optional<std::int32_t> voice;
  if (name) voice = quor_tools::speech::voice_number(*name);
  return speech_sound::install(*a.app, a.game_root, a.mix_table, speech_identities(a.game_root, drivers, voice), name,
                               std::nullopt);
}

// The collision sound of the drive's cars: each distinct car's collision heights and engine and
// exhaust points (a car whose audio set-up does not read takes the standard points).
Result<> collision_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  auto bank = quor_tools::collision_audio::Bank::load(a.game_root);
  if (!bank) return std::unexpected(std::move(bank.error()));
  std::vector<quor_tools::car::Car> cars{a.options.car};
  std::vector<std::size_t> car_map{0};
  if (a.driving && a.driving->opponents) {
    cars = a.driving->opponents->unique.cars;
    car_map = a.driving->opponents->unique.index;
  }
  std::vector<quor_tools::collision_audio::Heights> heights;
  std::vector<collision_sound::Emitters> emitters;
  for (const auto& car : cars) {
    // A car without heights, and every later one, makes no sound.
    auto h = quor_tools::collision_audio::Heights::of(a.game_root, car.stem());
    if (!h) break;
    heights.push_back(*h);
    collision_sound::Emitters points = collision_sound::default_emitters;
    if (auto bytes = quor_base::file::read(a.game_root / "audio" / "carsetup.bin", quor_formats::audio_car_setup::max_bytes)) {
      if (const auto setup = quor_formats::audio_car_setup::read(*bytes, car.stem())) {
        points = {setup->offsets[0], setup->offsets[1]};
      }
    }
    emitters.push_back(points);
  }
  collision_sound::install(*a.app, std::move(*bank), a.mix_table, std::move(heights), std::move(emitters),
                           std::move(car_map));
  return {};
}

Result<> tyre_sound_step(Assembly& a) {
  if (!hud_sound::has_output(*a.app)) return {};
  QUOR_TRY(auto bank, quor_tools::tyre_audio::Bank::load(a.game_root));
  tyre_sound::install(*a.app, std::move(bank), a.mix_table);
  return {};
}

Result<> render_scale_step(Assembly& a) {
  render_scale::install(*a.app, a.options.settings.video_render_height().value_or(render_scale::RenderHeight{}));
  return {};
}

Result<> fps_counter_step(Assembly& a) {
  fps_counter::install(*a.app, a.options.settings.fps.value_or(false));
  return {};
}

Result<> window_shots(Assembly& a) {
  frame_pacing::install_window_shots(*a.app);
  return {};
}

Result<> gpu_passes_step(Assembly& a) {
  if (gpu_passes::enabled()) QUOR_TRY(gpu_passes::install(*a.app));
  return {};
}

Result<> capture_async_step(Assembly& a) {
  a.synchronous_pipelines = !pipeline_warmup::capture_async();
  return {};
}

Result<> catch_up(Assembly& a) {
  cap_catch_up(*a.app);
  return {};
}

Result<> benchmark(Assembly& a) {
  graphics_benchmark::install(*a.app, *a.options.graphics.benchmark_frames);
  return {};
}

bool explicit_smoke_policy(const RunOptions& o) { return o.smoke_order_given || o.explicit_policy_arg; }

bool live_smoke_boundary(const Plan& p) {
  return p.driving && p.ground_effects && opt(p).smoke_order == SmokeOrder::groups && p.kind != Kind::headless &&
         !explicit_smoke_policy(opt(p));
}

Result<> smoke_line(Assembly& a) {
  const RunOptions& o = a.options;
  quor_base::trace::line(smoke_boundary_line(explicit_smoke_policy(o), o.settings.diagnostics.ground_effects,
                                             o.smoke_order == SmokeOrder::groups, !o.headless));
  return {};
}

// The automatic boundary (kind 2) stays off until its frame transaction is settled: a drive that
// meets its conditions draws its smoke the ordinary way and says so.
Result<> automatic_smoke_step(Assembly& a) {
  const RunOptions& o = a.options;
  quor_base::trace::line(smoke_boundary_line(explicit_smoke_policy(o), o.settings.diagnostics.ground_effects,
                                             o.smoke_order == SmokeOrder::groups, true));
  return {};
}

Result<> from_menu(Assembly& a) {
  a.app->world().insert_resource(event_menu::FromMenu{});
  return {};
}

// The draw bundle of the chosen level of detail.
Result<std::string_view> lod_prefix(const RunOptions& o) {
  const auto names = words(o.lod);
  const auto at = static_cast<std::size_t>(o.lod);
  if (at >= names.size()) return fail("unsupported level of detail");
  return names[at];
}

// The race package the scene spawns from: the route's collision in the collision view, else the
// route's track package (with its objects) for a track scene or the car's own for the car scene.
Result<> scene_package(Assembly& a) {
  const RunOptions& o = a.options;
  const Plan plan = Plan::from(o, a.hosted);
  Result<Car> loaded = plan.collision_view ? load_collision(a.game_root, o.route) : [&]() -> Result<Car> {
    QUOR_TRY(const std::string_view prefix, lod_prefix(o));
    return load(a.game_root, o.route, o.car, plan.track_scene, prefix, o.include_batches);
  }();
  if (!loaded) return std::unexpected(loaded.error());
  a.scene = std::make_shared<Car>(std::move(*loaded));
  return {};
}

// The route split, then the land when the land is the source's.
Result<> scene_additions(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const RunOptions& o = a.options;
  QUOR_TRY(append_route_split(a.game_root, o.route, o.car, *a.scene));
  if (o.graphics.land == graphics::Land::source) {
    QUOR_TRY(append_land(a.game_root, o.route, o.car, *a.scene));
  }
  return {};
}

// The graphics audit's one-shot reports on the track scene as it stands after its additions:
// the materials, then the rays when QUOR_GRAPHICS_AUDIT_RAYS names a ray file.
Result<> graphics_audit_reports(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const RunOptions& o = a.options;
  graphics_audit::TextureStore textures;
  for (const TextureBank& bank : a.scene->texture_banks) {
    for (const auto& [key, dds] : bank) textures.emplace(key, dds);
  }
  for (const auto& [key, dds] : a.scene->shared_textures) textures.emplace(key, dds);
  QUOR_TRY(graphics_audit::materials_report(a.game_root, o.route, a.scene->parts, &a.scene->diffuse_bindings, &textures,
                                            *o.graphics_audit));
  if (const auto rays = quor_base::env::var("QUOR_GRAPHICS_AUDIT_RAYS")) {
    QUOR_TRY(graphics_audit::ray_report(a.game_root, o.route, a.scene->parts, *rays, o.graphics.width, o.graphics.height));
  }
  return {};
}

// The sweep, unless the audit asks for its reports alone (0 points).
Result<> graphics_audit_step(Assembly& a) {
  const RunOptions& o = a.options;
  if (o.graphics_audit_points == 0) return {};
  return graphics_audit::install(*a.app, a.game_root, o.route,
                                 {*o.graphics_audit, static_cast<std::size_t>(o.graphics_audit_points)});
}

Result<> route_audit_step(Assembly& a) { return route_audit::install(*a.app); }

// The float audit of the track scene as it stands after its additions; it ends the start.
Result<> float_audit_step(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  std::set<std::string> textures;
  for (const TextureBank& bank : a.scene->texture_banks) {
    for (const auto& [key, dds] : bank) textures.insert(key);
  }
  for (const auto& [key, dds] : a.scene->shared_textures) textures.insert(key);
  QUOR_TRY(float_audit::run(a.game_root, a.options.route, a.scene->parts, a.scene->diffuse_bindings, textures,
                            *a.options.float_audit));
  a.done = true;
  return {};
}

// The route's trees join the scene; the coverage modes load them as the plain one does.
Result<> source_trees_append(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const graphics::Trees mode = a.options.graphics.trees;
  QUOR_TRY(auto cards, source_trees::append(a.game_root, a.options.route, *a.scene,
                                            mode == graphics::Trees::coverage || mode == graphics::Trees::coverage_shaded,
                                            mode == graphics::Trees::coverage_shaded));
  a.tree_cards = std::make_shared<source_trees::Cards>(std::move(cards));
  return {};
}

// The ornament levels of detail in their least form (docs/ORNAMENT_LEVELS.md): the spawned
// ornaments' list, and no selection, so every ornament part keeps the level it spawned with.
Result<> ornament_lod_step(Assembly& a) {
  a.app->world().insert_resource_if_absent<ornament_lod::Lods>();
  return {};
}

// The impostor cards light the route's card parts; a route without any, or with card lighting
// switched off, needs nothing of them.
Result<> tree_cards_step(Assembly& a) {
  if (!a.tree_cards || a.tree_cards->lighting.empty()) return {};
  return tree_cards::install(*a.app, *a.tree_cards);
}

Result<> ground_detail_step(Assembly& a) { return ground_detail::install(*a.app, a.game_root, a.options.route); }

// The player's car joins the scene where it stands: at its runtime's pose when driving, else at
// the route's pole slot. Only a run that shows the car beside a track appends it: the car scene's
// package is the car itself.
Result<> append_player_car(Assembly& a) {
  const RunOptions& o = a.options;
  if (!o.drive && !o.track_scene && !o.reference_scene) return {};
  if (!a.scene) return fail(no_scene);
  Matrix4 pose = quor_formats::scene::identity;
  Matrix4 offset = quor_formats::scene::identity;
  if (o.drive) {
    if (!a.player_pose || !a.player_offset) return fail("the player's car runtime has no pose");
    pose = *a.player_pose;
    offset = *a.player_offset;
  } else {
    QUOR_TRY(pose, grid_slot(a.game_root, o.route, "slot_00"));
  }
  QUOR_TRY(const std::string_view prefix, lod_prefix(o));
  return append_car(a.game_root, prefix, *a.scene, placement(pose, offset), o.car, 0);
}

// The viewer's orbit as the scene sets it up: over the track scene's bounds (with the cars in it),
// behind the player's car for the reference scene and the start view, or from the fixed camera.
Result<> initial_orbit_step(Assembly& a) {
  const RunOptions& o = a.options;
  OrbitScene scene;
  scene.track_scene = Plan::from(o, a.hosted).track_scene;
  if (scene.track_scene && a.scene) scene.bounds = scene_bounds(*a.scene);
  if (o.reference_scene || o.start_view) {
    if (a.player_pose) {
      scene.player_pose = *a.player_pose;
    } else {
      QUOR_TRY(scene.player_pose, grid_slot(a.game_root, o.route, "slot_00"));
    }
  }
  scene.camera = o.camera;
  scene.look_at = o.look_at;
  QUOR_TRY(a.orbit, initial_orbit(scene));
  return {};
}

// The geometry ray through the chosen pixel of the run's camera, placed from the orbit; it ends
// the start.
Result<> geometry_ray_step(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  if (!a.orbit) return fail("the viewer's initial orbit (initial_orbit) is not worked out");
  const RunOptions& o = a.options;
  const auto& pixel = *o.geometry_ray;
  QUOR_TRY(geometry_ray::audit(a.scene->parts, camera_transform(*a.orbit), static_cast<float>(o.graphics.width),
                               static_cast<float>(o.graphics.height), pixel[0], pixel[1]));
  a.done = true;
  return {};
}

// The suit label of every car of the drive, the player's first: each car with the livery its
// place in the field gives it (the player's is always livery 0).
std::vector<std::string> suit_labels(const Assembly& a) {
  std::vector<std::string> labels;
  const Opponents* field = a.driving && a.driving->opponents ? &*a.driving->opponents : nullptr;
  if (field == nullptr) {
    labels.push_back(livery_label(a.options.car, 0));
    return labels;
  }
  std::vector<std::optional<std::size_t>> choices;
  if (const auto& liveries = a.options.settings.opponent_liveries) choices.assign(liveries->begin(), liveries->end());
  for (std::size_t k = 0; k < field->cars.size(); ++k) {
    const std::size_t livery = k == 0 ? 0 : opponent_livery(a.game_root, field->cars[k], choices, k);
    labels.push_back(livery_label(field->cars[k], livery));
  }
  return labels;
}

// The drivers' suit tints, one per car; a failure leaves every car's suit untinted.
Result<> driver_suits(Assembly& a) {
  const auto labels = suit_labels(a);
  QUOR_TRY(auto tints, suit::read(a.game_root, labels));
  const auto tinted = std::ranges::count_if(tints, [](const auto& t) { return t.has_value(); });
  quor_base::trace::line("driver_suits liveries=" + quor_base::text::list(labels) +
                         " tinted=" + quor_base::text::plain(tinted));
  a.suits = std::move(tints);
  return {};
}

// The race's loaded textures as the numbers and the team livery repaint them: the package's
// banks and each opponent's livery.
car_numbers::TextureSet loaded_textures(Assembly& a) {
  const std::span<TextureBank> liveries = a.field ? std::span<TextureBank>(a.field->liveries) : std::span<TextureBank>{};
  return {a.scene->texture_banks, liveries, a.scene->prefixed_keys};
}

std::span<const OpponentCar> shown_opponents(const Assembly& a) {
  return a.field ? std::span<const OpponentCar>(a.field->opponents) : std::span<const OpponentCar>{};
}

// The team livery of the settings, on the player's car and its teammate's.
Result<> team_livery_step(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const auto& s = a.options.settings;
  QUOR_TRY(const std::size_t cars, team_livery::apply(a.game_root, a.options.car, shown_opponents(a), loaded_textures(a),
                                                      s.teammate, *s.team_livery));
  quor_base::trace::line("team_livery_applied cars=" + std::to_string(cars));
  return {};
}

// The race numbers: every car's from the database with "--numbers source" (the player's given
// number, when there is one, in place of its own), else the given number on the player's car.
Result<> numbers_step(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  const graphics::Settings& g = a.options.graphics;
  if (g.preset.kind != graphics::Preset::Kind::enhanced) return {};
  std::optional<quor_formats::car_decals::Number> given;
  if (g.race_number) {
    QUOR_TRY(given, reader(quor_formats::car_decals::Number::parse(*g.race_number)));
  }
  if (g.numbers == graphics::Numbers::source) {
    return car_numbers::apply_source(a.game_root, a.options.car, shown_opponents(a), loaded_textures(a), given);
  }
  if (given) return car_numbers::apply(a.game_root, a.options.car, loaded_textures(a), *given);
  return {};
}

// The player car's cockpit joins the package at the car's pose: its parts stand in world space
// like the car's own, its anchor takes the interior into car space.
Result<> cockpit_append(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  if (!a.player_pose || !a.player_offset) return fail("the player's car runtime has no pose");
  const std::size_t before = a.scene->parts.size();
  const auto tint = a.suits.empty() ? std::nullopt : a.suits.front();
  QUOR_TRY(auto cockpit, cockpit::append(a.game_root, a.options.car.stem(), *a.scene, *a.player_offset, tint));
  for (std::size_t k = before; k < a.scene->parts.size(); ++k) {
    for (Matrix4& placed : a.scene->parts[k].transforms) placed = matrix4::multiply(*a.player_pose, placed);
  }
  a.cockpit = std::make_shared<cockpit::Cockpit>(std::move(cockpit));
  return {};
}

// A skipped cockpit leaves the race without the resource: its systems then do nothing.
Result<> insert_cockpit(Assembly& a) {
  hand_over(a.app->world(), a.cockpit);
  return {};
}

// The opponents' drivers sit where the player's does in cars of the player's model; the seat
// list ends at the first opponent of another model.
Result<> exterior_driver_prepare(Assembly& a) {
  std::vector<std::string> stems;
  std::vector<Matrix4> seats;
  const bool seated = a.cockpit && a.cockpit->driver;
  for (const OpponentCar& opponent : shown_opponents(a)) {
    stems.push_back(opponent.car.stem());
    if (seated && seats.size() + 1 == stems.size() && opponent.car.stem() == a.options.car.stem()) {
      seats.push_back(a.cockpit->driver->root);
    }
  }
  QUOR_TRY(auto pending, exterior_driver::prepare(a.game_root, stems, seats, a.suits));
  if (pending) a.exterior_drivers = std::make_shared<exterior_driver::Pending>(std::move(*pending));
  return {};
}

Result<> insert_exterior_drivers(Assembly& a) {
  hand_over(a.app->world(), a.exterior_drivers);
  return {};
}

Result<> field_presentation(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  if (!a.field) return fail("the opponent field (drive) is not built");
  QUOR_TRY(const std::string_view prefix, lod_prefix(a.options));
  return present_opponents(a.game_root, prefix, *a.scene, *a.field);
}

// The resources the scene spawn and the presentation read, in this order: the field, the
// graphics settings, the race package, the viewer orbit (as set up, and as it starts) and the
// clear colour.
Result<> final_resources(Assembly& a) {
  if (!a.scene) return fail(no_scene);
  auto& world = a.app->world();
  Field field;
  field.player = a.options.car;
  field.route = a.options.route;
  // The packages move into the application: nothing after this step reads them here.
  if (a.field) field.presentation = std::move(*a.field);
  a.field.reset();
  world.insert_resource(std::move(field));
  world.insert_resource(a.options.graphics);
  hand_over(world, a.scene);
  if (a.orbit) {
    world.insert_resource(InitialOrbit{*a.orbit});
    world.insert_resource(*a.orbit);
  }
  world.insert_resource(clear_colour());
  hand_over(world, a.texture_overrides);
  // The store of the cameras' scattering media, which the scene set-up fills.
  world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>>();
  return {};
}

Result<> final_systems(Assembly& a) {
  a.app->add_system(quor_engine::Stage::startup, std::string(setup_label), setup);
  return {};
}

// The object coverage trial's record; the foundation passes refuse the trial after it.
Result<> object_coverage_step(Assembly& a) {
  const auto& g = a.options.graphics;
  quor_base::trace::line(
      a.options.object_coverage.trace_line(g.preset.kind == graphics::Preset::Kind::enhanced, g.aa));
  return {};
}

// The crowd preview: everything it draws is read and checked here, before the first frame.
Result<> crowd_preview_step(Assembly& a) {
  const auto& o = a.options;
  QUOR_TRY(const auto request,
           crowd_preview::selected_request_from_cli(o.crowd_preview, o.crowd_actor_context, o.crowd_actor_target,
                                                    o.crowd_bank_coordinate, o.crowd_actor_performance,
                                                    o.crowd_actor_draw));
  QUOR_TRY(auto prepared, crowd_preview::prepare_with_request(a.game_root, o.route.path(), o.crowd_preview, request));
  return crowd_preview::install(*a.app, std::move(prepared));
}

// The source coverage material draws the track objects' cut-outs, and none of the retired
// coverage trials can run beside it: any of their options asked for ends the start-up here.
Result<> foundation_passes_step(Assembly& a) {
  const auto& o = a.options;
  if (!off(o.foundation_front) || !off(o.foundation_backing) || !off(o.object_coverage) || o.fence_wire_scale == 2) {
    return fail("normal source-coverage trial cannot combine with legacy panel/fence diagnostics");
  }
  return foundation_backing::register_source_material(*a.app);
}

// The track objects' glow follows the Le Mans event's time of day. The route's mode and timeline
// are read as the package read them for its starting glow: without a readable mode nothing glows
// at night, without a readable timeline the night is full.
Result<> night_emissive_step(Assembly& a) {
  object_materials::NightClock clock;
  if (const auto mode = time_of_day_mode(a)) clock.mode = *mode;
  if (clock.mode == quor_tools::time_of_day::Mode::timeline) {
    if (auto timeline = quor_tools::time_of_day::Timeline::load(a.game_root, a.options.route); timeline && *timeline) {
      clock.timeline = std::move(**timeline);
    }
  }
  a.app->add_system(quor_engine::Stage::update, std::string(object_materials::update_night_emissive_label),
                    [clock = std::move(clock)](quor_engine::ecs::World& world) {
                      object_materials::update_night_emissive(world, clock);
                    });
  return {};
}

// The sky dome, with its environment bake when source image-based light is asked for.
Result<> sky_step(Assembly& a) {
  const auto& g = a.options.graphics;
  return sky::install(*a.app, a.game_root, a.options.route, g.ibl == graphics::Ibl::source,
                      g.sky_tone == graphics::SkyTone::source);
}

// The player car's lamp optics, after the scene spawn.
Result<> lamp_materials_step(Assembly& a) {
  lamp_materials::install(*a.app, a.options.graphics.lamp_reflectors, a.options.graphics.lamp_lenses);
  return {};
}

// The car reflections' cube: captured once at the static level, rendered around the focused car
// at the live ones. A run without a window draws neither.
Result<> car_reflections_step(Assembly& a) {
  if (a.options.headless) return {};
  return car_reflections::install(*a.app, a.options.graphics.car_reflections, a.game_root, a.options.route);
}

// The car reflection overlays beside the reflective parts.
Result<> car_reflection_overlay_step(Assembly& a) { return car_reflection_overlay::install(*a.app); }

// The track's light-shaft cards.
Result<> light_shafts_step(Assembly& a) { return light_shafts::install(*a.app, a.game_root, a.options.route); }

// The track's water: its draws and probes read now, spawned at start-up.
Result<> water_step(Assembly& a) { return water::install(*a.app, a.game_root, a.options.route); }

// The scene probe and its calibration sphere; a run without a window shows neither.
Result<> scene_probe_step(Assembly& a) {
  if (a.options.headless) return {};
  const auto& g = a.options.graphics;
  return scene_probe::install(*a.app, a.game_root, a.options.route,
                              scene_probe::Options{g.probe_size, g.probe_update == graphics::ProbeUpdate::moving});
}

Result<> calibration_step(Assembly& a) {
  if (a.options.headless) return {};
  return scene_probe::install_calibration(*a.app, a.game_root, a.options.route);
}

// The track surface: its sources read now, its attachment after start-up.
Result<> track_surface_step(Assembly& a) {
  const auto& g = a.options.graphics;
  return track_surface::install(*a.app, a.game_root, a.options.route, g.land == graphics::Land::source,
                                g.surface_rgb_overrides);
}

// The skid marks: their profiles and atlas read now, their strips laid and drawn each frame.
Result<> skid_marks_step(Assembly& a) {
  return skid_marks::install(*a.app, a.game_root, a.options.skid_order, a.options.skid_reflectance);
}

Result<> wheel_debris_step(Assembly& a) { return wheel_debris::install(*a.app, a.game_root); }

Result<> sidewall_filter_step(Assembly& a) { return sidewall_filter::install(*a.app); }

// A window-less run spawns no car parts: the damage parts lay the cars out from their files.
Result<> damage_parts_step(Assembly& a) {
  const auto* driving = a.app->world().resource<Driving>();
  if (driving == nullptr) return {};
  std::optional<std::string_view> files;
  if (a.options.headless) {
    QUOR_TRY(files, lod_prefix(a.options));
  }
  damage_parts::install(*a.app, a.game_root, *driving, files);
  return {};
}

Result<> wheel_ground_step(Assembly& a) { return wheel_ground::install(*a.app); }

Result<> wheel_exposure_step(Assembly& a) { return wheel_exposure::install(*a.app); }

// The loading transition of a windowed drive, its row labelled in the player's language.
Result<> transition_step(Assembly& a) {
  const auto labels = pause_menu::Labels::load(a.game_root);
  transition::install(*a.app, std::string(labels.get("loading")), false);
  return {};
}

// A drive started from the launcher hands its window over to the menu it starts itself.
Result<> self_handoff(Assembly& a) {
  a.app->world().insert_resource(transition::SelfHandoff{std::nullopt, event_menu::spawn_menu});
  return {};
}

// The scripted key presses of a bounded rendered drive, admitted with the options.
Result<> window_transitions_step(Assembly& a) {
  if (!a.options.window_transitions) return fail("the run has no window transition script");
  window_transitions::Script script;
  for (const auto& event : *a.options.window_transitions) script.events.push_back({event.frame, event.key});
  window_transitions::install(*a.app, std::move(script));
  return {};
}

// The career race's result file and the top speed it reports.
Result<> career_result(Assembly& a) {
  career_screen::install(*a.app, *a.options.career_result, career_screen::driver_settings(a.options.assists));
  return {};
}

Result<> launcher_to_menu(Assembly& a) {
  a.app->world().insert_resource(LauncherToMenu{});
  return {};
}

using P = Phase;
using S = Soft;

// clang-format off
const std::array table{
  // Preparation, before the application object exists.
  Step{"options::read", "the settings and the command line", P::prepare, always, read_options},
  // The resolution also finds the game root, draws a grid slot from a grid choice, runs the
  // audio check, the private records, the lap, level-of-detail, render-path and camera checks
  // and the checks of the scene audits; the float audit and the geometry ray run below, on the
  // loaded scene.
  Step{"options::resolve", "the checks of the options as a whole", P::prepare, always, resolve_options},
  // The 24-hour race's set-up was made while the options were resolved.
  Step{"le_mans", "the Le Mans 24 Hours set-up", P::prepare, [](const Plan& p) { return opt(p).le_mans.has_value(); },
       [](Assembly&) -> Result<> { return {}; }},
  Step{"StartSequence::load", "the route's start-light sequence", P::prepare, always, start_sequence},
  Step{"baseline_sun", "the route's baseline sun, fill and specular model", P::prepare,
       [](const Plan& p) { return scene_outside_collision(p) && !opt(p).graphics.sun; }, baseline_sun},
  Step{"track_lighting::read_fog", "the route's haze", P::prepare,
       [](const Plan& p) { return opt(p).graphics.haze == graphics::Haze::source; }, source_haze},
  Step{"graphics_grade::read", "the track colour grade", P::prepare,
       [](const Plan& p) { return opt(p).graphics.grade == graphics::Grade::track; }, track_grade},
  Step{"input::load", "the installation's input maps", P::prepare, driving, input_load},
  Step{"drive", "the player's car and its field", P::prepare, driving, drive},
  Step{"scene_package", "the race package and its scene", P::prepare, always, scene_package},
  Step{"headlight_frame::Preparation::load", "the headlight pilot's frame", P::prepare,
       [](const Plan& p) { return p.headlight_pilot; }, load_headlights}.passed_by(Passes::every_run),
  Step{"night_headlights", "the night headlight frame", P::prepare,
       [](const Plan& p) { return !p.headlight_pilot && p.night_lights; },
       night_headlights, S::skipped, "night_lights headlights skipped: {}"},
  Step{"scene_additions", "the route split and land of the scene", P::prepare, scene_outside_collision,
       scene_additions},
  Step{"graphics_audit::materials_report", "the graphics audit's reports", P::prepare,
       [](const Plan& p) { return offline(p) && opt(p).graphics_audit.has_value(); }, graphics_audit_reports},
  Step{"float_audit::run", "the float audit", P::prepare,
       [](const Plan& p) { return opt(p).float_audit.has_value(); }, float_audit_step},
  Step{"source_trees::append", "the source trees of the scene", P::prepare,
       [](const Plan& p) { return scene_outside_collision(p) && opt(p).graphics.trees != graphics::Trees::off; },
       source_trees_append},
  Step{"append_car", "the player's car in the scene", P::prepare, always, append_player_car},
  Step{"suit::read", "the drivers' suits", P::prepare, driving, driver_suits, S::skipped, "driver suits skipped: {}"},
  Step{"cockpit::append", "the cockpit", P::prepare, driving, cockpit_append, S::skipped, "cockpit skipped: {}"},
  Step{"exterior_driver::prepare", "the exterior drivers", P::prepare, driving, exterior_driver_prepare, S::skipped,
       "exterior drivers skipped: {}"},
  Step{"load_livery", "the opponents' cars and liveries", P::prepare,
       [](const Plan& p) { return p.driving && p.opponents; }, field_presentation},
  Step{"team_livery::apply", "the team livery", P::prepare,
       [](const Plan& p) { return p.driving && opt(p).settings.team_livery.has_value(); },
       team_livery_step, S::skipped, "team livery skipped: {}"},
  Step{"texture_overrides::apply_with", "the texture overrides", P::prepare,
       [](const Plan& p) { return opt(p).graphics.texture_overrides.has_value(); }, apply_texture_overrides}
      .passed_by(Passes::every_run),
  // Only a run that shows race numbers needs them: they are off by default.
  Step{"car_numbers::apply", "the race numbers", P::prepare,
       [](const Plan& p) { return opt(p).graphics.numbers == graphics::Numbers::source || opt(p).graphics.race_number; },
       numbers_step}.passed_by(Passes::every_run),
  Step{"body_occlusion::prepare_with", "the body-occlusion pilot", P::prepare,
       [](const Plan& p) { return opt(p).graphics.body_occlusion != graphics::BodyOcclusion::off; },
       prepare_occlusion},
  Step{"car_reflection_overlay::Masks::prepare", "the car reflection overlay's masks", P::prepare,
       [](const Plan& p) { return p.reflection_masks; }, prepare_reflection_masks},
  Step{"initial_orbit", "the viewer's initial orbit", P::prepare, always, initial_orbit_step}
      .passed_by(Passes::every_run),
  Step{"geometry_ray::audit", "the geometry ray audit", P::prepare,
       [](const Plan& p) { return opt(p).geometry_ray.has_value(); }, geometry_ray_step},
  Step{"temporal_audit::stem", "the temporal audit's output stem", P::prepare,
       [](const Plan& p) { return opt(p).temporal_audit.has_value() || opt(p).temporal_colour_audit.has_value(); },
       temporal_stem},

  // The application object and its run configuration.
  Step{"application", "the application object", P::configure, always, application},
  Step{"StartSequence", "the start sequence resource", P::configure, always, insert_start_sequence},
  Step{"free_look::CaptureOrbitRate", "the capture orbit rate", P::configure,
       [](const Plan& p) { return opt(p).motion_orbit_rate.has_value(); }, capture_orbit_rate},
  // The trial is set up before the run's configuration is chosen, and inserted after the capture
  // orbit rate.
  Step{"time_trial::Trial::new", "the lap-limited run's time trial", P::configure,
       [](const Plan& p) { return opt(p).laps.has_value(); }, time_trial_step},
  Step{"run_configuration::headless", "the window-less configuration", P::configure, headless,
       headless_configuration},
  Step{"headless_exit", "the end of scripted runs", P::configure,
       [](const Plan& p) { return headless(p) || (windowed(p) && p.hosted && p.driving && p.menu_loops); },
       headless_exit_step},
  Step{"texture_upload::render_creation", "the renderer set-up", P::configure,
       [](const Plan& p) { return !headless(p); }, render_creation},
  Step{"front_end_host::hosted", "the one-window front end's adjustment", P::configure,
       [](const Plan& p) { return windowed(p) && p.hosted; }, hosted_step},
  Step{"run_configuration::windowed", "the windowed configuration", P::configure, windowed,
       windowed_configuration},
  Step{"update_orbit", "the viewer's orbit camera", P::configure,
       [](const Plan& p) { return windowed(p) && !p.driving; }, orbit},
  Step{"render_scale", "the render scale", P::configure, windowed, render_scale_step},
  Step{"frame_pacing::install_window_shots", "the window shots", P::configure, windowed, window_shots},
  Step{"cine", "the camera script", P::configure, [](const Plan& p) { return offline(p) && p.driving; }}
      .passed_by(Passes::shown),
  Step{"route_audit", "the route audit", P::configure, [](const Plan& p) { return offline(p) && p.driving; },
       route_audit_step},
  Step{"graphics_audit", "the graphics audit", P::configure,
       [](const Plan& p) { return offline(p) && opt(p).graphics_audit.has_value(); }, graphics_audit_step},
  Step{"motion_capture", "the motion capture", P::configure,
       [](const Plan& p) { return offline(p) && opt(p).motion_capture.has_value(); }, motion_capture_step},
  Step{"pipeline_warmup::capture_async", "the capture's pipeline compilation choice", P::configure, offline,
       capture_async_step},
  Step{"run_configuration::offline_render", "the offline-render configuration", P::configure, offline,
       offline_configuration},
  Step{"capture", "the offline render's capture", P::configure, offline, capture_step},
  Step{"temporal_audit", "the temporal audit", P::configure,
       [](const Plan& p) { return opt(p).temporal_audit.has_value(); }, temporal_audit_step},
  Step{"ui_font", "the interface font", P::configure, always, installs<ui_font::install>}.passed_by(Passes::every_run),

  // Driving modules.
  Step{"dynamic_props::PropScript", "the prop script", P::drive,
       [](const Plan& p) { return p.driving && p.dynamic_props && p.prop_script; }, prop_script},
  Step{"dynamic_props::CarScript", "the car script", P::drive, [](const Plan& p) { return p.driving && p.car_script; },
       car_script},
  Step{"audio_mix::Table::load", "the group-mix table", P::drive, audio, mix_table, S::warning,
       "Audio group mix unavailable; Chase levels used: {}"},
  Step{"engine_sound", "the engine sound", P::drive, audio, engine_sound_step},
  Step{"collision_sound", "the collision sound", P::drive, audio, collision_sound_step, S::warning,
       "Collision audio unavailable; driving continues: {}"},
  Step{"ambience_sound", "the track ambience", P::drive, audio, ambience_sound_step, S::warning,
       "Ambience audio unavailable; driving continues: {}"},
  Step{"crowd_sound", "the crowd sound", P::drive, audio, crowd_sound_step, S::warning,
       "Crowd audio unavailable; driving continues: {}"},
  Step{"hud_sound", "the HUD sounds", P::drive, audio, hud_sound_step, S::warning,
       "HUD audio unavailable; driving continues: {}"},
  Step{"speech_sound", "the race speech", P::drive, [](const Plan& p) { return audio(p) && p.opponents; },
       speech_sound_step, S::warning, "Speech unavailable; driving continues: {}"},
  Step{"tyre_sound", "the tyre sound", P::drive, audio, tyre_sound_step, S::warning,
       "Tyre audio unavailable; driving continues: {}"},
  Step{"tyre_smoke", "the tyre smoke", P::drive, driving, tyre_smoke_step, S::warning,
       "Tyre smoke unavailable; driving continues: {}"},
  Step{"wheel_ground", "the wheels' ground effects", P::drive,
       [](const Plan& p) { return p.driving && p.ground_effects; }, wheel_ground_step},
  Step{"skid_marks", "the skid marks", P::drive, [](const Plan& p) { return p.driving && p.ground_effects; },
       skid_marks_step, S::warning, "Skid marks unavailable; driving continues: {}"},
  Step{"wheel_debris", "the wheel debris", P::drive, [](const Plan& p) { return p.driving && p.ground_effects; },
       wheel_debris_step, S::warning, "Wheel debris unavailable; driving continues: {}"},
  Step{"pause_menu::initial_options", "the pause menu's options", P::drive, driving, pause_options_step}
      .passed_by(Passes::every_run),
  Step{"input", "the input devices and actions", P::drive, driving, install_input},
  Step{"touch_controls", "the touch controls", P::drive, [](const Plan& p) { return p.driving && p.touch; },
       touch_controls_step},
  Step{"transition", "the loading transition", P::drive, [](const Plan& p) { return p.driving && windowed(p); },
       transition_step},
  Step{"pause_menu", "the pause menu", P::drive, driving, pause_menu_step}.passed_by(Passes::every_run),
  Step{"perf_test", "the performance test", P::drive, driving, installs<perf_test::install>},
  Step{"mobile", "the mobile preset", P::drive, driving, installs<mobile::install>}.passed_by(Passes::every_run),
  Step{"front_end", "the front end's video options", P::drive,
       [](const Plan& p) { return p.driving && p.front_end_show && !p.dynamic_props && !p.autopilot; },
       front_end_step},
  Step{"osd_scene", "the original on-screen displays", P::drive, driving, osd_scene_step, S::warning,
       "Original OSD unavailable, plain HUD panels used: {}"},
  Step{"race_hud", "the race HUD", P::drive, driving, race_hud_step}.passed_by(Passes::window_less),
  Step{"fps_counter", "the frame counter", P::drive, driving, fps_counter_step}.passed_by(Passes::window_less),
  Step{"post_race", "the post-race screen", P::drive, driving, post_race_step}.passed_by(Passes::every_run),
  Step{"results_art", "the results art", P::drive, driving, results_art_step}.passed_by(Passes::every_run),
  Step{"drift_event", "the drift events", P::drive,
       [](const Plan& p) { return event(p, discipline::Event::drift); }, drift_event_step},
  Step{"post_race::CarClasses", "the field's car classes", P::drive,
       [](const Plan& p) { return p.driving && !opt(p).car_classes.empty(); },
       [](Assembly& a) -> Result<> {
         a.app->world().insert_resource(post_race::CarClasses{a.options.car_classes});
         return {};
       }},
  Step{"post_race::RacePoints", "the race points", P::drive,
       [](const Plan& p) { return p.driving && opt(p).settings.points.has_value(); },
       [](Assembly& a) -> Result<> {
         a.app->world().insert_resource(post_race::RacePoints{*a.options.settings.points});
         return {};
       }},
  Step{"demolition_event", "the demolition derby", P::drive,
       [](const Plan& p) { return event(p, discipline::Event::demolition); }, demolition_event_step},
  Step{"time_of_day", "the route's time of day and the Le Mans event", P::drive, driving, time_of_day},
  Step{"speed_advice::SpeedAdvice", "the HUD's speed advice", P::drive, driving, speed_advice_step}
      .passed_by(Passes::every_run),
  Step{"race_osd::MapView", "the HUD's minimap view", P::drive, driving, map_view_step}.passed_by(Passes::every_run),
  Step{"race_hud::WorldRecord", "the HUD's world record", P::drive, driving, world_record_step},
  Step{"name_tag", "the HUD's name tags", P::drive, driving, name_tag_step}.passed_by(Passes::every_run),
  Step{"touge_event", "the touge duel", P::drive, [](const Plan& p) { return event(p, discipline::Event::touge); },
       touge_event_step},
  Step{"cap_catch_up", "the catch-up cap", P::drive, [](const Plan& p) { return p.driving && windowed(p); },
       catch_up},
  Step{"shown_alpha", "the shown tick fraction", P::drive, [](const Plan& p) { return p.driving && windowed(p); },
       shown_alpha_step},
  Step{"frame_pacing", "the frame pacing", P::drive, [](const Plan& p) { return p.driving && windowed(p); },
       installs<frame_pacing::install>}.passed_by(Passes::window_less),
  Step{"Driving", "the running drive and its fixed clock", P::drive, driving, insert_driving},
  Step{"drive_tick", "the simulation tick and the drive's frame chain", P::drive, driving, drive_tick_step},
  Step{"damage_parts", "the damage parts", P::drive, driving, damage_parts_step}.passed_by(Passes::every_run),
  Step{"lean_pieces", "the lean pieces", P::drive, driving, installs<lean_pieces::install>},
  Step{"static_batch", "the static batches", P::drive, driving, installs<static_batch::install>}
      .passed_by(Passes::every_run),
  Step{"car_lod::load", "the car levels of detail", P::drive, driving, car_lod_step}.passed_by(Passes::every_run),
  Step{"car_batch", "the batched opponents", P::drive, driving, car_batch_step}.passed_by(Passes::every_run),
  Step{"camera", "the driving camera", P::drive, driving, camera_step},
  Step{"player_view_visibility", "the player car's visibility by view", P::drive, driving,
       installs<player_view_visibility::install>},
  Step{"cockpit", "the cockpit", P::drive, driving, installs<cockpit::install>},
  Step{"exterior_driver", "the exterior drivers", P::drive, driving, installs<exterior_driver::install>},
  Step{"track_environment", "the track environment", P::drive, driving, track_environment_step},
  Step{"vehicle_lights", "the vehicle lights", P::drive, driving, vehicle_lights_step}.passed_by(Passes::every_run),
  Step{"source_light_trial", "the source-lighting trial", P::drive,
       [](const Plan& p) { return p.driving && p.source_light_trial; }}.passed_by(Passes::window_less),
  Step{"headlight_pilot", "the headlight pilot", P::drive, [](const Plan& p) { return p.driving && p.headlight_pilot; },
       headlight_pilot_step}.passed_by(Passes::every_run),
  Step{"damage_hud", "the damage panel", P::drive, driving, installs<damage_hud::install>}.passed_by(Passes::every_run),
  Step{"reset_fade", "the reset fade", P::drive, driving, installs<reset_fade::install>},
  Step{"replay", "the replay", P::drive, driving, replay_step},
  Step{"flashback", "the flashback", P::drive, driving, flashback_step},
  Step{"replay_effects", "the replay effects", P::drive, driving, installs<replay_effects::install>},

  // Scene and graphics modules, every run.
  Step{"ornament_lod", "the ornament levels of detail", P::scene, always, ornament_lod_step},
  Step{"source_trees", "the source trees", P::scene,
       [](const Plan& p) { return p.track_scene && opt(p).graphics.trees != graphics::Trees::off; },
       installs<source_trees::install>},
  Step{"tree_cards", "the tree cards", P::scene,
       [](const Plan& p) { return p.track_scene && opt(p).graphics.trees != graphics::Trees::off; }, tree_cards_step},
  Step{"ground_detail", "the ground cover", P::scene,
       [](const Plan& p) { return scene_outside_collision(p) && p.ground_effects; },
       ground_detail_step, S::warning, "Ground cover unavailable; continuing: {}"},
  Step{"sky", "the sky", P::scene,
       [](const Plan& p) {
         return opt(p).graphics.ibl == graphics::Ibl::source ||
                (opt(p).graphics.sky == graphics::Sky::source && p.track_scene);
       },
       sky_step},
  Step{"night_lights", "the night lights", P::scene,
       [](const Plan& p) { return !p.headlight_pilot && p.night_lights; }, night_lights_step},
  Step{"timeline_lighting", "the time-of-day lighting", P::scene, scene_outside_collision, timeline_lighting}
      .passed_by(Passes::every_run),
  Step{"graphics_benchmark", "the graphics benchmark", P::scene,
       [](const Plan& p) { return opt(p).graphics.benchmark_frames.has_value(); }, benchmark},
  Step{"lamp_signals", "the lamp signals", P::scene,
       [](const Plan& p) { return opt(p).graphics.lamp_signals != graphics::LampSignals::off; }}
      .passed_by(Passes::every_run),
  Step{"lamp_materials", "the lamp materials", P::scene, always, lamp_materials_step},
  Step{"car_reflections", "the car reflections", P::scene,
       [](const Plan& p) { return opt(p).graphics.car_reflections != 0; }, car_reflections_step},
  Step{"car_reflection_overlay", "the car reflection overlay", P::scene,
       [](const Plan& p) { return p.reflection_masks; }, car_reflection_overlay_step}.passed_by(Passes::every_run),
  Step{"paint_environment", "the paint environment layer", P::scene,
       [](const Plan& p) { return opt(p).graphics.paint_environment > 0.0f; },
       [](Assembly& a) { return paint_environment::install(*a.app, a.options.graphics.paint_environment); }},
  Step{"window_response", "the glass pilot", P::scene,
       [](const Plan& p) { return opt(p).graphics.glass_pilot != graphics::GlassPilot::off; }, window_response_step},
  Step{"perf_timing", "the performance timers", P::scene, always, installs<perf_timing::install>}
      .passed_by(Passes::window_less),
  Step{"asset_counts", "the asset counts", P::scene, always, installs<asset_counts::install>}
      .passed_by(Passes::window_less),
  Step{"pipeline_warmup", "the pipeline warm-up", P::scene, always, installs<pipeline_warmup::install>},
  Step{"gpu_passes", "the GPU pass diagnostics", P::scene, always, gpu_passes_step},
  Step{"mesh_stream", "the streamed meshes", P::scene, always, installs<mesh_stream::install>}
      .passed_by(Passes::every_run),
  Step{"shadow_cull", "the shadow caster culling", P::scene, always, installs<shadow_cull::install>}
      .passed_by(Passes::window_less),
  Step{"light_clusters", "the light clusters", P::scene, always}.passed_by(Passes::every_run),
  Step{"shadow_layout", "the shadow layout", P::scene, always, shadow_layout_step}.passed_by(Passes::window_less),
  Step{"window_transitions", "the window transitions", P::scene,
       [](const Plan& p) { return opt(p).window_transitions.has_value(); }, window_transitions_step}
      .passed_by(Passes::window_less),
  Step{"window_response::install_current_sort", "the current window sort", P::scene,
       [](const Plan& p) { return opt(p).graphics.window_sort == graphics::Sort::current; }, window_sort_step},
  Step{"smoke_compositor", "the smoke compositor", P::scene, always, smoke_compositor_step},
  Step{"ground_skid_pass::install_profile", "the ground skid pass", P::scene, always, ground_skid_step},
  Step{"oit_capacity_audit", "the OIT capacity audit", P::scene,
       [](const Plan& p) { return opt(p).oit_capacity_audit.has_value(); }, oit_capacity_audit_step},
  Step{"window_response::install_current_car_sort", "the current car transparency sort", P::scene,
       [](const Plan& p) { return opt(p).graphics.car_transparent_sort == graphics::Sort::current; }, car_sort_step},
  Step{"skid_phase_ledger", "the motion phase map", P::scene, [](const Plan& p) { return opt(p).motion_phase_map; },
       skid_phase_ledger_step},
  Step{"smoke_ct_neutral", "the smoke colour-transmittance composer", P::scene,
       [](const Plan& p) { return !off(opt(p).smoke_ct); }, smoke_ct_neutral_step},
  Step{"smoke_boundary", "the smoke boundary", P::scene, [](const Plan& p) { return !off(opt(p).smoke_boundary); },
       smoke_boundary_step}.passed_by(Passes::every_run),
  Step{"smoke_boundary::install_native_diagnostic", "the native smoke diagnostic", P::scene,
       [](const Plan& p) { return opt(p).native_smoke_profile.has_value(); }}.passed_by(Passes::window_less),
  Step{"smoke_boundary::live::install_kind", "the automatic smoke boundary of driving views", P::scene,
       live_smoke_boundary, automatic_smoke_step},
  Step{"smoke_boundary_line", "the smoke boundary's start-up line", P::scene,
       [](const Plan& p) { return p.driving && !live_smoke_boundary(p); }, smoke_line},
  Step{"window_phase_audit", "the window-phase audit", P::scene,
       [](const Plan& p) { return opt(p).window_phase_audit.has_value(); }, window_phase_audit_step},
  Step{"track_grade", "the track colour grade", P::scene,
       [](const Plan& p) { return opt(p).graphics.grade == graphics::Grade::track; }, installs<track_grade::install>},
  Step{"deferred_reflections", "the deferred renderer for reflections", P::scene,
       [](const Plan& p) {
         const auto reflections = opt(p).graphics.reflections;
         return reflections == graphics::Reflections::deferred || reflections == graphics::Reflections::ssr;
       }}.passed_by(Passes::every_run),
  Step{"track_surface", "the track surface material", P::scene,
       [](const Plan& p) {
         return scene_outside_collision(p) && opt(p).graphics.track_materials == graphics::TrackMaterials::source;
       },
       track_surface_step}.passed_by(Passes::window_less),
  Step{"water", "the water", P::scene,
       [](const Plan& p) { return scene_outside_collision(p) && opt(p).graphics.land == graphics::Land::source; },
       water_step},
  Step{"light_shafts", "the light shafts", P::scene, [](const Plan& p) { return p.track_scene; },
       light_shafts_step},
  Step{"scene_probe", "the scene probe", P::scene,
       [](const Plan& p) { return opt(p).graphics.reflections == graphics::Reflections::probe; }, scene_probe_step},
  Step{"scene_probe::install_calibration", "the reflection calibration", P::scene,
       [](const Plan& p) { return opt(p).graphics.reflection_calibration; }, calibration_step},
  Step{"clearcoat_prepass", "the clear-coat prepass", P::scene,
       [](const Plan& p) {
         return p.enhanced && opt(p).graphics.clearcoat_prepass == graphics::ClearcoatPrepass::fixed;
       },
       installs<clearcoat_prepass::install>},
  Step{"sidewall_filter", "the tyre sidewall filter", P::scene,
       [](const Plan& p) { return p.enhanced && opt(p).graphics.wheel_shutter > 0.0f; }, sidewall_filter_step},
  Step{"wheel_exposure", "the wheel exposure", P::scene,
       [](const Plan& p) { return p.enhanced && p.driving && opt(p).graphics.wheel_geometry_shutter > 0.0f; },
       wheel_exposure_step},
  Step{"graphics_texture_state", "the texture-state report", P::scene,
       [](const Plan& p) { return p.enhanced && !headless(p); }, texture_state_step}.passed_by(Passes::every_run),
  Step{"event_menu::FromMenu", "the menu mark", P::finish,
       [](const Plan& p) { return opt(p).from_menu || p.returns_to_menu; }, from_menu},
  Step{"transition::SelfHandoff", "the hand-over back to the menu", P::finish,
       [](const Plan& p) { return p.returns_to_menu; }, self_handoff},
  Step{"career_screen::ResultPath", "the career race result", P::finish,
       [](const Plan& p) { return opt(p).career_result.has_value(); }, career_result},
  Step{"object_coverage", "the object coverage check", P::finish,
       [](const Plan& p) { return !off(opt(p).object_coverage); }, object_coverage_step}.passed_by(Passes::window_less),
  Step{"crowd_preview", "the crowd preview", P::finish, [](const Plan& p) { return !off(opt(p).crowd_preview); },
       crowd_preview_step},
  Step{"flash_preview", "the camera-flash preview", P::finish,
       [](const Plan& p) { return !off(opt(p).crowd_preview) && !off(opt(p).crowd_flash_preview); }},
  Step{"foundation_passes", "the foundation passes", P::finish, always, foundation_passes_step}
      .passed_by(Passes::every_run),
  Step{"cockpit::Cockpit", "the cockpit's resource", P::finish, driving, insert_cockpit},
  Step{"exterior_driver::Pending", "the exterior drivers' resource", P::finish, driving, insert_exterior_drivers},
  Step{"body_occlusion::Prepared", "the body-occlusion maps' resource", P::finish, always, insert_occlusion},
  Step{"car_reflection_overlay::Masks", "the reflection masks' resource", P::finish, always,
       empty_reflection_masks}.passed_by(Passes::every_run),
  Step{"final_resources", "the field, graphics, car, orbit and clear-colour resources", P::finish, always,
       final_resources},
  Step{"texture_upload::configure", "the texture upload systems", P::finish,
       [](const Plan& p) { return !headless(p); }, installs<texture_upload::install>}.passed_by(Passes::every_run),
  Step{"final_systems", "the scene spawn", P::finish, always, final_systems},
  Step{"object_materials::update_night_emissive", "the track objects' night emission", P::finish, always,
       night_emissive_step}.passed_by(Passes::every_run),
  Step{"LauncherToMenu", "the return to the menu", P::finish, [](const Plan& p) { return p.returns_to_menu; },
       launcher_to_menu},
};
// clang-format on

std::string fill(std::string_view message, std::string_view error) {
  std::string out(message);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, error);
  return out;
}

}  // namespace

std::span<const Step> steps() { return table; }

std::vector<std::string_view> applicable(std::span<const Step> steps, const Plan& plan) {
  std::vector<std::string_view> names;
  for (const Step& step : steps) {
    if (step.applies(plan)) names.push_back(step.name);
  }
  return names;
}

std::string not_built(const Step& step) {
  return std::string(step.what) + " (" + std::string(step.name) + ") is not built yet";
}

namespace {

std::vector<std::string_view> names_passed_by(Passes runs) {
  std::vector<std::string_view> names;
  for (const Step& step : table) {
    if (passes_in(step.passes, runs)) names.push_back(step.name);
  }
  return names;
}

}  // namespace

Passes passes_of(std::string_view name) {
  for (const Step& step : table) {
    if (step.name == name) return step.passes;
  }
  return Passes::never;
}

std::vector<std::string_view> window_less_passable_steps() { return names_passed_by(Passes::window_less); }
std::vector<std::string_view> shown_passable_steps() { return names_passed_by(Passes::shown); }
bool window_less_passes(std::string_view name) { return passes_in(passes_of(name), Passes::window_less); }
bool shown_passes(std::string_view name) { return passes_in(passes_of(name), Passes::shown); }

Result<> run(std::span<const Step> steps, Assembly& a) {
  Plan plan = Plan::from(a.options, a.hosted);
  for (const Step& step : steps) {
    if (!step.applies(plan)) continue;
    if (!step.install && step.soft == Soft::no) {
      if (passes_in(step.passes, run_of(plan.kind))) {
        quor_base::trace::error_line(not_built(step) + (plan.kind == Kind::headless
                                                            ? "; the window-less run goes on without it"
                                                            : "; the run goes on without it"));
        continue;
      }
    }
    Result<> result = step.install ? step.install(a) : std::unexpected(not_built(step));
    if (!result) {
      switch (step.soft) {
        case Soft::no:
          return result;
        case Soft::warning:
          quor_base::trace::warning(fill(step.message, result.error()));
          break;
        case Soft::skipped:
          quor_base::trace::error_line(fill(step.message, result.error()));
          break;
      }
    }
    if (a.done) return {};
    plan = Plan::from(a.options, a.hosted);
  }
  return {};
}

}  // namespace quor_app::assembly
