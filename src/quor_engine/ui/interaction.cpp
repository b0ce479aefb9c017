/*
 * Works out which node each pointer hits and turns those hits into `Interaction` states. `update`
 * gathers the pointers from the input resources, calls `pick` once for each of them, then sets the
 * states. It relies on the `ComputedNode` boxes and stack indices left by the last layout.
 */
#include "quor_engine/ui/interaction.hpp"

#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_engine::ui::interaction {

std::optional<ecs::Entity> pick(ecs::World& world, float x, float y) {
  std::optional<ecs::Entity> best;
  std::uint32_t best_stack = 0;
  world.query<const node::ComputedNode, ecs::Opt<const node::Pickable>>().for_each(
      [&](ecs::Entity entity, const node::ComputedNode& computed, const node::Pickable* pickable) {
        // A node with a null camera is drawn nowhere, so it cannot be hit even where its box
        // contains the point.
        if (!computed.visible || computed.camera.is_null() || !computed.contains(x, y)) return;
        // A `Pickable` decides by itself, either way; the presence of `Interaction` counts only
        // without one.
        const bool stops = pickable != nullptr ? pickable->pickable : world.has<Interaction>(entity);
        if (!stops) return;
        // The comparison is strict, so equal stack indices keep the first node found; `!best` lets
        // a node with index 0 win.
        if (!best || computed.stack_index > best_stack) {
          best = entity;
          best_stack = computed.stack_index;
        }
      });
  return best;
}

void update(ecs::World& world) {
  struct Pointer {
    float x, y;
    bool pressing;
  };
  std::vector<Pointer> pointers;
  if (const auto* cursor = world.resource<input::Cursor>(); cursor != nullptr && cursor->position) {
    const auto* buttons = world.resource<input::MouseButtons>();
    const bool held = buttons != nullptr && buttons->pressed(input::MouseButton::Left);
    pointers.push_back({(*cursor->position)[0], (*cursor->position)[1], held});
  }
  if (const auto* touches = world.resource<input::Touches>()) {
    for (const auto& touch : touches->active) pointers.push_back({touch.x, touch.y, true});
  }
  std::vector<std::pair<ecs::Entity, bool>> hits;
  for (const Pointer& pointer : pointers) {
    if (auto hit = pick(world, pointer.x, pointer.y)) hits.emplace_back(*hit, pointer.pressing);
  }
  for (const ecs::Entity entity : world.query<const Interaction>().entities()) {
    Interaction state = Interaction::none;
    // Several pointers may hit one node. A press wins over a hover whatever their order, since a
    // hover is taken only while the state is still none.
    for (const auto& [hit, pressing] : hits) {
      if (hit != entity) continue;
      if (pressing) {
        state = Interaction::pressed;
      } else if (state == Interaction::none) {
        state = Interaction::hovered;
      }
    }
    world.set_if_neq(entity, state);
  }
}

void install(App& app) {
  app.add_system(Stage::first, "ui_interaction", [](ecs::World& world) { update(world); }).after("pointer_input");
}

}  // namespace quor_engine::ui::interaction
