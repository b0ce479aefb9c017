// The early ground-skid pass in every frame: the snapshot at extraction, the taking-out at
// preparation, the early draw in the main pass and the restoration when the frame is done.
//
// A frame is one transaction on the main view's transparent phase. Preparation judges it; when it
// is ready it copies the whole phase (keys, sort and batch fields), copies each owned skid item
// into the pass's replay phase and gives the item an empty batch where it stands, so that the
// ordinary transparent pass passes it over. The early node replays the copies inside the gate,
// the last through the terminal draw, which marks the gate. Finalize puts each batch back and
// proves the phase equal to its copy. Any broken step is recorded in the gate once; the main
// world's `fail_process` ends the run with it. A frame that is not ready draws the skid marks the
// ordinary way and is counted under its reason.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/main_pass.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::ground_skid_pass {
namespace {

namespace core = ground_skid_pass_core;
namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
using quor_engine::SystemResult;
using quor_engine::ecs::World;

std::string camera_text(const Snapshot& s) { return s.camera ? std::to_string(s.camera->bits()) : std::string("none"); }

// Writes the counters in index order, for example "[3, 0, 1]". They are indexed by the value of
// `Reason`, so the `reason_order` text in the summary has to list the reasons in that same order.
std::string counts_text(const Routing& r) {
  std::string out = "[";
  for (std::size_t i = 0; i < r.counts.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(r.counts[i]);
  return out + "]";
}

// The verdict on one frame. `view` is set once a single view has been found, and `retained` is
// filled only when the reason is ready; it holds ascending positions in the view's transparent
// phase, not entities.
struct Judged {
  Reason reason = Reason::ready;
  Entity view;
  std::vector<std::size_t> retained;
};

// Runs the checks in a fixed order and returns at the first that fails, so an earlier cause hides
// later ones in the counts. It changes nothing in the world, so a refused frame needs no undoing.
Judged judge(World& world, const Snapshot& snapshot) {
  Judged j;
  if (!snapshot.camera) return {Reason::camera, {}, {}};
  std::vector<Entity> views;
  world.query<const view::ExtractedView>().for_each([&](Entity e, const view::ExtractedView& v) {
    if (v.main == *snapshot.camera) views.push_back(e);
  });
  // No view and several views for the camera are both refused, since the pass works on exactly one
  // phase.
  if (views.size() != 1) return {Reason::view, {}, {}};
  j.view = views.front();
  if (snapshot.owned.empty()) return {Reason::owner_absent, j.view, {}};
  // One owned entity without the no-batching marker refuses the whole frame, not just that entity.
  if (!std::ranges::all_of(snapshot.owned, &Snapshot::Owned::no_batching)) return {Reason::owner_unverified, j.view, {}};
  auto* phases = world.get_mut<phase::ViewPhases>(j.view);
  if (phases == nullptr) return {Reason::phase_absent, j.view, {}};
  // Phase items are matched by their main-world entity, which is what the snapshot stores.
  std::set<Entity> owned;
  for (const auto& o : snapshot.owned) owned.insert(o.entity);
  const auto& items = (*phases)[phase::Kind::transparent].items();
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (owned.contains(items[k].main)) j.retained.push_back(k);
  }
  if (j.retained.empty()) return {Reason::not_queued, j.view, {}};
  // All the retained items must pass or none is moved, so the skid marks are never divided between
  // the early and the ordinary pass.
  for (const std::size_t k : j.retained) {
    if (!core::singleton_head(items, k)) return {Reason::head, j.view, {}};
  }
  return j;
}

// Counts a fallback frame and says so when the reason changes.
void fall_back(Routing& r, const Snapshot& s, Reason reason, std::uint64_t clock) {
  // Each fallback frame is counted, but only a change of reason is traced. A ready frame also sets
  // `last_reason`, so head, ready, head prints the head reason twice.
  ++r.counts[static_cast<std::size_t>(reason)];
  if (r.last_reason == reason) return;
  r.last_reason = reason;
  quor_base::trace::line(fmt::format(
      "ground_skid_pass event=fallback_transition frame={} calls={} clock={} camera_view={} reason={} positive_fragments=unknown",
      s.frame, r.calls, clock, camera_text(s), reason_name(reason)));
}

// Counts a prepared frame whose terminal draw did not mark the gate, or whose early node did not
// replay. The message appears once per spell: `draw_early` clears `transition_noted` on the next
// success.
void no_terminal(Routing& r, const Snapshot& s) {
  ++r.no_terminal;
  if (r.transition_noted) return;
  r.transition_noted = true;
  quor_base::trace::line(fmt::format(
      "ground_skid_pass event=fallback_transition frame={} calls={} reason=NodeOrCommandNoTerminal positive_fragments=unknown",
      s.frame, r.calls));
}

// The frame number for trace lines, 0 when the world has no frame counter.
std::uint64_t clock_of(const World& world) {
  const auto* count = world.resource<quor_engine::FrameCount>();
  return count == nullptr ? 0 : count->frames;
}

}  // namespace

