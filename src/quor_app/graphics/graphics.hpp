#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/graphics/choices.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_formats::track_environment {
struct Lighting;
}
namespace quor_app::settings {
struct Settings;
}

// The graphics choices of a race or viewer run, and the conversion of a route's lighting
// record into light intensities for the renderer.
namespace quor_app::graphics {

struct Preset {
  enum class Kind : std::uint8_t { baseline, enhanced };
  Kind kind = Kind::baseline;

  // Exactly "baseline" or "enhanced".
  [[nodiscard]] static Result<Preset> parse(std::string_view text);
  // "Baseline" or "Enhanced".
  std::string_view name() const noexcept;
  bool operator==(const Preset&) const = default;
};

// The route's fog as the enhanced preset draws it.
struct SourceHaze {
  std::array<float, 2> height_bounds{};
  float distance = 0.0f;
  float density_cap = 0.0f;
  std::array<float, 3> colour{};
  float brightness = 0.0f;
};

// The stored exterior grade controls of a route: g1..g4, a and b, t1..t3.
struct GradeControls {
  std::array<float, 4> g{};
  float a = 0.0f;
  float b = 0.0f;
  std::array<float, 3> t{};
};

// The graphics settings resource. The setters take an option's text; on failure they return
// the message and leave the settings unchanged.
struct Settings {
  Preset preset;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::optional<double> capture_timeout_seconds;
  std::optional<float> post_saturation_value;
  std::optional<ToneMap> tone_map_value;
  float exposure_ev100 = 13.0f;
  float glass_roughness_value = 0.08f;
  float glass_reflectance_value = 0.5f;
  float paint_clearcoat_value = 0.35f;
  float paint_coat_roughness_value = 0.18f;
  float shadow_distance_metres = 250.0f;
  shadow_layout::Quality shadow_quality;  // the settings' [video] shadows
  float ssr_thickness = 0.05f;
  float motion_shutter = 0.0f;
  bool ambient_occlusion = true;
  Aa aa = Aa::smaa;
  Reflections reflections = Reflections::sky;
  ProbeUpdate probe_update = ProbeUpdate::still;
  Grade grade = Grade::authored;
  bool wheel_motion = true;      // smooth
  std::uint8_t car_reflections = 1;
  std::optional<SourceHaze> source_haze;
  std::optional<std::array<float, 2>> sun_angles;  // elevation, azimuth in degrees
  std::optional<GradeControls> grade_controls;

  // Presentation choices that the rendering options write and the presentation modules read.
  std::uint32_t probe_size = 1024;
  bool reflection_calibration = false;
  Ibl ibl = Ibl::procedural;
  Sky sky = Sky::source;
  SkyTone sky_tone = SkyTone::source;
  bool sun = false;         // the route's own sun
  bool sun_colour = false;  // and its colour
  Haze haze = Haze::off;
  Land land = Land::source;
  Trees trees = Trees::source;
  CarMaterials car_materials = CarMaterials::layered;
  TrackMaterials track_materials = TrackMaterials::source;
  bool paint_controls_given = false;
  float paint_environment = 0.0f;
  Numbers numbers = Numbers::off;
  std::optional<std::string> race_number;
  NormalDetail normal_detail = NormalDetail::off;
  TyreDetail tyre_detail = TyreDetail::source;
  WheelExposure wheel_exposure = WheelExposure::fixed;
  float wheel_shutter = 0.0f;           // seconds
  float wheel_geometry_shutter = 0.0f;  // seconds
  std::optional<float> wheel_max_arc;   // radians
  float wheel_filter_floor = 0.5f;
  Specular body_specular = Specular::off;
  BodyOcclusion body_occlusion = BodyOcclusion::off;
  ClearcoatPrepass clearcoat_prepass = ClearcoatPrepass::fixed;
  ThinMotion thin_motion = ThinMotion::off;
  DlaaHistory dlaa_history = DlaaHistory::normal;
  bool grass_shadows = true;
  GrassAlpha grass_alpha = GrassAlpha::mask;
  Specular surface_specular = Specular::off;
  bool surface_specular_given = false;
  SurfaceMipBias surface_mip_bias = SurfaceMipBias::off;
  std::optional<std::string> surface_rgb_overrides;
  std::optional<std::string> texture_overrides;
  GroundEdges ground_edges = GroundEdges::off;
  float asphalt_soften = 0.0f;
  std::optional<float> asphalt_grazing;    // a gain of 2 when set
  std::optional<float> asphalt_roughness;  // 0.70 or 0.65 when set
  float asphalt_filter_strength = 1.0f;
  // The track surface's lighting from the route: its macro occlusion scale ("sao_scale") and its
  // authored highlight, which only the source specular model turns on (its sun's colour and the
  // direction towards it).
  float surface_ao_scale = 1.0f;
  bool source_highlight = false;
  std::array<float, 3> source_sun_colour{};
  std::array<float, 3> source_sun_direction{};
  LampSignals lamp_signals = LampSignals::off;
  LampMaterials lamp_lenses = LampMaterials::off;
  LampMaterials lamp_reflectors = LampMaterials::off;
  GlassPilot glass_pilot = GlassPilot::off;
  Sort window_sort = Sort::off;
  bool window_sort_given = false;
  Sort car_transparent_sort = Sort::off;
  std::optional<std::uint32_t> benchmark_frames;

  // The defaults; the car-reflection level comes from `QUOR_CAR_REFLECTIONS` when that holds a
  // level from 0 to 4.
  Settings();

  [[nodiscard]] Result<> tone_map(std::string_view text);
  [[nodiscard]] Result<> resolution(std::string_view text);
  [[nodiscard]] Result<> capture_timeout(std::string_view text);
  [[nodiscard]] Result<> glass_roughness(std::string_view text);
  [[nodiscard]] Result<> paint_clearcoat(std::string_view text);
  [[nodiscard]] Result<> post_saturation(std::string_view text);
  [[nodiscard]] Result<> shadow_distance(std::string_view text);
  [[nodiscard]] Result<> glass_reflectance(std::string_view text);
  [[nodiscard]] Result<> paint_coat_roughness(std::string_view text);
  [[nodiscard]] Result<> exposure(std::string_view text);

  // Takes the settings file's video tone map and post saturation where the command line left
  // them unset, in an ordinary run only; prints the "graphics_display_preferences" line.
  [[nodiscard]] Result<> display_preferences(const settings::Settings& run, bool ordinary);

  // At the sun, looking at the origin with +Y up (+Z when the sun stands almost overhead).
  quor_engine::transform::Transform sun_transform() const;
};

// The light of a route's lighting record. `linear` first turns the stored colours into linear
// ones; `illuminance` is the sun's illuminance in lux.
std::optional<float> light_unit(const quor_formats::track_environment::Lighting& lighting, bool linear,
                                float illuminance);
std::optional<float> sun_level(const quor_formats::track_environment::Lighting& lighting, bool linear);

struct Fill {
  std::array<float, 3> colour{};
  float illuminance = 0.0f;
  std::array<float, 3> back_colour{};
  float back_illuminance = 0.0f;

  static std::optional<Fill> from_lighting(const quor_formats::track_environment::Lighting& lighting,
                                           bool linear, float illuminance);
};

// Registers a material kind drawn with a fragment shader of its own: the shader under `id` in the
// render sub-application (once: a second registration is refused), then the kind. Nothing
// without a render sub-application.
Result<> register_fragment_kind(quor_engine::App& app, std::uint64_t id, std::string_view label, std::string text,
                                quor_engine::render::material::Extension kind);

}  // namespace quor_app::graphics
