#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/foundation_front.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/pipeline.hpp"

namespace quor_engine::ecs {
class World;
}

namespace quor_engine::render::view {
struct ExtractedView;
}

namespace quor_engine {
class App;
}

// The foundation front audit (below) and what it shares with the backing audit: the first refused
// contract, which ends the run from the main world, and the bounds of their scans.
namespace quor_app::foundation_audit {

inline constexpr std::size_t metadata_bound = 4096;
inline constexpr std::size_t phase_bound = 50'000;
inline constexpr std::size_t visibility_bound = 50'000;

struct Outcome {
  quor_base::PoisonLock<std::optional<std::string>> failure;
  std::atomic<bool> printed{false};
  std::atomic<bool> reported{false};
  // Records the first refusal.
  void refuse(std::string message);
  // The first refusal, once: on standard error, and the run asked to end with 1.
  void report(quor_engine::ecs::World& world);
  // Whether the audit has nothing left to do: a refusal is held (or its lock is poisoned), or the
  // record is printed.
  bool settled();
};

// The render world's extracted views of one main camera: how many there are, and the last one met
// with its entity (none without a view).
struct MainView {
  std::size_t count = 0;
  quor_engine::ecs::Entity entity;
  const quor_engine::render::view::ExtractedView* view = nullptr;
};
MainView main_view(quor_engine::ecs::World& render_world, quor_engine::ecs::Entity main_camera);

// A queued item's pipeline once it is settled: nothing while it is queued or compiling, then its
// descriptor when it is ready, or null when it failed.
std::optional<const quor_engine::render::pipeline::Descriptor*> settled_pipeline(
    const quor_engine::render::pipeline::Cache& cache, quor_engine::render::pipeline::Id pipeline);

// The front trial's actual pipeline contract: four samples, a 32-bit float depth and one colour
// target; the reason otherwise.
[[nodiscard]] Result<> front_pipeline(const quor_engine::render::pipeline::Descriptor& descriptor);

}  // namespace quor_app::foundation_audit

namespace quor_app::foundation_front_audit {

// The kind the front trial's extended front-pass material registers under.
inline constexpr std::string_view front_pass_kind = "foundation_front::FrontPass";

struct Config {
  foundation_front::Mode mode;
  std::shared_ptr<foundation_audit::Outcome> outcome = std::make_shared<foundation_audit::Outcome>();
};

// Off installs nothing; else the extraction and the record of the main view's transparent
// phase, and the end of the run at a refusal. "foundation receipt renderer" without one.
[[nodiscard]] Result<> install(quor_engine::App& app, foundation_front::Mode mode);

}  // namespace quor_app::foundation_front_audit