// Rebuilds the snapshot from the main world, so that `prepare` can judge the frame from the render
// world alone. The camera and the owned list are cleared first; nothing carries over from the
// previous frame except the frame number.
SystemResult extract(World& world) {
  const auto* main = world.resource<quor_engine::render::app::MainWorld>();
  auto* snapshot = world.resource_mut<Snapshot>();
  auto* routing = world.resource_mut<Routing>();
  const auto* proof = world.resource<Proof>();
  if (main == nullptr || snapshot == nullptr || routing == nullptr || proof == nullptr) return {};
  // `finalize` clears `open`, so finding it still set here means the last transaction was never
  // closed and its batches were not put back.
  if (routing->open) (void)proof->lock([](GateState& s) { (void)s.record("ground skid missed finalizer"); });
  ++snapshot->frame;
  snapshot->camera.reset();
  main->query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) {
    // The first viewer camera found wins; later ones are ignored.
    if (!snapshot->camera) snapshot->camera = e;
  });
  snapshot->owned.clear();
  // Visibility is optional in the query, so an owned entity without that component is still listed
  // and counts as visible.
  main->query<const OwnedGroundSkid, quor_engine::ecs::Opt<const view::ViewVisibility>>().for_each(
      [&](Entity e, const OwnedGroundSkid&, const view::ViewVisibility* seen) {
        snapshot->owned.push_back({e, main->get().has<material::NoAutomaticBatching>(e), seen == nullptr || seen->visible});
      });
  return {};
}

SystemResult prepare(World& world) {
  const auto* config = world.resource<Config>();
  const auto* ids = world.resource<Ids>();
  const auto* proof = world.resource<Proof>();
  auto* routing = world.resource_mut<Routing>();
  const auto* snapshot = world.resource<Snapshot>();
  if (config == nullptr || ids == nullptr || proof == nullptr || routing == nullptr || snapshot == nullptr) return {};
  // Control only keeps the skid draws apart; the ordinary pass draws them.
  if (config->mode.kind != Mode::Kind::before_transparent) return {};
  // After a recorded failure no further phase is touched and the skid marks stay in the ordinary
  // pass. The failure line shares `summary_printed` with the summary in `finalize`, so at most one
  // of the two is printed.
  if (const auto held = proof->failure()) {
    if (!routing->summary_printed) {
      routing->summary_printed = true;
      quor_base::trace::line(fmt::format("ground_skid_pass failed={} disabled=true ordinary_fallback=true", *held));
    }
    return {};
  }
  // Counts frames in the early mode with no failure held, fallbacks included. The summary in
  // `finalize` waits on this number.
  ++routing->calls;
  routing->replayed = false;
  const std::uint64_t clock = clock_of(world);
  // This profile also needs its native pipeline installed; a missing state counts the same as one
  // not yet installed.
  if (config->profile == Profile::native_dlaa_hdr1) {
    const auto* state = world.resource<NativePipeState>();
    if (state == nullptr || state->kind != NativePipeState::Kind::installed) {
      fall_back(*routing, *snapshot, Reason::pipeline, clock);
      return {};
    }
  }
  Judged j = judge(world, *snapshot);
  if (j.reason != Reason::ready) {
    fall_back(*routing, *snapshot, j.reason, clock);
    return {};
  }
  ++routing->counts[static_cast<std::size_t>(Reason::ready)];
  ++routing->ready;
  routing->last_reason = Reason::ready;
  // `judge` has already found the phases on this view, so the pointer is not null here.
  auto& items = (*world.get_mut<phase::ViewPhases>(j.view))[phase::Kind::transparent].items();
  // The copy must be taken before the loop below empties any batch, because `finalize` restores
  // from it and compares against it.
  routing->before.clear();
  for (const phase::Item& item : items) routing->before.push_back(core::entry_of(item));
  routing->replay.clear();
  // With retained positions 4 and 7, the copies get batches 0..1 and 1..2 and the draws gated and
  // terminal, while the originals become 4..4 and 7..7. A single retained item gets the terminal
  // draw straight away.
  for (std::size_t n = 0; n < j.retained.size(); ++n) {
    const std::size_t k = j.retained[n];
    phase::Item copy = items[k];
    // The batch range counts positions within a phase, so the copy is renumbered for its place in
    // the replay phase.
    copy.batch = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n + 1)};
    copy.draw_function = n + 1 == j.retained.size() ? ids->terminal : ids->gated;
    routing->replay.add(std::move(copy));
    // The item is emptied rather than erased, so the positions in `retained` and `before` still
    // line up at restoration.
    items[k].batch = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k)};
  }
  routing->view = j.view;
  routing->retained = std::move(j.retained);
  // From here `finalize` owes a restoration; `draw_early` also does nothing unless this is set.
  routing->open = true;
  (void)proof->lock([&](GateState& s) { s.ticket = Ticket{snapshot->frame, routing->view, routing->retained.size()}; });
  if (!routing->first_ready_printed) {
    routing->first_ready_printed = true;
    // A ready verdict has at least one retained item, so the replay phase is not empty.
    const phase::Item& first = routing->replay.items().front();
    const auto* v = world.get<view::ExtractedView>(routing->view);
    quor_base::trace::line(fmt::format(
        "ground_skid_pass event=first_ready mode={} frame={} calls={} clock={} camera_view={} retained={} render_view={} "
        "key={} owner={} range={}..{} extra={} pipeline={} building=gpu input_index={} noautomaticbatching=true "
        "pipeline_samples={} main_samples={} msaa_samples={} depth_samples={} colour_format={} depth_format=D32F "
        "positive_fragments=unknown screenshot_join=false",
        config->mode.trace_name(), snapshot->frame, routing->calls, clock, camera_text(*snapshot), routing->retained.size(),
        routing->view.bits(), first.entity.bits(), first.main.bits(), routing->retained.front(),
        routing->retained.front() + 1, first.extra_index, first.pipeline, first.extra_index, v ? v->msaa : 1,
        v ? v->msaa : 1, v ? v->msaa : 1, v ? v->msaa : 1, v && v->hdr ? "Rgba16Float" : "Rgba8UnormSrgb"));
  }
  return {};
}

