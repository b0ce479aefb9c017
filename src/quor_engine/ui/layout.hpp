#pragma once

#include <cstddef>
#include <optional>

#include "quor_engine/ecs/entity.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// Our own flex subset. Each root is placed in its camera's target (its size in pixels from the
// target image or window); children go in a row or a column with gaps, justified along it and
// aligned across it (a child of automatic cross size stretches when the container says so);
// sizes are pixels, per cent of the container's content box, or automatic (the content's size:
// children, or a text's measured lines), clamped by min and max. Absolutely placed children take
// no room and sit at their offsets from the container's edges. Nodes that are not displayed take
// no room and nor does their subtree. Pixel lengths are logical: the UI scale multiplies them.
//
// Drawing order is worked out with the boxes: by global z-index, then local z-index among
// siblings, then tree order (roots in entity order).
namespace quor_engine::ui::layout {

struct Stats {
  std::size_t nodes = 0;    // nodes laid out
  std::size_t written = 0;  // computed nodes written (added or changed)
};

// Lays out every tree and writes each node's `ComputedNode` where it differs.
Stats run(ecs::World& world);

// The size in pixels of a camera's target; nothing when it has none that exists.
struct Viewport {
  float width = 0.0f;
  float height = 0.0f;
};
std::optional<Viewport> camera_viewport(const ecs::World& world, ecs::Entity camera);
// The camera of a root without a target camera.
std::optional<ecs::Entity> default_camera(ecs::World& world);

// The layout system, "ui_layout", in the post-update stage.
void install(App& app);

}  // namespace quor_engine::ui::layout
