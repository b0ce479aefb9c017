#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"

// Headless UI worlds for tests: a camera drawing into an image of a given size, and nodes
// spawned under parents.
namespace quor_engine::ui::testing {

struct UiWorld {
  UiWorld(std::uint32_t width, std::uint32_t height);
  std::unique_ptr<ecs::World> owner;
  ecs::World& world;
  ecs::Entity camera;

  ecs::Entity node(node::Node n, std::optional<ecs::Entity> parent = std::nullopt);
  const node::ComputedNode& computed(ecs::Entity entity) const;
  // Runs `fn` as a system would: with a fresh change tick, and "changed" meaning since the
  // previous call.
  template <class F>
  void as_system(F&& fn) {
    last_ = world.begin_system(last_);
    fn(world);
  }

 private:
  ecs::Tick last_ = 0;
};

// A node of fixed size in pixels.
node::Node sized(float width, float height);

}  // namespace quor_engine::ui::testing
