#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/gpu/resources.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The OIT capacity audit: once, after the main transparent pass and before the order-independent
// transparency is resolved, a GPU snapshot of how many fragments the frame tried to store in
// the OIT fragment store against the store's capacity, with the frame's OIT allocation and
// settings, read back and written as "capacity.txt" and "capacity.bin" into a fresh evidence
// folder beside the capture. It only reports.
namespace quor_app::oit_capacity_audit {

using Target = window_phase_audit::Target;

// The OIT fragment store of the main view as the order-independent transparency fills it (a
// render-world resource): the one interface this audit reads it through. The renderer has no
// such transparency yet, so nothing inserts it in a run and the audit waits; tests supply it.
struct Store {
  quor_engine::gpu::Buffer attempts;  // storage: one u32, the global attempted-fragment counter
  quor_engine::gpu::Buffer capacity;  // uniform: one u32, the store's capacity
  std::uint32_t nodes_capacity_host = 0;  // the capacity as the host allocated it
  std::uint64_t node_elements = 0;
  std::uint64_t node_buffer_bytes = 0;
  std::uint64_t head_buffer_bytes = 0;
  // The view's OIT settings.
  std::uint32_t sorted_max = 0;
  float average = 0.0f;
  float alpha_threshold = 0.0f;
  // The view's resolve pipeline is ready.
  bool resolve_ready = false;
};

// The frame the dispatch was recorded in: its metadata line and the 12 words the read-back must
// hold (all but word 4, the attempts).
struct Frozen {
  std::string metadata;
  std::array<std::uint32_t, 12> expected{};
};

// Shared by the main and the render world.
struct Shared {
  std::atomic<bool> dispatched{false};
  std::atomic<bool> completed{false};
  std::atomic<bool> failed{false};
  quor_base::PoisonLock<std::optional<Frozen>> frozen;
};

// The main world's resource (copied into the render world each frame).
struct Audit {
  Target target;
  std::filesystem::path directory;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  bool queued = false;  // main world: the read-back has been asked for

  bool ready() const noexcept { return shared->completed.load(); }
  bool failed() const noexcept { return shared->failed.load(); }
};

// Marks the view to audit: every viewer camera gets it after start-up.
struct AuditView {};
// On the read-back request's entity.
struct AuditOnce {
  bool handled = false;
};

inline constexpr std::uint32_t identity_word = 0x4F495441;  // "OITA"
inline constexpr std::uint32_t settings_word = 0xC0DEC0DE;
inline constexpr std::uint32_t audited_width = 640;
inline constexpr std::uint32_t audited_height = 360;
inline constexpr std::size_t result_bytes = 48;

// The frame as the render world saw it when dispatching.
struct FrameFacts {
  std::uint32_t frame = 0;
  std::uint64_t tick = 0;  // below 2^32
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The metadata line and the expected header of a dispatch of `store` in that frame.
Frozen freeze(const Target& target, const FrameFacts& facts, const Store& store);
// The three parameter vectors the shader copies: identity, allocation, settings.
std::array<std::uint32_t, 12> parameters(const FrameFacts& facts, const Store& store);

// What a verified read-back gives.
struct Evidence {
  std::uint32_t attempts = 0;
  std::uint32_t capacity = 0;
  std::uint32_t dropped = 0;
  std::string status;
  std::string text;  // capacity.txt
};
// Checks the read-back against the frozen frame: "missing frame identity", "OIT audit
// requires48bytes", "GPU identity/capacity/settings differ from selected CPU frame".
[[nodiscard]] Result<Evidence> verify(const std::optional<Frozen>& frozen, std::span<const std::uint8_t> bytes);

// The audit of a run with "--oit-capacity-audit", into `directory` (the capture's path with its
// file name replaced by "oit-capacity") under the folder `local` ("local" of the working folder
// for `install`). Refuses, in order: "OIT audit requires bounded positive target and renderer",
// `local` not canonical (its error), "audit parent absent", the parent not canonical (its
// error), "OIT evidence must stay inside ignored local", the folder's creation (its error, also
// when it exists), the pending file's write. Writes "pending.txt", inserts `Audit` and adds the
// systems of both worlds.
[[nodiscard]] Result<> install(quor_engine::App& app, Target target, const std::filesystem::path& directory);
[[nodiscard]] Result<> install_under(quor_engine::App& app, Target target, const std::filesystem::path& directory,
                                     const std::filesystem::path& local);

// The compute shader's text.
extern const char* const shader_text;

}  // namespace quor_app::oit_capacity_audit
