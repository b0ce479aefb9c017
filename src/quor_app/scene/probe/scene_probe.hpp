#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_engine::gpu {
struct BindingLimits;
}

// The track's local HDR reflection probe: six capture cameras render the scene around a point
// near the start into six HDR faces, the faces are copied into one cube on the render side, and
// a local light probe with a parallax box lights the main views from that cube. The probe is
// frozen after its first copy, or follows the player's car every frame. Beside it stand its
// diagnostics: a mirror sphere beside the probe point, a read-back audit of the copied cube, a
// report that the main views (and no capture view) are lit by it, and the lines printed on exit.
namespace quor_app::scene_probe {

using Vec3 = quor_engine::math::Vec3;
using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;

// The probe point.
struct Position {
  Vec3 point{};
};

// A capture camera and its face 0..5 (copied into the render world).
struct ProbeCamera {
  std::uint32_t face = 0;
};

// The one probe entity.
struct SceneProbe {};

// The probe's cube and its shared state; the main and the render world hold copies that share
// the counters, the flags and the last capture centre.
struct Cube {
  struct Centre {
    std::mutex lock;
    Vec3 point{};
  };
  std::array<ImageHandle, 6> faces{};
  ImageHandle cube{};
  std::shared_ptr<Centre> capture_centre = std::make_shared<Centre>();
  std::shared_ptr<std::atomic<std::uint64_t>> copies = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);     // a copy was submitted
  std::shared_ptr<std::atomic<bool>> verified = std::make_shared<std::atomic<bool>>(false);  // the read-back audit passed
  std::shared_ptr<std::atomic<bool>> bound = std::make_shared<std::atomic<bool>>(false);     // the binding report printed
  // The audit found no usable radiance: the probe is off and the sky lights the views again.
  std::shared_ptr<std::atomic<bool>> off = std::make_shared<std::atomic<bool>>(false);
  // The render side saw a capture view lit by a local probe: the main side stops the run.
  std::shared_ptr<std::atomic<bool>> recursion = std::make_shared<std::atomic<bool>>(false);
  // The frames the probe's cube was filtered into its specular and diffuse forms.
  std::shared_ptr<std::atomic<std::uint64_t>> filtered = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t size = 1024;
  Vec3 target_centre{};
  bool moving = false;

  // The shared last capture centre, read under its lock.
  Vec3 last_capture_centre() const;
  void set_capture_centre(Vec3 point) const;
};

inline constexpr std::string_view recursion_message = "recursive local-probe illumination in a capture view";

// The probe's mode as the assembly hands it in.
struct Options {
  std::uint32_t size = 1024;
  bool moving = false;
};

// The local point above a grid slot (or the car's origin) the probe sits at.
inline constexpr Vec3 lift{0.0f, 1.3f, 0.0f};
// The capture exposure and what the probe's light multiplies back: 2^13 x 1.2.
inline constexpr float capture_ev100 = 13.0f;
inline constexpr float intensity = 9830.4f;
inline constexpr float near = 0.05f;
inline constexpr float far = 10000.0f;
// The probe's box: a cube of 60 m with a falloff of a quarter, and the parallax box's half extents
// in probe units (60 x 30 x 60 m).
inline constexpr float influence = 60.0f;
inline constexpr float falloff = 0.25f;
inline constexpr Vec3 parallax_half_extents{0.5f, 0.25f, 0.5f};
// Frames the render side waits before the first copy; the copies between two copy lines; the
// copies a moving probe makes before its second audit.
inline constexpr std::uint64_t warmup_frames = 60;
inline constexpr std::uint64_t copy_line_every = 120;
inline constexpr std::uint64_t second_audit_copies = 120;

// The capture camera of face `face` (0 +X, 1 -X, 2 +Y, 3 -Y, 4 -Z, 5 +Z, each with its up) at
// `centre`, unit scale. A face above 5 is an internal error.
quor_engine::transform::Transform face_transform(std::uint32_t face, Vec3 centre);

// A slot's column-major transform applied to a point.
Vec3 apply(const std::array<float, 16>& matrix, Vec3 point);

