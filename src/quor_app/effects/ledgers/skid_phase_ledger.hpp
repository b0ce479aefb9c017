#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/effects/skid_marks.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_base::save {
class FreshFile;
}

// The skid phase ledger of a bounded motion capture: for every requested screenshot, proof that
// it was extracted, that the main view's transparent phase (as sorted, before batching) held the
// one skid-mark draw and the five smoke group draws where the chosen skid order puts them, that
// its picture was read back and that its PNG was saved. It never changes what is drawn. Written
// once, beside the capture as "{stem}.skid-phase.txt", when complete or at the drive's stop.
namespace quor_app::skid_phase_ledger {

// The guarded fixture profile and its cover draws of the player car's glass.
inline constexpr std::string_view profile_name = "bmw-istanbul-groups190x90";
// A transparent phase of more items than this is refused.
inline constexpr std::size_t max_phase_items = 50'000;
inline constexpr std::string_view skid_name = "skid marks";
inline constexpr std::string_view smoke_prefix = "Tyre smoke ";
inline constexpr std::string_view sprite_prefix = "Tyre smoke sprite ";

// One requested shot; complete once extracted, recorded in the phase, read back and saved.
struct Row {
  std::optional<std::string> phase;
  std::optional<std::uint32_t> extract_frame;
  std::uint64_t entity_bits = 0;
  std::uint64_t request_tick = 0;
  bool readback = false;
  bool png_saved = false;
  bool complete() const noexcept { return extract_frame && phase && readback && png_saved; }
};

// On the screenshot entity: the target it was taken of and its shot index.
struct Stamp {
  quor_engine::render::view::Target target;
  std::uint32_t index = 0;
};

struct State {
  std::optional<std::size_t> last_phase;
  std::vector<Row> rows;
  std::optional<std::string> failure;  // the first wins
  std::optional<std::vector<std::string>> cover_baseline;
  std::optional<std::uint32_t> last_extract_frame;
  std::size_t expected = 0;
  bool closed = false;
};

// How a publication went: nothing yet, or the ledger written complete or failed.
enum class Published : std::uint8_t { waiting, complete, failed };

// The ledger, shared by the main world (stamps, read-backs, PNGs, publication) and the render
// world (extraction, phase records); copies share it.
class Audit {
 public:
  // 90 shots with the profile, else 120.
  static std::size_t expected_for(bool bmw) noexcept { return bmw ? 90 : 120; }

  // A ledger with no file (tests): publication writes nothing.
  Audit(std::size_t expected, float expected_sort_bias, bool require_ground_first, bool bmw);
  // The same writing into `file`, whose pending line is written already.
  Audit(std::size_t expected, float expected_sort_bias, bool require_ground_first, bool bmw,
        quor_base::save::FreshFile file);

  float expected_sort_bias() const noexcept { return bias_; }
  bool require_ground_first() const noexcept { return ground_first_; }
  bool bmw() const noexcept { return bmw_; }
  std::size_t expected() const noexcept { return expected_; }

  // A new shot `index` taken by `entity` at drive tick `tick` of `target`: its row and the stamp
  // to put on the entity. None, with "duplicate/out-of-order request or rollback" recorded,
  // once a failure is held, for an index other than the next below `expected`, an entity with a
  // row already or a tick before the previous row's.
  std::optional<Stamp> stamp(std::uint32_t index, quor_engine::ecs::Entity entity, std::uint64_t tick,
                             const quor_engine::render::view::Target& target) const;
  // The picture of shot `index` arrived for `captured`: whether the PNG may be written.
  bool readback(std::uint32_t index, quor_engine::ecs::Entity requested, quor_engine::ecs::Entity captured) const;
  // The PNG of shot `index` was saved.
  void png(std::uint32_t index, quor_engine::ecs::Entity entity) const;
  // Written, no failure, every expected row complete.
  bool ready() const;
  // Records the message unless a failure is held.
  void fail(std::string message) const;
  // The failure held; "ledger lock poisoned" once the state's lock is.
  std::optional<std::string> failure() const;
  // Runs `fn` on the state under its lock; a poisoned lock runs nothing and gives false.
  bool with_state(const std::function<void(State&)>& fn) const;

  // Hands the phase text of shot `index` to its row: the next phase after the last recorded,
  // the row of `entity_bits`, extracted in `frame` with no phase yet. Unless a failure is held.
  void record_phase(std::size_t index, std::uint64_t entity_bits, std::uint32_t frame, std::string text) const;

  // Writes the ledger once it is complete, or once `checkpoint` (the drive stopped, failed or
  // reached its script limit) or a held failure ends it; then prints its last trace line.
  Published publish(bool checkpoint) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::size_t expected_ = 0;
  float bias_ = 0.0f;
  bool ground_first_ = false;
  bool bmw_ = false;
};

// The installation's settings from the skid order and the profile flag: the shots expected,
// the skid draw's sort bias and whether it must precede every smoke draw.
struct Settings {
  std::size_t expected = 0;
  float expected_sort_bias = 0.0f;
  bool require_ground_first = false;
};
// "BMW phase profile requires unchanged skid-order Off" (profile with another order), "mapped
// skid pilot accepts only Isolated or GroundFirst" (no profile, Off or Control).
[[nodiscard]] Result<Settings> settings_for(skid_marks::OrderMode order, bool bmw);

// The ledger of a run with "--motion-phase-map", beside `capture` under the folder `local`
// ("local" of the working folder for `install`). Refuses, in order: the settings' messages,
// "skid phase ledger requires renderer", `local` not canonical (its error), "capture parent
// absent", the parent not canonical (its error), "skid phase ledger must remain under ignored
// local/", a ledger that exists already (its error). Writes the pending line, inserts the
// `Audit`, adds `publish` to the update and the render world's extraction and phase record,
// and prints its enabled line (and the profile's line first).
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& capture, skid_marks::OrderMode order,
                               bool bmw);