// Replays the copies for the prepared view. Problems are recorded in the gate and success is
// returned, so the render graph goes on and `finalize` can still restore the phase.
std::expected<void, std::string> draw_early(graph::Context& c) {
  auto* routing = c.world.resource_mut<Routing>();
  const auto* proof = c.world.resource<Proof>();
  const auto* ids = c.world.resource<Ids>();
  const auto* snapshot = c.world.resource<Snapshot>();
  if (routing == nullptr || proof == nullptr || ids == nullptr || snapshot == nullptr) return {};
  // The node may run for other views or again in the same frame; only the first run on the
  // prepared view replays.
  if (!routing->open || routing->replayed || routing->view != c.view_entity) return {};
  const auto refuse = [&](std::string message) -> std::expected<void, std::string> {
    (void)proof->lock([&](GateState& s) { (void)s.record(message); });
    return {};
  };
  // Set before the checks below, so that a refused attempt is not counted a second time by
  // `finalize` as a frame whose node never ran.
  routing->replayed = true;
  // The early node must come before the ordinary transparent items.
  if (const auto* g = c.world.resource<graph::Graph>()) {
    const auto early = g->index_of(early_node);
    const auto transparent = g->index_of(graph::nodes::transparent);
    // A graph without the transparent node is refused as well, since the order cannot then be
    // shown.
    if (early && (!transparent || *early > *transparent)) return refuse("ground skid before ordinary transparency");
  }
  // Both draws are looked up before the gate is begun, so a refusal here leaves no begun gate to
  // end.
  const auto* registries = c.world.resource<phase::DrawRegistries>();
  if (registries == nullptr || (*registries)[phase::Kind::transparent].get(ids->gated) == nullptr ||
      (*registries)[phase::Kind::transparent].get(ids->terminal) == nullptr) {
    return refuse("registered ground skid replay draw disappeared");
  }
  auto begun = proof->lock([&](GateState& s) { return s.begin(c.view_entity); });
  // Two results are nested: the outer one from taking the lock, the inner one from the gate's own
  // `begin`. Either failing stops the replay.
  if (!begun || !*begun) return {};  // the gate holds why
  auto scene = material::scene_attachments(c);
  if (scene) {
    auto drawn = material::draw_phase(c, routing->replay, phase::Kind::transparent, scene->colour, std::nullopt, scene->depth,
                                      std::string(early_node));
    if (!drawn) (void)proof->lock([&](GateState& s) { (void)s.record(drawn.error()); });
  }
  // Runs even when the attachments are missing or the draw failed, so that each successful `begin`
  // gets its `end`.
  auto ended = proof->lock([&](GateState& s) { return s.end(c.view_entity); });
  if (!ended || !*ended) return {};
  // True only when the gate reports the terminal draw; clearing the note lets a later loss be
  // traced again.
  if (**ended) {
    ++routing->replayed_frames;
    routing->transition_noted = false;
  } else {
    no_terminal(*routing, *snapshot);
  }
  return {};
}

