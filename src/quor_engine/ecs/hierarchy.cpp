/*
 * Links, unlinks and despawns entities in a tree stored as two components, Parent on the child and
 * Children on the parent. Each change edits both, and an emptied Children is removed.
 */
#include "quor_engine/ecs/hierarchy.hpp"

#include <algorithm>

#include "quor_engine/ecs/world.hpp"

namespace quor_engine::ecs {

bool set_parent(World& world, Entity child, Entity parent) {
  if (!world.alive(child) || !world.alive(parent) || child == parent) return false;
  // Walks up from the new parent; this ends because no cycle is ever let in here.
  for (const Parent* up = world.get<Parent>(parent); up != nullptr; up = world.get<Parent>(up->entity)) {
    if (up->entity == child) return false;
  }
  // Detaching comes after the checks, so a refusal leaves the old link intact.
  remove_parent(world, child);
  world.insert(child, Parent{parent});
  if (Children* children = world.get_mut<Children>(parent)) {
    children->entities.push_back(child);
  } else {
    world.insert(parent, Children{{child}});
  }
  return true;
}

bool remove_parent(World& world, Entity child) {
  const Parent* parent = world.get<Parent>(child);
  if (parent == nullptr) return false;
  const Entity old = parent->entity;
  if (Children* children = world.get_mut<Children>(old)) {
    std::erase(children->entities, child);
    if (children->entities.empty()) world.remove<Children>(old);
  }
  world.remove<Parent>(child);
  return true;
}

void despawn_recursive(World& world, Entity entity) {
  if (!world.alive(entity)) return;
  std::vector<Entity> order{entity};
  // Indexed, because the list grows while it is walked.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (const Children* children = world.get<Children>(order[i])) {
      order.insert(order.end(), children->entities.begin(), children->entities.end());
    }
  }
  // Descendants go before their ancestors.
  for (auto it = order.rbegin(); it != order.rend(); ++it) world.despawn(*it);
}

}  // namespace quor_engine::ecs
