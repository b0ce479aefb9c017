/*
 * Takes the five smoke groups through each rendered frame: extraction collects the marked
 * entities, the barrier takes their items over before the phase sort, prepare masks them, the
 * replay node draws them after the transparent pass, and cleanup puts the phase back. The steps
 * share the Steps resource of the render world, whose per-view frames say how far each view has
 * got. A step passes over a view that the step before it left alone. With a ledger, each step also
 * moves the frame's screenshot row on by one stage; in live mode, a frame that does not qualify
 * falls back to ordinary drawing and is counted.
 */
#include "quor_app/effects/smoke_boundary/frame_steps.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "quor_app/effects/smoke_boundary/attachments.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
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
  // The result can be dropped because the ledger keeps any refusal as its own message.
  if (!steps.audit || !steps.shot) return;
  (void)steps.audit->advance(*steps.shot, from, static_cast<std::uint8_t>(from + 1), text);
}
namespace render = quor_engine::render;
using quor_engine::SystemResult;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The format of what the view draws into, as the graph will give it.
quor_engine::gpu::Format target_format(const World& world, const render::view::ExtractedView& v) {
  // An image target whose GPU image is not there yet gives undefined, which Capability::supported
  // refuses, so such a view is never masked in live mode.
  if (const auto* image_target = std::get_if<render::view::ImageTarget>(&v.target)) {
    const auto* images = world.resource<render::image::GpuImages>();
    const auto* gpu = images == nullptr ? nullptr : images->get(image_target->image);
    return gpu == nullptr ? quor_engine::gpu::Format::undefined : gpu->format;
  }
  const auto* surfaces = world.resource<render::app::Surfaces>();
  const auto& w = std::get<render::view::WindowTarget>(v.target);
  if (surfaces != nullptr) {
    for (const auto& entry : surfaces->entries) {
      // A target that names no window takes the first entry that has a surface; a named window
      // must match its entry.
      if (entry.surface && (!w.window || *w.window == entry.window)) return entry.surface->format();
    }
  }
  return quor_engine::gpu::Format::undefined;
}

// What the view's attachments allow the replay; none for a view no longer extracted.
std::optional<attachments::Capability> capability_of(const World& world, Entity view) {
  const auto* extracted = world.get<render::view::ExtractedView>(view);
  if (extracted == nullptr) return std::nullopt;
  return attachments::of(world, target_format(world, *extracted), *extracted);
}

// A view whose phase of the smoke (transparent, or the reduced buffer's side phase) holds any of
// the groups, with the groups' keys.
struct Selected {
  Entity view;
  render::phase::Kind kind = render::phase::Kind::transparent;
  // One key for each matching item, duplicates kept, so that live_barrier can tell a wrong count
  // from a repeated key.
  std::vector<core::Key> keys;
};
std::vector<Selected> selected_views(World& world, const Steps& steps) {
  std::vector<Selected> out;
  const std::set<Entity> groups(steps.groups.begin(), steps.groups.end());
  world.query<const render::phase::ViewPhases>().for_each([&](Entity view, const render::phase::ViewPhases& phases) {
    const auto capability = capability_of(world, view);
    // A view with phases but no extracted view is still searched, in its transparent phase.
    const auto kind = capability ? capability->phase() : render::phase::Kind::transparent;
    std::vector<core::Key> keys;
    for (const auto& item : phases[kind].items()) {
      if (groups.contains(item.main)) keys.push_back(core::key_of(item));
    }
    if (!keys.empty()) out.push_back({view, kind, std::move(keys)});
  });
  return out;
}

// Records a failure of the live transaction in the proof (so that the core stops) and in the
// live state.
void live_fail(Steps& steps, const std::string& message) {
  // Both are needed: the proof's message makes the later steps of this frame hold back, while the
  // live state's failure keeps live_barrier from starting again.
  steps.proof->fail(message);
  steps.live->fail(message);
}

