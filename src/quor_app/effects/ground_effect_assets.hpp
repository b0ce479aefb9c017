#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine::render::mesh {
struct Mesh;
}

// What the ground effects (skid marks, tyre smoke, wheel debris, ground cover, the wheels' ground
// contact) and the exterior driver figures share: texture banks read from packages under the
// game root, their images, never-empty effect meshes, the cost counters with their periodic
// report, and a camera pinned in place for looking at the effects.
namespace quor_app::ground_effect_assets {

// The named textures of the package at `path` under the game root, each as a DDS file with its
// mip chain, by name; a name the package lacks is left out. Errors: the file's, or the package's
// prefixed with its path.
[[nodiscard]] Result<std::map<std::string, std::vector<std::uint8_t>, std::less<>>> package(
    const std::filesystem::path& game_root, std::string_view path, std::span<const std::string_view> names);

// The DDS bytes as an sRGB image through the common texture path, sampled linearly at every
// level with U repeating (`repeat_u`) or clamped to the edge, V repeating and W clamped.
[[nodiscard]] Result<quor_engine::image::Image> image(std::span<const std::uint8_t> dds, bool repeat_u);

// A triangle list of positions, normals, texture coordinates and colours (the four lists of equal
// length) with 32-bit indices. Without indices it gets one degenerate triangle of three added
// blank vertices, so that a mesh is always drawable.
quor_engine::render::mesh::Mesh effect_mesh(std::vector<std::array<float, 3>> positions,
                                            std::vector<std::array<float, 3>> normals,
                                            std::vector<std::array<float, 2>> uvs,
                                            std::vector<std::array<float, 4>> colours,
                                            std::vector<std::uint32_t> indices);

// The cost counters, in nanoseconds: the skid-mark presentation, the wheel-debris presentation,
// the ground-cover presentation, and the simulation-rate systems (skid laying, debris simulation,
// wheel-ground update). Each measured system adds its run's time, whether or not the report is
// installed; only the report empties them.
enum class Counter : std::uint8_t { skid, debris, grass, tick };
inline constexpr std::size_t counter_count = 4;
extern std::array<std::atomic<std::uint64_t>, counter_count> COST;

// Adds `nanoseconds` to one counter.
void add_cost(Counter counter, std::uint64_t nanoseconds) noexcept;

// Measures its own lifetime on a monotonic clock and adds it to its counter at the end.
class CostTimer {
 public:
  explicit CostTimer(Counter counter) noexcept;
  ~CostTimer();
  CostTimer(const CostTimer&) = delete;
  CostTimer& operator=(const CostTimer&) = delete;

 private:
  Counter counter_;
  std::int64_t start_;
};

// Present once the cost report is installed.
struct TimingInstalled {};

inline constexpr std::string_view report_label = "quor_app::ground_effect_assets::report";

// Adds the report to the last stage, once, and only when QUOR_GROUND_TRACE is set (`ground_trace`).
void install_timing(quor_engine::App& app, bool ground_trace);
// The same with the process's diagnostics.
void install_timing(quor_engine::App& app);

// One run of the report: counts the run, and on every 600th empties the counters and gives
// "ground_effects_cost frames={runs} skid_ms= debris_ms= grass_ms= tick_ms=" with each counter's
// average milliseconds a frame over those 600 frames (three decimals).
std::optional<std::string> report(std::uint64_t& runs);

// A pinned camera: where it stands and what it looks at.
struct CameraOverride {
  quor_engine::math::Vec3 eye{};
  quor_engine::math::Vec3 target{};
  bool operator==(const CameraOverride&) const = default;
};

// QUOR_EFFECTS_CAMERA's text: items between commas, blanks trimmed, those that are not numbers
// dropped; exactly six numbers are the eye and the target, anything else no override.
std::optional<CameraOverride> camera_override(std::string_view text);

// Puts the single viewer camera at the eye, unscaled, looking along target - eye with +y up.
// Nothing without exactly one viewer camera with a transform.
void pin_camera(quor_engine::ecs::World& world, const CameraOverride& pinned);

inline constexpr std::string_view validation_camera_label = "quor_app::ground_effect_assets::validation_camera";

// The per-frame system: decides from QUOR_EFFECTS_CAMERA on its first run, and pins the camera
// every frame while there is an override. Callers order it after the drive's presentation.
quor_engine::SystemFn validation_camera();

}  // namespace quor_app::ground_effect_assets
