#pragma once

#include "quor_engine/scene/math.hpp"

namespace quor_engine::ecs {
class World;
}

namespace quor_engine::transform {

// An entity's placement relative to its parent (or to the world when it has none).
struct Transform {
  math::Vec3 translation{};
  math::Quat rotation{};
  math::Vec3 scale{1.0f, 1.0f, 1.0f};

  static Transform from_translation(math::Vec3 t) noexcept { return Transform{t, {}, {1.0f, 1.0f, 1.0f}}; }
  // Turned so that its local -Z axis points at `target` and its local +Y axis lies in the plane
  // of -Z and `up`. When `up` is parallel to the view direction any perpendicular up is used;
  // when the target is the translation itself the rotation is left as it is.
  Transform looking_at(math::Vec3 target, math::Vec3 up) const noexcept;
  // Its local axes in its parent's space.
  math::Vec3 local_x() const noexcept { return rotation * math::Vec3{1.0f, 0.0f, 0.0f}; }
  math::Vec3 local_y() const noexcept { return rotation * math::Vec3{0.0f, 1.0f, 0.0f}; }
  math::Vec3 local_z() const noexcept { return rotation * math::Vec3{0.0f, 0.0f, 1.0f}; }
  math::Vec3 forward() const noexcept { return -local_z(); }
  math::Affine affine() const noexcept;
  friend bool operator==(const Transform&, const Transform&) = default;
};

// The placement in the world, worked out from the hierarchy after the frame's update.
struct GlobalTransform {
  math::Affine affine{};
  math::Vec3 translation() const noexcept { return affine.translation; }
  friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

// Gives every entity with a Transform its GlobalTransform: roots take their own, children their
// parent's global times their own. An entity with a Transform but no GlobalTransform gets one.
void propagate(ecs::World& world);

}  // namespace quor_engine::transform
