#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/effects/smoke_boundary/attachments.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/phase.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::graph {
class Context;
}

// Takes the tyre smoke's five groups out of a view's sorted transparent phase for one frame,
// draws them again at a chosen point of the frame and puts the phase back exactly as it was.
// Every step is proven in a record shared by the main and render worlds: the first failure is
// kept for the run and every later step refuses to go on.
//
// A frame: `barrier` (before the phase is sorted and batched: the groups' draws are swapped for
// the marked draw, so that they batch apart) -> `prepare_and_mask` (after batching: the groups'
// batches are copied into the frame's own replay phase and emptied in the drawn one) -> the
// ordinary transparent pass -> a replay (`draw_into_scene_format`) -> `restore`.
namespace quor_app::smoke_boundary_core {

namespace phase = quor_engine::render::phase;
using quor_engine::ecs::Entity;

inline constexpr std::size_t group_count = 5;

// A phase item's identity: its render entity and the main entity it stands for.
struct Key {
  Entity render;
  Entity main;
  friend bool operator==(const Key&, const Key&) = default;
  friend auto operator<=>(const Key&, const Key&) = default;
};
Key key_of(const phase::Item& item) noexcept;

// One per phase item, in phase order: the length of the batch it heads (0 for an item an
// earlier batch covers) and whether it is one of the five groups.
struct Entry {
  std::uint32_t batch_length = 0;
  bool selected = false;
};

// The batches of the five groups over the entries: "need exactly five owned logical groups",
// "batch span exceeds logical phase", "mixed selected/nonselected prepared batch", "lost
// selected tail/head or unprepared selected group".
[[nodiscard]] Result<std::vector<phase::Range>> plan_batches(std::span<const Entry> entries);

// A group's item as the barrier found it: its draw, and at masking its batch range.
struct Saved {
  Key key;
  phase::DrawFunctionId draw = 0;
  std::uint32_t spare = 0;
  std::optional<phase::Range> batch;
};

// What the proof holds; read and changed under its lock.
struct ProofState {
  std::string message;  // the first failure; empty while all is well
  bool replay_open = false;
  bool replay_complete = false;
  bool restoration_complete = false;
  std::vector<Key> prepared_keys;
  std::vector<phase::Range> prepared_batches;
  std::vector<Key> prepared_heads;  // the first item of each prepared batch
  std::vector<std::uint32_t> successful;  // the item count of each batch drawn
  quor_engine::gpu::Format target_format = quor_engine::gpu::Format::undefined;

  // Keeps the message when none is held yet; returns it as the failure.
  std::unexpected<std::string> record(std::string text);
};

// The proof shared by the main and render worlds. A holder that leaves by an exception poisons
// it: every later step reads "boundary proof poisoned".
class Proof {
 public:
  // Runs `fn(state)` under the lock; poisoned: "boundary proof poisoned".
  template <class F>
  auto with(F&& fn) -> Result<std::invoke_result_t<F, ProofState&>> {
    auto done = lock_.with(std::forward<F>(fn));
    if (!done) return std::unexpected(std::string(poisoned_message));
    return std::move(*done);
  }

  // Records `text` when no message is held.
  void fail(std::string text);
  // The held message; "boundary proof poisoned" for a poisoned proof.
  std::string message();
  // "boundary duplicate/unprepared replay" when a replay is open or complete, nothing is
  // prepared or a message is held; else the replay is open.
  [[nodiscard]] Result<> open_replay();
  // Closes the replay; it is complete with success, as many successful batches as prepared (one
  // at least) and their items adding up to five, else "group replay failed/skipped/incomplete".
  [[nodiscard]] Result<> finish(bool success);
  std::vector<std::uint32_t> successful_counts();
  // No message, the replay complete and the restoration complete.
  bool current_frame_ready();
  // The marked draw's step after the standard draw: one successful batch, which must be the
  // next prepared one ("duplicate/reordered/wrong successful batch"), drawn inside an open
  // replay ("wrapper attempted outside owned replay").
  void record_batch(const Key& head, std::uint32_t items);

  static constexpr std::string_view poisoned_message = "boundary proof poisoned";