// The live barrier: the ordinary way, counted, unless exactly one view draws the five groups with
// the standard draw in a phase of bounded size; then the core barrier, which cannot refuse.
void live_barrier(World& world, Steps& steps) {
  // Every check down to the core barrier only reads, so a fallback leaves the phase untouched and
  // the smoke is drawn in the ordinary way. The reason is kept in steps.fallback until
  // live_finalize counts it. Once a failure is held, the function returns with no reason set, and
  // the frame counts as neither replayed nor fallen back.
  steps.fallback.reset();
  if (!steps.proof->message().empty() || steps.live->failed()) return;
  bool open = false;
  // open_frame is set when a barrier succeeds and cleared by live_finalize, so a value found here
  // means that an earlier frame never reached its end.
  steps.live->with([&](live::Counters& c) { open = c.open_frame != live::no_transaction; });
  if (open) {
    live_fail(steps, "live barrier found active transaction");
    return;
  }
  const auto views = selected_views(world, steps);
  const auto fall_back = [&](live::Fallback reason) { steps.fallback = reason; };
  if (steps.groups.empty()) return fall_back(live::Fallback::no_groups);
  if (views.size() != 1) return fall_back(live::Fallback::view);
  const auto& [view, kind, keys] = views.front();
  auto& transparent = (*world.get_mut<render::phase::ViewPhases>(view))[kind];
  if (transparent.items().size() > live::phase_limit) return fall_back(live::Fallback::phase_limit);
  if (keys.size() != core::group_count) return fall_back(live::Fallback::group_count);
  // The count was checked just above, so a smaller set can only mean repeated keys: five items
  // with keys A, B, C, D, D pass the count but give a set of four. Six items would already have
  // fallen back as group_count.
  if (std::set<core::Key>(keys.begin(), keys.end()).size() != core::group_count) {
    return fall_back(live::Fallback::duplicate_groups);
  }
  // A group item that already uses another draw function cannot be taken over, since the ids know
  // just the standard draw of each phase kind.
  for (const auto& item : transparent.items()) {
    if (std::ranges::find(keys, core::key_of(item)) != keys.end() && item.draw_function != steps.ids.standard_of(kind)) {
      return fall_back(live::Fallback::draw);
    }
  }
  // All the conditions for falling back have been tested by now, so a refusal here is a failure of
  // the run and not a fallback. Indexing frames creates the view's entry on first use.
  if (!core::barrier(transparent, keys, steps.ids, steps.frames[view])) {
    live_fail(steps, "live validated barrier unexpectedly failed");
    return;
  }
  // From here the transaction counts as open, and live_finalize has to close it before the next
  // extraction.
  const std::uint64_t frame = steps.extract_frame;
  steps.live->with([&](live::Counters& c) { c.open_frame = frame; });
}

// The live mode judges the frame as a whole in live_barrier. The capture mode instead tries each
// selected view and records a refusal in the proof, which ends the loop at the next view.
SystemResult apply_barrier(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  if (steps->live) {
    live_barrier(world, *steps);
    return {};
  }
  const auto views = selected_views(world, *steps);
  // A screenshot the ledger expects is drawn with the groups held back, or not at all.
  if (views.empty() && steps->audit && steps->shot) steps->audit->fail("boundary selected phase lacks five Groups");
  for (auto& [view, kind, keys] : views) {
    if (!steps->proof->message().empty()) return {};
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    auto& transparent = (*phases)[kind];
    auto done = core::barrier(transparent, keys, steps->ids, steps->frames[view]);
    if (!done) {
      steps->proof->fail(done.error());
      continue;
    }
    // The item is looked up again by key after the barrier has worked on the phase, and the note
    // takes the standard draw from the ids instead of from the item.
    const auto& first = *std::ranges::find_if(transparent.items(), [&](const auto& item) { return core::key_of(item) == keys.front(); });
    note(*steps, 0, fmt::format("source main={} pipeline={} sort_distance={} draw={} raster={}", first.main.bits(),
                                first.pipeline, first.distance, steps->ids.standard_of(kind), keys.size()));
  }
  return {};
}

