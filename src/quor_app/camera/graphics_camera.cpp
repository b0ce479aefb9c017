/*
 * Translates the graphics settings into camera components and world resources, tracing each choice
 * as it goes. configure prints its lines at once but only queues the changes, which take effect
 * when the commands are applied. A baseline preset gets at most the Dlaa components and the
 * display command, then returns early; an enhanced one goes on to build the full set.
 * configure_display runs as a queued command on the world itself, after the inserts it reports, so
 * its line shows what the camera really ended up with.
 */
#include "quor_app/camera/graphics_camera.hpp"

#include "quor_app/graphics/graphics.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quor_app/graphics/track_grade.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::graphics {

namespace cam = quor_engine::camera;
using quor_base::text::plain;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The match is exact; an unset variable or any other text gives false.
bool engine_shadow_layout() {
  const auto value = quor_base::env::var("QUOR_SHADOW_LAYOUT");
  return value && *value == engine_shadow_layout_keyword;
}

namespace {

// An unset tone map stays empty instead of becoming a default, so that later code can tell an
// override from a fallback.
std::optional<cam::Tonemapping> camera_tone_map(const std::optional<ToneMap>& tone_map) {
  if (!tone_map) return std::nullopt;
  return *tone_map == ToneMap::agx ? cam::Tonemapping::AgX : cam::Tonemapping::Reinhard;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Adds a default Camera when the entity has none, so callers can write without a check. The
// reference points into the world, and both callers write through it at once.
cam::Camera& camera_of(World& world, Entity entity) {
  if (cam::Camera* camera = world.get_mut<cam::Camera>(entity)) return *camera;
  return *world.insert(entity, cam::Camera{});
}

// Changes the one flag in place when the command runs, leaving the other fields of an existing
// Camera alone. Inserting a new Camera would lose them.
void set_hdr(quor_engine::ecs::EntityCommands& entity) {
  entity.queue([](World& world, Entity e) { camera_of(world, e).hdr = true; });
}

}  // namespace

// Reads the environment at the time of the call and leaves everything else to the overload below,
// which callers can use to make the choice without the environment.
void configure(quor_engine::ecs::Commands& commands, Entity camera, const Settings& settings,
               quor_engine::assets::Assets<cam::ScatteringMedium>& media) {
  configure(commands, camera, settings, media, engine_shadow_layout());
}

void configure(quor_engine::ecs::Commands& commands, Entity camera, const Settings& settings,
               quor_engine::assets::Assets<cam::ScatteringMedium>& media, bool engine_shadows) {
  const bool enhanced = settings.preset.kind == Preset::Kind::enhanced;
  const std::optional<cam::Tonemapping> tone = camera_tone_map(settings.tone_map_value);
  // AgX is the fallback for the enhanced path only. Baseline passes the optional itself on, so an
  // unset tone map leaves the camera's own untouched.
  const cam::Tonemapping shown = tone.value_or(cam::Tonemapping::AgX);
  // The ssao and taa fields report what takes effect, not what was asked for: default settings
  // have ambient occlusion on, yet a baseline run prints ssao=false.
  quor_base::trace::line("graphics preset=" + std::string(settings.preset.name()) + " resolution=" +
                         std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                         " shadow_size=" + (enhanced ? "4096" : "2048") + " anisotropy=" + (enhanced ? "16" : "1") +
                         " sky_ibl=" + flag(enhanced) + " ssao=" + flag(enhanced && settings.ambient_occlusion) +
                         " taa=" + flag(enhanced && settings.aa == Aa::taa) + " tonemapping=" +
                         (enhanced ? std::string(cam::debug(shown)) : "retained-or-explicit-see-graphics_display"));

  auto entity = commands.entity(camera);
  const auto saturation = settings.post_saturation_value;

  if (!enhanced) {
    // Dlaa is the one anti-aliasing mode that changes a baseline camera; the others add nothing on
    // this path.
    if (settings.aa == Aa::dlaa) {
      set_hdr(entity);
      entity.insert(cam::Msaa::Off).insert(cam::DepthPrepass{}).insert(cam::MotionVectorPrepass{});
      quor_base::trace::line(
          "graphics_aa mode=3 hdr=true msaa=off depth_prepass=true motion_prepass=true scope=main-view "
          "baseline_display=preserved");
    }
    // Queued after the Dlaa commands so that its line already shows their HDR and MSAA state. The
    // values are captured by copy because the command runs after this function has returned.
    entity.queue([saturation, tone](World& world, Entity e) { configure_display(world, e, true, saturation, tone); });
    return;
  }

  if (const auto& haze = settings.source_haze) {
    cam::DistanceFog fog;
    // Brightness is folded into the colour, so blue 1.0 at brightness 2 is stored as 2.0, and
    // values above 1 are expected. The fourth channel carries the density cap.
    fog.colour[0] = haze->colour[0] * haze->brightness;
    fog.colour[1] = haze->colour[1] * haze->brightness;
    fog.colour[2] = haze->colour[2] * haze->brightness;
    fog.colour[3] = haze->density_cap;
    fog.directional_light_exponent = 8.0f;
    fog.start = 30.0f;
    // The haze distance is measured from the fog's start, not from the camera: a distance of 400
    // ends the fog at 430.
    fog.end = 30.0f + haze->distance;
    entity.insert(fog);
    // The trace shows the colour before brightness is applied, with brightness as its own field.
    // The height bounds are only printed; the fog component does not receive them.
    const std::vector<float> colour{haze->colour[0], haze->colour[1], haze->colour[2]};
    quor_base::trace::line("source_haze enabled=true distance=" + plain(haze->distance) +
                           " density_cap=" + plain(haze->density_cap) + " colour=" + quor_base::text::list(colour) +
                           " brightness=" + plain(haze->brightness) + " height_bounds=[" +
                           plain(haze->height_bounds[0]) + "," + plain(haze->height_bounds[1]) +
                           "] mapping=source-distance-shape-authored-uniforms-linear30 height_applied=false "
                           "colour_space=assumed-linear source_sky=unchanged");
  }
  if (engine_shadows) {
    quor_base::trace::line("graphics_shadow_range metres=" + plain(settings.shadow_distance_metres) +
                           " cascades=4 first=18 map_size=4096 mapping=authored");
  }
  quor_base::trace::line("graphics_exposure ev100=" + plain(settings.exposure_ev100) +
                         " mode=fixed tonemapping=" + std::string(cam::debug(shown)));
  quor_base::trace::line("graphics_tone_map value=" + std::string(cam::debug(shown)) +
                         " override=" + flag(tone.has_value()) +
                         " scope=main-view-authored-display-diagnostic exposure_grade_materials_probe_hdr=unchanged");
  const bool track = settings.grade == Grade::track;
  // An explicit saturation wins over both defaults, which are 1.0 for the track grade and 0.9
  // otherwise.
  const float shown_saturation = saturation.value_or(track ? 1.0f : 0.9f);
  quor_base::trace::line("graphics_post_saturation value=" + plain(shown_saturation) +
                         " override=" + flag(saturation.has_value()) +
                         " scope=authored-camera-grade temperature_tint=unchanged");

  // Without the engine's shadow layout the resource is not touched, so whatever map size the world
  // already has stays in force.
  if (engine_shadows) commands.insert_resource(cam::DirectionalLightShadowMapSize{4096});
  // This is a world resource, not a camera component. Zero brightness removes the flat ambient
  // term, leaving ambient light to the atmosphere's environment map inserted further down.
  commands.insert_resource(cam::AmbientLight{{1.0f, 1.0f, 1.0f}, 0.0f});
  // The medium is stored in media at once, not queued, because the Atmosphere component needs its
  // handle. Each enhanced call adds another one.
  const auto medium = media.add(cam::ScatteringMedium{256, 256, true});
  entity.insert(cam::Atmosphere{6'360'000.0f, 6'460'000.0f, {0.3f, 0.3f, 0.3f}, medium});

  set_hdr(entity);
  entity.insert(cam::Exposure{settings.exposure_ev100}).insert(shown);
  cam::ColorGrading grading;
  grading.post_saturation = shown_saturation;
  // With the track grade, temperature and tint are zero, so this component adds no colour cast of
  // its own.
  grading.temperature = track ? 0.0f : 0.012f;
  grading.tint = track ? 0.0f : -0.003f;
  grading.midtones_range_start = 0.2f;
  grading.midtones_range_end = 0.7f;
  entity.insert(grading);
  cam::Bloom bloom;
  bloom.intensity = 0.04f;
  bloom.low_frequency_boost = 0.7f;
  bloom.low_frequency_boost_curvature = 0.95f;
  bloom.high_pass_frequency = 1.0f;
  // With no threshold, pixels of any brightness feed the bloom; the energy-conserving composite
  // blends it in rather than adding it on top.
  bloom.prefilter_threshold = 0.0f;
  bloom.prefilter_threshold_softness = 0.0f;
  bloom.composite = cam::BloomComposite::EnergyConserving;
  bloom.scale = 1.0f;
  bloom.max_mip_dimension = 512;
  // MSAA is switched off and motion vectors are switched on whatever the anti-aliasing mode, so
  // the motion blur and temporal anti-aliasing added below can rely on both.
  entity.insert(bloom)
      .insert(cam::AtmosphereSettings{})
      .insert(cam::AtmosphereEnvironmentMapLight{})
      .insert(cam::Msaa::Off)
      .insert(cam::MotionVectorPrepass{})
      .insert(cam::ShadowFilteringMethod::Hardware2x2);

  // A shutter of zero or less leaves the component out altogether, but the trace line is printed
  // either way.
  const bool blur = settings.motion_shutter > 0.0f;
  if (blur) entity.insert(cam::MotionBlur{settings.motion_shutter, 8});
  quor_base::trace::line("graphics_motion_blur enabled=" + flag(blur) + " shutter_angle=" + plain(settings.motion_shutter) +
                         " samples=8 units=fraction-of-rendered-frame scope=main-view default=off");

  if (settings.ambient_occlusion) entity.insert(cam::ScreenSpaceAmbientOcclusion{cam::SsaoQuality::High, 0.25f});

  // Modes other than taa and smaa add no component here, and the trace line below still gives
  // their number.
  if (settings.aa == Aa::taa) entity.insert(cam::TemporalAntiAliasing{});
  if (settings.aa == Aa::smaa) entity.insert(cam::Smaa{cam::SmaaPreset::High});
  quor_base::trace::line("graphics_aa mode=" + std::to_string(std::to_underlying(settings.aa)) +
                         " motion_prepass=true scope=main-view");
  quor_base::trace::line("graphics_wheel_motion smooth=" + flag(settings.wheel_motion) +
                         " prediction_bound_seconds=0.016 physics_feedback=false");

  // Screen-space reflections read the surface data that the deferred prepass writes, so ssr needs
  // both components, while the deferred mode adds the prepass alone.
  if (settings.reflections == Reflections::deferred || settings.reflections == Reflections::ssr) {
    entity.insert(cam::DeferredPrepass{});
  }
  if (settings.reflections == Reflections::ssr) {
    cam::ScreenSpaceReflections ssr;
    ssr.thickness = settings.ssr_thickness;
    ssr.linear_steps = 32;
    ssr.linear_march_exponent = 1.0f;
    ssr.bisection_steps = 8;
    ssr.use_secant = true;
    entity.insert(ssr);
  }
  // Deferred mode has no scope text of its own and reports sky-IBL. For a probe, only the text is
  // chosen here; no component is added for it.
  const char* scope = settings.reflections == Reflections::ssr ? "screen-visible-opaque-only"
                      : settings.reflections == Reflections::probe
                          ? (settings.probe_update == ProbeUpdate::moving ? "moving-local-HDR-probe"
                                                                          : "static-local-HDR-probe")
                          : "sky-IBL";
  quor_base::trace::line("reflections mode=" + std::to_string(std::to_underlying(settings.reflections)) +
                         " scope=" + scope + " glass=forward");
  if (settings.reflections == Reflections::ssr) {
    quor_base::trace::line("ssr thickness=" + plain(settings.ssr_thickness) + " linear_steps=32 bisection_steps=8");
  }

  // With baseline false the command only prints, since tone map and saturation were inserted
  // above. The optionals are passed so that the line can mark them as overrides.
  entity.queue([saturation, tone](World& world, Entity e) { configure_display(world, e, false, saturation, tone); });

  // The fourth g is stored as its reciprocal, so 4 becomes 0.25. Each tint channel moves from 1
  // towards t by the fraction b: with b = 0.5 and t = 2 it is 1.5, and with b = 0 it stays 1
  // whatever t is.
  if (const auto& c = settings.grade_controls) {
    const float b = c->b;
    entity.insert(track_grade::TrackGrade{{c->g[0], c->g[1], c->g[2], 1.0f / c->g[3]},
                                          {1.0f - b + b * c->t[0], 1.0f - b + b * c->t[1], 1.0f - b + b * c->t[2], c->a}});
  }
}

void configure_display(World& world, Entity camera, bool baseline, std::optional<float> post_saturation,
                       std::optional<cam::Tonemapping> tone_map) {
  // The command runs later than it was queued, and the camera may have been removed by then.
  if (!world.alive(camera)) return;
  // A baseline camera is switched to HDR only when there is an override to show; otherwise it
  // keeps its state and is just reported.
  if (baseline && (tone_map || post_saturation)) {
    camera_of(world, camera).hdr = true;
    if (tone_map) world.insert(camera, *tone_map);
    if (post_saturation) {
      // Existing grading keeps its other fields. Only a camera without any gets a default one with
      // the saturation filled in.
      if (auto* grading = world.get_mut<cam::ColorGrading>(camera)) {
        grading->post_saturation = *post_saturation;
      } else {
        cam::ColorGrading neutral;
        neutral.post_saturation = *post_saturation;
        world.insert(camera, neutral);
      }
    }
  }
  // Looked up after the changes above, so the line reports the final state; a missing component
  // prints as None.
  const auto* cam_component = world.get<cam::Camera>(camera);
  const auto* tone = world.get<cam::Tonemapping>(camera);
  const auto* grading = world.get<cam::ColorGrading>(camera);
  const auto* exposure = world.get<cam::Exposure>(camera);
  const auto* msaa = world.get<cam::Msaa>(camera);
  const auto some = [](const std::string& value) { return "Some(" + value + ")"; };
  // debug keeps a decimal point where plain drops it: an exposure of 13 reads 13.0 here but 13 in
  // configure's own lines.
  quor_base::trace::line(
      "graphics_display scope=main-view baseline=" + flag(baseline) +
      " hdr=" + flag(cam_component != nullptr && cam_component->hdr) +
      " tone=" + (tone ? some(std::string(cam::debug(*tone))) : "None") +
      " post_saturation=" + (grading ? some(quor_base::text::debug(grading->post_saturation)) : "None") +
      " exposure_ev100=" + (exposure ? some(quor_base::text::debug(exposure->ev100)) : "None") +
      " msaa=" + (msaa ? some(std::string(cam::debug(*msaa))) : "None") +
      " tone_override=" + flag(tone_map.has_value()) + " saturation_override=" + flag(post_saturation.has_value()) +
      " lighting=unchanged authored=true");
}

}  // namespace quor_app::graphics
