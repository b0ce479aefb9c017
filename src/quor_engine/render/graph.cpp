/*
 * Draws the extracted views by running the graph's nodes in order into each view's target, and
 * times every node that runs. An extract system first copies the open primary window's entity into
 * the render world. The render system then sorts the views, resolves and clears each target, and
 * hands the nodes a Context. That Context records timestamps and statistics queries in a span list
 * shared by all the frame's views. Once the GPU has finished the frame, a callback turns the spans
 * into samples and posts them to the diagnostics inbox.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/graph.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "quor_base/trace.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_engine::render::graph {

// Returns an index and not a reference, because the vector may move its spans as later ones are
// added. With statistics on, the running query is closed and the new span joins open_ before the
// restart, so the next query counts for it and for the spans around it.
std::size_t Context::begin_span(std::string name) {
  Span opened;
  opened.name = std::move(name);
  opened.begin = encoder.write_timestamp();
  spans_->push_back(std::move(opened));
  const std::size_t span = spans_->size() - 1;
  if (statistics_) {
    encoder.end_statistics();
    open_.push_back(span);
    restart_statistics();
  }
  return span;
}

// The span leaves open_ before the restart, so the next query counts only for the spans still
// open. An index outside the list is ignored.
void Context::end_span(std::size_t span) {
  if (span >= spans_->size()) return;
  (*spans_)[span].end = encoder.write_timestamp();
  if (!statistics_) return;
  encoder.end_statistics();
  std::erase(open_, span);
  restart_statistics();
}

// Begins one query for the next stretch and credits it to every open span. If A opens with query
// q0, B opening inside it gives q1 to both, and B's end gives q2 to A alone: A sums q0, q1 and q2,
// while B has q1. When no query is to be had, the open spans stop being whole and their counts are
// not posted.
void Context::restart_statistics() {
  if (open_.empty()) return;
  const std::optional<std::uint32_t> query = encoder.begin_statistics();
  for (const std::size_t span : open_) {
    if (query) {
      (*spans_)[span].statistics.push_back(*query);
    } else {
      (*spans_)[span].whole = false;
    }
  }
}

Graph Graph::standard() {
  Graph graph;
  for (const std::string_view name : {nodes::prepass, nodes::shadows, nodes::opaque, nodes::mask, nodes::transparent,
                                      nodes::scene_colour_copy, nodes::resolve, nodes::bloom, nodes::tonemap,
                                      nodes::after_tonemap, nodes::ui, nodes::capture}) {
    graph.nodes_.push_back(Node{std::string(name), nullptr});
  }
  return graph;
}

std::vector<std::string> Graph::names() const {
  std::vector<std::string> out;
  for (const Node& node : nodes_) out.push_back(node.name);
  return out;
}

// The pointer is into nodes_, so a later insert or remove can leave it dangling.
const Node* Graph::find(std::string_view name) const {
  auto it = std::ranges::find(nodes_, name, &Node::name);
  return it == nodes_.end() ? nullptr : &*it;
}

// All checks come before the edit, so a refused insert leaves the list as it was. Shift 0 puts the
// node in front of the anchor and 1 behind it; behind the last node that position is end(), which
// is valid for insert. Refusing a taken name keeps names unique, which the lookups by name rely
// on.
std::expected<void, std::string> Graph::insert(std::string_view at, Node node, std::ptrdiff_t shift) {
  auto it = std::ranges::find(nodes_, at, &Node::name);
  if (it == nodes_.end()) return std::unexpected(fmt::format("render graph has no node {}", at));
  if (node.name.empty()) return std::unexpected(std::string("a render graph node needs a name"));
  if (find(node.name) != nullptr) return std::unexpected(fmt::format("render graph already has a node {}", node.name));
  nodes_.insert(it + shift, std::move(node));
  return {};
}

std::expected<void, std::string> Graph::insert_before(std::string_view at, Node node) { return insert(at, std::move(node), 0); }
std::expected<void, std::string> Graph::insert_after(std::string_view at, Node node) { return insert(at, std::move(node), 1); }

// The node keeps its place and its conditions, so a condition added earlier also gates the new
// work.
std::expected<void, std::string> Graph::replace(std::string_view name, Run run, std::string work) {
  auto it = std::ranges::find(nodes_, name, &Node::name);
  if (it == nodes_.end()) return std::unexpected(fmt::format("render graph has no node {}", name));
  it->run = std::move(run);
  it->work = std::move(work);
  return {};
}

std::expected<void, std::string> Graph::add_condition(std::string_view name, Condition condition) {
  auto it = std::ranges::find(nodes_, name, &Node::name);
  if (it == nodes_.end()) return std::unexpected(fmt::format("render graph has no node {}", name));
  it->conditions.push_back(std::move(condition));
  return {};
}

std::size_t Graph::remove(std::string_view name) {
  return static_cast<std::size_t>(std::erase_if(nodes_, [&](const Node& node) { return node.name == name; }));
}

// An insert or removal in front of the node shifts its index, so ask again after an edit.
std::optional<std::size_t> Graph::index_of(std::string_view name) const {
  auto it = std::ranges::find(nodes_, name, &Node::name);
  if (it == nodes_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - nodes_.begin());
}

namespace {

// The main world's primary window, as the render world knows it.
struct PrimaryWindow {
  std::optional<ecs::Entity> entity;
};

// Failures already reported, by view and node, so each is said once.
struct Reported {
  std::set<std::string> keys;
};

// Finds what the view draws into; nullopt makes the caller skip the view for this frame. For a
// window without an image yet, this also acquires one and records it in the frame.
std::optional<Target> resolve(ecs::World& world, app::Frame& frame, const view::ExtractedView& view) {
  if (const auto* image_target = std::get_if<view::ImageTarget>(&view.target)) {
    const auto* images = world.resource<image::GpuImages>();
    const image::GpuImage* gpu = images == nullptr ? nullptr : images->get(image_target->image);
    if (gpu == nullptr || gpu->placeholder) return std::nullopt;
    return Target{gpu->image, gpu->view, gpu->width, gpu->height, gpu->format};
  }
  const auto& window_target = std::get<view::WindowTarget>(view.target);
  std::optional<ecs::Entity> window = window_target.window;
  if (!window) {
    const auto* primary = world.resource<PrimaryWindow>();
    if (primary == nullptr || !primary->entity) return std::nullopt;
    window = primary->entity;
  }
  // A window's image is acquired once a frame: the first view on the window stores it, and later
  // views on that window find it here and draw into the same image.
  for (auto& [entity, acquired] : frame.swapchain) {
    if (entity == *window) return Target{acquired->image, acquired->view, acquired->image.width(), acquired->image.height(),
                                         acquired->image.format()};
  }
  const auto* surfaces = world.resource<app::Surfaces>();
  gpu::Surface* surface = surfaces == nullptr ? nullptr : surfaces->find(*window);
  if (surface == nullptr) return std::nullopt;
  auto acquired = surface->acquire(frame->slot());
  // An error is logged, while a result without an image skips the view silently.
  if (!acquired || !*acquired) {
    if (!acquired) quor_base::trace::error_line("quor-engine: " + acquired.error());
    return std::nullopt;
  }
  auto shared = std::make_shared<gpu::SwapchainFrame>(std::move(**acquired));
  frame.swapchain.emplace_back(*window, shared);
  return Target{shared->image, shared->view, shared->image.width(), shared->image.height(), shared->image.format()};
}

// Views with equal keys share a target. The leading letter keeps the kinds apart: an image index 3
// of generation 1 gives "i3:1", and a window with the same numbers gives "w3:1".
std::string target_key(const view::Target& target) {
  if (const auto* image_target = std::get_if<view::ImageTarget>(&target)) {
    if (const auto* index = std::get_if<image::Handle::Index>(&image_target->image.address)) {
      return fmt::format("i{}:{}", index->index, index->generation);
    }
    return fmt::format("f{}", std::get<image::Handle::Id>(image_target->image.address).value);
  }
  const auto& w = std::get<view::WindowTarget>(target);
  return w.window ? fmt::format("w{}:{}", w.window->index, w.window->generation) : std::string("primary");
}

SystemResult render_views(ecs::World& world, app::Frame& frame, const app::RenderDevice& device, const Graph& graph,
                          const diagnostics::GpuTimes& times) {
  if (!frame) return {};
  const bool statistics = world.resource<diagnostics::Statistics>() != nullptr;
  // These pointers stay in use until the last view is drawn, while the nodes can change the world,
  // so a node must leave the ExtractedView components in place.
  std::vector<std::pair<ecs::Entity, const view::ExtractedView*>> views;
  world.query<const view::ExtractedView>().for_each(
      [&](ecs::Entity entity, const view::ExtractedView& v) { views.emplace_back(entity, &v); });
  // Equal orders fall back on the main entity's index, so the result does not hang on query order:
  // two views of order 0 with indices 5 and 2 draw as 2, then 5.
  std::ranges::stable_sort(views, [](const auto& a, const auto& b) {
    return a.second->order != b.second->order ? a.second->order < b.second->order
                                              : a.second->main.index < b.second->main.index;
  });
  std::vector<std::string> keys;
  for (const auto& [entity, v] : views) keys.push_back(target_key(v->target));

  gpu::Encoder& encoder = *frame.encoder;
  std::vector<Span> spans;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const view::ExtractedView& v = *views[i].second;
    const std::optional<Target> target = resolve(world, frame, v);
    if (!target) continue;
    // Looks for the same key among the later views only: the keys "primary", "i3:1", "primary"
    // give false, true, true.
    const bool last = std::find(keys.begin() + static_cast<std::ptrdiff_t>(i) + 1, keys.end(), keys[i]) == keys.end();
    {
      // The clear has a pass of its own, so the target gets its colour even if no node runs for
      // the view.
      gpu::RenderPassDesc clear;
      clear.label = "clear";
      clear.colour.push_back(gpu::ColourAttachment{target->view, gpu::LoadOp::clear, v.clear, true, std::nullopt});
      encoder.begin_pass(clear);
    }
    Context context(world, views[i].first, v, *device.device, encoder, *target, last, spans);
    if (statistics) context.count_statistics();
    for (const Node& node : graph.nodes()) {
      if (!node.run) continue;
      // Conditions are asked before the span begins, so a node held back leaves no timing for the
      // frame.
      if (!std::ranges::all_of(node.conditions, [&](const Condition& holds) { return holds(context); })) continue;
      const std::size_t span = context.begin_span(node.name);
      auto ran = node.run(context);
      // The span is ended before the result is looked at, so a failed node is timed too and does
      // not stay in open_.
      context.end_span(span);
      if (!ran) {
        auto& reported = world.insert_resource_if_absent<Reported>();
        const std::string key = v.label + "/" + node.name;
        // The insert succeeds only for a new key, so a node failing every frame logs one line.
        // Views with the same label share that line.
        if (reported.keys.insert(key).second) {
          quor_base::trace::error_line("quor-engine: render node " + node.name + " of " + v.label + " failed: " + ran.error());
        }
      }
    }
    // Spans of this view still have bare names, while those of earlier views already hold a slash.
    // So "bloom" becomes "main/bloom" once and is not prefixed again for the next view. A span
    // name with a slash of its own is left as it is.
    for (std::size_t s = 0; s < spans.size(); ++s) {
      if (spans[s].name.find('/') == std::string::npos) spans[s].name = v.label + "/" + spans[s].name;
    }
  }
  if (spans.empty()) return {};
  // The callback runs after this function has returned, so it owns the spans and holds copies of
  // the inbox pointer and the frame number.
  const std::uint64_t number = frame.number;
  encoder.on_complete([spans = std::move(spans), inbox = times.inbox, number](const gpu::CompletedFrame& done) {
    for (const Span& span : spans) {
      // A span lacking a timestamp or a result posts nothing, which a reader can tell from a time
      // of zero. Nanoseconds become milliseconds: 2,500,000 is posted as 2.5.
      if (!span.begin || !span.end) continue;
      if (auto ns = done.elapsed_ns(*span.begin, *span.end)) {
        inbox->post(diagnostics::Sample{fmt::format("render/{}/elapsed_gpu", span.name), {number, *ns / 1'000'000.0}});
      }
    }
    for (const Span& span : spans) {
      if (span.statistics.empty() || !span.whole || !done.statistics) continue;
      gpu::PipelineStatistics sum;
      bool complete = true;
      // One missing result drops all three metrics of the span, since a partial sum would pass for
      // a true, lower count.
      for (const std::uint32_t query : span.statistics) {
        const auto counted = done.statistics(query);
        if (!counted) {
          complete = false;
          break;
        }
        sum.clipper_primitives_out += counted->clipper_primitives_out;
        sum.vertex_shader_invocations += counted->vertex_shader_invocations;
        sum.fragment_shader_invocations += counted->fragment_shader_invocations;
      }
      if (!complete) continue;
      for (const auto& [metric, value] : {std::pair{diagnostics::metrics::clipper_primitives_out, sum.clipper_primitives_out},
                                          std::pair{diagnostics::metrics::vertex_shader_invocations, sum.vertex_shader_invocations},
                                          std::pair{diagnostics::metrics::fragment_shader_invocations,
                                                    sum.fragment_shader_invocations}}) {
        inbox->post(diagnostics::Sample{fmt::format("render/{}/{}", span.name, metric), {number, static_cast<double>(value)}});
      }
    }
  });
  return {};
}

}  // namespace

void install(App&, app::RenderApp& render) {
  render.world().insert_resource(Graph::standard());
  render.world().insert_resource(PrimaryWindow{});
  render.add_system(app::Stage::extract, "extract_primary_window",
                    with_resources([](const app::MainWorld& main, PrimaryWindow& primary) {
                      // Reset first, because the query below writes nothing when no primary window
                      // is open, and last frame's entity would otherwise remain.
                      primary.entity.reset();
                      main.query<const window::Window>().with<window::PrimaryWindow>().for_each(
                          [&](ecs::Entity entity, const window::Window& w) {
                            if (w.open) primary.entity = entity;
                          });
                    }));
  render.add_system(app::Stage::render, std::string(app::labels::views), with_resources(render_views));
}

}  // namespace quor_engine::render::graph