SystemResult prepare(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  for (auto& [view, frame] : steps->frames) {
    // Empty saved draws mean that the barrier did not take this view, and a masked frame has been
    // prepared already.
    if (frame.saved.empty() || frame.masked) continue;
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    const auto* extracted = world.get<render::view::ExtractedView>(view);
    // With the phase or the view gone there is nothing to restore into, so the record is dropped
    // through the proof.
    if (phases == nullptr || extracted == nullptr) {
      frame.discard_missing_phase(*steps->proof);
      continue;
    }
    const auto format = target_format(world, *extracted);
    const auto capability = attachments::of(world, format, *extracted);
    auto& transparent = (*phases)[frame.kind];
    // The barrier chose the phase from the attachments as they were before the sort. If they now
    // call for the other phase, or cannot take a replay, masking would hide smoke that the replay
    // could not draw back.
    if (steps->live && (!capability.supported() || capability.phase() != frame.kind)) {
      // Not masked yet: the groups get their own draws back and the frame goes the ordinary way.
      steps->fallback = live::Fallback::attachment;
      const auto* profile = world.resource<live::LiveProfile>();
      // Reported at most once in a run, and only for profile kind 2; the fallback itself is still
      // counted in each frame.
      if (profile != nullptr && profile->kind == 2 && !steps->unsupported_printed) {
        steps->unsupported_printed = true;
        quor_base::trace::line(fmt::format("smoke_boundary_live event=unsupported_capability mode=automatic frame={}",
                                           steps->extract_frame));
      }
      if (!core::restore(transparent, frame, *steps->proof)) live_fail(*steps, "live pre-mask draw ID restoration failed");
      continue;
    }
    // The frame stays unmasked with its saved draws in place, and finalize restores them.
    if (steps->live && !steps->proof->message().empty()) continue;
    auto masked = core::prepare_and_mask(transparent, frame, format, *steps->proof);
    if (!masked && steps->live) live_fail(*steps, "live prevalidated prepare unexpectedly failed");
    if (masked) {
      // Stored only for a masked frame, as the state of the attachments that the replay is held
      // to; finalize clears it again.
      frame.capability = capability;
      note(*steps, 1, fmt::format("prepared groups={} ranges={} owned={} masked=true", core::group_count, frame.planned.size(),
                                  frame.owned.items().size()));
    }
  }
  return {};
}

// The live frame's end: counted, and its first replayed frame said.
void live_finalize(Steps& steps) {
  // A frame ends in one of three ways: fallen back, replayed, or neither. Neither is a failure
  // only while a transaction is open, so frames that the barrier skipped after an earlier failure
  // merely add to the calls.
  const bool replayed = !steps.fallback && steps.proof->current_frame_ready();
  if (!steps.fallback && !replayed && steps.live->counters().open_frame != live::no_transaction) {
    // The proof's message is preferred because it names the first cause; the general text serves
    // when the proof holds none.
    const std::string held = steps.proof->message();
    steps.live->fail(held.empty() ? std::string("live finalizer left owned/saved transaction") : held);
  }
  const std::uint32_t frame = steps.extract_frame;
  const auto fallback = steps.fallback;
  steps.live->with([&](live::Counters& c) {
    // For example, a frame without groups adds one to calls and one to the no_groups count and
    // leaves replayed as it was, while a replayed frame adds one to calls and one to replayed.
    ++c.calls;
    // Cleared on failure too, so that the next extraction does not report this same frame as one
    // that missed its end.
    c.open_frame = live::no_transaction;
    if (fallback) ++c.fallback_counts[static_cast<std::size_t>(*fallback)];
    if (!replayed) return;
    ++c.replayed;
    if (c.first_replayed_printed) return;
    c.first_replayed_printed = true;
    quor_base::trace::line(fmt::format("smoke_boundary_live event=first_replayed frame={}", frame));
  });
  steps.fallback.reset();
}

// Runs at cleanup whether or not the replay succeeded, because the phase must not keep the
// replaced draws or the mask into a later frame. The views are restored first and the live
// counters closed afterwards, so that live_finalize judges the state after restoration.
SystemResult finalize(World& world) {
  auto* steps = world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  for (auto& [view, frame] : steps->frames) {
    // Nothing was saved or masked for this view, so there is nothing to undo.
    if (frame.saved.empty() && !frame.masked) continue;
    auto* phases = world.get_mut<render::phase::ViewPhases>(view);
    if (phases == nullptr) {
      // Losing the phase after masking is a live failure; losing it before masking only drops the
      // record.
      if (steps->live && frame.masked) live_fail(*steps, "live masked retained phase disappeared");
      frame.discard_missing_phase(*steps->proof);
      continue;
    }
    const bool restored = core::restore((*phases)[frame.kind], frame, *steps->proof).has_value();
    frame.capability.reset();
    // This takes the row to stage 4. A row left short of it keeps the ledger from becoming ready
    // and makes extract_shots refuse the next screenshot.
    if (restored) note(*steps, 3, "restored=true");
    // A restore has to leave the record empty, whatever it returned, since anything left over
    // would be taken for work of the next frame.
    if (steps->live && (!frame.saved.empty() || frame.masked)) live_fail(*steps, "live finalizer left owned/saved transaction");
  }
  if (steps->live) {
    // A failure of the core is the live run's, once ordinary drawing is back.
    if (const std::string held = steps->proof->message(); !held.empty()) steps->live->fail(held);
    live_finalize(*steps);
  }
  // The proof's first message is the ledger's; a frame's shot is done with the frame.
  if (steps->audit) {
    if (const std::string held = steps->proof->message(); !held.empty()) steps->audit->fail(held);
  }
  // Without this, a later frame that has no new screenshot would write its notes against the old
  // row.
  steps->shot.reset();
  return {};
}

}  // namespace