// Closes the transaction that `prepare` opened, whether or not the early node replayed it. Frames
// that fell back have `open` unset and go straight to the summary check.
SystemResult finalize(World& world) {
  auto* routing = world.resource_mut<Routing>();
  const auto* proof = world.resource<Proof>();
  const auto* snapshot = world.resource<Snapshot>();
  const auto* config = world.resource<Config>();
  if (routing == nullptr || proof == nullptr || snapshot == nullptr || config == nullptr) return {};
  if (routing->open) {
    // Cleared before anything can fail, so a failed restoration is recorded under its own message
    // and `extract` does not add a missed finalizer next frame.
    routing->open = false;
    const auto refuse = [&](const char* message) {
      (void)proof->lock([&](GateState& s) { (void)s.record(message); });
    };
    auto* phases = world.get_mut<phase::ViewPhases>(routing->view);
    bool restored = phases != nullptr;
    if (phases != nullptr) {
      auto& items = (*phases)[phase::Kind::transparent].items();
      for (const std::size_t k : routing->retained) {
        // The position must exist in both lists and still hold the same entity; otherwise the
        // saved batch would be written to a different item. The first mismatch ends the loop and
        // is recorded below.
        if (k >= items.size() || k >= routing->before.size() || items[k].entity != routing->before[k].entity) {
          restored = false;
          break;
        }
        items[k].batch = routing->before[k].batch;
      }
      if (restored) {
        // Compares the whole phase, not only the skid items, so an item added, removed, reordered
        // or altered between preparation and now is noticed too.
        const bool same = items.size() == routing->before.size() &&
                          std::ranges::equal(items, routing->before, [](const phase::Item& item, const core::Entry& entry) {
                            return core::entry_of(item) == entry;
                          });
        if (!same) refuse("ground skid restore scope differs");
      }
    }
    if (!restored) refuse("ground skid retained key/view missing at restore");
    // The early node never reached its replay for this view, so no terminal draw can have marked
    // the gate.
    if (!routing->replayed) no_terminal(*routing, *snapshot);
    (void)proof->lock([](GateState& s) { s.ticket.reset(); });
    // Printed for the first restored frame only. It reads the replay phase, so it has to come
    // before the clearing below.
    if (!routing->transaction_printed && restored) {
      routing->transaction_printed = true;
      quor_base::trace::line(fmt::format(
          "ground_skid_pass event=transaction frame={} calls={} view={} key={} terminal_success={} restored_key_present=true "
          "phase_keys_changed=false batch_fields_changed=false positive_fragments=unknown",
          snapshot->frame, routing->calls, routing->view.bits(), routing->replay.items().front().entity.bits(),
          routing->replayed_frames > 0 ? "true" : "false"));
    }
    routing->replay.clear();
    routing->before.clear();
    routing->retained.clear();
  }
  // Printed once, when the 240th counted call is finished; a shorter run prints no summary.
  // Outside the early mode `calls` stays at 0, and after a failure the line from `prepare` stands
  // in its place.
  if (routing->calls == 240 && !routing->summary_printed && !proof->failure()) {
    routing->summary_printed = true;
    quor_base::trace::line(fmt::format(
        "ground_skid_pass event=summary mode={} frame={} calls={} clock={} camera_view={} "
        "reason_order=Ready,Camera,View,OwnerAbsent,OwnerUnverified,PhaseAbsent,NotQueued,Head,Pipeline,GpuInput,Invariant "
        "counts={} ready={} replayed={} node_or_command_no_terminal={} notes=none screenshot_join=false "
        "positive_fragments=unknown",
        config->mode.trace_name(), snapshot->frame, routing->calls, clock_of(world), camera_text(*snapshot),
        counts_text(*routing), routing->ready, routing->replayed_frames, routing->no_terminal));
  }
  return {};
}

}  // namespace quor_app::ground_skid_pass
