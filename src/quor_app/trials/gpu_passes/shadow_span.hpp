#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quor_engine::render::app {
class RenderApp;
}
namespace quor_engine::render::graph {
class Context;
class Graph;
}  // namespace quor_engine::render::graph

// The shadow draw with a span of its own per cascade, so each cascade's GPU time and counts
// reach the pass report apart: the same depth passes as the renderer's own shadow draw.
namespace quor_app::gpu_passes::shadow_span {

// "shadow_cam{order}_c{cascade}": the camera's render order and the cascade's index.
std::string span_name(std::int32_t order, std::size_t cascade);

// The view's cascades, each drawn inside its span; the first failure is the pass's own.
[[nodiscard]] std::expected<void, std::string> timed_shadow_pass(quor_engine::render::graph::Context& c);

// Gives the graph's "shadows" node the timed pass's work. When there is no graph, no such node,
// or the node has no work of its own to stand in for, nothing changes and the record saying so
// comes back.
std::optional<std::string> replace_shadow_pass(quor_engine::render::graph::Graph* graph);
// The same for the render world's graph.
std::optional<std::string> install(quor_engine::render::app::RenderApp& render);

}  // namespace quor_app::gpu_passes::shadow_span
