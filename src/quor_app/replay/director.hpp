#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/replay/frame.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/scene/replay_cameras.hpp"
#include "quor_tools/race/route.hpp"

// The replay director: films a replay with the route's own TV cameras, static or zooming along
// their paths, switched as the cars enter the activation zones along the track.
namespace quor_app::replay::director {

using quor_engine::math::Quat;
using quor_engine::math::Vec3;

inline constexpr std::string_view config_file = "replay_camera_config.xml";

enum class PathMode : std::uint8_t { projection = 0, speed_relative = 1, time = 2 };

struct CameraPath {
  std::vector<Vec3> points;                    // four a segment
  std::vector<std::array<float, 2>> curve;     // the percentage curve's (x, y) pairs, if any
  bool bezier = false;                         // the curve is a cubic in its y values
  float duration = 1.0f;                       // seconds
  bool loop = false;
  PathMode mode = PathMode::time;

  std::size_t segments() const noexcept { return points.size() / 4; }
  // The point at `u` (0..1 along the whole path; not-a-number counts 0).
  Vec3 at(float u) const;
  // The point `t` seconds along, through the percentage curve when there is one.
  Vec3 at_time(float t) const;
};

// The path called `name`; none when there is no such path.
std::optional<CameraPath> camera_path(const quor_formats::replay_cameras::Config& config, std::string_view name);

// What a zone's entry switches to: a camera by its index, or a target by its name.
struct Activation {
  std::optional<std::size_t> camera;
  std::optional<std::string> target;
  bool operator==(const Activation&) const = default;
};
Activation activation(const quor_formats::replay_cameras::Config& config, std::string_view name);

// A camera pose for one frame; the rotation turns the camera's -Z onto its view direction.
struct Shot {
  Quat rotation{};
  Vec3 position{};
  float fov = 0.0f;  // radians
  static Shot lerp(const Shot& a, const Shot& b, float t);
};

struct TrackCamera {
  std::optional<CameraPath> eye_path;
  std::optional<CameraPath> target_path;
  Quat fixed_rotation{};
  Vec3 fixed_position{};
  Vec3 fixed_eye{};
  float fov = 45.0f;  // degrees
  float min_fov = 45.0f;
  float max_fov = 45.0f;
  float framing = 0.0f;  // metres
  Vec3 target_offset{};  // in the car's frame
  float zoom_rate = 0.0f;  // degrees a second
  float roll = 0.0f;       // radians
  float look_ahead = 0.0f;  // seconds
  bool fixed = false;
  bool zoom = false;
  bool horizon = false;

  // The running shot.
  float shot_time = 0.0f;
  float eye_progress = 0.0f;
  float target_progress = 0.0f;
  float current_fov = 0.0f;  // radians; 0 until a shot starts

  static TrackCamera from(const quor_formats::replay_cameras::Config& config,
                          const quor_formats::replay_cameras::Camera& camera);

  // The point of `path` for a car at `target` moving at `speed` (m/s), `t` seconds into the
  // shot; a projecting path moves `progress` forward only.
  static Vec3 path_point(const CameraPath& path, float& progress, Vec3 target, float speed, float t);
  // Eye and target for a car at `pose` moving at `velocity`.
  std::array<Vec3, 2> eye_and_target(const frame::Pose& pose, Vec3 velocity);
  // Begins a shot: time 0, eye and target at their paths' starts.
  Shot start(const frame::Pose& pose, Vec3 velocity);
  // The shot `dt` seconds on.
  Shot step(float dt, const frame::Pose& pose, Vec3 velocity);

 private:
  Shot shot(Vec3 eye, Vec3 target, float dt);
};

// An activation zone: a box turned by `rotation` about `centre`.
struct Zone {
  Vec3 centre{};
  Vec3 half{};
  Quat rotation{};
  Activation activates;
  bool contains(Vec3 p) const;
};

struct Director {
  std::vector<TrackCamera> cameras;
  std::vector<std::string> names;
  std::vector<Zone> zones;

  static Director from(const quor_formats::replay_cameras::Config& config);
  // Reads the route's configuration under `game_root`; the error names the file.
  static Result<Director> load(const std::filesystem::path& game_root, const quor_tools::route::Route& route);

  // The zones a car moving from `from` to `to` entered, in the order it first was inside each.
  std::vector<std::size_t> crossed(Vec3 from, Vec3 to) const;
};

// The camera's look from `eye` at `target` with the world's up, turned by `roll` about the view.
Quat look(Vec3 eye, Vec3 target, float roll);

}  // namespace quor_app::replay::director
