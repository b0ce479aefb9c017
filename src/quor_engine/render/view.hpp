#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine
namespace quor_engine::render::app {
class RenderApp;
}

// Cameras as views: every active `camera::Camera` becomes a view of the render world, drawn in
// camera order into its target, a window (the primary one unless named) or an image of the
// image store. In the main world the anchors below work out each camera's matrices and frustum,
// propagate visibility down the hierarchy and fill each camera's visible list.
namespace quor_engine::render::view {

struct WindowTarget {
  std::optional<ecs::Entity> window;  // none: the primary window
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};
struct ImageTarget {
  assets::Handle<quor_engine::image::Image> image;
  friend bool operator==(const ImageTarget&, const ImageTarget&) = default;
};
using Target = std::variant<WindowTarget, ImageTarget>;

// Where a camera draws (a camera without one draws into the primary window).
struct RenderTarget {
  Target target;
};

// The scale factor of a camera's target, logical to physical pixels (1 without it).
struct TargetScaleFactor {
  float value = 1.0f;
};

// Points a camera at another target from this frame on (a window and an image, either way), with
// that target's scale factor; the views follow the change the next time they are extracted.
void retarget(ecs::World& world, ecs::Entity camera, Target target, float scale_factor);

// A camera's clear colour, linear RGBA (a camera without one clears to opaque black).
// A camera's texture mip bias (0 without it): added to the level of detail of the samples that
// materials take with the view's bias.
struct MipBias {
  float value = 0.0f;
};

struct ClearColour {
  std::array<float, 4> linear{0.0f, 0.0f, 0.0f, 1.0f};
};

struct Perspective {
  float fov_y = 0.785398163f;  // radians
  float near = 0.1f;
  float far = 1000.0f;
};
// A box `height` world units tall, as wide as the target's aspect makes it.
struct Orthographic {
  float height = 2.0f;
  float near = 0.0f;
  float far = 1000.0f;
};
// A camera's projection (a camera without one has the default perspective). Depth is reverse-Z:
// near is 1, far is 0, tested greater-or-equal into a 32-bit float depth target.
struct Projection {
  std::variant<Perspective, Orthographic> kind;
  math::Mat4 matrix(float aspect) const noexcept;
};

// The part of the target a camera draws into, in pixels (the whole target without one).
struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

// Layers an entity is on and a camera draws (both default to layer 0 alone): a camera draws an
// entity when they share a layer.
struct RenderLayers {
  std::uint64_t mask = 1;
  bool intersects(RenderLayers other) const noexcept { return (mask & other.mask) != 0; }
  friend bool operator==(RenderLayers, RenderLayers) = default;
};

// Visibility in three states: inherited from the parent (visible at the root), visible whatever
// the parent is, or hidden with every descendant that inherits.
enum class Visibility : std::uint8_t { inherited, visible, hidden };
// Worked out by propagation; what the visibility check starts from.
struct InheritedVisibility {
  bool visible = true;
};
// Whether any camera saw the entity this frame (written by the visibility check).
struct ViewVisibility {
  bool visible = false;
};

// Markers: never culled by the frustum; no bounding box made from the mesh.
struct NoFrustumCulling {};
struct NoAutoAabb {};
// The entity's local bounding box (made from its mesh unless it has `NoAutoAabb`).
struct Aabb {
  math::Aabb box;
};

// Distances from the camera at which an entity fades in (across start_margin) and out (across
// end_margin), dithered in between; outside it is not visible.
struct VisibilityRange {
  std::array<float, 2> start_margin{0.0f, 0.0f};
  std::array<float, 2> end_margin{1e30f, 1e30f};
};
// The fade of a range at a distance: 1 fully visible, 0 not visible, between them the
// fraction of pixels drawn.
float range_fade(const VisibilityRange& range, float distance) noexcept;

// A camera's matrices and frustum, written by the frusta anchor from its global transform,
// projection and target size.
struct CameraView {
  math::Mat4 clip_from_world;
  math::Mat4 projection;
  math::Affine view_from_world;
  math::Vec3 position{};
  math::Frustum frustum;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
};

// What a camera sees this frame, with each entity's range fade; filled by the visibility check
// and editable by systems ordered after it.
struct VisibleEntities {
  std::vector<ecs::Entity> entities;
  std::vector<float> fades;
  void push(ecs::Entity entity, float fade = 1.0f) {
    entities.push_back(entity);
    fades.push_back(fade);
  }
};

// The main-world anchors, in post-update after transform propagation, in this order; systems
// placed between them may edit what the earlier ones wrote.
namespace labels {
inline constexpr std::string_view calculate_bounds = "calculate_bounds";
inline constexpr std::string_view update_frusta = "update_frusta";
inline constexpr std::string_view visibility_propagate = "visibility_propagate";
inline constexpr std::string_view check_visibility = "check_visibility";
}  // namespace labels

// A view in the render world.
struct ExtractedView {
  ecs::Entity main;
  std::int32_t order = 0;
  Target target;
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
  // "camera{order}": the view's part of diagnostic paths.
  std::string label;
  math::Mat4 clip_from_world;
  math::Mat4 projection;
  math::Affine view_from_world;
  math::Vec3 position{};
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  std::optional<Viewport> viewport;
  bool hdr = false;
  std::uint32_t msaa = 1;
  bool depth_prepass = false;
  // The camera has `camera::NormalPrepass` and draws single-sampled: its prepass writes normals
  // (and depth) that its opaque and masked draws read at set 0 binding 13.
  bool normal_prepass = false;
  bool prepass() const noexcept { return depth_prepass || normal_prepass; }
  bool depth_sampled = false;  // the camera has `camera::SampledDepth`
  float mip_bias = 0.0f;
  RenderLayers layers;
  VisibleEntities visible;
};

// Views are extracted from the cameras in the extract stage (system "extract_views"); the
// anchors above are added to the main app.
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::view
