/*
 * Wires the early ground skid draw into the engine and reports how that went. install_profile is
 * the entry: it puts one shared gate into the main and render worlds, registers the gated and
 * terminal draws, and then takes one of two paths by profile. Baseline4 gets a graph node of its
 * own at once; the native profile leaves a pending state that install_native_pipe settles in the
 * prepare stage, through compose_native and a checked swap of the transparent node. Render-side
 * draws consult and mark the gate, while fail_process watches it from the main world and turns a
 * held failure into an app exit.
 */
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/main_pass.hpp"

namespace quor_app::ground_skid_pass {
namespace {
// Kept in the order of Mode::Kind, so off is 0, control 1 and before-transparent 2; parsing and
// naming share this one table, so the word read and the word printed stay the same.
constexpr std::array<std::string_view, 3> words = {"off", "control", "before-transparent"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind,
           mode_word::pick<Kind>(text, words, "--ground-skid-pass needs off, control or before-transparent"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::string_view Mode::trace_name() const noexcept {
  switch (kind) {
    case Kind::off: return "Off";
    case Kind::control: return "Control";
    case Kind::before_transparent: return "BeforeTransparent";
  }
  // Reached only by a value outside the three enumerators, since the switch returns for each of
  // those.
  return "Off";
}

std::string_view profile_name(Profile profile) noexcept {
  return profile == Profile::native_dlaa_hdr1 ? "NativeDlaaHdr1" : "Baseline4";
}

std::string_view reason_name(Reason reason) noexcept {
  // Indexed by the enumerator's value, so Reason::head, which is 7, gives "Head". A new reason
  // needs its name at the same position and a larger reason_count; a slot left without a name
  // would print as empty text.
  static constexpr std::array<std::string_view, reason_count> names = {
      "Ready", "Camera", "View", "OwnerAbsent", "OwnerUnverified", "PhaseAbsent", "NotQueued", "Head", "Pipeline", "GpuInput",
      "Invariant"};
  return names[static_cast<std::size_t>(reason)];
}

std::optional<std::string> Proof::failure() const {
  // Two layers come back: the outer error means the gate is poisoned, the inner optional is the
  // first failure recorded. The text is copied under the lock, so the caller holds no reference
  // into shared state.
  auto held = lock([](GateState& s) { return s.failure; });
  if (!held) return held.error();
  return *held;
}

std::string pipe_name(std::string_view first, std::string_view second) { return fmt::format("Pipe({}, {})", first, second); }

std::string install_line(Mode mode, Profile profile) {
  return fmt::format(
      "ground_skid_pass mode={} profile={} scope=ordinary_main_groups source_parity=false positive_fragments=unknown "
      "noautomaticbatching=owned_skid_only",
      mode.trace_name(), profile_name(profile));
}

// Only the edge count varies, and a shape that passed the preflight has exactly two edges, so a
// successful install prints original_set_edges=2.
std::string installed_line(const NativeShape& shape) {
  return fmt::format(
      "ground_skid_pipe installed=true native_count=1 native_type_set=true original_set_edges={} MainPass=true "
      "direct_after_opaque=true first_render_schedule=true GPU=unobserved",
      shape.edges.size());
}

namespace {

namespace material = quor_engine::render::material;
namespace render_app = quor_engine::render::app;

// A main-pass node as the engine made it: present once, doing the engine's own forward work,
// with no condition of its own.
Result<std::size_t> untouched(const graph::Graph& g, std::string_view name, phase::Kind kind, const char* missing,
                              const char* swapped, const char* conditioned) {
  const auto index = g.index_of(name);
  if (!index) return fail(missing);
  const graph::Node& node = g.nodes()[*index];
  // The work is compared by name, so a composite already put in place, named Pipe(try_native_skid,
  // ...), is refused here instead of being wrapped a second time.
  if (!node.run || node.work != material::forward_work(kind)) return fail(swapped);
  if (!node.conditions.empty()) return fail(conditioned);
  return *index;
}

// The transparent node's incident edges: the order from its neighbour before it and to its
// neighbour after it.
std::vector<std::pair<std::string, std::string>> edges_of(const graph::Graph& g, std::size_t at) {
  // For nodes a, b, c and at = 1 this gives (a, b) and (b, c); for the first or last node it gives
  // one pair, and for a lone node none.
  std::vector<std::pair<std::string, std::string>> edges;
  const auto& nodes = g.nodes();
  if (at > 0) edges.emplace_back(nodes[at - 1].name, nodes[at].name);
  if (at + 1 < nodes.size()) edges.emplace_back(nodes[at].name, nodes[at + 1].name);
  return edges;
}

// The flag decides the run's fate in settle_native_pipe: a kept failure falls back to ordinary
// drawing, a mutated one ends the process. Kept is therefore right only before the first call that
// changes the graph.
std::unexpected<ComposeFailure> kept(std::string message) { return std::unexpected(ComposeFailure{false, std::move(message)}); }
std::unexpected<ComposeFailure> mutated(std::string message) { return std::unexpected(ComposeFailure{true, std::move(message)}); }

}  // namespace

Result<NativeShape> preflight_native_shape(const graph::Graph& g) {
  NativeShape shape;
  QUOR_TRY(shape.transparent, untouched(g, graph::nodes::transparent, phase::Kind::transparent, "native system missing",
                                        "native is not exact untouched public function",
                                        "native or ancestor has run conditions"));
  QUOR_TRY(shape.opaque, untouched(g, graph::nodes::opaque, phase::Kind::opaque, "opaque system missing",
                                   "opaque is not exact untouched public function", "opaque or ancestor has run conditions"));
  // Position in the node list is the order, so opaque at 1 and transparent at 3 pass, while the
  // reverse is refused.
  if (shape.opaque >= shape.transparent) return fail("native opaque/transparent not both MainPass");
  // The transparent node must sit between two others: the surgery puts the composite back
  // between the same two.
  shape.edges = edges_of(g, shape.transparent);
  if (shape.edges.size() != 2) return fail("unsupported direct native node dependency shape");
  shape.count = g.nodes().size();
  // Always 0 at this point, because untouched has already refused a node with conditions.
  shape.conditions = g.nodes()[shape.transparent].conditions.size();
  return shape;
}

std::expected<NativeShape, ComposeFailure> compose_native_candidate(graph::Graph& g, graph::Node candidate) {
  auto shape = preflight_native_shape(g);
  if (!shape) return kept(shape.error());
  // Later lookups and the edge comparison go by this name, so a candidate under another name is
  // refused while the graph is still whole.
  if (candidate.name != graph::nodes::transparent) return kept("candidate lost native default set");
  // Our graph has no separate build: the node list as it stands is what every view runs.
  if (g.nodes().size() != shape->count || edges_of(g, shape->transparent) != shape->edges) {
    return kept("first build changed checked count/set edges");
  }
  // The first pair holds the predecessor, and the preflight's demand for two edges guarantees that
  // it exists. With nodes a, b, c and b to be replaced, this is a: removal leaves a, c, and
  // inserting after a restores the old position.
  const std::string before = shape->edges.front().first;
  // Past this call the failures are reported as mutated, even a returned count of 0, so drawing
  // does not go on with a graph that disagreed with the preflight.
  if (const std::size_t removed = g.remove(graph::nodes::transparent); removed != 1) {
    return mutated(fmt::format("native removal returned {}, expected1", removed));
  }
  // Read before the candidate is moved into the graph, since its members can't be relied on
  // afterwards.
  const std::string work = candidate.work;
  const std::size_t conditions = candidate.conditions.size();
  if (auto added = g.insert_after(before, std::move(candidate)); !added) {
    return mutated(fmt::format("typed native count {} expected1", g.index_of(graph::nodes::transparent) ? 1 : 0));
  }
  // The recorded count is 0, so this demands a candidate without conditions.
  if (conditions != shape->conditions) return mutated("composite has new or unavailable conditions");
  const auto at = g.index_of(graph::nodes::transparent);
  if (!at) return mutated("typed native count 0 expected1");
  // The graph is read back from here on instead of relying on the insert's success: one node out
  // and one in must leave the count, the index and both neighbours as they were.
  if (g.nodes().size() != shape->count || *at != shape->transparent) return mutated("native replacement key/count mismatch");
  const graph::Node& placed = g.nodes()[*at];
  if (!placed.run || placed.work != work) return mutated("composite type/defaultsets/conditions mismatch");
  if (edges_of(g, *at) != shape->edges) return mutated("native MainPass or original set dependency edges changed");
  const auto opaque = g.index_of(graph::nodes::opaque);
  if (!opaque) return mutated("opaque set absent");
  if (*opaque >= *at) return mutated("composite missing explicit after-opaque edge");
  return *shape;
}

std::expected<NativeShape, ComposeFailure> compose_native(graph::Graph& g) {
  const graph::Node* original = g.find(graph::nodes::transparent);
  // Checked before the node is dereferenced; the full preflight follows only in
  // compose_native_candidate.
  if (original == nullptr || !original->run) return kept("native system missing");
  graph::Node composite;
  // Everything needed from the original is copied into the composite, because the original node is
  // removed from the graph during the swap and the pointer must not be used after that.
  composite.name = std::string(graph::nodes::transparent);
  composite.work = pipe_name(try_native_skid_name, original->work);
  composite.conditions = original->conditions;
  // The ordinary pass runs even when the early draw fails, so an early error does not cost the
  // frame its other transparent items. If both fail, the early error is the one returned; if only
  // the ordinary pass fails, its error is.
  composite.run = [first = graph::Run(draw_early), second = original->run](graph::Context& c) -> std::expected<void, std::string> {
    auto early = first(c);
    auto ordinary = second(c);
    if (!early) return early;
    return ordinary;
  };
  return compose_native_candidate(g, std::move(composite));
}

quor_engine::SystemResult install_native_pipe(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<NativePipeState>();
  const auto* config = world.resource<Config>();
  // The system stays registered in the prepare stage, so the pending check is what makes the
  // install happen once: each path below either leaves pending or ends the process.
  if (state == nullptr || config == nullptr || state->kind != NativePipeState::Kind::pending ||
      config->profile == Profile::baseline4 || config->mode.kind == Mode::Kind::off) {
    return {};
  }
  auto* g = world.resource_mut<graph::Graph>();
  // Nothing has been changed yet, so a missing graph counts as a fallback and not as a failure.
  if (g == nullptr) {
    state->kind = NativePipeState::Kind::fallback;
    state->message = "Core3d schedule absent: no render graph";
    quor_base::trace::line("ground_skid_pipe installed=false ordinary_fallback=true preflight_refusal=" + state->message);
    return {};
  }
  settle_native_pipe(*state, compose_native(*g));
  return {};
}

void settle_native_pipe(NativePipeState& state, const std::expected<NativeShape, ComposeFailure>& composed) {
  if (composed) {
    state.kind = NativePipeState::Kind::installed;
    quor_base::trace::line(installed_line(*composed));
    return;
  }
  state.message = composed.error().message;
  if (!composed.error().mutated) {
    state.kind = NativePipeState::Kind::fallback;
    quor_base::trace::line("ground_skid_pipe installed=false ordinary_fallback=true preflight_refusal=" + state.message);
    return;
  }
  // The graph is half changed and this runs before any frame is drawn with it: no frame may be.
  state.kind = NativePipeState::Kind::failed;
  quor_base::trace::error_line("experimental native skid pipe postmutation failure BEFORE Render schedule: " + state.message);
  // _Exit ends the process without running destructors or atexit handlers, so the error line has
  // to be written first. Returning instead would let the render stage run the changed graph.
  std::_Exit(1);
}

quor_engine::SystemFn fail_process() {
  // The gate keeps its failure for the rest of the run, so the flag captured in the closure is
  // what limits the log line and the exit request to one each.
  return [fired = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    if (fired) return {};
    const auto* proof = world.resource<Proof>();
    if (proof == nullptr) return {};
    const auto failure = proof->failure();
    if (!failure) return {};
    fired = true;
    quor_base::trace::error_line("ground_skid_pass invariant_failure=" + *failure);
    world.send(quor_engine::AppExit{1});
    return {};
  };
}

Result<> install_profile(quor_engine::App& app, Mode mode, Profile profile) {
  // Off returns before any resource is added or line printed.
  if (mode.kind == Mode::Kind::off) return {};
  auto& world = app.world();
  if (world.contains_resource<smoke_boundary::live::NativeLatePolicy>()) {
    return fail("early ground pass requires native late boundary OFF");
  }
  // A second install would replace the first's gate under its systems and add a second failure
  // report: refused before anything changes.
  if (world.contains_resource<Proof>()) return fail("ground skid already registered");
  // Copies share one gate through the shared pointer, so both worlds and the two draw closures
  // below see the same state. Creating a second Proof for any of them would cut it off from the
  // failure report.
  const Proof proof;
  const Config config{profile, mode};
  // An error return after this point leaves what was already added in place, so a repeated call is
  // then refused by the Proof check above.
  world.insert_resource(ProducerPolicy{});
  world.insert_resource(config);
  world.insert_resource(proof);
  app.add_system(quor_engine::Stage::update, "quor_app::ground_skid_pass::fail_process", fail_process());
  auto* renderer = render_app::render_app(app);
  if (renderer == nullptr) return fail("ground skid renderer absent");
  auto& render = renderer->world();
  if (render.contains_resource<Ids>()) return fail("ground skid already registered");
  auto* registries = render.resource_mut<phase::DrawRegistries>();
  if (registries == nullptr) return fail("ground skid standard draw absent");
  phase::DrawFunctions& transparent = (*registries)[phase::Kind::transparent];
  const auto standard = transparent.find(material::standard_draw);
  const phase::DrawFunction* ordinary = standard ? transparent.get(*standard) : nullptr;
  if (ordinary == nullptr) return fail("ground skid standard draw absent");

  // The gated replay draw only draws for the view the frame's ticket names; the terminal draw
  // proves in the gate that the replay's last item was drawn.
  phase::DrawFunction gated{std::string(gated_draw), {}};
  gated.commands.push_back([proof](phase::DrawContext& c, const phase::Item&, std::span<const phase::Item>) {
    // With a replay open for one view, an item drawn for another view is skipped, as is one met
    // while no replay is open. A poisoned gate also skips here; fail_process is what reports it.
    auto same = proof.lock([&](GateState& s) { return s.replay.open && s.replay.view == c.view_entity; });
    return same && *same ? phase::CommandResult::success : phase::CommandResult::skip;
  });
  // The gate's check has to stay in front of the ordinary commands, so that a skip is decided
  // before they set anything up.
  gated.commands.insert(gated.commands.end(), ordinary->commands.begin(), ordinary->commands.end());
  phase::DrawFunction terminal{std::string(terminal_draw), ordinary->commands};
  // The marker is appended after the ordinary commands, so it stands for an item whose own
  // commands came first. A second marker in the same replay, or one for another view, is refused
  // by the gate and becomes a draw failure.
  terminal.commands.push_back([proof](phase::DrawContext& c, const phase::Item&, std::span<const phase::Item>) {
    auto marked = proof.lock([&](GateState& s) { return s.terminal(c.view_entity); });
    if (marked && *marked) return phase::CommandResult::success;
    // The inner error is the gate's refusal, the outer one a poisoned lock.
    c.error = marked ? marked->error() : marked.error();
    return phase::CommandResult::failure;
  });
  // Both command lists were copied from the ordinary draw before anything is added to the registry
  // it points into. The terminal id is 0 only until the next line, and must be set before ids is
  // copied into the render world.
  Ids ids{*standard, transparent.add(std::move(gated)), 0};
  ids.terminal = transparent.add(std::move(terminal));

  render.insert_resource(config);
  render.insert_resource(ids);
  render.insert_resource(proof);
  render.insert_resource_if_absent<Snapshot>();
  render.insert_resource_if_absent<Routing>();
  renderer->add_system(render_app::Stage::extract, std::string(extract_label), extract);
  renderer->add_system(render_app::Stage::prepare, std::string(prepare_label), prepare).after(material::labels::prepare);
  // The finalizer has to put the batches back before the "render_entities" cleanup system runs.
  renderer->add_system(render_app::Stage::cleanup, std::string(finalize_label), finalize).before("render_entities");

  if (profile == Profile::baseline4) {
    auto* g = render.resource_mut<graph::Graph>();
    if (g == nullptr) return fail("ground skid renderer absent");
    // The transparent node itself stays untouched in this profile; the early draw simply becomes
    // its direct predecessor.
    QUOR_TRY(g->insert_before(graph::nodes::transparent, graph::Node{std::string(early_node), draw_early, "draw_early", {}}));
  } else {
    // The graph is not changed here: the pending state asks install_native_pipe to do it later.
    render.insert_resource(NativePipeState{});
    const auto prepares = renderer->schedule(render_app::Stage::prepare).order();
    if (std::ranges::count(prepares, native_pipe_label) > 0) return fail("native pipe schedule duplicated");
    const auto renders = renderer->schedule(render_app::Stage::render).order();
    // The swap must come before the graph is run, so the render stage is required to hold exactly
    // one system under this label; none or several are refused.
    if (std::ranges::count(renders, render_app::labels::views) != 1) return fail("exact one Render label");
    // Last of the prepare stage: immediately before the render stage.
    renderer->add_system(render_app::Stage::prepare, std::string(native_pipe_label), install_native_pipe)
        .after(prepare_label);
  }
  // Printed only when every step has succeeded, so the line in the trace means a complete
  // registration, though the native swap is still pending then.
  quor_base::trace::line(install_line(mode, profile));
  return {};
}

}  // namespace quor_app::ground_skid_pass
