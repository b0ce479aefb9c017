#pragma once

#include <vector>

#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {

class World;

// The two halves of the parent/child relation, kept in step by the functions below.
struct Parent {
  Entity entity;
  bool operator==(const Parent&) const = default;
};
struct Children {
  std::vector<Entity> entities;  // in the order they were added
  bool operator==(const Children&) const = default;
};

// Makes `child` the last child of `parent`, leaving any earlier parent. Refused (false) when
// either is dead, when they are the same entity, or when `parent` is a descendant of `child`,
// since a cycle would make the hierarchy endless.
bool set_parent(World& world, Entity child, Entity parent);
// Detaches `child` from its parent; false when it had none.
bool remove_parent(World& world, Entity child);
// Despawns the entity and all its descendants.
void despawn_recursive(World& world, Entity entity);

}  // namespace quor_engine::ecs
