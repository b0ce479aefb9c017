#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
}
namespace quor_engine::render::view {
struct Projection;
}

// Cascaded shadows of directional lights. For each shadowed light (`DirectionalLight` with
// shadows enabled), each camera and each cascade, the main world holds the cascade's matrices,
// texel size, frustum and the list of entities drawn into it; systems between the anchors below
// may edit the lists. The render world draws each list depth-only into one layer of a 32-bit
// float array map of `camera::DirectionalLightShadowMapSize` texels, which the forward shader
// reads with a 2x2 comparison. A view draws the shadows of one light: the first shadowed one
// among the directional lights the forward pass takes for it.
namespace quor_engine::render::shadow {

// Far bounds of the cascades (view depth, ascending); each cascade after the first starts
// `overlap_proportion` of the previous far bound before it, the first at `minimum_distance`.
struct CascadeShadowConfig {
  std::vector<float> bounds{5.0f, 17.5f, 61.25f, 214.375f};
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;
};
// Cascades in a geometric progression from `first_far_bound` to `maximum_distance`.
CascadeShadowConfig cascade_config(std::uint32_t cascades, float minimum_distance, float maximum_distance, float first_far_bound,
                                   float overlap_proportion);

// The cascades a light can have in one view (the shader reads up to this many).
inline constexpr std::size_t max_cascades = 4;

struct Cascade {
  math::Affine world_from_cascade;
  math::Mat4 clip_from_cascade;
  math::Mat4 clip_from_world;
  float texel_size = 0.0f;  // world units per shadow-map texel
  float far_bound = 0.0f;
};

// Components of a shadowed light, by view (camera entity) and cascade.
struct Cascades {
  std::map<ecs::Entity, std::vector<Cascade>> by_view;
};
struct CascadesFrusta {
  std::map<ecs::Entity, std::vector<math::Frustum>> by_view;
};
struct CascadesVisibleEntities {
  std::map<ecs::Entity, std::vector<std::vector<ecs::Entity>>> by_view;
};

// Markers: the entity casts no shadow; the entity is drawn without shadows falling on it.
struct NotShadowCaster {};
struct NotShadowReceiver {};

// The cascades of one light for one camera: the slice between each cascade's near and far
// depth, seen from the light (`light_rotation`, whose -Z the light shines along), fitted by a
// square whose side is the slice's longest diagonal rounded up, its centre snapped to whole
// texels so the map does not shimmer as the camera moves. The box reaches one side length
// further towards the light than the slice, so casters above it still cast.
std::vector<Cascade> cascades_for(const CascadeShadowConfig& config, const math::Quat& light_rotation, const math::Mat4& projection,
                                  const math::Affine& world_from_view, std::uint32_t map_size);

// The eight corners of the view slice between two depths (near four, then far four, each going
// round the rectangle), in view space.
std::array<math::Vec3, 8> slice_corners(const math::Mat4& projection, float near, float far) noexcept;

// Main-world anchors in post-update: the cascades after the cameras' frusta, then the cascades'
// frusta derived from them (systems between the two may rewrite a cascade), the lists after the
// cameras' visibility check.
namespace labels {
inline constexpr std::string_view update_cascades = "update_directional_light_cascades";
inline constexpr std::string_view update_cascade_frusta = "update_directional_light_frusta";
inline constexpr std::string_view check_light_visibility = "check_light_visibility";
}  // namespace labels

// A view's shadowed light in the render world (a component of the view): its index among the
// view's directional lights, its cascades and the render entities of each cascade's list.
struct ViewShadow {
  std::uint32_t light = 0;
  std::uint32_t map_size = 2048;
  float depth_bias = 0.02f;   // the light's
  float normal_bias = 1.8f;
  float overlap_proportion = 0.2f;  // of the light's cascade configuration
  std::vector<Cascade> cascades;
  std::vector<std::vector<ecs::Entity>> casters;  // main entities
};

void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::shadow
