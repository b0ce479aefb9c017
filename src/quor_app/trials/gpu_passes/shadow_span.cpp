/*
 * Replaces the work of the render graph's shadow node with a pass that draws the same cascades,
 * each inside a named span. install looks up the graph in the render world and replace_shadow_pass
 * does the swap, returning a ready-made log record when it cannot and nothing when it succeeds.
 */
#include "quor_app/trials/gpu_passes/shadow_span.hpp"

#include <fmt/format.h>

#include "quor_base/text/text.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::gpu_passes::shadow_span {

namespace graph = quor_engine::render::graph;
namespace material = quor_engine::render::material;

std::string span_name(std::int32_t order, std::size_t cascade) { return fmt::format("shadow_cam{}_c{}", order, cascade); }

std::expected<void, std::string> timed_shadow_pass(graph::Context& c) {
  std::string failure;
  // A failed cascade does not stop the later ones, and its span is closed before the result is
  // looked at, so begin and end stay paired. Only the first error is kept for the return value.
  for (std::size_t i = 0; i < material::shadow_cascades(c); ++i) {
    const std::size_t span = c.begin_span(span_name(c.view.order, i));
    auto drawn = material::draw_shadow_cascade(c, i);
    c.end_span(span);
    if (!drawn && failure.empty()) failure = drawn.error();
  }
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

std::optional<std::string> install(quor_engine::render::app::RenderApp& render) {
  return replace_shadow_pass(render.world().resource_mut<graph::Graph>());
}

std::optional<std::string> replace_shadow_pass(graph::Graph* g) {
  if (g == nullptr) return std::string("gpu_shadow_span installed=false removed=") + quor_base::text::quoted("no render graph");
  const graph::Node* node = g->find(graph::nodes::shadows);
  if (node == nullptr) {
    return std::string("gpu_shadow_span installed=false removed=") +
           quor_base::text::quoted(fmt::format("render graph has no node {}", graph::nodes::shadows));
  }
  // A node without work is left alone; giving it the timed pass would start shadow draws that the
  // graph did not have.
  if (!node->run) return std::string("gpu_shadow_span installed=false removed=0");
  if (auto replaced = g->replace(graph::nodes::shadows, timed_shadow_pass); !replaced) {
    return std::string("gpu_shadow_span installed=false removed=") + quor_base::text::quoted(replaced.error());
  }
  return std::nullopt;
}

}  // namespace quor_app::gpu_passes::shadow_span
