#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_formats/display/osd_mesh.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
namespace render::mesh {
struct Mesh;
}
}  // namespace quor_engine

namespace quor_app::osd_scene {
struct Osd;
}

// The race display scene's minimap: the route ahead of the player as a ribbon seen by a camera
// behind and above the car, cut to the round map area, with one marker per entrant.
namespace quor_app::race_osd {

// How the minimap's camera follows the player: the ribbon's width scale and the camera's
// distance behind and height above the car (metres).
struct MapView {
  float zoom = 500.0f;
  float behind = 116.0f;
  float above = 110.0f;

  // The route's track row in the record database under `game_root`; the defaults, all three
  // together, for a missing file, table, row or field.
  static MapView load(const std::filesystem::path& game_root, std::string_view route);
  bool operator==(const MapView&) const = default;
};

// "osd_minimap version=1 event=view route=... zoom=... behind=... above=...".
std::string view_line(std::string_view route, const MapView& view);

// The near plane of the minimap's camera, as a view-space depth.
inline constexpr float near_depth = -0.1f;
// Where a hidden marker is put, far outside the map.
inline constexpr float hidden_x = 1000000.0f;

// A right-handed look-at view (the camera looks down -Z, +Y up).
quor_engine::math::Mat4 look_at(quor_engine::math::Vec3 eye, quor_engine::math::Vec3 target,
                                quor_engine::math::Vec3 up) noexcept;
// A right-handed perspective with zero-to-one depth: vertical field of view (radians), aspect,
// near and far distances.
quor_engine::math::Mat4 perspective(float fov_y, float aspect, float near, float far) noexcept;

// The minimap camera over the player's ground point: its view and projection. None when the
// car's forward direction has no length in the ground plane.
struct MapCamera {
  quor_engine::math::Mat4 view;
  quor_engine::math::Mat4 projection;
};
std::optional<MapCamera> map_camera(const MapView& view, quor_engine::math::Vec3 position,
                                    quor_engine::math::Vec3 forward);

// The ribbon of the line `points` (closed: the last point joins the first), `half_width` to
// each side in the ground plane, seen through `view` and `projection` and drawn in the map's
// space around `centre` within `radius`: flat triangle fans (z = 0), no segment behind the near
// plane, each polygon cut to a 64-sided circle; always below 65,536 vertices.
quor_formats::osd::Mesh map_ribbon(std::span<const std::array<float, 3>> points, bool closed,
                                   const quor_engine::math::Mat4& view, const quor_engine::math::Mat4& projection,
                                   float half_width, std::array<float, 2> centre, float radius);

// What the minimap keeps from its first frame.
struct Minimap {
  bool initialised = false;
  std::optional<std::array<float, 2>> centre;  // with the radius, in the map node's space
  float radius = 0.0f;
  std::optional<quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>> ribbon;
  std::vector<quor_engine::ecs::Entity> markers;  // the player's first
  float marker_depth = 0.0f;
  quor_engine::math::Vec3 marker_scale{1.0f, 1.0f, 1.0f};
};

// What one frame reads of the race.
struct MapFrame {
  std::vector<std::array<float, 3>> line;  // the AI line's points; empty without one
  bool closed = true;
  std::size_t entrants = 1;
  // Car k's position and forward direction, none without a pose; the player's first.
  struct Pose {
    quor_engine::math::Vec3 position;
    quor_engine::math::Vec3 forward;
  };
  std::vector<std::optional<Pose>> poses;
};

// One frame over the display scene `osd`: on the first, the ribbon entity under "track_mask"
// (which loses its own mesh) and the markers (copies of "opponent" for every entrant past the
// second); then the ribbon rebuilt and every marker placed, hidden or scaled. Nothing without
// the mask node or a line.
void step(quor_engine::ecs::World& world, Minimap& minimap, const osd_scene::Osd& osd, const MapView& view,
          const MapFrame& frame);

// The system over `Driving`, `Osd` and `MapView` (the defaults without it).
void minimap(quor_engine::ecs::World& world, Minimap& minimap);

// Adds `minimap` to the per-frame update stage after the system named `after`; returns its name.
std::string install_minimap(quor_engine::App& app, const std::string& after);

}  // namespace quor_app::race_osd
