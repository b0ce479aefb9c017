#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::render::app {
class RenderApp;
}

// The scene probe's render side: what extraction hands it each frame, the copy of the faces into
// the cube once they are drawn, and the report that the views are lit as they should be.
namespace quor_app::scene_probe {

// The render world's copy of the probe (a resource): the main side's `Cube`, when it exists, and
// the main entities of the capture cameras.
struct Extracted {
  std::optional<Cube> cube;
  std::set<quor_engine::ecs::Entity> captures;
};

// The per-system frame counter of `copy_faces`.
struct CopyFrames {
  std::uint64_t frames = 0;
};

inline constexpr std::string_view copy_label = "quor_app::scene_probe::copy_faces";

// Extraction, `copy_faces` (render stage, after the views drew and before the engine's cube
// filtering) and `report_binding` (clean-up).
void install_render(quor_engine::render::app::RenderApp& render);

quor_engine::SystemResult extract(quor_engine::ecs::World& render);
quor_engine::SystemResult copy_faces(quor_engine::ecs::World& render);
quor_engine::SystemResult report_binding(quor_engine::ecs::World& render);

}  // namespace quor_app::scene_probe
