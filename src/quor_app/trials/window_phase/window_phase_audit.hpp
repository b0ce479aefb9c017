#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_base/save.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The window-phase audit: one capture at a fixed tick or frame of the main view's transparent
// phase as sorted, before batching, written once to "<stem>-window-phase.txt" beside the run's
// capture under "local".
namespace quor_app::window_phase_audit {

struct Target {
  enum class Kind : std::uint8_t { tick, frame };
  Kind kind = Kind::tick;
  std::uint64_t index = 0;  // 1..1,000,000

  // "tick:N" or "frame:N".
  [[nodiscard]] static Result<Target> parse(std::string_view text);
  bool operator==(const Target&) const = default;
};
// "Tick(60)" or "Frame(1000000)".
std::string debug(Target target);

// The report file and whether it has been written, shared by the two worlds' systems.
struct Shared {
  quor_base::PoisonLock<std::optional<quor_base::save::FreshFile>> file;
  std::atomic<bool> done{false};
};

// The main world's resource the extraction reads.
struct Audit {
  Target target;
  std::shared_ptr<Shared> shared;
};

// Opens the report beside `capture` (its parent under the folder `local`, its stem naming the
// report), writes its pending line and adds `extract` and `write_phase`; `install` takes "local"
// of the working folder.
[[nodiscard]] Result<> install(quor_engine::App& app, Target target, const std::filesystem::path& capture);
[[nodiscard]] Result<> install_under(quor_engine::App& app, Target target, const std::filesystem::path& capture,
                                     const std::filesystem::path& local);

// The render world's systems: the snapshot of the main world once the target is reached with
// exactly one viewer camera (extraction), and the report of the main view's sorted transparent
// phase (a step between sorting and batching).
void extract(quor_engine::ecs::World& render);
void write_phase(quor_engine::ecs::World& render);

}  // namespace quor_app::window_phase_audit
