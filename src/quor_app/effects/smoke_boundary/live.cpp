/*
 * Installs the live smoke boundary and reports from its shared record. One State is made at
 * install and copied to the frame steps and to both worlds; the copies share one locked Counters,
 * so what the steps count on the render side is what the publishing system reads on the main side.
 * Kind 0 leaves the replay to its own graph node, while kind 2 adds a prepare system that rebuilds
 * the transparent node with the replay behind it. That system acts only while its outcome is
 * pending, so the graph is composed at most once.
 */
#include "quor_app/effects/smoke_boundary/live.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"

namespace quor_app::smoke_boundary::live {
namespace {
namespace render_app = quor_engine::render::app;
namespace graph = quor_engine::render::graph;
}  // namespace

// Copies the record out under the lock, so that callers can format and print without holding it.
// With a poisoned lock the copy has only its error set: its calls stay 0, so publish reports the
// failure and reaches no summary mark.
Counters State::counters() const {
  Counters copy;
  if (!with([&](Counters& c) { copy = c; })) copy.error = std::string(poisoned_message);
  return copy;
}

std::optional<std::string> State::error() const { return counters().error; }

// The result of `with` is dropped on purpose: a poisoned record takes no message, but counters()
// already reads as failed then.
void State::fail(std::string message) const {
  (void)with([&](Counters& c) {
    // The first error stays, since later ones are often only its consequences and publish reports
    // a single one.
    if (!c.error) c.error = std::move(message);
  });
}

// Formats the counts in the order of Fallback, so two frames without groups and none refused
// otherwise give [2, 0, 0, 0, 0, 0, 0]. The error text goes between the quotes as it is, without
// escaping.
std::string summary_line(const Counters& c) {
  std::string counts = "[";
  for (std::size_t i = 0; i < c.fallback_counts.size(); ++i) counts += (i > 0 ? ", " : "") + std::to_string(c.fallback_counts[i]);
  counts += "]";
  const std::string error = c.error ? "Some(\"" + *c.error + "\")" : std::string("None");
  return fmt::format(
      "smoke_boundary_live event=summary calls={} replayed={} fallback_counts={} screenshot_ledger=false expected_shots=none "
      "error={}",
      c.calls, c.replayed, counts, error);
}

quor_engine::SystemFn publish() {
  // The two marks of progress live in the closure, so they last from frame to frame and each
  // system made by publish() starts afresh.
  return [reported = false, summaries = std::size_t{0}](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    const auto* state = world.resource<State>();
    if (state == nullptr) return {};
    const Counters c = state->counters();
    // The error stays in the record after it is reported; without `reported` every later frame
    // would log it and send another exit.
    if (!reported && c.error) {
      reported = true;
      quor_base::trace::error_line("smoke_boundary_live failed=" + *c.error + " ordinary_state_restoration_attempted=true");
      world.send(quor_engine::AppExit{1});
    }
    // The summaries at 240 and 360 counted frames; a frame that counts several calls at once
    // passes a mark without missing it.
    static constexpr std::array<std::uint64_t, 2> marks = {240, 360};
    // One summary at most per run: if calls jump from 200 to 400, this frame prints for 240 and
    // the next for 360, both with the counts of their own moment. The size test comes first, as it
    // keeps the index inside `marks` after the second summary.
    if (summaries < marks.size() && c.calls >= marks[summaries]) {
      ++summaries;
      quor_base::trace::line(summary_line(c));
    }
    return {};
  };
}

quor_engine::SystemResult install_native_late(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<NativeLateState>();
  const auto* profile = world.resource<LiveProfile>();
  // The system runs in every prepare stage; any outcome but pending ends it here, so neither a
  // second splice nor a repeated refusal follows.
  if (state == nullptr || profile == nullptr || state->kind != NativeLateState::Kind::pending ||
      (profile->kind != 1 && profile->kind != 2)) {
    return {};
  }
  const bool automatic = profile->kind == 2;
  // For outcomes that leave the graph as it was: the state leaves pending and ordinary drawing
  // goes on.
  const auto refused = [&](std::string message) {
    state->kind = NativeLateState::Kind::refused;
    state->message = message;
    quor_base::trace::line(fmt::format("smoke_boundary_live event={} ordinary_fallback=true reason={}",
                                       automatic ? "automatic_pipe_refused" : "native_pipe_refused", message));
  };
  auto* g = world.resource_mut<graph::Graph>();
  if (g == nullptr) {
    refused("native late Core3d absent: no render graph");
    return {};
  }
  const graph::Node* original = g->find(graph::nodes::transparent);
  if (original == nullptr || !original->run) {
    refused("native system missing");
    return {};
  }
  // The transparent pass first, then the replay of the masked groups, in the transparent node.
  graph::Node candidate;
  candidate.name = std::string(graph::nodes::transparent);
  // The new node keeps the original's conditions, so the replay runs only in views where the
  // transparent pass itself would run.
  candidate.work = ground_skid_pass::pipe_name(original->work, try_native_replay_name);
  candidate.conditions = original->conditions;
  // Holds its own copy of the original callable, because the node that `original` points to is the
  // one being replaced.
  candidate.run = [first = original->run](graph::Context& c) -> std::expected<void, std::string> {
    auto ordinary = first(c);
    // The replay runs even when the transparent pass failed, and the pass's error is then the one
    // returned. The replay's error comes back only if the pass succeeded.
    auto replayed = replay(c);
    if (!ordinary) return ordinary;
    return replayed;
  };
  auto composed = ground_skid_pass::compose_native_candidate(*g, std::move(candidate));
  if (composed) {
    state->kind = NativeLateState::Kind::installed;
    quor_base::trace::line(automatic ? "smoke_boundary_live event=automatic_pipe_installed typed_main_transparency=true "
                                       "before_earlypostprocess=true native_algorithm_required=false GPU=unobserved"
                                     : "smoke_boundary_live event=native_pipe_installed typed_native=true "
                                       "before_earlypostprocess=true GPU=unobserved");
    return {};
  }
  // `mutated` decides between falling back and stopping: an untouched graph can still draw in the
  // ordinary way, a changed one cannot be relied on to.
  if (!composed.error().mutated) {
    refused(composed.error().message);
    return {};
  }
  state->kind = NativeLateState::Kind::failed;
  state->message = composed.error().message;
  quor_base::trace::error_line("native late boundary postmutation failure BEFORE Render: " + state->message);
  // Ends the process at once with status 1, running no destructors or exit handlers, so no frame
  // is rendered from the half-changed graph.
  std::_Exit(1);
}

Result<> install_kind(quor_engine::App& app, std::uint8_t kind, std::string_view scope) {
  auto& world = app.world();
  auto* renderer = render_app::render_app(app);
  if (kind == 2) {
    if (world.contains_resource<ground_skid_pass::ProducerPolicy>()) return fail("native late boundary requires early ground pass OFF");
    if (renderer == nullptr) return fail("native late renderer absent");
    if (!renderer->world().contains_resource<graph::Graph>()) return fail("render schedule order absent");
    const auto prepares = renderer->schedule(render_app::Stage::prepare).order();
    const auto renders = renderer->schedule(render_app::Stage::render).order();
    // The splice must come before rendering, so the views label has to stand exactly once in the
    // render order, and the splice system must not be in the prepare order yet.
    if (std::ranges::count(prepares, native_late_label) > 0 || std::ranges::count(renders, render_app::labels::views) != 1) {
      return fail("native late install/Render order unsupported");
    }
  }
  if (kind == 1) return fail("native live boundary requires dlaa feature");
  if (world.contains_resource<State>() || world.contains_resource<Audit>()) return fail("boundary already installed");
  // Comes after the duplicate check, so kind 3 beside an installed boundary answers "boundary
  // already installed".
  if (kind > 2) return fail(fmt::format("live boundary kind {} unsupported", kind));
  if (kind == 2) world.insert_resource(NativeLatePolicy{});
  // Only kind 0 can still fail here; kind 2 has checked the renderer above.
  if (renderer == nullptr) return fail("live boundary renderer absent");

  const State state;
  // The frame steps register the marked draw and add the extraction, barrier, preparation and
  // finalizer; kind 0 draws its replay in a node after "transparent", kind 2 behind the
  // transparent pass inside its node.
  QUOR_TRY(install_steps(app, std::nullopt, state, kind == 0));
  world.insert_resource(state);
  app.add_system(quor_engine::Stage::update, "quor_app::smoke_boundary::live::publish", publish());
  auto& render = renderer->world();
  render.insert_resource(state);
  render.insert_resource(LiveProfile{kind});
  if (kind == 0) {
    quor_base::trace::line(fmt::format(
        "smoke_boundary mode=grouped-live scope={} groups=5 screenshot_ledger=false native_aa=false positive_fragments=unknown",
        scope));
    return {};
  }
  // install_native_late needs both this and LiveProfile in the render world, and does nothing if
  // either is absent.
  render.insert_resource(NativeLateState{});
  renderer->add_system(render_app::Stage::prepare, std::string(native_late_label), install_native_late);
  quor_base::trace::line(
      "smoke_boundary mode=automatic groups=5 screenshot_ledger=false attachment_selection=actual-view native_aa=not-required "
      "positive_fragments=unknown");
  return smoke_reduced::install(app);
}

}  // namespace quor_app::smoke_boundary::live
