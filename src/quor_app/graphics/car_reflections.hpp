#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_tools::route {
class Route;
}

// The level of detail of the cars' reflections, 0 (off) to 4 (ultra), and what the reflection
// probes decide: how many faces render a frame, which meshes the faces see, where the static
// cube is captured, and how a read-back cube is written out.
namespace quor_app::car_reflections {

struct Level {
  // "off" 0; "low", "128", "static" 1; "256", "original" 2; "512", "high" 3; "1024", "ultra" 4.
  static std::optional<std::uint8_t> parse(std::string_view text) noexcept;
  // "off", "static", "original", "high" or "ultra".
  static std::string_view name(std::uint8_t level) noexcept;
  // Texels per face edge: 128 for the static capture, 256, 512 or 1024 live; 0 when off.
  static std::uint32_t face_size(std::uint8_t level) noexcept;
};

inline constexpr std::uint32_t layer_index = 27;
// The live probe's centre: this far up the focused car's up axis from its origin.
inline constexpr float centre_lift = 0.5f;
// The centre moves at least this far from the last full selection before all meshes are chosen anew.
inline constexpr float reselect_distance = 2.0f;

// QUOR_CAR_REFLECTIONS_FACES as text: an unsigned decimal number clamped to 1..6; 6 when unset or
// not a number.
std::uint32_t faces_per_frame(const std::optional<std::string>& text);
// QUOR_CAR_REFLECTIONS_DUMP as text: the copy count to wait for, or none (no dump).
std::optional<std::uint64_t> dump_request(const std::optional<std::string>& text);

// Which meshes the live faces see: the smallest ratio of radius to distance and the farthest reach.
struct SelectionValues {
  float min_object_size = 0.2f;
  float far = 500.0f;
  bool operator==(const SelectionValues&) const = default;
};
// From the bytes of the route's "route_overrides.xml" (none when unreadable), adjusted for the level.
SelectionValues selection_values(const std::optional<std::vector<std::uint8_t>>& route_overrides, std::uint8_t level);

// The static cube's capture point: the first "static_env_map" node of the scene files, in order
// (none where a file could not be read), else the origin.
struct StaticOrigin {
  quor_engine::math::Vec3 origin{};
  bool node = false;
};
StaticOrigin static_origin(const std::vector<std::optional<std::vector<std::uint8_t>>>& scene_files);
// "car_reflections level=static size=128 origin=[x, y, z] node=static_env_map|none"
std::string static_line(const StaticOrigin& at);
// The live level's line, "car_reflections level=... size=... faces=6 per_frame=... ...".
std::string live_line(std::uint8_t level, std::uint32_t per_frame, const SelectionValues& values);

// Where a face camera stands and looks: at `centre`, along face `face`'s direction (0 +X, 1 -X,
// 2 +Y, 3 -Y, 4 -Z, 5 +Z) with the face's up.
quor_engine::transform::Transform face_transform(quor_engine::math::Vec3 centre, std::uint32_t face);
// Whether face `face` renders in frame `frame` when `per_frame` faces render each frame.
bool face_active(std::uint32_t face, std::uint64_t frame, std::uint32_t per_frame);

// A full re-selection is due: no selection yet, or the centre moved `reselect_distance` or more.
bool full_pass(const std::optional<quor_engine::math::Vec3>& last_centre, quor_engine::math::Vec3 centre);
// Near and large enough to be seen from `centre`; an entity without a box always is.
bool within_reach(const std::optional<quor_engine::math::Aabb>& box, const quor_engine::math::Affine& world,
                  quor_engine::math::Vec3 centre, const SelectionValues& values);
// The layers an entity takes: layer 27 beside layer 0 when reflected, never without layer 0.
quor_engine::render::view::RenderLayers reflected_layers(
    const std::optional<quor_engine::render::view::RenderLayers>& current, bool reflected);

// Writes a read-back cube (six faces of four half floats a texel) as a PNG strip of the faces
// side by side, tone mapped and sRGB encoded; "bytes={count}" when the length is not a cube's.
Result<> save_cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size, const std::filesystem::path& path);
// The strip's RGB pixels, as `save_cube_strip` writes them.
Result<std::vector<std::uint8_t>> cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size);

// The live probe: six face images rendered around the focused car, copied into one cube each frame.
using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;
struct Cube {
  std::array<ImageHandle, 6> faces;
  ImageHandle cube;
  std::uint32_t size = 0;
  // Cube copies submitted on the render side, shared with it.
  std::shared_ptr<std::atomic<std::uint64_t>> copies = std::make_shared<std::atomic<std::uint64_t>>(0);
};
// Where the probe stands this frame, where it stood at the last full selection, and the reach.
struct Selection {
  std::optional<quor_engine::math::Vec3> centre;
  std::optional<quor_engine::math::Vec3> last_centre;
  SelectionValues values;
};
struct Rotation {
  std::uint32_t per_frame = 6;
  std::uint64_t frame = 0;
};
// The requested read-back of the cube: once the copies reach `wait_for`.
struct Dump {
  std::uint64_t wait_for = 0;
  bool done = false;
};
// On a face camera: the cube face it renders.
struct FaceCamera {
  std::uint32_t face = 0;
};
// On the probe's own sun: a directional light on layer 27 only, so it lights the faces and no
// other view; it follows the scene's brightest sun, without shadows.
struct ProbeSun {};

// The live cube's image (zero-filled, six layers viewed as a cube) and a face target.
quor_engine::image::Image cube_image(std::uint32_t size);
quor_engine::image::Image face_image(std::uint32_t size);

// Sets up the reflections of `level`: nothing when off; at the static level one cube captured
// by the water probes at the route's "static_env_map" node; at the live levels the cube, its six
// face cameras (spawned once the viewer camera is there) and the systems that follow the focused
// car, choose what the faces see, keep shadow cascades off the faces and dump the cube on request.
[[nodiscard]] Result<> install(quor_engine::App& app, std::uint8_t level, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route);

// The live probe's systems, each once a frame.
void spawn(quor_engine::ecs::World& world);
void follow(quor_engine::ecs::World& world);
void assign_layers(quor_engine::ecs::World& world);
void drop_cascades(quor_engine::ecs::World& world);
void dump(quor_engine::ecs::World& world);

// "car reflection sun": the probe sun as the engine makes a directional light (white, 10000 lux,
// no shadows, biases 0.02 and 1.8), at the origin, on layer 27.
quor_engine::ecs::Entity spawn_sun(quor_engine::ecs::World& world);
// "car reflection face {face}": the camera of one face at the origin, drawing layer 27 into `target`.
quor_engine::ecs::Entity spawn_face(quor_engine::ecs::World& world, std::uint32_t face, const ImageHandle& target,
                                    float ev100);

}  // namespace quor_app::car_reflections
