#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Lights the forward pass honours: directional lights (a component; the light shines along the
// entity's forward axis, -Z), point and spot lights (components; a spot shines along -Z too),
// the ambient light (`camera::AmbientLight`, a main-world resource), a camera's environment map
// and distance fog (`camera::DistanceFog`). Colours are linear; the camera's exposure scales
// what they light. Point and spot lights are assigned each frame, on the CPU, to the clusters of
// every view: a grid of tiles across the view and slices along its depth, so a fragment looks
// only at the lights that can reach its cluster.
//
// A directional, point or spot light with `view::RenderLayers` lights only the views that share
// one of its layers; a light without them lights every view.
namespace quor_engine::render::light {

struct DirectionalLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float illuminance = 10'000.0f;  // lux
  bool shadows_enabled = false;
  // The offsets a shadow lookup takes before it compares, against acne: along the direction to
  // the light, in world units; along the surface normal, in texels of the cascade.
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
};

// Light from a point in all directions, out to `range` (it fades to nothing there).
struct PointLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float intensity = 1'000'000.0f;  // lumens
  float range = 20.0f;
};

// A point light limited to a cone around -Z: full inside `inner_angle`, fading to nothing at
// `outer_angle` (radians from the axis).
struct SpotLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float intensity = 1'000'000.0f;  // lumens
  float range = 20.0f;
  float inner_angle = 0.0f;
  float outer_angle = 0.785398163f;
  // The settings a light-set author gives beside the cone. The forward pass draws spot lights
  // as points without size and casts no spot shadows, so only lights with these off look as set.
  float radius = 0.0f;
  bool shadows_enabled = false;
  bool soft_shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  float shadow_near_plane = 0.1f;
  bool affects_lightmapped_surfaces = true;
};

// The fading of point and spot lights, computed the same way by the shader: the inverse square
// of the distance, windowed to zero at the range; and a spot's cone.
float range_attenuation(float distance, float range) noexcept;
float spot_attenuation(float cos_angle, float inner_angle, float outer_angle) noexcept;

// The scale the specular cube's radiance takes for a surface of reflectance `f0` (an analytic
// fit of the split-sum integral), as the shader computes it.
math::Vec3 environment_brdf(math::Vec3 f0, float perceptual_roughness, float n_dot_v) noexcept;

// Image-based light from two cubes of the image store: the diffuse irradiance and the
// prefiltered specular radiance (roughness along its mips), rotated into the world. On a camera
// it lights the whole view; with `LightProbe` on an entity it lights the box of that entity.
struct EnvironmentMapLight {
  assets::Handle<quor_engine::image::Image> diffuse_map;
  assets::Handle<quor_engine::image::Image> specular_map;
  float intensity = 1.0f;
  math::Quat rotation{};
};

// A local probe: the unit cube around the entity's origin, placed by its global transform.
// Reflections inside it are corrected against the box (parallax), and its weight falls to zero
// over `falloff` (a fraction of the box per axis) towards the faces. One probe is drawn; with
// several, the first in entity order.
struct LightProbe {
  math::Vec3 falloff{0.2f, 0.2f, 0.2f};
};

// How a camera's view is cut into clusters: `x` by `y` tiles, `z` depth slices (the first
// ending at `first_slice_depth`, the others spaced evenly in log depth to `far`, or to the
// farthest reach of the frame's lights without it).
struct ClusterConfig {
  std::uint32_t x = 16;
  std::uint32_t y = 9;
  std::uint32_t z = 24;
  float first_slice_depth = 5.0f;
  std::optional<float> far;
  // One cluster for the whole view (every light in it).
  static ClusterConfig single() noexcept { return ClusterConfig{1, 1, 1, 5.0f, std::nullopt}; }
};

// What clustering needs of a light: its sphere of reach.
struct Reach {
  math::Vec3 position{};
  float range = 0.0f;
};

// The clusters of one view and the lights each holds (indices into the lights given, ascending).
struct Clusters {
  std::uint32_t x = 1, y = 1, z = 1;
  float first_slice_depth = 5.0f;
  float far = 10.0f;
  bool orthographic = false;
  // The projection terms the cluster bounds need: x and y scales and offsets.
  float scale_x = 1.0f, scale_y = 1.0f, offset_x = 0.0f, offset_y = 0.0f;
  std::vector<std::uint32_t> offsets;  // per cluster, into `indices`
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> indices;

