#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/phase.hpp"

// The object submission counting: on a bounded set of sample frames, how scene objects travel
// from visibility to draw calls. The main side lists what each camera view and shadow cascade
// holds ("object_visibility"); the render side how the phases binned it ("object_queue") and
// what the draws did ("object_commands"). The two sides count their own frames and are not
// joined.
namespace quor_app::gpu_passes::submissions {

// QUOR_OBJECT_SUBMISSIONS as an unsigned decimal from 1 to 360, or none.
std::optional<std::uint32_t> budget_of(const std::optional<std::string>& text);
std::optional<std::uint32_t> budget();

// Whether a frame is sampled: `counter` is the frame counter after raising it by one (so the
// first frame is 1): the first frame, every multiple of 30 and the budget's own frame.
bool sampled(std::uint32_t counter, std::uint32_t budget) noexcept;

// Phases by number: 0 opaque, 1 mask, 2 shadow.
inline constexpr std::array<std::string_view, 3> phase_words = {"opaque", "mask", "shadow"};
inline constexpr std::uint8_t opaque_phase = 0, mask_phase = 1, shadow_phase = 2;

// Material kinds. No raw-pass material exists yet, so nothing is classed raw.
enum class Kind : std::uint8_t { raw, standard, other, unknown };
std::string_view kind_word(Kind kind) noexcept;

// The caps of one sample.
inline constexpr std::size_t max_views = 64;
inline constexpr std::size_t max_entities = 131072;
inline constexpr std::size_t max_keys = 256;

// The main world's sample counter.
struct MainBudget {
  std::uint32_t sample = 0;
  std::uint32_t budget = 0;
};

// One main frame: the "object_visibility" records of a sample frame (none on other frames and
// once the budget is reached).
std::vector<std::string> visibility(quor_engine::ecs::World& main, MainBudget& state);

struct Counters {
  std::uint64_t direct = 0;
  std::uint64_t indirect = 0;
  std::uint64_t indirect_capacity = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};
struct Key {
  quor_engine::ecs::Entity view;
  std::uint8_t phase = 0;
  Kind kind = Kind::unknown;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& key) const noexcept;
};
struct Stats {
  std::unordered_map<Key, Counters, KeyHash> counts;
  std::uint64_t dropped = 0;
  std::uint32_t frame = 0;
  std::uint32_t budget = 0;
};

// Files one draw's outcome under its key; a new key past `max_keys` only raises `dropped`. The
// renderer issues no indirect draws, so every success is a direct call.
void record(Stats& stats, const Key& key, quor_engine::render::phase::CommandResult result);

// The render side's counting state, shared by the frame's start and end and every counted draw.
struct Observer {
  explicit Observer(std::uint32_t budget) { stats.budget = budget; }
  std::mutex lock;
  Stats stats;
  std::atomic<bool> active{false};
  bool done = false;
};
// A render-world resource holding it.
struct ObserverSlot {
  std::shared_ptr<Observer> observer;
};

// The render frame's start: the "object_queue" records of a sample frame.
std::vector<std::string> begin(quor_engine::ecs::World& render, Observer& observer);
// The render frame's end: the "object_commands" records of a sample frame.
std::vector<std::string> finish(Observer& observer);

// The draw that stands in for the stock draw's last command: the stock command's own result,
// counted under the item's view, `phase` and material kind while a sample frame is active.
quor_engine::render::phase::RenderCommand count_mesh(quor_engine::render::phase::RenderCommand draw, std::uint8_t phase,
                                                      std::shared_ptr<Observer> observer);
// A draw function with `count_mesh` in place of its last command.
quor_engine::render::phase::DrawFunction counting(const quor_engine::render::phase::DrawFunction& stock, std::uint8_t phase,
                                                   std::shared_ptr<Observer> observer);
// Puts the counting variants in the stock draws' slots: the opaque and mask phases' standard
// draw and both shadow draws. "submission observer missing stock draw function" when one is not
// there.
[[nodiscard]] Result<> wrap_all(quor_engine::ecs::World& render, const std::shared_ptr<Observer>& observer);

// The main side's counter and system, and, with a render sub-application, the observer, the
// wrapped draws and the frame's start and end.
[[nodiscard]] Result<> install(quor_engine::App& app, std::uint32_t budget);

}  // namespace quor_app::gpu_passes::submissions