// Checks in three steps that the marked entities are exactly the smoke's own: each group is alive
// and marked, the two sets of entities agree, and there are five groups with five different
// meshes. The order decides which message is given when several conditions fail.
Result<> owned_groups(const render::app::MainWorld& main, const std::vector<Entity>& marked) {
  const auto* smoke = main.get().resource<tyre_smoke::TyreSmoke>();
  if (smoke == nullptr) return fail("boundary selected smoke owner missing");
  std::set<Entity> entities;
  for (const auto& group : smoke->groups) {
    if (!main.get().alive(group.entity) || !main.get().has<SmokeGroup>(group.entity)) {
      return fail("boundary selected source group entities missing/aliased");
    }
    entities.insert(group.entity);
  }
  // The size test catches two groups that share an entity, which a set would hide: A, B, C, D, D
  // gives four entities for five groups. The set comparison catches a marked entity that belongs
  // to no group of the smoke.
  if (entities.size() != smoke->groups.size() || entities != std::set<Entity>(marked.begin(), marked.end())) {
    return fail("boundary selected source group entities missing/aliased");
  }
  std::vector<mesh_stream::MeshHandle> meshes;
  for (const auto& group : smoke->groups) {
    if (std::ranges::find(meshes, group.mesh) == meshes.end()) meshes.push_back(group.mesh);
  }
  if (smoke->groups.size() != core::group_count || meshes.size() != core::group_count) {
    return fail("boundary ownership not five unique Groups mesh handles");
  }
  return {};
}

namespace {

// A new screenshot request of the main world takes its row.
void extract_shots(const render::app::MainWorld& main, Steps& steps) {
  // Counted before the ledger test because live mode uses the number as well, for its open
  // transaction and its trace lines. It starts from 0, so the first extraction is frame 1.
  ++steps.extract_frame;
  if (!steps.audit) return;
  std::vector<Entity> fresh;
  main.query<const render::capture::Screenshot>().for_each([&](Entity e, const render::capture::Screenshot&) {
    // A request may stay in the main world for several frames; the insertion succeeds only the
    // first time, so each request gets one row at most.
    if (steps.seen_shots.insert(e.bits()).second) fresh.push_back(e);
  });
  if (fresh.empty()) return;
  // The frame's notes can name a single shot, so two new requests at once cannot be told apart and
  // neither gets a row.
  if (fresh.size() > 1) {
    steps.audit->fail("boundary multiple new stamped screenshots per Extract");
    return;
  }
  const auto rows = steps.audit->rows();
  // Looking at the last row is enough, because each row is added behind this same check.
  if (!rows.empty() && rows.back().stage != 4) {
    steps.audit->fail("boundary prior render frame was not finalized/restored");
    return;
  }
  std::uint64_t tick = 0;
  if (const auto* d = main.get().resource<Driving>()) tick = d->ticks();
  // The number of rows so far serves as the row's index, its shot number and its picture's frame
  // number: with two rows present, the new shot is number 2 and its file is frame_name(2).
  const std::size_t index = rows.size();
  std::string png;
  if (const auto* m = main.get().resource<motion_capture::Motion>()) {
    png = (m->directory / motion_capture::frame_name(static_cast<std::uint32_t>(index))).string();
  }
  // The row and the shot must carry the same entity, frame and tick, since the ledger compares
  // them whenever a step moves the row on.
  steps.audit->expect(Row{png, index, fresh.front().bits(), steps.extract_frame, tick, 0, ""});
  steps.shot = Shot{index, fresh.front().bits(), steps.extract_frame, tick};
}

}  // namespace

void mark_groups(World& world) {
  const auto* smoke = world.resource<tyre_smoke::TyreSmoke>();
  if (smoke == nullptr) return;
  // The entities are copied out first, so that the smoke resource is not being walked while insert
  // changes the world.
  std::vector<Entity> groups;
  for (const auto& group : smoke->groups) groups.push_back(group.entity);
  for (const Entity e : groups) {
    if (world.alive(e)) world.insert(e, SmokeGroup{});
  }
}

