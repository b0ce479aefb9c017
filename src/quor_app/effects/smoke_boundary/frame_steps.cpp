#include "quor_app/effects/smoke_boundary/frame_steps.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::smoke_boundary {
namespace {

namespace core = smoke_boundary_core;
namespace render = quor_engine::render;
using quor_engine::SystemResult;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The format of what the view draws into, as the graph will give it.
quor_engine::gpu::Format target_format(const World& world, const render::view::ExtractedView& v) {
  if (const auto* image_target = std::get_if<render::view::ImageTarget>(&v.target)) {
    const auto* images = world.resource<render::image::GpuImages>();
    const auto* gpu = images == nullptr ? nullptr : images->get(image_target->image);
    return gpu == nullptr ? quor_engine::gpu::Format::undefined : gpu->format;
  }
  const auto* surfaces = world.resource<render::app::Surfaces>();
  const auto& w = std::get<render::view::WindowTarget>(v.target);
  if (surfaces != nullptr) {
    for (const auto& entry : surfaces->entries) {
      if (entry.surface && (!w.window || *w.window == entry.window)) return entry.surface->format();
    }
  }
  return quor_engine::gpu::Format::undefined;
}

// The views whose transparent phase holds any of the groups, with the groups' keys.
std::vector<std::pair<Entity, std::vector<core::Key>>> selected_views(World& world, const Steps& steps) {
  std::vector<std::pair<Entity, std::vector<core::Key>>> out;
  const std::set<Entity> groups(steps.groups.begin(), steps.groups.end());
  world.query<const render::phase::ViewPhases>().for_each([&](Entity view, const render::phase::ViewPhases& phases) {
    std::vector<core::Key> keys;
    for (const auto& item : phases[render::phase::Kind::transparent].items()) {
      if (groups.contains(item.main)) keys.push_back(core::key_of(item));
    }
    if (!keys.empty()) out.emplace_back(view, std::move(keys));
  });
  return out;
}

SystemResult apply_barrier(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  for (auto& [view, keys] : selected_views(world, *steps)) {
    if (!steps->proof->message().empty()) return {};
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    auto done = core::barrier((*phases)[render::phase::Kind::transparent], keys, steps->ids, steps->frames[view]);
    if (!done) steps->proof->fail(done.error());
  }
  return {};
}

SystemResult prepare(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  for (auto& [view, frame] : steps->frames) {
    if (frame.saved.empty() || frame.masked) continue;
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    const auto* extracted = world.get<render::view::ExtractedView>(view);
    if (phases == nullptr || extracted == nullptr) {
      frame.discard_missing_phase(*steps->proof);
      continue;
    }
    (void)core::prepare_and_mask((*phases)[render::phase::Kind::transparent], frame, target_format(world, *extracted),
                                 *steps->proof);
  }
  return {};
}

SystemResult finalize(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  for (auto& [view, frame] : steps->frames) {
    if (frame.saved.empty() && !frame.masked) continue;
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    if (phases == nullptr) {
      frame.discard_missing_phase(*steps->proof);
      continue;
    }
    (void)core::restore((*phases)[render::phase::Kind::transparent], frame, *steps->proof);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<core::Proof>> install_steps(quor_engine::App& app) {
  auto* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("boundary renderer absent");
  auto proof = std::make_shared<core::Proof>();
  QUOR_TRY(const core::Ids ids, core::register_draws(&renderer->world(), proof));
  auto* graph = renderer->world().resource_mut<render::graph::Graph>();
  if (graph == nullptr) return fail("boundary renderer absent");
  QUOR_TRY(graph->insert_after(render::graph::nodes::transparent,
                               {std::string(replay_node), [](render::graph::Context& c) -> Result<> {
                                  auto* steps = c.world.resource_mut<Steps>();
                                  if (steps == nullptr) return {};
                                  auto frame = steps->frames.find(c.view_entity);
                                  if (frame == steps->frames.end() || !frame->second.masked) return {};
                                  // Its failure is the proof's; the frame goes on.
                                  (void)core::draw_into_scene_format(c, frame->second, *steps->proof);
                                  return {};
                                }}));
  renderer->world().insert_resource(Steps{ids, proof, {}, {}});
  renderer->add_system(render::app::Stage::extract, "quor_app::smoke_boundary::extract_groups",
                       [](World& world) -> SystemResult {
                         const auto* main = world.resource<render::app::MainWorld>();
                         auto* steps = world.resource_mut<Steps>();
                         if (main == nullptr || steps == nullptr) return {};
                         steps->groups.clear();
                         main->query<const SmokeGroup>().for_each([&](Entity e, const SmokeGroup&) { steps->groups.push_back(e); });
                         return {};
                       });
  renderer->add_system(render::app::Stage::phase_sort, std::string(barrier_label), apply_barrier)
      .before(render::material::labels::sort);
  renderer->add_system(render::app::Stage::prepare, std::string(prepare_label), prepare).after(render::material::labels::prepare);
  renderer->add_system(render::app::Stage::cleanup, std::string(finalize_label), finalize);
  return proof;
}

}  // namespace quor_app::smoke_boundary