// Reads "slot_00" of the route's grid and inserts `Position` (the slot applied to `lift`), the
// options and the probe's systems. The grid reader's error comes back as it is.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route, Options options);

// The systems, each a world function (the render-world ones take the render world).
quor_engine::SystemResult setup(quor_engine::ecs::World& world);
quor_engine::SystemResult activate(quor_engine::ecs::World& world);
quor_engine::SystemResult follow(quor_engine::ecs::World& world);
quor_engine::SystemResult exit_report(quor_engine::ecs::World& world);

// The probe's lines.
std::string limits_line(const quor_engine::gpu::BindingLimits& limits);
std::string setup_line(std::uint32_t size, Vec3 centre, std::size_t excluded, bool moving);
std::string copy_line(std::uint32_t size, std::uint64_t copies, Vec3 centre);
std::string applied_line(bool moving);
std::string exit_line(bool moving, std::uint64_t copies, Vec3 centre, bool ready);

// The render side's copy step: whether a copy is due this frame, given the frames the system
// has seen (counted from 1), the probe's state and what the GPU side has.
struct CopyGate {
  std::uint64_t frame = 0;
  bool ready = false;
  bool moving = false;
  std::size_t pipelines_waiting = 0;
  bool textures = false;
};
bool copy_due(const CopyGate& gate);

// The calibration sphere's point: `Position`'s point 3 m along -X.
struct CalibrationPosition {
  Vec3 point{};
};

// Reads "slot_00" again and inserts `CalibrationPosition`; adds `calibration` to the post-start-up
// stage. The grid reader's error comes back as it is.
[[nodiscard]] Result<> install_calibration(quor_engine::App& app, const std::filesystem::path& game_root,
                                           const quor_tools::route::Route& route);
// Spawns the mirror sphere beside the probe (once).
quor_engine::SystemResult calibration(quor_engine::ecs::World& world);
std::string calibration_line(Vec3 centre);

// A UV sphere: `sectors` around, `stacks` from pole to pole.
quor_engine::render::mesh::Mesh uv_sphere(float radius, std::uint32_t sectors, std::uint32_t stacks);

// The read-back audit.
struct AuditOnce {
  bool used = false;
};

// What the audit finds in a cube read back as six layers of half-float RGBA texels.
struct Findings {
  float max_rgb = 0.0f;
  std::uint64_t pixels_above_one = 0;
  std::array<std::uint64_t, 6> nonzero_per_face{};
};
// An IEEE half float's value.
float half_value(std::uint16_t bits) noexcept;
// The audit of the bytes (exactly size^2 x 48 of them, else an internal error): "HDR probe has
// nonfinite radiance" or "HDR probe contains empty faces" when the radiance is unusable.
[[nodiscard]] Result<Findings> audit(std::span<const std::uint8_t> bytes, std::uint32_t size);
// "scene-probe-{build}-{ms}.rgba16f" under the data folder's "graphics" (made 0700), written 0600.
[[nodiscard]] Result<std::filesystem::path> keep_evidence(const std::filesystem::path& graphics, std::string_view build,
                                                          std::uint64_t unix_ms, std::span<const std::uint8_t> bytes);
std::string verified_line(std::size_t bytes, const Findings& findings, const std::filesystem::path& evidence);

// A completed read-back of the whole cube: audits it once (the marker's first completion only),
// keeps the file and sets `verified`. Unusable radiance prints its message on standard error and
// switches the probe off (the sky lights the views again); the run goes on. File-system failures
// stop the run.
quor_engine::SystemResult audit_readback(quor_engine::ecs::World& world, AuditOnce& once,
                                         std::span<const std::uint8_t> bytes);

// The render side's binding report, given what the views carry.
struct Binding {
  std::size_t main_views_with_probe = 0;
  std::size_t capture_views = 0;
  bool capture_view_with_probe = false;
  bool filters_ready = false;
};
// Stops with "recursive local-probe illumination in a capture view"; otherwise the line once the
// filters are ready, or none.
[[nodiscard]] Result<std::optional<std::string>> binding_report(const Binding& binding);

}  // namespace quor_app::scene_probe
