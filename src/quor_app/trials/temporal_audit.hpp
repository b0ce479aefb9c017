#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}

// The temporal input audit: once, at a chosen drive tick, the raw motion vectors and depth of a
// bounded region around the player's car, as the main view's temporal anti-aliasing would read
// them, copied by a compute pass into a storage buffer, read back as float bits and written with
// the frame's frozen camera and body matrices into a fresh evidence folder under "local". The
// optional pair mode captures two exactly consecutive frames and proves that the second frame's
// previous-view matrices are what the first one declared.
namespace quor_app::temporal_audit {

using Mat4 = quor_engine::math::Mat4;
using UVec2 = std::array<std::uint32_t, 2>;
using Vec2 = std::array<float, 2>;

// The read-back buffer: three parameter vectors, then one four-word sample per ROI pixel.
inline constexpr std::size_t sample_capacity = 196'608;
inline constexpr std::size_t buffer_vectors = sample_capacity + 3;
inline constexpr std::size_t buffer_bytes = buffer_vectors * 16;  // 3,145,776
inline constexpr std::uint32_t roi_max_width = 512;
inline constexpr std::uint32_t roi_max_height = 384;
inline constexpr std::uint32_t request_id = 1;
inline constexpr std::uint8_t stamp_recorded = 4;
inline constexpr std::uint8_t stamp_complete = 7;

// The view's matrices of the frame before, as a temporal history keeps them.
struct PreviousView {
  Mat4 clip_from_world;
  Mat4 view_from_world;
  Mat4 clip_from_view;
  Mat4 world_from_clip;
};

// What a motion-vector prepass gives for one view (render world): its sampled motion texture
// (x, y in the first two channels) and depth, their size, the previous-view data and the view's
// sub-pixel jitter. The renderer has no such prepass, previous-view data or jitter yet, so
// nothing in a run inserts `Prepass` and `install` refuses; tests supply it.
struct ViewInputs {
  quor_engine::ecs::Entity view;  // the main world's camera
  quor_engine::gpu::ImageView motion;
  quor_engine::gpu::ImageView depth;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<PreviousView> previous;
  std::optional<Vec2> jitter;
};
struct Prepass {
  std::vector<ViewInputs> views;
};

// One frame of the pair, as the render world saw it.
struct PairStamp {
  std::uint32_t source_frame = 0;
  std::uint64_t source_tick = 0;
  std::uint32_t render_frame = 0;
  quor_engine::ecs::Entity view;
  Mat4 clip;  // unjittered clip-from-world
  Mat4 expected_history_clip;
  Mat4 body;
  UVec2 size{};
  UVec2 origin{};
  UVec2 extent{};
  std::optional<Vec2> jitter;
};
// Bit for bit, floats included.
bool same_bits(const PairStamp& a, const PairStamp& b) noexcept;

using Stamps = std::vector<std::pair<PairStamp, std::uint8_t>>;
struct PairCapture {
  quor_base::PoisonLock<Stamps> stamps;
  quor_base::PoisonLock<std::optional<std::string>> join_failure;
};

// The pipeline warm-up as the frame's update saw it.
struct PairWarmup {
  std::uint32_t source_frame = 0;
  bool ready = false;
};

// The frame a slot was dispatched in: the header the GPU writes and the metadata text.
struct Frozen {
  std::array<std::uint32_t, 12> header{};
  std::string metadata;
};

// One slot's flags: dispatched (render world), queued (main world), completed.
struct Slot {
  std::shared_ptr<std::atomic<bool>> dispatched = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> completed = std::make_shared<std::atomic<bool>>(false);
  bool queued = false;
};

// The main world's resource, copied into the render world every frame: the shared parts are
// the same in both.
struct Audit {
  std::filesystem::path directory;
  std::vector<Slot> slots;  // one, or two in pair mode
  std::shared_ptr<std::atomic<bool>> failed_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<quor_base::PoisonLock<std::vector<std::optional<Frozen>>>> frozen;
  std::uint64_t tick = 0;
  std::shared_ptr<PairCapture> pair;  // pair mode only
  std::optional<Vec2> centre;

