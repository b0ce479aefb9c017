#pragma once

#include <cstdint>
#include <optional>

#include "quor_engine/ecs/entity.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// Pointer interaction: the mouse cursor and each finger on the screen point at the topmost node
// under them that stops the pointer (in drawing order). A node with `Interaction` stops it unless
// it is marked not pickable; other nodes stop it only when marked pickable. A node that is not
// pickable lets the pointer through to what lies below. Positions are the target's pixels, the
// space of `ComputedNode`.
namespace quor_engine::ui::interaction {

// A button's state, written only when it changes (so its change ticks tell when it did).
enum class Interaction : std::uint8_t { none, hovered, pressed };

// Marks a node as a button (it should carry an `Interaction`).
struct Button {};

// The node that stops a pointer at (x, y), if any.
std::optional<ecs::Entity> pick(ecs::World& world, float x, float y);

// Sets every `Interaction` from the mouse (pressed while the left button is held over the node)
// and the touches (pressed while a finger is on it).
void update(ecs::World& world);

// The interaction system, "ui_interaction", in the first stage after the pointer input.
void install(App& app);

}  // namespace quor_engine::ui::interaction
