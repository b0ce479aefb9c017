// The checks of the rendering options, in the order the resolution reaches them.
#include <cstdlib>

#include "quor_app/graphics/route_lighting.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/result.hpp"

namespace quor_app::options::checks {

using namespace graphics;

namespace {

bool layered(const RunOptions& o) { return o.graphics.car_materials == CarMaterials::layered; }
bool source_track(const RunOptions& o) { return o.graphics.track_materials == TrackMaterials::source; }
// A drive counts as a track run even before `resolve` has set `track_scene` for it.
// `collision_scene` is cleared for drives at that same later step, so in the checks that run
// earlier a drive given with a collision scene still fails this test.
bool non_collision_track(const RunOptions& o) { return track_context(o) && !o.collision_scene; }
// Defined by exclusion: `off`, `sky` or `probe` would all count as forward, and so would a value
// added to the enum later unless it is named here.
bool forward_reflections(const RunOptions& o) {
  return o.graphics.reflections != Reflections::deferred && o.graphics.reflections != Reflections::ssr;
}
// Compares the path alone and ignores the subroute; `default_route` adds the subroute test. The
// window-sort and glass checks use this looser form, so a rendered run on another subroute of the
// same route can pass them.
bool default_route_text(const RunOptions& o) { return o.route.path() == "tracks/europe/donington/route_0"; }
bool lod0(const RunOptions& o) { return o.lod == Lod::lod0; }

// Ordinary driving in the one reference situation where car windows sort themselves.
bool automatic_window_sorting(const RunOptions& o) {
  // The missing tick count is what separates ordinary driving from a scripted drive. The answer is
  // used twice: `rendering_defaults` turns the sorting on by it, and `before_le_mans` admits an
  // explicit `--window-sort current` by it, so both follow one definition.
  return o.drive && !o.drive_ticks && !o.render && !o.reference_scene && default_car(o) && enhanced(o) &&
         layered(o) && lod0(o) && default_route(o) && !o.collision_scene && !o.headless && forward_reflections(o);
}

// A rendered reference scene, or a rendered bounded drive.
bool rendered_reference_or_bounded(const RunOptions& o) {
  // A reference scene without a drive passes as it is, but once a drive is involved the tick count
  // is needed, reference scene or not. Render, reference scene and drive without ticks therefore
  // gives false.
  return o.render && (o.reference_scene || o.drive) && (!o.drive || o.drive_ticks);
}

// The road context that the asphalt pilots need, up to the filter strength.
bool asphalt_context(const RunOptions& o) {
  const auto& g = o.graphics;
  // The exact float comparisons ask whether soften and filter strength still sit at their neutral
  // values, 0 and 1; a strength of 0.99 already fails. The specular test can pass without the
  // option being given, because `rendering_defaults` has filled in `source_base` by now.
  return enhanced(o) && source_track(o) && non_collision_track(o) && !o.headless && default_route(o) &&
         g.surface_specular == Specular::source_base && g.surface_mip_bias == SurfaceMipBias::off && g.asphalt_soften == 0.0f &&
         g.asphalt_filter_strength == 1.0f;
}

Result<> surfaces(const RunOptions& o) {
  const auto& g = o.graphics;
  // The value that `rendering_defaults` fills in has met this same scene condition, so it passes
  // here. An explicit choice outside a source-material track scene is what gets refused.
  if (g.surface_specular != Specular::off && !(non_collision_track(o) && source_track(o))) {
    return fail("--surface-specular requires a non-collision track scene with --track-materials source");
  }
  bool admitted = false;
  if (g.asphalt_grazing) {
    // Grazing wants the other asphalt and ground pilots off, roughness included. Giving both
    // grazing and roughness therefore fails here, before the roughness block is reached.
    if (!(asphalt_context(o) && !g.surface_rgb_overrides && !g.asphalt_roughness && g.ground_edges == GroundEdges::off)) {
      return fail(
          "--asphalt-grazing requires rendered enhanced Donington route_0/subroute0 standalone source-base road with "
          "roughness/RGB/mip/ground pilots off");
    }
    admitted = true;
  }
  if (g.asphalt_roughness) {
    if (!asphalt_context(o)) {
      return fail(
          "--asphalt-roughness requires rendered enhanced Donington route_0/subroute0 source track layers with "
          "source-base specular and the RGB/mip filter pilots off");
    }
    admitted = true;
  }
  // Soften counts as a control when it is above zero, while the filter strength counts when it
  // differs from 1 in either direction.
  const bool controls = g.surface_rgb_overrides || g.ground_edges != GroundEdges::off || g.asphalt_soften > 0.0f ||
                        (!admitted && (g.surface_mip_bias != SurfaceMipBias::off || g.asphalt_filter_strength != 1.0f));
  // Wider than `asphalt_context`: any route will do, as long as the scene is an enhanced,
  // non-collision track with source materials.
  if (controls && !(enhanced(o) && source_track(o) && non_collision_track(o))) {
    return fail(
        "surface controls (--surface-rgb-overrides/--ground-edges/--surface-mip-bias/--asphalt-soften/"
        "--asphalt-filter-strength) require an enhanced non-collision track scene with --track-materials source");
  }
  return {};
}

}  // namespace

bool track_context(const RunOptions& o) { return o.track_scene || o.drive; }
bool default_route(const RunOptions& o) { return default_route_text(o) && o.route.subroute() == 0; }
// A series event replaces `o.car` before these checks run, so with `--series` the answer is about
// the event's car and not the one given on the command line.
bool default_car(const RunOptions& o) { return o.car.stem() == "lac"; }
bool enhanced(const RunOptions& o) { return o.graphics.preset.kind == graphics::Preset::Kind::enhanced; }

// Decides whether `display_preferences` is told that the run is plain driving. One capture or
// trial option, or one diagnostics switch that differs from a default-constructed `Diagnostics`,
// is enough to make it false.
bool plain_interactive_driving(const RunOptions& o) {
  return o.drive && !o.drive_ticks && !o.render && !o.headless && !o.collision_scene && !o.reference_scene &&
         !any_capture_or_trial_option(o) && o.graphics.reflections != Reflections::probe &&
         settings::diagnostics() == settings::Diagnostics{};
}

// Has to run before `before_le_mans`, whose surface and window checks read the values chosen here.
// The `_given` flags keep an explicit choice, so a specular of `off` asked for by the user stays
// off.
void rendering_defaults(RunOptions& o) {
  auto& g = o.graphics;
  if (!g.surface_specular_given && enhanced(o) && source_track(o) && non_collision_track(o)) {
    g.surface_specular = Specular::source_base;
  }
  // `window_sort_given` stays false here, so the later admission check for `--window-sort current`
  // passes over the automatic choice.
  if (!g.window_sort_given && automatic_window_sorting(o)) g.window_sort = Sort::current;
}

// Takes the options by mutable reference because it applies settings as well as checking them: the
// shadow quality is overwritten when the settings hold one, before the first check. The early
// trials and window audits are called from the middle of the sequence, so moving a block changes
// which message a run with several bad options gets.
Result<> before_le_mans(RunOptions& o) {
  auto& g = o.graphics;
  if (o.settings.shadows) g.shadow_quality = *o.settings.shadows;
  // 1 and 2: display preferences, then the explicit display overrides.
  const bool overrides = g.tone_map_value.has_value() || g.post_saturation_value.has_value();
  // `overrides` is computed before this call, so it reflects the tone-map and saturation values as
  // they stood on entry, whatever the preferences do.
  if (auto preferences = g.display_preferences(o.settings, plain_interactive_driving(o)); !preferences) {
    return preferences;
  }
  if (overrides) {
    // Three shapes pass: an unrendered drive, with or without ticks; a rendered reference scene
    // without a drive; and a rendered drive with ticks. A rendered drive without ticks fits none
    // of them and is refused.
    const bool allowed =
        !o.headless && !o.collision_scene && g.grade != Grade::track &&
        ((!o.render && o.drive) || (o.render && o.reference_scene && !o.drive) || (o.render && o.drive && o.drive_ticks));
    if (!allowed) {
      return fail(
          "display overrides require rendered reference/bounded driving or ordinary interactive driving; no track "
          "grade, collision or headless context");
    }
  }
  // 3 and 4.
  if (g.motion_shutter > 0.0f && !(o.drive && enhanced(o) && !o.collision_scene)) {
    return fail("--motion-shutter requires enhanced non-collision driving");
  }
  if (g.paint_controls_given && !(enhanced(o) && layered(o))) {
    return fail("paint coat controls require enhanced graphics with layered car materials");
  }
  // 5 to 8.
  if (auto checked = surfaces(o); !checked) return checked;
  // 9 and 10.
  if ((g.lamp_lenses != LampMaterials::off || g.lamp_reflectors != LampMaterials::off) &&
      !(default_car(o) && enhanced(o) && layered(o) && non_collision_track(o) && lod0(o))) {
    return fail("lamp optics (--lamp-reflectors/--lamp-lenses) require enhanced layered Lacetti LOD0 rendering");
  }
  // Looser than the lamp optics check before it: any car and any LOD may use the signals, as long
  // as the car is layered and the scene is an enhanced non-collision track.
  if (g.lamp_signals != LampSignals::off && !(non_collision_track(o) && enhanced(o) && layered(o))) {
    return fail(
        "--lamp-signals requires enhanced layered non-collision car rendering; source receipt admission follows "
        "loading");
  }
  // 11.
  if (g.window_sort_given && g.window_sort == Sort::current &&
      !(default_car(o) && enhanced(o) && layered(o) && lod0(o) && default_route_text(o) && !o.collision_scene &&
        !o.headless && forward_reflections(o) && (automatic_window_sorting(o) || rendered_reference_or_bounded(o)))) {
    return fail(
        "--window-sort current requires enhanced forward Donington Lacetti LOD0 ordinary driving or rendered "
        "reference/bounded --drive-ticks");
  }
  // 12.
  if (auto checked = early_trials(o); !checked) return checked;
  // 13.
  if (g.car_transparent_sort == Sort::current &&
      !(o.drive && o.drive_ticks && o.render && !o.headless && !o.collision_scene && lod0(o) && g.glass_pilot == GlassPilot::off)) {
    return fail("--car-transparent-sort requires bounded rendered LOD0 drive with --glass-pilot off");
  }
  // 14.
  if (auto checked = window_audits(o); !checked) return checked;
  // 15.
  if (g.glass_pilot != GlassPilot::off) {
    // Headless is not part of this test. The context demands a render, and `resolve` later refuses
    // a headless run that has one.
    const bool context = default_car(o) && enhanced(o) && layered(o) && g.ibl == Ibl::source &&
                         rendered_reference_or_bounded(o) && !o.collision_scene && lod0(o) && default_route_text(o) &&
                         forward_reflections(o);
    if (!context) {
      return fail(
          "--glass-pilot requires rendered reference/bounded enhanced forward Donington Lacetti LOD0/source IBL; only "
          "explicit base-mip-zero also admits native1920 DLAA ordinary driving with current window sorting");
    }
    if (g.glass_pilot == GlassPilot::base_mip_control || g.glass_pilot == GlassPilot::base_mip_zero) {
      return fail(
          "glass base-mip modes require native1920x1080 DLAA enhanced forward Donington route_0/sub0 Lacetti "
          "LOD0/source IBL, current window sorting and normal history; control requires bounded rendered drive, "
          "explicit zero also allows ordinary Window driving");
    }
  }
  // 16 to 19: what needs features this system does not have.
  if (g.paint_environment > 0.0f) {
    return fail("--paint-environment requires enhanced forward Donington, source IBL/body-specular and paint-specular feature");
  }
  if (g.dlaa_history == DlaaHistory::reset_every_frame) {
    return fail("--dlaa-history reset-every-frame requires enhanced native DLAA scripted driving with --drive-ticks and --render");
  }
  // Presence alone counts: a variable set to 0 refuses the run just as 1 does.
  if (std::getenv("QUOR_OPAQUE_CONSERVATIVE_MOTION") != nullptr || std::getenv("QUOR_OPAQUE_REPLAY_AUDIT") != nullptr) {
    return fail("shared opaque MV diagnostic requires the dlaa feature");
  }
  if (g.thin_motion == ThinMotion::antenna) return fail("--thin-motion antenna requires enhanced driving with native --aa dlaa");
  return {};
}

// An enhanced scene gets through in one of three ways: the full material and rendering context,
// the default route with the default car, or a route that `native_arm` has validated. Other
// presets return at once.
Result<> enhanced_context(const RunOptions& o, bool route_validated) {
  if (!enhanced(o)) return {};
  const auto& g = o.graphics;
  const bool full = layered(o) && source_track(o) && g.grade != Grade::track && g.paint_environment == 0.0f &&
                    !g.reflection_calibration && !o.collision_scene && !o.headless && track_context(o);
  // This pair passes whatever the materials, grade or calibration are. With another car on the
  // same route, `full` has to hold or the route must have been validated.
  const bool legacy_fixture = default_route(o) && default_car(o);
  if (!full && !legacy_fixture && !route_validated) {
    return fail(
        "enhanced nondefault scene requires shared layered car/track materials, track/driving rendering and no "
        "collision/headless; legacy fixture compatibility is otherwise unchanged");
  }
  return {};
}

Result<> sun_haze_grade(RunOptions& o, const std::filesystem::path& game_root) {
  auto& g = o.graphics;
  if (g.sun) {
    if (!(enhanced(o) && track_context(o))) return fail("--sun source requires an enhanced track scene");
    // The sun is resolved from the game data for the chosen route while options are still being
    // checked, and the angles are kept in the options.
    QUOR_TRY(auto angles, route_lighting::source_sun(game_root, o.route, g.sun_colour));
    g.sun_angles = angles;
  }
  if (g.haze == Haze::source && !(enhanced(o) && track_context(o))) {
    return fail("--haze source requires an enhanced track scene");
  }
  // Track grade also stops `full` from holding in `enhanced_context`, so a run that gets here with
  // it is on the default route and car or on a validated route.
  if (g.grade == Grade::track && !enhanced(o)) return fail("--grade track requires --graphics enhanced");
  return {};
}

// Three outcomes: an error refuses the run, true means an audit has done all the work and
// `resolve` returns `Done`, and false lets the start go on.
std::expected<bool, std::string> scene_checks(const RunOptions& o, const std::filesystem::path& game_root) {
  const auto& g = o.graphics;
  if (auto checked = lighting_trials(o); !checked) return std::unexpected(checked.error());
  auto audited = scene_audits(o, game_root);
  // Hands back both the failure and the finished audit unchanged; the enhanced-only checks below
  // matter just for a run that continues.
  if (!audited || *audited) return audited;
  if (g.texture_overrides && !enhanced(o)) return std::unexpected("texture overrides require enhanced graphics");
  if ((g.numbers == Numbers::source || g.race_number) && !enhanced(o)) {
    return std::unexpected("race-number pilot requires enhanced graphics");
  }
  if (g.body_occlusion == BodyOcclusion::source_ambient && !enhanced(o)) {
    return std::unexpected("body occlusion pilot requires enhanced graphics");
  }
  return false;
}

// Runs near the end of `resolve`, after a drive has had `track_scene` set and `collision_scene`
// cleared. That is why the plain `track_scene` flag is enough here, where earlier checks go
// through `track_context`.
Result<> lighting_and_reflections(const RunOptions& o, bool route_validated) {
  const auto& g = o.graphics;
  if (auto checked = prop_script(o); !checked) return checked;
  if (g.ibl == Ibl::source && !(enhanced(o) && g.sky == Sky::source && o.track_scene)) {
    return fail("--ibl source requires enhanced graphics and a source-sky track scene");
  }
  if (g.car_reflections > 1 && g.reflections == Reflections::probe) {
    return fail("--car-reflections replaces --reflections probe; choose one");
  }
  if ((g.reflections == Reflections::deferred || g.reflections == Reflections::ssr) && !enhanced(o)) {
    return fail("deferred/SSR reflections require enhanced graphics");
  }
  // For a drive this is true by now; for a still scene it asks for the reference scene on a
  // non-collision track.
  const bool reference_or_drive = o.track_scene && !o.collision_scene && (o.reference_scene || o.drive);
  // `route_validated` comes from `native_arm` and opens the probe to a route other than the
  // default one. The enhanced preset and source IBL are needed either way, and source IBL in turn
  // has already required the source sky.
  if (g.reflections == Reflections::probe &&
      !(enhanced(o) && g.ibl == Ibl::source && reference_or_drive && (default_route(o) || route_validated))) {
    return fail("--reflections probe requires enhanced source IBL and default Donington or the exact validated native BMW route");
  }
  if (g.probe_update == ProbeUpdate::moving && g.reflections != Reflections::probe) {
    return fail("--probe-update moving requires --reflections probe");
  }
  if (g.reflection_calibration && !reference_or_drive) return fail("reflection calibration requires Donington reference/drive");
  return {};
}

}  // namespace quor_app::options::checks