  std::uint32_t count() const noexcept { return x * y * z; }
  std::uint32_t index(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz) const noexcept { return (cz * y + cy) * x + cx; }
  // The view depth (distance along -Z) where slice `k` begins; slice z ends at `far`.
  float slice_depth(std::uint32_t k) const noexcept;
  // The slice of a view depth (clamped into the grid).
  std::uint32_t slice_of(float depth) const noexcept;
  // A cluster's view-space bounds. Tile (0, 0) is at the top left of the target.
  math::Aabb bounds(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz) const noexcept;
  std::span<const std::uint32_t> lights(std::uint32_t cluster) const noexcept {
    return {indices.data() + offsets[cluster], counts[cluster]};
  }
};

bool sphere_meets_box(math::Vec3 centre, float radius, const math::Aabb& box) noexcept;

// The lights (world positions) in the clusters of a view with this projection and view
// transform; a light is in every cluster whose bounds its sphere meets.
Clusters assign_clusters(const ClusterConfig& config, const math::Mat4& projection, const math::Affine& view_from_world,
                         std::span<const Reach> lights);

// Directional lights a view takes, in entity order; further ones are left out.
inline constexpr std::uint32_t max_directional_lights = 4;

// Whether a light with these layers (none: it has no layers of its own) lights a view on `view`.
bool lights_view(const std::optional<view::RenderLayers>& light, view::RenderLayers view) noexcept;
// The directional lights (their layers, in entity order) that light a view on `view`: the
// indices of the first `max_directional_lights` that do.
std::vector<std::uint32_t> view_directional_lights(std::span<const std::optional<view::RenderLayers>> lights,
                                                   view::RenderLayers view);

// The exposure factor of an EV100 value: 1 / (1.2 * 2^ev100).
float exposure(float ev100) noexcept;

// The frame's lights as the render world holds them: the first directional lights of the frame
// (a resource) and, on each view, those that light it (`ViewLights`).
struct ExtractedLights {
  std::uint32_t count = 0;
  std::array<math::Vec3, max_directional_lights> directions{};  // towards the light
  std::array<math::Vec3, max_directional_lights> colours{};     // colour times illuminance
  math::Vec3 ambient{};                                         // colour times brightness
};
struct ViewLights {
  ExtractedLights lights;
};

// A point or spot light as the shader reads it (64 bytes).
struct GpuClusterable {
  float position_range[4];     // world position, range
  float colour_kind[4];        // colour times intensity / 4 pi (candela), 0 point or 1 spot
  float direction_cos_outer[4];  // the way a spot shines, cosine of its outer angle
  // Cosine of the inner angle; a spot's shadow depth bias, shadow near plane and radius, which
  // the forward pass does not draw but a module's lighting term may read.
  float cos_inner[4];
};
static_assert(sizeof(GpuClusterable) == 64);

// The frame's point and spot lights (a render-world resource) and each view's clusters of them
// (a render-world component of the view, made in the prepare stage: "assign_clusters").
struct ExtractedClusterables {
  std::vector<GpuClusterable> lights;
  std::vector<Reach> reaches;
  std::vector<std::optional<view::RenderLayers>> layers;  // each light's own, none without
};
struct ViewClusters {
  Clusters clusters;
};

// A view's environment map, probe and fog (a render-world component of the view).
struct ViewEnvironment {
  std::optional<EnvironmentMapLight> environment;
  std::optional<EnvironmentMapLight> probe;
  math::Affine probe_from_world;  // the inverse of the probe's global transform
  math::Affine world_from_probe;
  math::Vec3 probe_falloff{};
  std::optional<std::array<float, 12>> fog;  // colour, light colour, exponent, start, end
};

// A view's exposure factor, from its camera's `camera::Exposure` (a component of the render
// view).
struct ViewExposure {
  float factor = 1.0f;
};

// Extraction of the lights and of each view's exposure ("extract_lights", after the views).
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::light
