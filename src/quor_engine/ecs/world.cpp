/*
 * Keeps the world's entity slots and applies its deferred commands. An entity is live while its
 * slot is marked alive and its generation matches, and every despawn ends by bumping that
 * generation. Commands collect as closures and change components only when apply_commands runs
 * them, though spawning through them takes a slot at once.
 */
#include "quor_engine/ecs/world.hpp"

#include <atomic>

#include "quor_engine/ecs/hierarchy.hpp"

namespace quor_engine::ecs {

std::size_t next_type_index() noexcept {
  static std::atomic<std::size_t> next{0};
  // Relaxed order is enough, as the numbers need only be distinct.
  return next.fetch_add(1, std::memory_order_relaxed);
}

World::World() : commands_(*this) {}
World::~World() = default;

Entity World::spawn() {
  std::uint32_t index;
  // The slot freed last is reused first, with its bumped generation: {5, 0} comes back as {5, 1}.
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(generations_.size());
    generations_.push_back(0);
    alive_.push_back(false);
  }
  alive_[index] = true;
  ++alive_count_;
  return Entity{index, generations_[index]};
}

bool World::alive(Entity entity) const noexcept {
  return entity.index < alive_.size() && alive_[entity.index] && generations_[entity.index] == entity.generation;
}

bool World::despawn(Entity entity) {
  if (!alive(entity)) return false;
  // The links are undone while the entity is still alive, since get() finds nothing on a dead one.
  if (const Parent* parent = get<Parent>(entity)) {
    const Entity up = parent->entity;
    if (Children* siblings = get_mut<Children>(up)) {
      std::erase(siblings->entities, entity);
      if (siblings->entities.empty()) remove<Children>(up);
    }
  }
  if (const Children* children = get<Children>(entity)) {
    for (const Entity child : children->entities) remove<Parent>(child);
  }
  for (std::size_t type = 0; type < stores_.size(); ++type) {
    // erase() is false for a store without this entity, so only components it carried are noted as
    // removed.
    if (stores_[type] && stores_[type]->erase(entity.index)) note_removed(type, entity);
  }
  alive_[entity.index] = false;
  ++generations_[entity.index];
  free_.push_back(entity.index);
  --alive_count_;
  return true;
}

std::vector<Entity> World::entities() const {
  std::vector<Entity> out;
  out.reserve(alive_count_);
  for (std::uint32_t index = 0; index < alive_.size(); ++index) {
    if (alive_[index]) out.push_back(Entity{index, generations_[index]});
  }
  return out;
}

void World::note_removed(std::size_t type, Entity entity) {
  if (type >= removed_.size()) removed_.resize(type + 1);
  removed_[type].push_back(entity);
}

void World::update_messages() {
  for (auto& queue : queues_) {
    if (queue) queue->update();
  }
  for (auto& list : removed_) list.clear();
}

void World::apply_commands() {
  // Commands queued while applying run in the same pass, after those already queued.
  while (!commands_.queue_.empty()) {
    // The batch is moved out first because a command may queue more, which could reallocate the
    // vector being walked.
    auto batch = std::move(commands_.queue_);
    commands_.queue_.clear();
    for (auto& command : batch) command(*this);
  }
}

EntityCommands Commands::spawn() { return EntityCommands(*this, world_->spawn()); }

EntityCommands Commands::entity(Entity entity) { return EntityCommands(*this, entity); }

EntityCommands& EntityCommands::despawn() {
  const Entity entity = entity_;
  // Captures the id, not this, since the EntityCommands may be gone when the command runs.
  commands_->queue([entity](World& world) { world.despawn(entity); });
  return *this;
}

EntityCommands& EntityCommands::despawn_recursive() {
  const Entity entity = entity_;
  // The qualifier reaches the free function; the bare name would find this member.
  commands_->queue([entity](World& world) { ecs::despawn_recursive(world, entity); });
  return *this;
}

EntityCommands& EntityCommands::add_child(Entity child) {
  const Entity parent = entity_;
  // A refusal by set_parent is dropped silently here.
  commands_->queue([parent, child](World& world) { set_parent(world, child, parent); });
  return *this;
}

EntityCommands EntityCommands::spawn_child() {
  EntityCommands child = commands_->spawn();
  add_child(child.id());
  return child;
}

EntityCommands& EntityCommands::queue(std::function<void(World&, Entity)> command) {
  const Entity entity = entity_;
  commands_->queue([entity, command = std::move(command)](World& world) {
    // Liveness is tested when the command runs, so an earlier command's despawn counts.
    if (world.alive(entity)) command(world, entity);
  });
  return *this;
}

}  // namespace quor_engine::ecs