[[nodiscard]] Result<> install_under(quor_engine::App& app, const std::filesystem::path& capture,
                                     skid_marks::OrderMode order, bool bmw, const std::filesystem::path& local);

// --- The render world's side ---

// One smoke or skid entity as extraction saw it.
struct Relevant {
  std::string name;
  bool skid = false;
};

// The profile's glass covers of the player car, by exact entity name, and their exact counts.
enum class CoverKind : std::uint8_t { window, head, rear };
std::optional<CoverKind> cover_kind(std::string_view name) noexcept;
std::string_view cover_kind_name(CoverKind kind) noexcept;
inline constexpr std::array<std::size_t, 3> cover_bounds = {6, 3, 8};
inline constexpr std::size_t cover_total = 17;

// A cover as extraction saw it; its identity is the whole of it.
struct Cover {
  CoverKind kind = CoverKind::window;
  std::string name;
  std::string source_part;
  std::string mesh;
  std::string material;
  std::string properties;
  std::uint64_t key = 0;  // the entity
  std::string identity() const;
};

// The covers admitted from one phase: one count per kind within the exact bounds.
class CoverCounts {
 public:
  // "duplicate BMW cover entity", "BMW cover family exceeds exact bound".
  [[nodiscard]] Result<> admit(std::uint64_t key, CoverKind kind);
  std::size_t count(CoverKind kind) const noexcept { return counts_[static_cast<std::size_t>(kind)]; }
  std::size_t total() const noexcept { return keys_.size(); }

 private:
  std::vector<std::uint64_t> keys_;
  std::array<std::size_t, 3> counts_{};
};

// What extraction selected this frame (a render-world resource).
struct Snapshot {
  struct Selected {
    std::uint32_t index = 0;
    quor_engine::ecs::Entity screenshot;
    std::uint32_t frame = 0;
    std::uint64_t tick = 0;
    quor_engine::ecs::Entity main_camera;
    quor_engine::render::view::Target target;
  };
  std::optional<Selected> selected;
  std::map<quor_engine::ecs::Entity, Relevant> relevant;
  std::map<quor_engine::ecs::Entity, Cover> covers;  // with the profile
  std::vector<std::uint64_t> seen;  // stamped screenshots met before
};

// The main world's side of one extraction: the stamped request, the viewer camera, the named
// skid and smoke entities and their association with the request's row. `frame` is the frame
// counter. Every refusal is the ledger's failure.
void extract_from(const quor_engine::render::app::MainWorld& main, std::uint32_t frame, const Audit& audit, Snapshot& snapshot);

// One item of the main view's sorted transparent phase that the ledger follows.
struct PhaseItem {
  std::size_t rank = 0;
  std::uint64_t phase_entity = 0;  // the render entity
  std::uint64_t entity_bits = 0;   // the main entity
  std::string name;
  bool skid = false;
  std::optional<quor_engine::math::Vec3> centre;
  float projected_z = 0.0f;
  float sort_bias = 0.0f;  // the pipeline's depth bias
  float distance = 0.0f;
  std::uint32_t pipeline = 0;
  bool ready = false;
  std::optional<bool> depth_write;  // none: no depth state
  std::string draw;
  std::optional<Cover> cover;  // a cover of the profile, not a skid or smoke draw
  std::uint32_t samples = 1;   // the pipeline's
};

// The priority key of an item: where the sorted phase puts it, ascending in drawing order. The
// transparent phase draws the farthest first, so the key is the negated sort distance.
inline float priority_key(const PhaseItem& item) noexcept { return -item.distance; }

// The least (smoke key - skid key) over the queued smoke draws, none without any; with
// `ground_first` every smoke draw must come strictly after the skid draw in key and rank.
// "nonfinite skid/smoke priority key", "nonfinite skid/smoke priority margin", "GroundFirst does
// not strictly precede every queued smoke draw".
[[nodiscard]] Result<std::optional<float>> priority_margin(const PhaseItem& skid, std::span<const PhaseItem> smoke,
                                                           bool ground_first);

// The phase text of a selected shot from the followed items of its view's phase (`items` is the
// phase's whole count; `view_line` the profile's view line), or the failure that ends the ledger. A failing priority check still
// gives its text, with the failure beside it.
struct PhaseText {
  std::string text;
  std::optional<std::string> failure;
};
[[nodiscard]] Result<PhaseText> phase_text(const Audit& audit, const Snapshot::Selected& shot,
                                           quor_engine::ecs::Entity render_view, std::size_t items,
                                           std::span<const PhaseItem> followed, std::string_view view_line = {});

// The render world's phase record, a step between sorting and batching.
void record(quor_engine::ecs::World& render);

}  // namespace quor_app::skid_phase_ledger