 private:
  quor_base::PoisonLock<ProofState> lock_;
};

// The barrier state of a frame, kept by the caller.
struct Frame {
  std::vector<Saved> saved;
  std::set<Key> masked_keys;
  std::vector<phase::Range> planned;
  quor_engine::gpu::Format target_format = quor_engine::gpu::Format::undefined;
  bool masked = false;
  // The phase the barrier held the groups back in (the transparent phase, or the side phase of
  // the reduced smoke buffer), and the view's capability at masking, when its caller read it.
  phase::Kind kind = phase::Kind::transparent;
  std::optional<smoke_boundary::attachments::Capability> capability;
  // The five groups' items, in phase order, batched among themselves.
  phase::Phase owned{phase::Kind::transparent};

  // The phase of a masked frame is gone: "boundary retained phase disappeared before
  // restoration" is recorded and the frame's saved state dropped.
  void discard_missing_phase(Proof& proof);
};

// The draw ids `register_draws` found and added in the transparent registry, and in the side
// registry for the smoke drawn through the reduced buffer.
struct Ids {
  phase::DrawFunctionId standard = 0;
  phase::DrawFunctionId marked = 0;
  bool side = false;  // the side pair is there
  phase::DrawFunctionId side_standard = 0;
  phase::DrawFunctionId side_marked = 0;

  // The standard and the marked draw of a phase of `kind`.
  phase::DrawFunctionId standard_of(phase::Kind kind) const noexcept { return kind == phase::Kind::side ? side_standard : standard; }
  phase::DrawFunctionId marked_of(phase::Kind kind) const noexcept { return kind == phase::Kind::side ? side_marked : marked; }
};
inline constexpr std::string_view marked_draw = "standard marked";

// Finds the standard material draw in the render world's transparent registry and adds the
// marked one beside it (the standard draw's commands, then the success marker recording into
// `proof`): "boundary needs renderer" without a render world, "Transparent3d draw registry
// absent", "standard DrawMaterial absent", "marked DrawMaterial absent".
[[nodiscard]] Result<Ids> register_draws(quor_engine::ecs::World* render_world, std::shared_ptr<Proof> proof);

// Before batching: the five groups' items take the marked draw, their draws saved in `frame`.
// "previous retained phase not restored", "owned groups duplicate/wrong count", "unsupported/
// missing standard owned draw", "retained key disappeared".
[[nodiscard]] Result<> barrier(phase::Phase& phase, std::span<const Key> groups, const Ids& ids, Frame& frame);

// After batching: plans the groups' batches, records them in the proof and moves them into the
// frame's own phase, leaving empty batches in `phase` so that the transparent pass skips them.
// "missing/reused barrier", the planning messages, "old boundary error/open replay", "prepared
// owned key missing", "mask key missing".
[[nodiscard]] Result<> prepare_and_mask(phase::Phase& phase, Frame& frame, quor_engine::gpu::Format target_format,
                                        Proof& proof);

// The replay into the view's own colour and depth, one pass: "boundary frame/target unready"
// unless the frame is masked (in the transparent phase), the proof clean and the view's target
// format the masked one.
[[nodiscard]] Result<> draw_into_scene_format(quor_engine::render::graph::Context& context, Frame& frame, Proof& proof);
// The same through the reduced smoke buffer (groups held back in the side phase): the depth
// reduced again, the groups drawn into the reduced colour, the result composed over the scene.
// "boundary frame/target unready" as above; "automatic smoke attachment changed after masking"
// when the view's capability is not the masked one; "reduced smoke pipeline absent" when the
// view's reduced passes did not run this frame.
[[nodiscard]] Result<> draw_into_scene_reduced(quor_engine::render::graph::Context& context, Frame& frame, Proof& proof);
// The reduced form when the view draws its smoke through the reduced buffer, else the format
// form; "automatic smoke attachment changed after masking" first.
[[nodiscard]] Result<> draw_into_scene_automatic(quor_engine::render::graph::Context& context, Frame& frame, Proof& proof);

// After the transparent pass: the saved draws and batch ranges go back. "prepared replay
// absent/incomplete" for a masked frame whose replay did not complete, "retained restoration
// key missing" for a key gone from the phase.
[[nodiscard]] Result<> restore(phase::Phase& phase, Frame& frame, Proof& proof);

}  // namespace quor_app::smoke_boundary_core
