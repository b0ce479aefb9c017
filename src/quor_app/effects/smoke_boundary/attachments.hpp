#pragma once

#include <cstdint>

#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/phase.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::view {
struct ExtractedView;
}
namespace quor_engine::render::graph {
class Context;
}

// What the main view's attachments allow the smoke boundary's replay. Read when the groups are
// masked and again at the replay: a change between the two stops the frame.
namespace quor_app::smoke_boundary::attachments {

struct Capability {
  quor_engine::gpu::Format colour = quor_engine::gpu::Format::undefined;  // the view's target
  std::uint32_t samples = 1;
  // The smoke is drawn through the reduced smoke buffer: the view's depth is read by it, and the
  // smoke's draws stand in the view's side phase, made for the reduced colour.
  bool reduced = false;
  friend bool operator==(const Capability&, const Capability&) = default;

  // The phase the smoke's draws stand in.
  quor_engine::render::phase::Kind phase() const noexcept {
    return reduced ? quor_engine::render::phase::Kind::side : quor_engine::render::phase::Kind::transparent;
  }
  // Whether a replay can draw the smoke here: a known colour format, and for the reduced form a
  // single-sampled view (its composition after the transparent pass has no resolve of its own).
  bool supported() const noexcept {
    return colour != quor_engine::gpu::Format::undefined && (!reduced || samples == 1);
  }
};

// A view's, with the format of what it draws into: the reduced form when the renderer draws
// smoke into a side target and the view's depth is sampleable.
Capability of(const quor_engine::ecs::World& render_world, quor_engine::gpu::Format colour,
              const quor_engine::render::view::ExtractedView& view);
// The view's as the graph draws it.
Capability of(const quor_engine::render::graph::Context& context);

}  // namespace quor_app::smoke_boundary::attachments
