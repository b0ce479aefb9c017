// Rendering trial options and their admission checks. Each trial is admitted only in its one
// reference situation; outside it the run is refused before anything is loaded.
#include <cmath>

#include "quor_app/trials/crowd/crowd_preview.hpp"
#include "quor_app/trials/flash_preview.hpp"
#include "quor_app/trials/foundation_backing.hpp"
#include "quor_app/trials/foundation_front.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_app/trials/object_materials.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/options/values.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/effects/smoke_compositor.hpp"
#include "quor_app/effects/smoke_ct_neutral.hpp"
#include "quor_app/effects/smoke_pilot.hpp"
#include "quor_app/trials/trial_context.hpp"
#include "quor_app/trials/trial_requests.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"

namespace quor_app::options {
namespace {

using namespace values;

// A mode option: the module's parser reads the word.
template <class Mode>
std::function<Result<>(RunOptions&, std::string_view)> mode(Mode RunOptions::*field) {
  // The handler keeps a pointer to member, so one template serves each mode option. The word is
  // parsed into a local first, which leaves the field untouched when parsing fails. Repeating such
  // an option is allowed and the last word wins, unlike the handlers made by `once` and
  // `once_mode`.
  return [field](RunOptions& o, std::string_view v) -> Result<> {
    auto parsed = Mode::parse(v);
    if (!parsed) return fail(parsed.error());
    o.*field = *parsed;
    return {};
  };
}

// A text that may be given once only; a second occurrence fails with `repeated`, whatever its
// value.
std::function<Result<>(RunOptions&, std::string_view)> once(std::optional<std::string> RunOptions::*field,
                                                            std::string_view repeated) {
  // `repeated` is captured as a view, so its text must outlive the handler; the table passes
  // string literals, which last for the whole program. A second occurrence leaves the first value
  // in place.
  return [field, repeated](RunOptions& o, std::string_view v) -> Result<> {
    if (o.*field) return fail(repeated);
    o.*field = std::string(v);
    return {};
  };
}

// As `once`, with the word read by the module's parser.
template <class Mode>
std::function<Result<>(RunOptions&, std::string_view)> once_mode(std::optional<Mode> RunOptions::*field,
                                                                 std::string_view repeated) {
  return [field, repeated](RunOptions& o, std::string_view v) -> Result<> {
    // A bad value is reported before the repetition.
    auto parsed = Mode::parse(v);
    if (!parsed) return fail(parsed.error());
    // The optional is filled by the first valid word whatever mode it names, so `off` followed by
    // `late` is a repetition too.
    if (o.*field) return fail(repeated);
    o.*field = *parsed;
    return {};
  };
}

// A function-local static: the rows are built once, on the first call, and live until the program
// ends. `trial_options` hands out a span over this vector, so it must not be changed after it is
// built. The strings in a row are the option's name, the message for a missing value and the help
// text; the handler comes last.
const std::vector<Option>& table() {
  static const std::vector<Option> options = {
      {"--crowd-preview", "--crowd-preview needs a mode",
       "off|control|static-billboards|one-neutral-actor|one-arm-pose|one-key-hypothesis|one-key-left|one-key-mid|"
       "one-key-right|one-key-sweep|selected-source-control|selected-source-pose  crowd preview (rendered static "
       "Detroit route_8 reference, baseline, --benchmark-frames 1..600)",
       mode(&RunOptions::crowd_preview)},
      {"--crowd-actor-context", "--crowd-actor-context needs an explicit value",
       "PRIMARY,FALLBACK,MAPGROUP,BILLBOARD_USERDATA  the selected actor's context (selected-source modes; once)",
       once(&RunOptions::crowd_actor_context, "duplicate --crowd-actor-context")},
      {"--crowd-actor-target", "--crowd-actor-target needs an explicit value",
       "GROUP,MAP,PLACEMENT,SKIN,MODIFIER,VARIANT,COLOURSET  the selected actor (selected-source modes; once)",
       once(&RunOptions::crowd_actor_target, "duplicate --crowd-actor-target")},
      {"--crowd-bank-coordinate", "--crowd-bank-coordinate needs an explicit value",
       "FLOAT  the selected actor's bank coordinate (selected-source modes; once)",
       once(&RunOptions::crowd_bank_coordinate, "duplicate --crowd-bank-coordinate")},
      {"--crowd-actor-performance", "--crowd-actor-performance needs an explicit value",
       "default|0..15  the selected actor's performance (selected-source modes; once)",
       once(&RunOptions::crowd_actor_performance, "duplicate --crowd-actor-performance")},
      {"--crowd-actor-draw", "--crowd-actor-draw needs an explicit value",
       "N  the selected actor's draw (selected-source modes; once)",
       once(&RunOptions::crowd_actor_draw, "duplicate --crowd-actor-draw")},
      {"--crowd-flash-preview", "--crowd-flash-preview needs off, control or frozen-pulse",
       "off|control|frozen-pulse  camera flashes over the static-billboard crowd (default off)",
       mode(&RunOptions::crowd_flash_preview)},
      {"--foundation-front", "--foundation-front needs off, control or source-front",
       "off|control|source-front  grandstand fronts (rendered static Detroit route_8 reference at 1920x1080)",
       mode(&RunOptions::foundation_front)},
      {"--foundation-backing", "--foundation-backing needs off, control or raw-a2c",
       "off|control|raw-a2c  grandstand backings, over the front trial (default off)",
       mode(&RunOptions::foundation_backing)},
      {"--object-coverage", "--object-coverage needs off, control, a2c or mask35",
       "off|control|a2c|mask35  track object alpha coverage (default off)",
       mode(&RunOptions::object_coverage)},
      {"--fence-wire-scale", "--fence-wire-scale needs 1 or 2", "1|2  fence wire thickness (default 1; 2 is a trial)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         // The words are compared as text, not read as numbers, so `2.0` or `02` is refused
         // although it means the same.
         if (v != "1" && v != "2") return fail("--fence-wire-scale needs 1 or 2");
         o.fence_wire_scale = v == "2" ? 2 : 1;
         return {};
       }},
      {"--skid-order", "--skid-order needs off, control, isolated or ground-first",
       "off|control|isolated|ground-first  skid-mark draw order (bounded rendered baseline LOD0 drive)",
       mode(&RunOptions::skid_order)},
      {"--skid-reflectance", "--skid-reflectance needs 0.5 or 0",
       "0.5|0  skid-mark reflectance (needs --skid-order isolated)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto reflectance = skid_marks::parse_reflectance(v);
         if (!reflectance) return fail(reflectance.error());
         o.skid_reflectance = *reflectance;
         return {};
       }},
      {"--ground-skid-pass", "--ground-skid-pass needs off, control or before-transparent",
       "off|control|before-transparent: default-off experimental skid-only pass before ALL transparency. "
       "Profiles: ordinary baseline AA0/sky/MSAA4, or enhanced native --aa dlaa --reflections probe with "
       "HDR/sample1 and equal native resolution. Groups/ground and other phase policies off; current typed "
       "main-view readiness required, unsupported views use ordinary fallback. Off installs nothing; Control "
       "isolates owned-skid NoAutomaticBatching. Not source compositor parity.",
       mode(&RunOptions::ground_skid_pass)},
      {"--smoke-order", "--smoke-order needs groups or sprites",
       "groups|sprites  tyre smoke draw order (default groups; sprites is a bounded rendered baseline trial)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         const auto order = mode_word::parse<SmokeOrder>(v);
         if (!order) return fail("--smoke-order needs groups or sprites");
         o.smoke_order = *order;
         // Records that the option was used at all, because `groups` is also the default and the
         // value alone can't show it. `order_choices` reads the flag, so `--smoke-order groups`
         // spelled out still rules out the `grouped-live` pilots.
         o.smoke_order_given = true;
         return {};
       }},
      {"--smoke-ct", "--smoke-ct needs off or neutral",
       "off|neutral  neutral smoke colour and transmittance (needs the ground-first motion-phase pilot)",
       mode(&RunOptions::smoke_ct)},
      {"--smoke-compositor", "--smoke-compositor needs a mode",
       "off|control|oit16|oit32|oit32-pruned  order-independent smoke (bounded rendered baseline LOD0 drive at "
       "640x360)",
       mode(&RunOptions::smoke_compositor)},
      {"--smoke-boundary", "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby",
       "off|grouped-direct|grouped-live|grouped-live-derby  grouped tyre smoke (each in its fixed pilot)",
       mode(&RunOptions::smoke_boundary)},
      {"--native-smoke-boundary", "--native-smoke-boundary needs off, control or late",
       "off|control|late  the native smoke-boundary diagnostic arm (once)",
       once_mode(&RunOptions::native_smoke_boundary, "--native-smoke-boundary must occur once")},
      {"--native-smoke-profile", "--native-smoke-profile needs image450 or manual",
       "image450|manual  its capture profile (default image450; once; needs --native-smoke-boundary)",
       once_mode(&RunOptions::native_smoke_profile, "--native-smoke-profile must occur once")},
      {"--motion-phase-map", "", "the motion-phase map of the smoke pilots (the bounded Derby or BMW capture)",
       flag(&RunOptions::motion_phase_map)},
      {"--motion-phase-profile", "--motion-phase-profile needs an exact profile",
       "derby-stk-groups350x120|bmw-istanbul-groups190x90  the motion-phase pilot (needs --motion-phase-map)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto profile = smoke_pilot::Profile::parse(v);
         if (!profile) return fail(profile.error());
         o.motion_phase_profile = *profile;
         return {};
       }},
  };
  return options;
}

}  // namespace

