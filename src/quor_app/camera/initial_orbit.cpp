/*
 * Chooses the viewer's starting orbit and measures the world bounds of a scene. initial_orbit
 * starts from a default and lets the player's pose, then the fixed camera, overwrite the whole
 * orbit. Those two go through looking, which turns an eye and a target into angles and a distance.
 * scene_bounds is independent of that and works from the parts alone.
 */
#include "quor_app/camera/initial_orbit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quor_formats/render/scene.hpp"

namespace quor_app {
namespace {

using quor_engine::math::Vec3;
using quor_engine::math::length;


// The orbit that sees `target` from `eye`.
Orbit looking(const Vec3& eye, const Vec3& target, float radius) {
  // Points from target to eye, so yaw 0 puts the eye on the +z side. The two points must differ,
  // since the pitch divides by their distance.
  const Vec3 d = eye - target;
  const float distance = length(d);
  Orbit o;
  o.yaw = std::atan2(d.x, d.z);
  o.pitch = std::asin(d.y / distance);
  o.distance = distance;
  o.target = target;
  o.radius = radius;
  return o;
}

Vec3 at(const Matrix4& pose, float x, float y, float z) {
  const auto p = quor_formats::scene::transform_point(pose, {x, y, z});
  return {p[0], p[1], p[2]};
}

}  // namespace

Result<Orbit> initial_orbit(const OrbitScene& scene) {
  Orbit o;
  if (scene.track_scene && scene.bounds) {
    const Bounds& b = *scene.bounds;
    const Vec3 lo{b.min[0], b.min[1], b.min[2]};
    const Vec3 hi{b.max[0], b.max[1], b.max[2]};
    o.yaw = -0.4f;
    o.pitch = 0.85f;
    o.target = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    // Half the box's diagonal, the radius of a sphere round all its corners.
    o.radius = length(hi - lo) * 0.5f;
    o.distance = 2.4f * o.radius;
  } else {
    o.yaw = -0.75f;
    o.pitch = 0.25f;
    o.distance = 7.0f;
    o.target = {0.0f, 0.65f, 0.0f};
    o.radius = 3.0f;
  }
  if (scene.player_pose) {
    // With an identity pose the offset is (-8, 5, -12), giving a distance of about 15.26 and a
    // pitch of about 0.33.
    o = looking(at(*scene.player_pose, -8.0f, 6.0f, -12.0f), at(*scene.player_pose, 0.0f, 1.0f, 0.0f), 6.0f);
  }
  if (scene.camera && scene.look_at) {
    const Vec3 eye{(*scene.camera)[0], (*scene.camera)[1], (*scene.camera)[2]};
    const Vec3 target{(*scene.look_at)[0], (*scene.look_at)[1], (*scene.look_at)[2]};
    const float distance = length(eye - target);
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(distance >= 0.1f)) return std::unexpected(std::string("camera and target too close"));
    o = looking(eye, target, std::max(distance * 0.5f, 1.0f));
  }
  return o;
}

std::optional<Bounds> scene_bounds(const Car& scene) {
  std::optional<Bounds> out;
  for (const Part& part : scene.parts) {
    if (!part.bounds) continue;
    const Bounds& b = *part.bounds;
    for (const Matrix4& placement : part.transforms) {
      for (int corner = 0; corner < 8; ++corner) {
        // The bits of corner pick max or min per axis: 5 takes max x, min y, max z. All eight are
        // needed because a rotation can make any of them the outermost.
        const std::array<float, 3> local{(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                                         (corner & 4) ? b.max[2] : b.min[2]};
        const auto p = quor_formats::scene::transform_point(placement, local);
        // Starting from the first point rather than zero keeps the origin out of the box.
        if (!out) out = Bounds{p, p};
        for (int i = 0; i < 3; ++i) {
          out->min[i] = std::min(out->min[i], p[i]);
          out->max[i] = std::max(out->max[i], p[i]);
        }
      }
    }
  }
  return out;
}

}  // namespace quor_app
