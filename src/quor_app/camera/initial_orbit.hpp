#pragma once

#include <array>
#include <optional>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"

// Where the viewer's orbit starts: over the whole track scene, round the car shown alone, behind
// the player's car for the reference scene and the start view, or from a fixed camera.
namespace quor_app {

// What the initial orbit is worked out from.
struct OrbitScene {
  bool track_scene = false;
  // The track scene's bounds in world space; none when it draws nothing.
  std::optional<Bounds> bounds;
  // The player's pose, for the reference scene and the start view.
  std::optional<Matrix4> player_pose;
  // The fixed camera and the point it looks at, given together.
  std::optional<std::array<float, 3>> camera;
  std::optional<std::array<float, 3>> look_at;
};

// The orbit by these rules in order, each later one that applies replacing the earlier: over a
// track scene (yaw -0.4, pitch 0.85, the bounds' centre and radius, 2.4 radii away) or round the
// car alone (yaw -0.75, pitch 0.25, 7 m from (0, 0.65, 0), radius 3); behind the player's pose,
// from its local (-8, 6, -12) at its local (0, 1, 0), radius 6; from the fixed camera at its
// target, radius half the distance but at least 1. A camera within 0.1 m of its target fails
// with "camera and target too close". A track scene that draws nothing is orbited as the car
// alone.
[[nodiscard]] Result<Orbit> initial_orbit(const OrbitScene& scene);

// The world-space bounds of every drawn place of every part (each part's bounds carried by each
// of its transforms); none when nothing is drawn.
std::optional<Bounds> scene_bounds(const Car& scene);

}  // namespace quor_app
