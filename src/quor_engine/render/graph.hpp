#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_engine::gpu {
class Device;
class Encoder;
}  // namespace quor_engine::gpu
namespace quor_engine::render::app {
class RenderApp;
}
namespace quor_engine::render::view {
struct ExtractedView;
}

// Each view is drawn by an ordered list of named nodes. The standard list names the passes the
// renderer has (prepass, shadows, opaque, mask, transparent, scene-colour copy, resolve, bloom,
// tonemap, after-tonemap, UI, capture); a module inserts its own node before or after a name, or
// replaces a node's work. A node without work is passed over. Every node's GPU time is measured.
namespace quor_engine::render::graph {

namespace nodes {
inline constexpr std::string_view prepass = "prepass";
inline constexpr std::string_view shadows = "shadows";
inline constexpr std::string_view opaque = "opaque";
inline constexpr std::string_view mask = "mask";
inline constexpr std::string_view transparent = "transparent";
inline constexpr std::string_view scene_colour_copy = "scene_colour_copy";
inline constexpr std::string_view resolve = "resolve";
inline constexpr std::string_view bloom = "bloom";
inline constexpr std::string_view tonemap = "tonemap";
inline constexpr std::string_view after_tonemap = "after_tonemap";
inline constexpr std::string_view ui = "ui";
inline constexpr std::string_view capture = "capture";
}  // namespace nodes

// What a view draws into this frame.
struct Target {
  gpu::Image image;
  gpu::ImageView view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::Format format = gpu::Format::undefined;
};

struct Span {
  std::string name;
  std::optional<std::uint32_t> begin;
  std::optional<std::uint32_t> end;
  // The pipeline-statistics queries whose sum is the span's counts; `whole` is false when a
  // part of the span went uncounted (the frame's queries ran out).
  std::vector<std::uint32_t> statistics;
  bool whole = true;
};

class Context {
 public:
  Context(ecs::World& world, ecs::Entity view_entity, const view::ExtractedView& view, gpu::Device& device,
          gpu::Encoder& encoder, const Target& target, bool last_on_target, std::vector<Span>& spans) noexcept
      : world(world), view_entity(view_entity), view(view), device(device), encoder(encoder), target(target),
        last_on_target(last_on_target), spans_(&spans) {}

  ecs::World& world;  // the render world
  ecs::Entity view_entity;
  const view::ExtractedView& view;
  gpu::Device& device;
  gpu::Encoder& encoder;
  const Target& target;
  // True for the last view drawn into this target in the frame.
  bool last_on_target;

  // A span of the node's own, timed like a node: "render/{view}/{name}/elapsed_gpu". Begin and
  // end it outside any render pass.
  std::size_t begin_span(std::string name);
  void end_span(std::size_t span);
  // Counts pipeline statistics over every span from here on. Queries of one kind do not nest
  // on the GPU, so a span that holds others is counted as the sum of one query per stretch
  // between its inner spans' edges.
  void count_statistics() noexcept { statistics_ = true; }

 private:
  void restart_statistics();
  std::vector<Span>* spans_;
  bool statistics_ = false;
  std::vector<std::size_t> open_;  // the spans open, outermost first
};

using Run = std::function<std::expected<void, std::string>(Context&)>;
// Whether a node runs for a view this frame; a node runs only when all its conditions hold.
using Condition = std::function<bool(const Context&)>;

struct Node {
  Node() = default;
  Node(std::string name, Run run, std::string work = {}, std::vector<Condition> conditions = {})
      : name(std::move(name)), run(std::move(run)), work(std::move(work)), conditions(std::move(conditions)) {}

  std::string name;
  Run run;
  // The name of the work `run` is, as `replace` was given it; empty for anonymous work. It tells
  // a node still doing what its owner gave it from one whose work another module has swapped.
  std::string work;
  std::vector<Condition> conditions;
};

class Graph {
 public:
  // The standard nodes, in order, all without work yet.
  static Graph standard();

  const std::vector<Node>& nodes() const noexcept { return nodes_; }
  std::vector<std::string> names() const;
  const Node* find(std::string_view name) const;

  // "render graph has no node {name}" for an unknown name; "render graph already has a node
  // {name}" when the new node's name is taken.
  [[nodiscard]] std::expected<void, std::string> insert_before(std::string_view at, Node node);
  [[nodiscard]] std::expected<void, std::string> insert_after(std::string_view at, Node node);
  // Gives the named node new work, named `work`.
  [[nodiscard]] std::expected<void, std::string> replace(std::string_view name, Run run, std::string work = {});
  // Adds a run condition to the named node.
  [[nodiscard]] std::expected<void, std::string> add_condition(std::string_view name, Condition condition);
  // Takes the named node out; returns how many nodes went (0 or 1).
  std::size_t remove(std::string_view name);
  // The index of the named node.
  std::optional<std::size_t> index_of(std::string_view name) const;

 private:
  [[nodiscard]] std::expected<void, std::string> insert(std::string_view at, Node node, std::ptrdiff_t shift);
  std::vector<Node> nodes_;
};

// The graph every view runs (a render-world resource) and the system that draws the views in
// camera order ("render_views"): each view clears its target to its clear colour and runs the
// graph's nodes in order. A node's failure is reported once and the frame goes on.
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::graph
