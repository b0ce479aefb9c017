/*
 * Turns local placements into world placements by walking the hierarchy from its roots down. Each
 * entity's global is computed before its children are visited, because they multiply it by their
 * own affine. The walk changes the world as it goes, so entity lists are copied before use.
 */
#include "quor_engine/scene/transform.hpp"

#include <cmath>
#include <vector>

#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_engine::transform {

using math::Vec3;

Transform Transform::looking_at(Vec3 target, Vec3 up) const noexcept {
  // Points away from the target, since forward is local -Z.
  const Vec3 back = math::normalize(translation - target);
  if (back == Vec3{}) return *this;
  Vec3 right = math::normalize(math::cross(up, back));
  if (right == Vec3{}) {
    // Up is parallel to the view direction: take the world axis least aligned with it.
    const Vec3 other = std::fabs(back.x) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    right = math::normalize(math::cross(other, back));
  }
  // Already unit length, as back and right are perpendicular unit vectors; the order keeps the
  // basis right-handed.
  const Vec3 true_up = math::cross(back, right);
  Transform out = *this;
  out.rotation = math::Quat::from_basis(right, true_up, back);
  return out;
}

// Scale acts first, along the local axes, then rotation, then translation.
math::Affine Transform::affine() const noexcept {
  math::Affine out;
  out.columns[0] = rotation * Vec3{scale.x, 0.0f, 0.0f};
  out.columns[1] = rotation * Vec3{0.0f, scale.y, 0.0f};
  out.columns[2] = rotation * Vec3{0.0f, 0.0f, scale.z};
  out.translation = translation;
  return out;
}

namespace {

void place(ecs::World& world, ecs::Entity entity, const math::Affine& parent) {
  const Transform* local = world.get<Transform>(entity);
  if (local == nullptr) return;
  const GlobalTransform global{parent * local->affine()};
  // A false from set_if_neq is not enough to insert: the component must also be absent.
  if (!world.set_if_neq(entity, global) && !world.has<GlobalTransform>(entity)) world.insert(entity, global);
  if (const ecs::Children* children = world.get<ecs::Children>(entity)) {
    // Copied because the recursion may insert components, so the loop must not depend on the
    // pointer into the world.
    const std::vector<ecs::Entity> list = children->entities;
    for (const ecs::Entity child : list) place(world, child, global.affine);
  }
}

}  // namespace

void propagate(ecs::World& world) {
  std::vector<ecs::Entity> roots;
  // Roots are gathered first so that inserts happen after the query has finished.
  world.query<const Transform>().without<ecs::Parent>().for_each(
      [&](ecs::Entity entity, const Transform&) { roots.push_back(entity); });
  for (const ecs::Entity root : roots) place(world, root, math::Affine{});
}

}  // namespace quor_engine::transform
