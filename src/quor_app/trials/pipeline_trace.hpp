#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quor_base/poison_lock.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_engine::render::app {
class RenderApp;
}

// The pipeline trace (QUOR_PIPELINE_TRACE "1"): which pipelines the cache creates, how many are
// still compiling, and which scene entities use them in which pass. Single lines on standard
// output.
namespace quor_app::pipeline_trace {

// A pipeline user the render world found: the pipeline, its pass ("main", "prepass" or
// "shadow") and the main-world entity.
struct User {
  quor_engine::render::pipeline::Id id = 0;
  std::string_view pass;
  quor_engine::ecs::Entity entity;
  std::uint64_t frame = 0;  // the trace frame it was found at
};

// Shared by the render world (which fills them) and the main world (which drains them), each
// list behind its own lock.
struct Users {
  struct Lists {
    quor_base::PoisonLock<std::vector<User>> users;
    quor_base::PoisonLock<std::vector<quor_engine::ecs::Entity>> shadow;  // entities holding a shadow pipeline
  };
  std::shared_ptr<Lists> lists = std::make_shared<Lists>();
};

// Whether "pipeline_new" lists a definition: all of them with QUOR_PIPELINE_TRACE_ALL "1",
// else those whose name holds one of the words that tell pipeline variants apart.
bool listed(std::string_view name, bool all) noexcept;
// The listed definitions, "[NAME, NAME=value]".
std::string definitions(const std::vector<quor_engine::render::shader::Define>& defines, bool all);

// "pipeline_user ..." for an entity of the main world, or "... gone" when it no longer exists.
std::string user_line(const quor_engine::ecs::World& main, const User& user);

// The render world's system (clean-up): reports new pipelines, the pending count and new users.
quor_engine::SystemFn trace(Users users, bool all);
// The main world's system (last stage): one "pipeline_user" line per user found.
quor_engine::SystemFn describe_users();

// The entities that have held a shadow pipeline, gathered from the render world's list.
struct ShadowHolders {
  std::unordered_set<quor_engine::ecs::Entity> entities;
  // Moves what the render world found since the last call into `entities`.
  [[nodiscard]] bool drain(const Users& users);
};

// The shadow census of the ornament parts (entities with their level and render layers).
struct Census {
  std::uint64_t parts = 0;
  std::uint64_t casters = 0;     // without the not-a-shadow-caster marker
  std::uint64_t unculled = 0;    // with the no-frustum-culling marker
  std::uint64_t ranged = 0;      // with a visibility range
  std::uint64_t in_cascades = 0;  // in any cascade's visible list
  std::uint64_t with_shadow_pipeline = 0;
  std::uint64_t cascade_entities = 0;  // entries of all cascade lists
};
Census census(quor_engine::ecs::World& main, const ShadowHolders& holders);
std::string census_line(std::uint64_t frame, std::string_view phase, const Census& census);

// One "pipeline_missed" line per ornament part with a mesh that is visible but holds no shadow
// pipeline, then the "pipeline_missed_casters" summary.
std::vector<std::string> missed(quor_engine::ecs::World& main, const ShadowHolders& holders);

// How often the census and the missed casters report: on their first frame, every
// `report_every` frames after it, and the census also on each frame the warm-up's phase changes.
inline constexpr std::uint64_t report_every = 300;
// The main world's census systems (last stage), sharing the holders.
quor_engine::SystemFn missed_casters(std::shared_ptr<ShadowHolders> holders);
quor_engine::SystemFn cascade_census(std::shared_ptr<ShadowHolders> holders);

// Both systems and the shared lists in both worlds.
void install(quor_engine::App& main, quor_engine::render::app::RenderApp& render);

}  // namespace quor_app::pipeline_trace
