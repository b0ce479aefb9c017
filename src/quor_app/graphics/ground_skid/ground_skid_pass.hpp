#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass_core.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/phase.hpp"

namespace quor_engine::render::app {
class RenderApp;
}

// The early pass that draws ground skid marks before the transparent phase: an experimental,
// option-gated rework of the frame. The skid marks' draws are taken out of the main view's
// transparent phase, drawn in the main pass after the opaque and mask passes and before the
// transparent pass, and the phase is put back exactly as it was; a gate shared by the render
// and main worlds proves every step, and a broken step ends the run with exit status 1.
namespace quor_app::ground_skid_pass {

namespace graph = quor_engine::render::graph;
namespace phase = quor_engine::render::phase;
using quor_engine::ecs::Entity;

struct Mode {
  enum class Kind : std::uint8_t { off, control, before_transparent };
  Kind kind = Kind::off;

  // "off", "control", "before-transparent".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  // The trace lines' form: "Off", "Control", "BeforeTransparent".
  std::string_view trace_name() const noexcept;
  bool operator==(const Mode&) const = default;
};

// Baseline4: no anti-aliasing, sky, four samples; NativeDlaaHdr1: the enhanced native profile,
// whose early draw is spliced into the transparent node by surgery on the graph.
enum class Profile : std::uint8_t { baseline4 = 0, native_dlaa_hdr1 = 1 };
std::string_view profile_name(Profile profile) noexcept;

// In both worlds.
struct Config {
  Profile profile = Profile::baseline4;
  Mode mode;
};

// Main world: tells the skid-mark producer that its mesh entities are this pass's; it tags each
// with `OwnedGroundSkid` and the engine's no-automatic-batching marker, so that each skid draw
// stays a phase item of its own.
struct ProducerPolicy {};
struct OwnedGroundSkid {};

// The frame's ticket: what the gate knows of the frame's taking-out.
struct Ticket {
  std::uint64_t frame = 0;
  Entity view;
  std::size_t retained = 0;
};
using Gate = ground_skid_pass_core::Gate<Ticket>;
using GateState = ground_skid_pass_core::GateState<Ticket>;

// The gate, shared by both worlds (copies share it).
struct Proof {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  // Runs `fn(state)` under the gate's lock; "ground skid gate mutex poisoned" when poisoned.
  template <class F>
  auto lock(F&& fn) const {
    return gate->with(std::forward<F>(fn));
  }
  // The held failure, "ground skid gate mutex poisoned" for a poisoned gate, none while sound.
  std::optional<std::string> failure() const;
};

// Render world: the standard draw of the skid-mark material, the gated replay draw and the
// terminal success draw, in the transparent registry.
struct Ids {
  phase::DrawFunctionId standard = 0;
  phase::DrawFunctionId gated = 0;
  phase::DrawFunctionId terminal = 0;
};
inline constexpr std::string_view gated_draw = "ground skid gated replay";
inline constexpr std::string_view terminal_draw = "ground skid terminal success";

// Why a frame drew the skid marks the ordinary way, in this order.
enum class Reason : std::uint8_t {
  ready, camera, view, owner_absent, owner_unverified, phase_absent, not_queued, head, pipeline, gpu_input, invariant
};
inline constexpr std::size_t reason_count = 11;
std::string_view reason_name(Reason reason) noexcept;

// Render world, written by extract: the frame, the main viewer camera and the owned skid
// entities (main world) with what the pass checks of each.
struct Snapshot {
  struct Owned {
    Entity entity;
    bool no_batching = false;
    bool visible = true;
  };
  std::uint64_t frame = 0;
  std::optional<Entity> camera;
  std::vector<Owned> owned;
};

// Render world: the frame's taking-out (view, retained items, the phase as it was) and the
// counters of the trace lines.
struct Routing {
  bool open = false;  // prepared, not yet finalized
  bool replayed = false;
  Entity view;
  std::vector<ground_skid_pass_core::Entry> before;  // the whole transparent phase at taking-out
  std::vector<std::size_t> retained;  // indices of the owned items in it
  phase::Phase replay{phase::Kind::transparent};
  std::optional<Reason> last_reason;
  bool transition_noted = false;
  bool first_ready_printed = false;
  bool transaction_printed = false;
  bool summary_printed = false;
  std::uint64_t frames = 0;
  std::uint64_t calls = 0;
  std::uint64_t ready = 0;
  std::uint64_t replayed_frames = 0;
  std::uint64_t no_terminal = 0;
  std::array<std::uint64_t, reason_count> counts{};
};

// The native profile's install of its surgery on the graph (render world).
struct NativePipeState {
  enum class Kind : std::uint8_t { pending = 0, installed = 1, fallback = 2, failed = 3 };
  Kind kind = Kind::pending;
  std::string message;
};

// The graph node of the early draw (profile Baseline4), between "mask" and "transparent".
inline constexpr std::string_view early_node = "ground skid early";
// The work of the composite that replaces the transparent node's (profile NativeDlaaHdr1).
inline constexpr std::string_view try_native_skid_name = "try_native_skid";
std::string pipe_name(std::string_view first, std::string_view second);
// The render systems' labels.
inline constexpr std::string_view extract_label = "quor_app::ground_skid_pass::extract";
inline constexpr std::string_view prepare_label = "quor_app::ground_skid_pass::prepare";
inline constexpr std::string_view finalize_label = "quor_app::ground_skid_pass::finalize";
inline constexpr std::string_view native_pipe_label = "quor_app::ground_skid_pass::install_native_pipe";

// "ground_skid_pass mode={mode} profile={profile} scope=ordinary_main_groups source_parity=false
// positive_fragments=unknown noautomaticbatching=owned_skid_only".
std::string install_line(Mode mode, Profile profile);

// Off installs nothing. Otherwise, in this order: "early ground pass requires native late
// boundary OFF" beside the live smoke boundary's native kinds; the gate and `ProducerPolicy`,
// `Config`, `Proof` and `fail_process` in the main world; "ground skid renderer absent" without
// a renderer, "ground skid already registered" for a second install, "ground skid standard draw
// absent"; the two draws, the render resources and systems; Baseline4 the early node,
// NativeDlaaHdr1 the one-time install of the surgery ("native pipe schedule duplicated",
// "exact one Render label"). Prints `install_line`.
[[nodiscard]] Result<> install_profile(quor_engine::App& app, Mode mode, Profile profile);

// What the preflight records of the untouched graph, to compare after the surgery: the
// transparent node's index, the graph's node count, the names of the transparent node's
// neighbours (its incident edges), its conditions and the opaque node's index.
struct NativeShape {
  std::size_t transparent = 0;
  std::size_t count = 0;
  std::vector<std::pair<std::string, std::string>> edges;
  std::size_t conditions = 0;
  std::size_t opaque = 0;
};

// Refusals, each leaving the graph as it was: "native system missing", "native is not exact
// untouched public function", "native or ancestor has run conditions", the same three for the
// opaque node ("opaque system missing", ...), "native opaque/transparent not both MainPass"
// (opaque not before transparent), "unsupported direct native node dependency shape" (the
// transparent node first or last).
[[nodiscard]] Result<NativeShape> preflight_native_shape(const graph::Graph& graph);

// A failure of the surgery: whether the graph was already changed, and why.
struct ComposeFailure {
  bool mutated = false;
  std::string message;
};
// Puts `candidate` in the transparent node's place when the graph is in its untouched shape, and
// proves the result (the candidate must carry the transparent node's name). Kept failures leave
// the graph equal; mutated ones leave it changed, for the caller to stop the process.
[[nodiscard]] std::expected<NativeShape, ComposeFailure> compose_native_candidate(graph::Graph& graph, graph::Node candidate);
// The composite of `try_native_skid` piped into the engine's transparent pass, put in place.
[[nodiscard]] std::expected<NativeShape, ComposeFailure> compose_native(graph::Graph& graph);
// "ground_skid_pipe installed=true native_count=1 ... GPU=unobserved" for a composed graph.
std::string installed_line(const NativeShape& shape);

// The one-time install of the surgery, before the first frame's render stage: pending and a
// native profile with a mode: composes; a kept failure prints "ground_skid_pipe installed=false
// ordinary_fallback=true preflight_refusal={message}" and falls back to ordinary drawing; a
// mutated one stops the process with "experimental native skid pipe postmutation failure BEFORE
// Render schedule: {message}".
quor_engine::SystemResult install_native_pipe(quor_engine::ecs::World& render_world);
// The install's outcome from the surgery's result: installed, fallback (printed) or, after the
// graph changed, the process stopped.
void settle_native_pipe(NativePipeState& state, const std::expected<NativeShape, ComposeFailure>& composed);

// Main world, every frame until it has fired: a held failure (or a poisoned gate) is logged as
// "ground_skid_pass invariant_failure={message}" and the app exits with 1, once.
quor_engine::SystemFn fail_process();

// The per-frame transaction (render world). extract: the snapshot ("ground skid missed
// finalizer" while the previous frame is still open). prepare: judges the frame ready or takes
// the ordinary way under a reason; when ready, copies the phase, moves the owned items' draws
// into the replay phase and empties their batches in the drawn one. The early node replays them
// inside the gate ("ground skid before ordinary transparency", "registered ground skid replay
// draw disappeared"). finalize: puts the batches back and proves the phase's keys and batch
// fields equal to the copy ("ground skid retained key/view missing at restore", "ground skid
// restore scope differs").
quor_engine::SystemResult extract(quor_engine::ecs::World& render_world);
quor_engine::SystemResult prepare(quor_engine::ecs::World& render_world);
std::expected<void, std::string> draw_early(graph::Context& context);
quor_engine::SystemResult finalize(quor_engine::ecs::World& render_world);

}  // namespace quor_app::ground_skid_pass
