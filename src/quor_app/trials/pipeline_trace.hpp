#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quor_base/poison_lock.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/pipeline.hpp"
#include "quor_engine/render/shader.hpp"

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

// Both systems and the shared lists in both worlds.
void install(quor_engine::App& main, quor_engine::render::app::RenderApp& render);

}  // namespace quor_app::pipeline_trace