// Runs for each view the graph draws and acts only on one that prepare has masked. It returns
// success even when the replay fails, so the graph carries on and finalize can still restore the
// phase.
std::expected<void, std::string> replay(render::graph::Context& c) {
  auto* steps = c.world.resource_mut<Steps>();
  if (steps == nullptr) return {};
  auto frame = steps->frames.find(c.view_entity);
  if (frame == steps->frames.end() || !frame->second.masked) return {};
  // Its failure is the proof's; the frame goes on. The live boundary replays the way the view
  // draws its smoke; the capture's ledger proves the format form.
  const auto replayed = steps->live ? core::draw_into_scene_automatic(c, frame->second, *steps->proof)
                                    : core::draw_into_scene_format(c, frame->second, *steps->proof);
  if (replayed) {
    const std::uint64_t tick = steps->shot ? steps->shot->tick : 0;
    // Moves the row from stage 2 to 3; after a failed replay it stays at 2, and the later note
    // from stage 3 is then refused.
    note(*steps, 2, fmt::format("replayed heads={} groups={} render_frame={} tick={}", frame->second.planned.size(),
                                core::group_count, steps->extract_frame, tick));
  } else if (steps->live) {
    quor_base::trace::line(fmt::format("smoke_boundary_live event=replay_failure frame={}", steps->extract_frame));
    steps->live->fail("live smoke terminal replay failed/skipped/incomplete");
  }
  return {};
}

// Everything that can refuse comes before Steps is inserted and the systems are added, so a failed
// install leaves no step running. The one proof is shared by the registered draws, the Steps
// resource and the caller.
Result<std::shared_ptr<core::Proof>> install_steps(quor_engine::App& app, std::optional<Audit> audit,
                                                   std::optional<live::State> live, bool replay_node) {
  auto* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("boundary renderer absent");
  auto proof = std::make_shared<core::Proof>();
  QUOR_TRY(const core::Ids ids, core::register_draws(&renderer->world(), proof));
  auto* graph = renderer->world().resource_mut<render::graph::Graph>();
  if (graph == nullptr) return fail("boundary renderer absent");
  if (replay_node) {
    // The node's name is qualified because the bool parameter of the same name hides it.
    QUOR_TRY(graph->insert_after(render::graph::nodes::transparent, {std::string(smoke_boundary::replay_node), replay}));
  }
  Steps steps{ids, proof, {}, {}, std::move(audit), {}, std::nullopt, 0, std::move(live), std::nullopt, false};
  renderer->world().insert_resource(std::move(steps));
  renderer->add_system(render::app::Stage::extract, "quor_app::smoke_boundary::extract_groups",
                       [](World& world) -> SystemResult {
                         const auto* main = world.resource<render::app::MainWorld>();
                         auto* steps = world.resource_mut<Steps>();
                         if (main == nullptr || steps == nullptr) return {};
                         // Tested before this frame's groups are gathered; the message recorded
                         // here makes live_barrier return at its first check.
                         if (steps->live && steps->live->counters().open_frame != live::no_transaction) {
                           live_fail(*steps, "live previous frame missed finalizer");
                         }
                         // The list is rebuilt in every frame, so a group that has gone from the
                         // main world drops out of the selection.
                         steps->groups.clear();
                         main->query<const SmokeGroup>().for_each([&](Entity e, const SmokeGroup&) { steps->groups.push_back(e); });
                         // This has to come before the ownership check, which applies only to a
                         // frame whose shot has just been set.
                         extract_shots(*main, *steps);
                         // A shot the ledger expects is drawn from the smoke's own five groups.
                         if (steps->audit && steps->shot) {
                           if (auto owned = owned_groups(*main, steps->groups); !owned) steps->audit->fail(owned.error());
                         }
                         return {};
                       });
  // The smoke's groups are made at start-up: marked once they are there.
  app.add_system(quor_engine::Stage::post_startup, "quor_app::smoke_boundary::mark_groups", [](World& world) -> SystemResult {
    mark_groups(world);
    return {};
  });
  // These three systems depend on one another: the barrier saves the draws, prepare masks only
  // what was saved, and finalize undoes both. Moving one past another would leave frames unmasked
  // or unrestored.
  renderer->add_system(render::app::Stage::phase_sort, std::string(barrier_label), apply_barrier)
      .before(render::material::labels::sort);
  renderer->add_system(render::app::Stage::prepare, std::string(prepare_label), prepare).after(render::material::labels::prepare);
  renderer->add_system(render::app::Stage::cleanup, std::string(finalize_label), finalize);
  return proof;
}

}  // namespace quor_app::smoke_boundary