std::span<const Option> trial_options() { return table(); }

namespace checks {
namespace {

using SkidOrder = skid_marks::OrderMode::Kind;
using Boundary = smoke_boundary::Mode::Kind;

constexpr std::string_view detroit_route = "tracks/usa/detroit/route_8";
constexpr std::string_view istanbul_route = "tracks/europe/istanbul_park/route_0";

// Everything that is not the enhanced preset counts as baseline, so the two tests can't both be
// true or both be false.
bool baseline(const RunOptions& o) { return !enhanced(o); }
bool lod0(const RunOptions& o) { return o.lod == Lod::lod0; }
// Subroute 0 is part of the match: the right path with subroute 1 is another place as far as the
// trials are concerned.
bool on_route(const RunOptions& o, std::string_view path) { return o.route.path() == path && o.route.subroute() == 0; }
// Only whether the variable is present matters, here and in `perf_timing`; its value is not looked
// at.
bool perf_test() { return quor_base::env::var("QUOR_PERF_TEST").has_value(); }
bool perf_timing() { return quor_base::env::var("QUOR_PERF_TIMING").has_value(); }
bool ground_effects() { return settings::diagnostics().ground_effects; }
bool keyboard(const RunOptions& o) { return o.input.device == input::Device::keyboard; }
bool native_1080(const RunOptions& o) { return o.graphics.width == 1920 && o.graphics.height == 1080; }
bool reflections_sky(const RunOptions& o) { return o.graphics.reflections == graphics::Reflections::sky; }
bool benchmark_1_600(const RunOptions& o) { return bounded_benchmark(o.graphics.benchmark_frames); }
// Both bounds are included, and a run without a tick count is outside every range. With 1 and
// 1800, the counts 1 and 1800 pass while 0 and 1801 fail.
bool ticks_within(const RunOptions& o, std::uint64_t low, std::uint64_t high) {
  return o.drive_ticks && *o.drive_ticks >= low && *o.drive_ticks <= high;
}
// Anything that takes over the clock or orbits the camera for a capture. The Derby and BMW pilots
// can't use this helper, since they need a frame rate and a motion capture themselves; they test
// the unwanted members one by one.
bool capture_clock(const RunOptions& o) {
  return o.render_fixed_step || o.render_fps || o.motion_orbit_rate || o.motion_capture;
}
// The audits that watch windows, capacity or frames over time, and the scripted transitions.
bool frame_audits(const RunOptions& o) {
  // `temporal_centre` and the still-image audits are not in this group; `trial_context` and
  // `any_capture_or_trial_option` add them by name.
  return o.window_phase_audit || o.oit_capacity_audit || o.temporal_audit || o.temporal_colour_audit ||
         o.window_transitions;
}
bool window_trials(const RunOptions& o) {
  const auto& g = o.graphics;
  // `rendering_defaults` may have chosen `Sort::current` by itself, but it does so for the
  // enhanced preset alone. The pilots that call this helper require baseline, so the automatic
  // choice doesn't get in their way.
  return g.window_sort == graphics::Sort::current || g.car_transparent_sort != graphics::Sort::off ||
         g.glass_pilot != graphics::GlassPilot::off;
}
bool foundation(const RunOptions& o) { return !off(o.foundation_front) || !off(o.foundation_backing); }
bool crowd(const RunOptions& o) { return !off(o.crowd_preview) || !off(o.crowd_flash_preview); }
bool private_records(const RunOptions& o) { return o.body_contacts || o.body_events || o.deformation; }
// The bounded rendered baseline LOD0 drive that the compositor and draw-order trials are admitted
// in; `ordinary` adds what the draw-order trials also need: ground effects, the smoke compositor
// off and no QUOR_PERF_TEST.
bool bounded_rendered_drive(const RunOptions& o) {
  // Bounded means that a tick count was given. The upper limit on that count belongs to `driving`
  // in the resolution, which comes after these checks.
  return baseline(o) && o.drive && o.drive_ticks && o.render && !o.headless && !o.collision_scene && lod0(o);
}
bool ordinary(const RunOptions& o) { return ground_effects() && off(o.smoke_compositor) && !perf_test(); }

// Any choice of the skid and smoke order trials.
bool order_choices(const RunOptions& o) {
  // True as soon as one of these options departs from its default or `--smoke-order` was typed,
  // even with its default word.
  return o.smoke_order_given || !off(o.skid_order) || !off(o.ground_skid_pass) || o.skid_reflectance;
}

// Condenses the options into the plain facts that the foundation modes judge. The admission rules
// stay in those modules; what counts as a clean run is decided here.
TrialContext trial_context(const RunOptions& o) {
  TrialContext c;
  c.enhanced = enhanced(o);
  c.aa = o.graphics.aa;
  c.drive = o.drive;
  c.reference_scene = o.reference_scene;
  c.collision_scene = o.collision_scene;
  c.headless = o.headless;
  c.render = o.render.has_value();
  c.detroit_lod0 = on_route(o, detroit_route) && lod0(o);
  // Clean settings here means that the settings name no event.
  c.clean_settings = o.settings.event.empty();
  c.source_sky = o.graphics.sky == graphics::Sky::source;
  c.source_track_materials = o.graphics.track_materials == graphics::TrackMaterials::source;
  c.reflections_sky = reflections_sky(o);
  c.native_1080 = native_1080(o);
  // The two foundation trials are left out on purpose: this context is handed to their own
  // `validate`, and counting them would make every foundation run spoil its own admission. A new
  // trial of another kind needs a term here, or it would go unnoticed beside a foundation trial.
  const bool other_trials = !off(o.crowd_preview) || !off(o.crowd_flash_preview) ||
                            !off(o.object_coverage) || o.fence_wire_scale != 1 || order_choices(o) ||
                            !off(o.smoke_ct) || !off(o.smoke_compositor) || !off(o.smoke_boundary) ||
                            o.native_smoke_boundary || o.motion_phase_map || o.motion_phase_profile;
  const bool audits = o.graphics_audit || o.float_audit || o.geometry_ray || o.temporal_centre || frame_audits(o);
  // Diagnostics are compared as a whole with a default-constructed value, so a switch added to
  // that type is covered without a change here, provided its equality includes it.
  c.clean_run = settings::diagnostics() == settings::Diagnostics{} && !other_trials && !audits && !capture_clock(o) &&
                !private_records(o);
  c.no_perf = !perf_test() && !perf_timing();
  c.no_orbit = !o.motion_orbit_rate;
  c.not_from_menu = !o.from_menu;
  c.benchmark_frames = o.graphics.benchmark_frames;
  return c;
}

// The coverage trials' counterpart of `trial_context`, with a different set of facts. It carries
// no verdict on other trials apart from the smoke compositor.
object_materials::CoverageContext coverage_context(const RunOptions& o) {
  object_materials::CoverageContext c;
  c.enhanced = enhanced(o);
  c.aa = o.graphics.aa;
  c.drive = o.drive;
  c.reference_scene = o.reference_scene;
  c.collision_scene = o.collision_scene;
  c.headless = o.headless;
  c.render = o.render.has_value();
  // Looks at the track and not the route, so any Detroit route sets it. `trial_context` is
  // stricter and wants `route_8` with subroute 0.
  c.detroit_objects = o.route.track() == "tracks/usa/detroit";
  c.lod0 = lod0(o);
  c.perf_test = perf_test();
  c.smoke_compositor = !off(o.smoke_compositor);
  c.benchmark_frames = o.graphics.benchmark_frames;
  return c;
}

// 3: the crowd preview, then its selected-actor request.
Result<> crowd_preview_check(const RunOptions& o) {
  if (off(o.crowd_preview)) return {};
  const crowd_preview::Mode mode = o.crowd_preview;
  // The selected-source modes are excused from the fixed Detroit route because their actor is
  // named by separate options; the remaining conditions hold for every mode. `o.drive` must be
  // off, so the crowd preview can't be combined with a trial that needs a drive.
  const bool admitted = off(o.smoke_compositor) && !o.headless && !o.collision_scene && !o.drive &&
                        o.reference_scene && !o.from_menu && off(o.object_coverage) && baseline(o) && o.render &&
                        benchmark_1_600(o) && !perf_test() && lod0(o) &&
                        (mode.selected_source() || on_route(o, detroit_route));
  if (!admitted) {
    return fail(
        "--crowd-preview requires bounded baseline static LOD0 reference; legacy modes additionally require Detroit "
        "route8; no drive/perf/headless/collision");
  }
  // The actor options go in as raw text together with the mode, so one parser decides both whether
  // they are well formed and whether they fit the mode. The parsed request is dropped here: the
  // call serves to refuse a bad one before loading.
  auto request = crowd_preview::selected_request_from_cli(mode, o.crowd_actor_context, o.crowd_actor_target,
                                                          o.crowd_bank_coordinate, o.crowd_actor_performance,
                                                          o.crowd_actor_draw);
  if (!request) return fail(request.error());
  return {};
}

// 5 and 6: the foundation and object-material trials.
Result<> material_trials(const RunOptions& o) {
  // One snapshot serves both foundation modes, so they are judged on the same facts. The front
  // goes first, and the backing's `validate` also receives the front mode because that trial is
  // laid over it.
  const TrialContext context = trial_context(o);
  if (auto checked = o.foundation_front.validate(context); !checked) return checked;
  if (auto checked = o.foundation_backing.validate(context, o.foundation_front); !checked) return checked;
  if (!off(o.foundation_backing) &&
      (!off(o.ground_skid_pass) || !off(o.smoke_ct) || !off(o.smoke_boundary) || o.motion_phase_map)) {
    return fail("foundation backing composite rejects ground/skid/smoke audit passes");
  }
  const auto coverage_record = coverage_context(o);
  if (o.fence_wire_scale == 2) {
    // The wire scale has no mode type of its own, so it borrows the admission rules of the
    // `control` coverage mode. The test after it keeps coverage itself off, which leaves the
    // thickness as the one thing that differs in the picture.
    const object_materials::CoverageMode control{object_materials::CoverageMode::Kind::control};
    if (auto checked = control.validate(coverage_record); !checked) return checked;
    if (!off(o.object_coverage)) return fail("fence thickness trial requires unchanged object coverage");
  }
  if (!off(o.object_coverage) && o.drive) {
    return fail(
        "moving object coverage requires isolated solo Detroit route_8 Lacetti LOD0 reference, enhanced native DLAA "
        "Control/Mask35, land off/native1080, clean settings, drive1..600ticks and30..60frame bounded capture, no "
        "menu/perf/other audits");
  }
  // Reached for `off` as well, so it is the coverage module that decides what an inactive mode
  // needs.
  return o.object_coverage.validate(coverage_record);
}

// 7 to 9: the skid-mark order and reflectance, and what the motion-phase map carries.
Result<> skid_trials(const RunOptions& o) {
  if (!off(o.skid_order)) {
    if (!(bounded_rendered_drive(o) && ordinary(o))) {
      return fail(
          "--skid-order requires bounded rendered baseline LOD0 drive with ground effects, compositor off and no "
          "QUOR_PERF_TEST");
    }
  }
  // An `isolated` order has already passed the drive and ground-effects test above, so those
  // conditions are not repeated. The one addition is that `QUOR_PERF_TIMING` must be absent;
  // `ordinary` looks at `QUOR_PERF_TEST` alone.
  if (o.skid_reflectance && (o.skid_order.kind != SkidOrder::isolated || perf_timing())) {
    return fail(
        "--skid-reflectance requires --skid-order isolated and its bounded rendered baseline "
        "ground-effects/noPERF/compositorOff domain; no QUOR_PERF_TIMING");
  }
  if (o.motion_phase_profile && !o.motion_phase_map) return fail("--motion-phase-profile requires --motion-phase-map");
  // Only the presence of the map is checked here. Whether the run really is the exact pilot is
  // settled afterwards by `derby_pilot_admitted`, called from `smoke_trials`.
  if (o.skid_order.kind == SkidOrder::ground_first && !o.motion_phase_map) {
    return fail("--skid-order ground-first requires the exact bounded Derby --motion-phase-map pilot");
  }
  // Neutral smoke keeps its place in the existing phase, so it needs the ground-first order with
  // the map and can't go with the sprite order, which draws smoke differently.
  if (o.smoke_ct.kind == smoke_ct_neutral::Mode::Kind::neutral && (o.skid_order.kind != SkidOrder::ground_first || !o.motion_phase_map || o.smoke_order == SmokeOrder::sprites)) {
    return fail(
        "--smoke-ct neutral requires the exact bounded --motion-phase-map GroundFirst pilot; smoke remains in its "
        "existing phase");
  }
  return {};
}

// 10: the live grouped smoke, a solo BMW practice on Istanbul Park.
bool grouped_live_admitted(const RunOptions& o) {
  // The conditions are grouped under names for reading; all of them must hold, and the caller
  // reports one message whichever fails. This pilot works both in an interactive window and as a
  // capture, which the last condition tells apart.
  const auto& g = o.graphics;
  const bool scene = baseline(o) && g.aa == graphics::Aa::taa && reflections_sky(o) && lod0(o) && o.drive && !o.headless &&
                     !o.collision_scene && !o.from_menu && o.car.stem() == "bmw" && on_route(o, istanbul_route);
  // Tests presence, not amount: a lap count of 1 is enough to make the run something other than
  // solo practice. A series event may have filled the opponents and the grid slot by this time.
  const bool solo = !o.opponents && !o.series && !o.discipline && !o.laps && !o.grid_position;
  const bool plain_effects = !order_choices(o) && off(o.smoke_compositor) && !private_records(o) &&
                             ground_effects();
  const bool no_controls = !capture_clock(o) && !o.camera && !o.look_at;
  const bool no_other = !o.motion_phase_map && !window_trials(o) && !foundation(o) && off(o.object_coverage) &&
                        o.fence_wire_scale == 1 && !crowd(o) && !frame_audits(o);
  // Reads as an implication: a render needs a tick count, while a run without a render may go with
  // or without one.
  const bool capture = !o.render || o.drive_ticks;
  return scene && solo && plain_effects && no_controls && no_other && capture;
}

// 12: the Derby motion-phase pilot.
bool derby_pilot_admitted(const RunOptions& o) {
  // Comparing an optional with a value is false when it is empty, so these tests demand that the
  // numbers were given and match exactly: 900 ticks, 30 frames per second, and a capture that
  // starts at tick 350 and takes 120 frames. A run with 901 ticks is refused.
  const bool capture = baseline(o) && o.drive && o.drive_ticks == 900u && o.render_fps == 30u &&
                       o.motion_capture == MotionCapture{350, 120} && o.render && !o.headless && !o.collision_scene &&
                       !o.from_menu && lod0(o);
  const bool fixture = on_route(o, detroit_route) && o.car.stem() == "stk" && o.discipline == discipline::Discipline::demolition_derby;
  // `order_choices` would be wrong here because the pilot needs a skid order. `--smoke-order
  // groups` given explicitly is accepted, since the test is on the value.
  const bool smoke = (o.skid_order.kind == SkidOrder::isolated || o.skid_order.kind == SkidOrder::ground_first) && !o.skid_reflectance &&
                     o.smoke_order != SmokeOrder::sprites && off(o.smoke_compositor) && ground_effects();
  const bool alone = !frame_audits(o) && !window_trials(o);
  // Throttle and steering need only be finite at this stage; their ranges are checked later, in
  // `driving`.
  const bool controls = keyboard(o) && std::isfinite(o.throttle) && std::isfinite(o.steering) &&
                        !o.render_fixed_step && !o.motion_orbit_rate && !o.camera && !o.look_at;
  return capture && fixture && smoke && alone && controls;
}

// 13: the BMW motion-phase profile.
bool bmw_profile_admitted(const RunOptions& o) {
  // The profile module has its own capture type, so the option is copied into it field by field.
  // With no capture given the optional stays empty and goes to `check_capture` like that.
  std::optional<motion_capture::Config> capture;
  if (o.motion_capture) capture = motion_capture::Config{o.motion_capture->start_tick, o.motion_capture->frames};
  const smoke_pilot::Profile bmw{smoke_pilot::Profile::Kind::bmw};
  const bool fixture = bmw.check_capture(capture, o.render_fps, o.render.has_value(), o.drive_ticks);
  // In contrast to the Derby pilot, the skid order must be off here, and both performance
  // variables must be absent.
  const bool run = baseline(o) && o.drive && lod0(o) && off(o.skid_order) && !o.skid_reflectance &&
                   o.smoke_order != SmokeOrder::sprites && off(o.smoke_compositor) && off(o.smoke_ct) &&
                   !o.graphics.benchmark_frames && !frame_audits(o) && !window_trials(o) && !perf_test() &&
                   !perf_timing() && ground_effects() && keyboard(o) && !o.render_fixed_step && native_1080(o) &&
                   !o.motion_orbit_rate && !o.camera && !o.look_at;
  return fixture && run;
}

// 10 to 13: the smoke boundary trials, the motion-phase pilots and the sprite smoke order.
Result<> smoke_trials(const RunOptions& o) {
  if (o.smoke_boundary.kind == Boundary::grouped_live && !grouped_live_admitted(o)) {
    return fail(
        "--smoke-boundary grouped-live requires solo undamaged baseline AA0/sky BMW Istanbul route_0/sub0 LOD0 keyboard "
        "driving, Groups/ground effects, ground-skid-pass/skid-order/compositors/audits/custom camera controls off; "
        "captures need --drive-ticks, interactive windows have no screenshot ledger");
  }
  // False when no profile was given, because an empty optional differs from any value. Everything
  // that is not BMW is then held to the Derby rules, whether the Derby profile was named or left
  // out.
  const bool bmw = o.motion_phase_profile == smoke_pilot::Profile{smoke_pilot::Profile::Kind::bmw};
  if (o.smoke_boundary.kind == Boundary::grouped_direct) {
    // The order that fits depends on the profile: BMW needs the skid order off, the Derby needs
    // `ground_first`. A Derby run with `isolated` can therefore pass the pilot check below and
    // still be refused for `grouped-direct`.
    const bool order = bmw ? off(o.skid_order) : o.skid_order.kind == SkidOrder::ground_first;
    if (!o.motion_phase_map || !off(o.smoke_ct) || !order) {
      return fail(
          "--smoke-boundary grouped-direct requires the selected exact bounded --motion-phase-map profile/order and "
          "--smoke-ct off");
    }
  }
  if (o.motion_phase_map && !bmw && !derby_pilot_admitted(o)) {
    return fail(
        "--motion-phase-map requires the bounded native baseline Derby stk/Isolated|GroundFirst350,120/fps30/900ticks "
        "Groups pilot, no other captures/audits/controls/PERF");
  }
  // No need to ask for the map again: `skid_trials` has run before this and refuses a profile
  // without `--motion-phase-map`.
  if (bmw && !bmw_profile_admitted(o)) {
    return fail(
        "BMW phase profile requires exact native baseline BMW/Istanbul0 solo practice,450ticks/HB190/motion190,90/"
        "fps30/Groups/skidOff/CTOff and no competing audits/controls/PERF");
  }
  if (o.smoke_order == SmokeOrder::sprites) {
    if (!(bounded_rendered_drive(o) && ordinary(o))) {
      return fail(
          "--smoke-order sprites requires bounded rendered baseline LOD0 drive, ground effects enabled, smoke "
          "compositor off and no QUOR_PERF_TEST");
    }
  }
  return {};
}

// 15, before loading: the live Derby smoke fixture. The field itself is checked once the cars
// are built.
Result<> derby_fixture(const RunOptions& o) {
  // Called through `lighting_trials` once the track flags, the opponents and the lap count are
  // settled, which the fixture depends on. The other boundary modes were dealt with in
  // `smoke_trials`.
  if (o.smoke_boundary.kind != Boundary::grouped_live_derby) return {};
  const auto& g = o.graphics;
  // The 1920x1080 size is demanded for renders alone; an interactive window may have another size.
  const bool scene = baseline(o) && g.aa == graphics::Aa::smaa && reflections_sky(o) && (!o.render || native_1080(o)) && lod0(o) &&
                     o.drive && !o.headless && !o.collision_scene && !o.from_menu;
  const bool race = !o.series && !o.career_result && !o.settings.time_limit;
  const bool plain_effects = !order_choices(o) && ground_effects() && off(o.smoke_ct) &&
                             off(o.smoke_compositor) && !o.motion_phase_map;
  const bool no_controls = !o.render_fixed_step && !o.motion_orbit_rate && !o.camera && !o.look_at;
  // RGB and texture overrides are refused here although the live BMW pilot doesn't test for them,
  // so the two lists can't simply be merged.
  const bool no_other = !window_trials(o) && !foundation(o) && off(o.object_coverage) && o.fence_wire_scale == 1 &&
                        !crowd(o) && !g.surface_rgb_overrides && !g.texture_overrides && !frame_audits(o);
  const bool inputs = keyboard(o) && !perf_test() && !perf_timing();
  constexpr std::string_view refused =
      "--smoke-boundary grouped-live-derby requires baseline AA1/MSAA4/sky STK Detroit8/sub0 six-lap back-grid "
      "11-STK-AI damage keyboard driving; ordinary SkidOff/Groups and other pilots off; bounded image "
      "fixture900/30/350x120/HB500 or unforced ordinary Window only";
  // The broad conditions come first, so the fixture is built only for a run that has passed them.
  // Both refusals share one text because it describes the whole situation.
  if (!(scene && race && plain_effects && no_controls && no_other && inputs)) return fail(refused);
  if (!smoke_boundary::DerbyFixture::of(o).admitted()) return fail(refused);
  return {};
}

// The assembly's source fill and source specular lighting choices.
bool source_fill() {
  // An unset variable counts as source fill, and so do `linear` and `gamma`; any other word makes
  // the source lighting trial fail.
  const auto fill = quor_base::env::var("QUOR_BASELINE_FILL");
  return !fill || *fill == "linear" || *fill == "gamma";
}
// Here the unset case goes the other way: the variable has to be there and say `source`.
bool source_specular() { return quor_base::env::var("QUOR_BASELINE_SPECULAR") == "source"; }

// Wants the reference scene and the drive together, with a render and 1 to 1800 ticks. Both
// lighting trials rest on it, so a changed tick range has to be changed in their messages too.
bool bounded_reference_drive(const RunOptions& o) {
  return o.render && o.reference_scene && o.drive && !o.headless && !o.collision_scene && ticks_within(o, 1, 1800);
}

}  // namespace

// `plain_interactive_driving` relies on this list, so a new trial option needs a term here or a
// run that uses it would still pass as plain driving. It is wider than the list in
// `trial_context`: the actor options count even without a crowd mode, and so does a smoke profile
// without its arm.
bool any_capture_or_trial_option(const RunOptions& o) {
  // The point count is compared with 24, so giving exactly 24 by hand leaves no trace, while 23 or
  // 25 counts as a capture option.
  const bool capture = o.graphics_audit || o.graphics_audit_points != 24 || o.float_audit || o.geometry_ray ||
                       o.temporal_centre || o.motion_capture || o.motion_orbit_rate || frame_audits(o);
  const bool trials = crowd(o) || o.crowd_actor_context || o.crowd_actor_target || o.crowd_bank_coordinate ||
                      o.crowd_actor_performance || o.crowd_actor_draw || foundation(o) || !off(o.object_coverage) ||
                      o.fence_wire_scale != 1 || order_choices(o) || !off(o.smoke_ct) ||
                      !off(o.smoke_compositor) || !off(o.smoke_boundary) || o.native_smoke_boundary ||
                      o.native_smoke_profile || o.motion_phase_map || o.motion_phase_profile;
  return capture || trials;
}

// Called from `before_le_mans`, after the surface and lamp checks and before the sorting of
// transparent car parts. Some steps lean on earlier ones: the flash preview on the crowd check,
// and the smoke pilots on the skid checks.
Result<> early_trials(const RunOptions& o) {
  // 1. The smoke compositor.
  if (!off(o.smoke_compositor)) {
    if (!(bounded_rendered_drive(o) && o.graphics.width == 640 && o.graphics.height == 360)) {
      return fail(
          "--smoke-compositor requires bounded rendered baseline LOD0 drive at640x360; finite-capacity diagnostic "
          "only");
    }
  }
  // 2. The capacity audit of an order-independent mode.
  if (o.oit_capacity_audit) {
    const AuditTarget& target = *o.oit_capacity_audit;
    // The compositor's `control` mode is on but is not order-independent, so it has no capacity to
    // audit and is refused like `off`.
    const bool oit = !off(o.smoke_compositor) && o.smoke_compositor.kind != smoke_compositor::Mode::Kind::control;
    // The headroom applies when the target is a tick. For a target at tick 100 the drive needs at
    // least 108 ticks: 108 passes, 107 is refused, and so is a run without a tick count.
    if (!oit || (target.tick && !(o.drive_ticks && *o.drive_ticks >= target.index + 8))) {
      return fail("--oit-capacity-audit requires an OIT mode with eight ticks of headroom");
    }
  }
  // 3. The crowd preview.
  if (auto checked = crowd_preview_check(o); !checked) return checked;
  // 4. The camera-flash preview.
  if (!off(o.crowd_flash_preview)) {
    // The crowd check has just passed, so the static-billboard mode stands for the rest of the
    // crowd's context, such as the render and the absence of a drive, and those are not tested
    // again.
    if (!(o.crowd_preview.kind == crowd_preview::Mode::Kind::static_billboards && benchmark_1_600(o) && o.graphics.aa == graphics::Aa::taa && baseline(o) &&
          reflections_sky(o))) {
      return fail("flash fixture requires admitted bounded Detroit static crowd MSAA4 context");
    }
    if (o.motion_orbit_rate) return fail("--crowd-flash-preview frozen fixture rejects scripted camera orbit");
  }
  // 5 and 6.
  if (auto checked = material_trials(o); !checked) return checked;
  // 7 to 9.
  if (auto checked = skid_trials(o); !checked) return checked;
  // 10 to 13.
  return smoke_trials(o);
}

// The result is not a pass mark. False covers both a run without the arm and an arm whose
// validated context is for a different route; a refusal comes back as an error. `resolve` keeps
// the value and gives it to `enhanced_context` and later to `lighting_and_reflections`, which each
// relax a route rule when it is true.
std::expected<bool, std::string> native_arm(const RunOptions& o) {
  if (o.native_smoke_profile && !o.native_smoke_boundary) {
    return std::unexpected("--native-smoke-profile requires explicit --native-smoke-boundary");
  }
  // Asks whether the option was given, not whether its mode is on, so an explicit `off` goes
  // through `validate` as well.
  if (!o.native_smoke_boundary) return false;
  QUOR_TRY(auto validated, o.native_smoke_boundary->validate(smoke_boundary::native_diagnostic::Admission::of(o)));
  return validated.matches_route(o.route.path(), o.route.subroute());
}

// Runs at the start of `scene_checks`. Each trial's `requested` has three outcomes: an error
// refuses the run, false skips the trial, and true brings its admission test.
Result<> lighting_trials(const RunOptions& o) {
  if (auto checked = derby_fixture(o); !checked) return checked;
  auto source_light = source_light_trial::requested();
  if (!source_light) return fail(source_light.error());
  if (*source_light) {
    // The fill and specular variables are read only once the trial has been requested, so an
    // unusual value in them does not stop other runs at this point.
    const bool admitted = baseline(o) && o.graphics.track_materials == graphics::TrackMaterials::source && source_fill() && source_specular() &&
                          bounded_reference_drive(o);
    if (!admitted) {
      return fail(
          "source lighting trial requires bounded baseline source-material reference driving render with source fill "
          "and Phong (1..1800 ticks)");
    }
  }
  auto headlight = headlight_pilot::requested();
  if (!headlight) return fail(headlight.error());
  // Needs the bounded reference drive but leaves preset and materials open, so an enhanced run can
  // use the headlight pilot while the source lighting trial refuses it.
  if (*headlight && !bounded_reference_drive(o)) {
    return fail("headlight pilot requires bounded live reference driving render (1..1800 ticks)");
  }
  return {};
}

Result<> prop_script(const RunOptions& o) {
  // The prop script is switched on through the diagnostics and not by an option, so this rule has
  // to be tested apart from the option table. `lighting_and_reflections` calls it before its own
  // checks.
  if (settings::diagnostics().prop_script && !o.body_contacts) return fail("prop_script needs --body-contacts");
  return {};
}

}  // namespace checks
}  // namespace quor_app::options
