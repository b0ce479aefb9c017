/*
 * Derives a view's replay capability from its colour format, its sample count and the two
 * conditions of the reduced form; the graph overload forwards to the first, so a reading before
 * drawing and one while drawing follow one rule.
 */
#include "quor_app/effects/smoke_boundary/attachments.hpp"

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::smoke_boundary::attachments {

Capability of(const quor_engine::ecs::World& render_world, quor_engine::gpu::Format colour,
              const quor_engine::render::view::ExtractedView& view) {
  return Capability{colour, view.msaa,
                    view.depth_sampled && render_world.contains_resource<quor_engine::render::material::SideTarget>()};
}

Capability of(const quor_engine::render::graph::Context& context) {
  return of(context.world, context.target.format, context.view);
}

}  // namespace quor_app::smoke_boundary::attachments
