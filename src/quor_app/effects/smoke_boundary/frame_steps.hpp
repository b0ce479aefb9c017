#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/effects/smoke_boundary_core.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"

// The boundary's steps in every frame of a view that draws the five smoke groups: the barrier
// before the transparent phase is sorted, the masking once the frame's instances are laid out,
// the replay after the transparent pass, the restoration when the frame is done.
namespace quor_app::smoke_boundary {

// Marks a main-world entity as one of the five smoke groups the boundary holds back.
struct SmokeGroup {};

// Render side: the draw ids, the proof and each view's frame state, and the groups extracted
// this frame (main-world entities).
struct Steps {
  smoke_boundary_core::Ids ids;
  std::shared_ptr<smoke_boundary_core::Proof> proof;
  std::map<quor_engine::ecs::Entity, smoke_boundary_core::Frame> frames;
  std::vector<quor_engine::ecs::Entity> groups;
  // With a ledger: each new screenshot request gets its row at extraction, and the frame's
  // steps move it on (barrier 0 -> 1, masking 1 -> 2, replay 2 -> 3, restoration 3 -> 4).
  std::optional<Audit> audit;
  std::set<std::uint64_t> seen_shots;
  std::optional<Shot> shot;  // this frame's
  std::uint32_t extract_frame = 0;
  // With the live boundary: its counters, and why this frame took the ordinary way.
  std::optional<live::State> live;
  std::optional<live::Fallback> fallback;
  bool unsupported_printed = false;  // the automatic kind's unsupported-capability record, once
};

// The graph node of the replay, after "transparent".
inline constexpr std::string_view replay_node = "smoke boundary replay";
// The render systems' labels.
inline constexpr std::string_view barrier_label = "quor_app::smoke_boundary::apply_barrier";
inline constexpr std::string_view prepare_label = "quor_app::smoke_boundary::prepare";
inline constexpr std::string_view finalize_label = "quor_app::smoke_boundary::finalize";

// Registers the marked draw and adds the steps to the renderer, keeping `audit` when given:
// "boundary renderer absent" without one. Returns the proof the steps share. The proof's first
// message becomes the ledger's. With `live` the steps run the live transaction (see live.hpp);
// without `replay_node` the caller places `replay` itself.
[[nodiscard]] Result<std::shared_ptr<smoke_boundary_core::Proof>> install_steps(quor_engine::App& app,
                                                                               std::optional<Audit> audit = std::nullopt,
                                                                               std::optional<live::State> live = std::nullopt,
                                                                               bool replay_node = true);
// The smoke's groups as the boundary owns them: the tyre smoke's one entity per effect texture,
// each marked and alive, `marked` exactly these, five of them with five different meshes.
// "boundary selected smoke owner missing", "boundary selected source group entities
// missing/aliased", "boundary ownership not five unique Groups mesh handles".
[[nodiscard]] Result<> owned_groups(const quor_engine::render::app::MainWorld& main,
                                    const std::vector<quor_engine::ecs::Entity>& marked);
// Marks the tyre smoke's groups (one entity per effect texture) as the groups the boundary holds
// back; nothing without tyre smoke.
void mark_groups(quor_engine::ecs::World& world);
// The replay of a masked frame of the view, the work of the replay node.
std::expected<void, std::string> replay(quor_engine::render::graph::Context& context);

}  // namespace quor_app::smoke_boundary
