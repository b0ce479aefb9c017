#pragma once

#include <cstdint>
#include <string_view>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/scene/math.hpp"

// Cameras and their render features as plain component data. The renderer that honours them
// comes later; until then headless tests read them like any other component.
namespace quor_engine::camera {

struct Camera {
  std::int32_t order = 0;
  bool hdr = false;
  bool active = true;
};

// A fixed exposure in EV100.
struct Exposure {
  float ev100 = 9.7f;
};

enum class Tonemapping : std::uint8_t { None, Reinhard, AgX };
std::string_view debug(Tonemapping value) noexcept;  // "None", "Reinhard", "AgX"

enum class Msaa : std::uint8_t { Off = 1, Sample2 = 2, Sample4 = 4, Sample8 = 8 };
std::string_view debug(Msaa value) noexcept;  // "Off", "Sample2", ...

struct ColorGradingSection {
  float saturation = 1.0f;
  float contrast = 1.0f;
  float gamma = 1.0f;
  float gain = 1.0f;
  float lift = 0.0f;
  friend bool operator==(const ColorGradingSection&, const ColorGradingSection&) = default;
};

// Neutral by default.
struct ColorGrading {
  float exposure = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float hue = 0.0f;
  float post_saturation = 1.0f;
  float midtones_range_start = 0.2f;
  float midtones_range_end = 0.7f;
  ColorGradingSection shadows;
  ColorGradingSection midtones;
  ColorGradingSection highlights;
};

enum class BloomComposite : std::uint8_t { EnergyConserving, Additive };
struct Bloom {
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;
  float low_frequency_boost_curvature = 0.95f;
  float high_pass_frequency = 1.0f;
  float prefilter_threshold = 0.0f;
  float prefilter_threshold_softness = 0.0f;
  BloomComposite composite = BloomComposite::EnergyConserving;
  float scale = 1.0f;
  std::uint32_t max_mip_dimension = 512;
};

// Linear distance fog.
struct DistanceFog {
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float directional_light_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float directional_light_exponent = 8.0f;
  float start = 0.0f;
  float end = 100.0f;
};

struct DepthPrepass {};
// A prepass that also writes the view's shading normals, which the view's opaque and masked
// draws then take as their surface normal (single-sampled views only).
struct NormalPrepass {};
// The view's depth target can be sampled by passes of its own after the scene passes (see
// `render::post::SceneDepths`).
struct SampledDepth {};
struct MotionVectorPrepass {};
struct DeferredPrepass {};

struct MotionBlur {
  float shutter_angle = 0.5f;
  std::uint32_t samples = 1;
};

enum class SsaoQuality : std::uint8_t { Low, Medium, High, Ultra };
struct ScreenSpaceAmbientOcclusion {
  SsaoQuality quality = SsaoQuality::High;
  float constant_object_thickness = 0.25f;
};

struct TemporalAntiAliasing {};
// Order-independent transparency with its layer count.
struct OrderIndependentTransparency {
  std::uint32_t layers = 8;
  float alpha_threshold = 0.0f;  // fragments with less alpha are not stored
};
enum class SmaaPreset : std::uint8_t { Low, Medium, High, Ultra };
struct Smaa {
  SmaaPreset preset = SmaaPreset::High;
};

struct ScreenSpaceReflections {
  float thickness = 0.25f;
  std::uint32_t linear_steps = 16;
  float linear_march_exponent = 1.0f;
  std::uint32_t bisection_steps = 4;
  bool use_secant = true;
  // Perceptual roughness window: fades in between the first pair, out between the second.
  float fade_in_start = 0.08f;
  float fade_in_end = 0.12f;
  float fade_out_start = 0.55f;
  float fade_out_end = 0.6f;
};

enum class ShadowFilteringMethod : std::uint8_t { Hardware2x2, Gaussian, Temporal };

// A participating medium for the atmosphere, with its lookup resolutions.
struct ScatteringMedium {
  std::uint32_t falloff_resolution = 256;
  std::uint32_t phase_resolution = 256;
  bool earthlike = true;
};

struct Atmosphere {
  float bottom_radius = 6'360'000.0f;
  float top_radius = 6'460'000.0f;
  math::Vec3 ground_albedo{0.3f, 0.3f, 0.3f};
  assets::Handle<ScatteringMedium> medium{};
};

struct AtmosphereSettings {
  std::uint32_t transmittance_lut_size[2] = {256, 128};
  std::uint32_t transmittance_lut_samples = 40;
  std::uint32_t multiscattering_lut_size[2] = {32, 32};
  std::uint32_t multiscattering_lut_dirs = 64;
  std::uint32_t multiscattering_lut_samples = 20;
  std::uint32_t sky_view_lut_size[2] = {400, 200};
  std::uint32_t sky_view_lut_samples = 16;
  std::uint32_t aerial_view_lut_size[3] = {32, 32, 32};
  std::uint32_t aerial_view_lut_samples = 10;
  float aerial_view_lut_max_distance = 32'000.0f;
  float scene_units_to_m = 1.0f;
  std::uint32_t sky_max_samples = 16;
};

// Environment lighting taken from the atmosphere.
struct AtmosphereEnvironmentMapLight {
  float intensity = 1.0f;
  std::uint32_t size[2] = {512, 512};
  bool affects_lightmapped_mesh_diffuse = true;
};

// Resources of the lighting set-up.
struct AmbientLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float brightness = 80.0f;
};
struct DirectionalLightShadowMapSize {
  std::uint32_t size = 2048;
};

}  // namespace quor_engine::camera