  // An audit of `slots` slots (1 or 2) into `directory`.
  static Audit make(std::filesystem::path directory, std::uint64_t tick, std::size_t slots, bool pair,
                    std::optional<Vec2> centre);
  bool failed() const noexcept { return failed_flag->load(); }
  // Per slot: its read-back has completed.
  std::vector<bool> ready() const;
};

// The frame's matrices and counters, written after transforms are propagated (main world).
struct Snapshot {
  Mat4 body;
  Mat4 previous_body;
  std::uint64_t source_tick = 0;
  std::uint32_t source_frame = 0;
};

// Marks the view to audit: every viewer camera gets it after start-up.
struct AuditView {};
// On a read-back request's entity.
struct AuditOnce {
  std::size_t slot = 0;
  bool handled = false;
};

// Sets the failed flag; whoever sets it first prints "temporal_audit verified=false error=...".
void report_failure(const Audit& audit, const std::string& message);

// The general inverse; none when a value is not finite or the matrix is singular.
std::optional<Mat4> inverse(const Mat4& m) noexcept;
bool finite(const Mat4& m) noexcept;

// Clip-from-view with the view's jitter, as the temporal anti-aliasing offsets it.
Mat4 jittered(const Mat4& clip_from_view, std::optional<Vec2> jitter, UVec2 size) noexcept;
// The affine inverse of world-from-view (3x3 by cofactors, then the translation).
Mat4 affine_inverse(const Mat4& world_from_view) noexcept;

// The ROI of a frame: its extent (the size, at most 512 x 384) and origin around the fixed
// centre, or the projection of the body's centre through `current_unjittered` ("body center
// behind camera").
struct Roi {
  UVec2 origin{};
  UVec2 extent{};
};
[[nodiscard]] Result<Roi> region(UVec2 size, const Mat4& current_unjittered, const Mat4& body,
                                 std::optional<Vec2> centre);
// The compute dispatch over the ROI: 8 x 8 pixels per workgroup.
std::array<std::uint32_t, 3> workgroups(UVec2 extent) noexcept;

// The three parameter vectors: identity, dimensions and origin, extent.
std::array<std::uint32_t, 12> parameters(std::uint32_t source_frame, std::uint64_t source_tick, std::size_t slot,
                                         UVec2 size, const Roi& roi) noexcept;

// The pair's next slot for this frame's stamp: a slot, nothing to do, or the refusal.
[[nodiscard]] Result<std::optional<std::size_t>> select_ready(PairCapture& pair, std::uint64_t tick,
                                                              const PairStamp& stamp,
                                                              const std::optional<PairWarmup>& warmup);
// Whether the second slot's previous-view clip and previous body are what the first declared.
[[nodiscard]] Result<> previous_matches(PairCapture& pair, bool second, const Mat4& previous_clip,
                                        const Mat4& previous_body);

// The frame's metadata text.
struct FrameFacts {
  std::uint32_t source_frame = 0;
  std::uint64_t source_tick = 0;
  std::uint32_t render_frame = 0;
  quor_engine::ecs::Entity view;
  UVec2 size{};
  Roi roi;
  Mat4 body;
  Mat4 previous_body;
  Mat4 current_unjittered;
  Mat4 inverse_jittered;
  PreviousView previous;
  std::optional<Vec2> jitter;
};
// The pair's list is read under its lock, so the pair is not const.
std::string metadata(const FrameFacts& facts, PairCapture* pair, const std::optional<PairWarmup>& warmup);
std::string matrix_text(const Mat4& m);

// The read-back of `slot`: checked against its frozen frame, written as "motion-depth.bin" and
// "metadata.txt" (with the slot number in pair mode), the join checked for the second slot.
// Gives the verified trace record, or the refusal: "capture metadata absent", "buffer size
// mismatch", "GPU/main-frame header mismatch", "invalid ROI extent", "nonfinite or invalid
// motion/depth sample", a write error, the stored join failure.
[[nodiscard]] Result<std::string> accept(const Audit& audit, std::size_t slot, std::span<const std::uint8_t> bytes);

// The refusal of a run whose renderer gives no motion-vector prepass.
inline constexpr std::string_view prepass_not_built =
    "the temporal audit's motion-vector prepass, previous-view data and jitter (temporal_audit::Prepass) are not "
    "built yet";

// The audit of a run with "--temporal-audit TICK" into `directory` (the render file's folder
// and stem followed by "-temporal") under "local" of the working folder. Refuses, in order:
// "temporal audit requires a bounded positive tick and renderer", `local` not canonical (its
// error), "audit parent absent", the parent not canonical (its error), "temporal evidence must
// stay under ignored local/", no motion-vector prepass, the folder's creation (its error, also
// when it exists), the pair and CPU-geometry requests; a refusal leaves no folder behind.
[[nodiscard]] Result<> install(quor_engine::App& app, std::uint64_t tick, const std::filesystem::path& directory,
                               std::optional<Vec2> centre);
[[nodiscard]] Result<> install_under(quor_engine::App& app, std::uint64_t tick, const std::filesystem::path& directory,
                                     std::optional<Vec2> centre, const std::filesystem::path& local);

// The compute shader's text.
extern const char* const shader_text;

}  // namespace quor_app::temporal_audit
