#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/crowd/crowd_rig.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine::render::mesh {
struct Mesh;
}
namespace quor_engine::render::material {
struct StandardMaterial;
}

// The near actor's capture sweep: from frame 179 the actor steps through 31 poses of its stored
// forearm interval, one a frame, then holds the last; steps 0, 15 and 30 are captured. Each step
// is checked when the main world rewrites the mesh and again when the render world extracts the
// frame, so each saved picture shows the step it is named after. The first failed check fails
// the sweep for good.
//
// The engine counts a frame once its render world has run, so extraction of frame F still reads
// F: its frame is the count plus one, the stamp the main world gave the step it wrote.
namespace quor_app::crowd_preview {

inline constexpr std::uint32_t sweep_start_frame = 179;
inline constexpr std::uint8_t sweep_last_step = 30;
inline constexpr std::uint32_t sweep_first_stamp = sweep_start_frame + 1;
inline constexpr std::uint32_t sweep_hold_stamp = sweep_first_stamp + sweep_last_step + 1;  // 211
inline constexpr std::uint8_t sweep_steps = sweep_last_step + 1;

// On the actor entity.
struct SweepActor {};
// On a screenshot request entity: its slot, 0 to 2.
struct SweepShot {
  std::uint8_t slot = 0;
};

// One requested capture.
struct ShotSlot {
  std::uint64_t target = 0;  // the capture image
  std::uint64_t entity = 0;  // the screenshot request
  std::uint32_t extract_stamp = 0;
  bool extract_verified = false;
  bool saved = false;
  std::uint8_t step = 0;
  bool operator==(const ShotSlot&) const = default;
};

// Shared by the main world, the render world's extraction and the screenshot callbacks.
struct SweepLedger {
  std::array<std::optional<ShotSlot>, 3> slots{};
  std::uint8_t steps_seen = 0;  // by extraction
  bool failed = false;

  // Not failed, 31 steps extracted and the three shots verified and saved.
  bool finished() const noexcept;
};

// The ledger behind its mutex.
struct SweepShared {
  std::mutex mutex;
  SweepLedger ledger;
};

// The sweep's resource, inserted with the actor.
struct Sweep {
  std::shared_ptr<SweepShared> shared = std::make_shared<SweepShared>();
  quor_engine::ecs::Entity actor{};
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
  std::array<std::uint32_t, 16> transform{};
  std::string material_kind;
  // The mesh as last written: the attributes' bytes and the indices.
  std::vector<std::uint8_t> uvs;
  std::vector<std::uint8_t> positions;
  std::vector<std::uint8_t> normals;
  std::vector<std::uint16_t> indices;
  std::shared_ptr<const crowd_rig::SweepData> data;
  bool started = false;
  std::uint8_t step = 0;
  std::uint32_t extract_stamp = 0;
  std::optional<std::filesystem::path> folder;

  bool failed() const;
  bool finished() const;
};

// A transform's affine matrix as 16 raw values: the three columns with a fourth value 0, the
// translation with 1.
std::array<std::uint32_t, 16> transform_bits(const quor_engine::math::Affine& affine) noexcept;

// Marks the sweep failed and logs "crowd_sweep failure={} preserved=true no_retry=true".
void fail_sweep(SweepShared& shared, std::string_view message);

// The systems: the step and the mesh in post-update before the visibility check, the capture
// requests in the last stage, the checks of the render world's extraction. `install_sweep`
// schedules them: "sweep renderer absent" without a renderer.
quor_engine::SystemResult advance_sweep(quor_engine::ecs::World& world);
quor_engine::SystemResult request_sweep(quor_engine::ecs::World& world);
quor_engine::SystemResult extract_sweep(quor_engine::ecs::World& render_world);
[[nodiscard]] Result<> install_sweep(quor_engine::App& app);

// The step frame `frame` shows: none before frame 179, then frame - 179 up to 30, held after.
std::optional<std::uint8_t> sweep_step(std::uint32_t frame) noexcept;

// The main world's step at `frame`: none while waiting; "sweep frame overflow" at the counter's
// end; "finite sweep missed or reversed Extract step" for a first frame other than 179 or a step
// that goes back or skips.
[[nodiscard]] Result<std::optional<std::uint8_t>> advance_step(bool started, std::uint8_t current, std::uint32_t frame);

// Extraction's check of the step the main world stamped for `frame`; counts the step and returns
// true when it is a new one (its record is due), false while the last step is held.
[[nodiscard]] Result<bool> extract_step(SweepLedger& ledger, std::uint32_t stamp, std::uint8_t step,
                                        std::uint32_t frame);

// "crowd_sweep_extract step=... observed31_steps_not_GPU_fragments=true".
std::string extract_record(std::uint8_t step, std::uint32_t frame, std::string_view mesh, std::string_view actor);

// The capture slot of a step: steps 0, 15 and 30 into slots 0, 1 and 2.
std::optional<std::uint8_t> shot_slot(std::uint8_t step) noexcept;
// "00.png", "15.png", "30.png".
std::string shot_file(std::uint8_t step);
// The sibling folder "{stem}-sweep" of the capture file: "sweep capture stem absent" without one.
[[nodiscard]] Result<std::filesystem::path> sweep_folder(const std::optional<std::filesystem::path>& capture);

}  // namespace quor_app::crowd_preview
