#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/view.hpp"

// The pipeline warm-up: when a race scene first appears it is hidden behind an opaque black cover
// while every mesh is shown unculled, plainly and then through the dithered range variant, so
// the pipeline cache compiles what the race will need before the player drives; once the cache
// has been idle for eight frames (or 900 frames have passed) everything is put back and the
// cover goes.
namespace quor_app::pipeline_warmup {

// The phases, in order; the capture and the opening fade wait for `Done`.
enum class Phase : std::uint8_t { Scene = 0, Plain = 1, Dither = 2, Restore = 3, Done = 4 };
std::string_view phase_name(Phase phase) noexcept;

// What the render world's pipeline cache held at its last frame, read by the main world. Each
// counter is written and read without ordering: a value one frame old is good enough.
struct Counters {
  struct Block {
    std::atomic<std::uint64_t> waiting{0};  // pipelines queued or compiling
    std::atomic<std::uint64_t> total{0};    // pipelines held
  };
  std::shared_ptr<Block> block = std::make_shared<Block>();
};

struct Warmup {
  std::vector<quor_engine::ecs::Entity> culled;  // given the no-frustum-culling marker
  std::vector<quor_engine::ecs::Entity> ranged;  // given the warm-up visibility range
  std::unordered_map<quor_engine::ecs::Entity, quor_engine::render::view::Visibility> saved;  // to restore
  std::uint64_t last_total = 0;
  std::optional<quor_engine::ecs::Entity> cover;
  std::uint32_t frame = 0;
  std::uint32_t stable = 0;  // consecutive idle frames
  Phase phase = Phase::Scene;
};

// The cover's marker.
struct Cover {};

// The dithered range every mesh within 1,000 km of the camera passes through.
quor_engine::render::view::VisibilityRange warmup_range() noexcept;

// True only when QUOR_CAPTURE_ASYNC_PIPELINES is exactly "1".
bool capture_async();

// The diagnostics switches: the trace with QUOR_PIPELINE_TRACE exactly "1"; the warm-up unless
// QUOR_PIPELINE_WARMUP is exactly "0".
struct Switches {
  bool trace = false;
  bool warmup = true;
};
Switches switches();

// Nothing without a render sub-application; otherwise the counting in the render world, the
// trace when asked for, and the warm-up's `step` unless switched off.
void install(quor_engine::App& app);

// The main world's half of `install`: the counters, `Warmup` if absent and `step` in post-update,
// before the visibility propagation.
void install_main(quor_engine::App& app, const Counters& counters);

// One frame of the warm-up (main world, post-update).
quor_engine::SystemResult step(quor_engine::ecs::World& world);

}  // namespace quor_app::pipeline_warmup
