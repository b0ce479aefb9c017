#include "quor_app/effects/smoke_boundary/frame_steps.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::smoke_boundary {
namespace {

namespace core = smoke_boundary_core;

// Moves this frame's shot on from `from` with `text`, when the frame has one.
void note(Steps& steps, std::uint8_t from, const std::string& text) {
  if (!steps.audit || !steps.shot) return;
  (void)steps.audit->advance(*steps.shot, from, static_cast<std::uint8_t>(from + 1), text);
}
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
  const auto views = selected_views(world, *steps);
  // A screenshot the ledger expects is drawn with the groups held back, or not at all.
  if (views.empty() && steps->audit && steps->shot) steps->audit->fail("boundary selected phase lacks five Groups");
  for (auto& [view, keys] : views) {
    if (!steps->proof->message().empty()) return {};
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    auto& transparent = (*phases)[render::phase::Kind::transparent];
    auto done = core::barrier(transparent, keys, steps->ids, steps->frames[view]);
    if (!done) {
      steps->proof->fail(done.error());
      continue;
    }
    const auto& first = *std::ranges::find_if(transparent.items(), [&](const auto& item) { return core::key_of(item) == keys.front(); });
    note(*steps, 0, fmt::format("source main={} pipeline={} sort_distance={} draw={} raster={}", first.main.bits(),
                                first.pipeline, first.distance, steps->ids.standard, keys.size()));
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
    if (core::prepare_and_mask((*phases)[render::phase::Kind::transparent], frame, target_format(world, *extracted),
                               *steps->proof)) {
      note(*steps, 1, fmt::format("prepared groups={} ranges={} owned={} masked=true", core::group_count, frame.planned.size(),
                                  frame.owned.items().size()));
    }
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
    if (core::restore((*phases)[render::phase::Kind::transparent], frame, *steps->proof)) note(*steps, 3, "restored=true");
  }
  // The proof's first message is the ledger's; a frame's shot is done with the frame.
  if (steps->audit) {
    if (const std::string held = steps->proof->message(); !held.empty()) steps->audit->fail(held);
  }
  steps->shot.reset();
  return {};
}

// A new screenshot request of the main world takes its row.
void extract_shots(const render::app::MainWorld& main, Steps& steps) {
  ++steps.extract_frame;
  if (!steps.audit) return;
  std::vector<Entity> fresh;
  main.query<const render::capture::Screenshot>().for_each([&](Entity e, const render::capture::Screenshot&) {
    if (steps.seen_shots.insert(e.bits()).second) fresh.push_back(e);
  });
  if (fresh.empty()) return;
  if (fresh.size() > 1) {
    steps.audit->fail("boundary multiple new stamped screenshots per Extract");
    return;
  }
  const auto rows = steps.audit->rows();
  if (!rows.empty() && rows.back().stage != 4) {
    steps.audit->fail("boundary prior render frame was not finalized/restored");
    return;
  }
  std::uint64_t tick = 0;
  if (const auto* d = main.get().resource<Driving>()) tick = d->ticks();
  const std::size_t index = rows.size();
  std::string png;
  if (const auto* m = main.get().resource<motion_capture::Motion>()) {
    png = (m->directory / motion_capture::frame_name(static_cast<std::uint32_t>(index))).string();
  }
  steps.audit->expect(Row{png, index, fresh.front().bits(), steps.extract_frame, tick, 0, ""});
  steps.shot = Shot{index, fresh.front().bits(), steps.extract_frame, tick};
}

}  // namespace

Result<std::shared_ptr<core::Proof>> install_steps(quor_engine::App& app, std::optional<Audit> audit) {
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
                                  if (core::draw_into_scene_format(c, frame->second, *steps->proof)) {
                                    const std::uint64_t tick = steps->shot ? steps->shot->tick : 0;
                                    note(*steps, 2, fmt::format("replayed heads={} groups={} render_frame={} tick={}",
                                                                frame->second.planned.size(), core::group_count,
                                                                steps->extract_frame, tick));
                                  }
                                  return {};
                                }}));
  Steps steps{ids, proof, {}, {}, std::move(audit), {}, std::nullopt, 0};
  renderer->world().insert_resource(std::move(steps));
  renderer->add_system(render::app::Stage::extract, "quor_app::smoke_boundary::extract_groups",
                       [](World& world) -> SystemResult {
                         const auto* main = world.resource<render::app::MainWorld>();
                         auto* steps = world.resource_mut<Steps>();
                         if (main == nullptr || steps == nullptr) return {};
                         steps->groups.clear();
                         main->query<const SmokeGroup>().for_each([&](Entity e, const SmokeGroup&) { steps->groups.push_back(e); });
                         extract_shots(*main, *steps);
                         return {};
                       });
  renderer->add_system(render::app::Stage::phase_sort, std::string(barrier_label), apply_barrier)
      .before(render::material::labels::sort);
  renderer->add_system(render::app::Stage::prepare, std::string(prepare_label), prepare).after(render::material::labels::prepare);
  renderer->add_system(render::app::Stage::cleanup, std::string(finalize_label), finalize);
  return proof;
}

}  // namespace quor_app::smoke_boundary
