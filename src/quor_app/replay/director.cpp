/*
 * Builds cameras and box-shaped zones from a parsed configuration, then gives the view for a frame
 * and the zones a movement passes through. Camera paths are cubic segments, sampled by elapsed
 * time or by the point nearest the car. TrackCamera carries shot time, path progress and lens
 * angle from call to call, so start has to reset them before step advances a new shot.
 * Director::crossed returns indices into zones, whose activations in turn hold a camera index or a
 * target name.
 */
#include "quor_app/replay/director.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/file.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_app::replay::director {

namespace rc = quor_formats::replay_cameras;
namespace m = quor_engine::math;

namespace {

// Multiplying by this turns degrees into radians: 45 gives about 0.785.
constexpr float degrees = 0.017453292f;
constexpr std::size_t max_config_bytes = 16u << 20;
// 33 samples make 32 equal steps, so s runs from 0 to 1 with both ends included. The divisor 32 in
// path_point has to change with this count.
constexpr std::size_t projection_samples = 33;
// At four steps a unit this cap is reached at a length of 100; longer moves get wider steps.
constexpr std::size_t max_crossing_segments = 400;

Vec3 vec(const rc::Vec3& v) { return {v[0], v[1], v[2]}; }

Vec3 cubic(const Vec3* p, float s) {
  const float r = 1.0f - s;
  return p[0] * (r * r * r) + p[1] * (3.0f * s * r * r) + p[2] * (3.0f * s * s * r) + p[3] * (s * s * s);
}

float cubic(const std::array<float, 2>* p, float s) {
  const float r = 1.0f - s;
  return p[0][1] * (r * r * r) + p[1][1] * (3.0f * s * r * r) + p[2][1] * (3.0f * s * s * r) + p[3][1] * (s * s * s);
}

// The curve must not be empty, which at_time checks first. A bezier curve uses u as its parameter
// and reads just the y values; with fewer than four pairs it falls back to straight lines between
// pairs.
float curve_at(const std::vector<std::array<float, 2>>& curve, bool is_bezier, float u) {
  if (!is_bezier || curve.size() < 4) {
    if (u <= curve.front()[0]) return curve.front()[1];
    for (std::size_t i = 1; i < curve.size(); ++i) {
      const auto& a = curve[i - 1];
      const auto& b = curve[i];
      // Where two pairs share an x, u at that x stops at the first of them and a larger u starts
      // from the second, so the curve can jump.
      if (u <= b[0]) {
        const float span = b[0] - a[0];
        return span > 0.0f ? a[1] + (b[1] - a[1]) * ((u - a[0]) / span) : b[1];
      }
    }
    return curve.back()[1];
  }
  const std::size_t segments = curve.size() / 4;
  const float x = std::min(u, 1.0f) * static_cast<float>(segments);
  // A negative float must not be cast to an unsigned type, hence the max. The min keeps u = 1 in
  // the last segment: with 8 pairs x is 2, segment is 1 and the cubic gets 1.
  const std::size_t segment = std::min(static_cast<std::size_t>(std::max(x, 0.0f)), segments - 1);
  return cubic(&curve[segment * 4], x - static_cast<float>(segment));
}

float distance_squared(Vec3 a, Vec3 b) { return m::dot(a - b, a - b); }

// The pose holds three axis vectors followed by the origin, so the local coordinates weight the
// axes and the origin is added last.
Vec3 apply(const frame::Pose& pose, Vec3 local) {
  const auto& v = pose.v;
  return Vec3{v[0], v[1], v[2]} * local.x + Vec3{v[3], v[4], v[5]} * local.y + Vec3{v[6], v[7], v[8]} * local.z +
         Vec3{v[9], v[10], v[11]};
}

// For a unit quaternion this is the inverse rotation.
Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }

}  // namespace

// Fewer than four points can't form a segment, so the first one stands for the whole path.
Vec3 CameraPath::at(float u) const {
  if (points.size() < 4) return points.empty() ? Vec3{} : points.front();
  // clamp lets not-a-number through, and casting that to an index would be undefined.
  if (std::isnan(u)) u = 0.0f;
  u = std::clamp(u, 0.0f, 1.0f);
  const std::size_t count = segments();
  const float x = u * static_cast<float>(count);
  // With two segments, u = 0.75 gives x = 1.5: segment 1, half way. The min stops u = 1 from
  // indexing one segment past the end.
  const std::size_t segment = std::min(static_cast<std::size_t>(x), count - 1);
  return cubic(&points[segment * 4], x - static_cast<float>(segment));
}

Vec3 CameraPath::at_time(float t) const {
  if (std::isnan(t)) t = 0.0f;
  t = std::max(t, 0.0f);
  // A looping path of 4 seconds at t = 5 is back at 1, so u is 0.25. Without the loop, t is held
  // at the duration and the camera rests on the path's end.
  if (loop) t = std::fmod(t, duration);
  float u = std::min(t, duration) / duration;
  if (!curve.empty()) u = curve_at(curve, bezier, u);
  return at(u);
}

std::optional<CameraPath> camera_path(const rc::Config& config, std::string_view name) {
  const rc::Path* path = config.path(name);
  if (path == nullptr) return std::nullopt;
  CameraPath out;
  // Projection wins when both flags are set.
  out.mode = path->flag("useTargetProjection")   ? PathMode::projection
             : path->flag("targetSpeedRelative") ? PathMode::speed_relative
                                                 : PathMode::time;
  if (const auto curve_name = path->attribute("percentageCurve")) {
    // A curve name that matches no path leaves the curve empty, and progress then follows time
    // evenly.
    if (const rc::Path* curve = config.path(*curve_name)) {
      out.bezier = curve->attribute("type") == "bezierPercentage";
      for (const rc::Vec3& p : curve->points) out.curve.push_back({p[0], p[1]});
    }
  }
  for (const rc::Vec3& p : path->points) out.points.push_back(vec(p));
  if (const auto duration = path->attribute("duration")) {
    // at_time divides by the duration, so a missing, unreadable, zero or negative value leaves the
    // default of 1 second.
    if (const auto value = rc::number(*duration); value && *value > 0.0f) out.duration = *value;
  }
  out.loop = path->flag("loop");
  return out;
}

// The prefix is tested first, so "target.leader" becomes the target "leader" even if a camera has
// that full name. Among cameras of the same name the first wins; no match leaves both fields
// empty.
Activation activation(const rc::Config& config, std::string_view name) {
  constexpr std::string_view target = "target.";
  if (name.starts_with(target)) return Activation{std::nullopt, std::string(name.substr(target.size()))};
  for (std::size_t i = 0; i < config.cameras.size(); ++i)
    if (config.cameras[i].attribute("name") == name) return Activation{i, std::nullopt};
  return {};
}

Shot Shot::lerp(const Shot& a, const Shot& b, float t) {
  Quat q = b.rotation;
  float d = a.rotation.x * q.x + a.rotation.y * q.y + a.rotation.z * q.z + a.rotation.w * q.w;
  // q and -q are the same rotation. Flipping one when the dot product is negative makes the blend
  // take the shorter arc.
  if (d < 0.0f) {
    q = {-q.x, -q.y, -q.z, -q.w};
    d = -d;
  }
  float wa = 1.0f - t;
  float wb = t;
  // Spherical weights divide by sin(angle), which nears 0 for almost equal rotations, so those
  // keep the linear weights. For an angle of 60 degrees at t = 0.5 both weights are about 0.577.
  if (d <= 0.9999999f) {
    const float angle = std::acos(std::min(d, 1.0f));
    const float s = std::sin(angle);
    wa = std::sin((1.0f - t) * angle) / s;
    wb = std::sin(t * angle) / s;
  }
  Quat r{a.rotation.x * wa + q.x * wb, a.rotation.y * wa + q.y * wb, a.rotation.z * wa + q.z * wb,
         a.rotation.w * wa + q.w * wb};
  const float n = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  if (n > 0.0f) r = {r.x / n, r.y / n, r.z / n, r.w / n};
  return Shot{r, a.position + (b.position - a.position) * t, a.fov + (b.fov - a.fov) * t};
}

Quat look(Vec3 eye, Vec3 target, float roll) {
  const Vec3 forward = m::normalize(target - eye);
  Vec3 up{0.0f, 1.0f, 0.0f};
  // When the view is within about 0.0001 radians of vertical, its cross product with Y is too
  // short to give a side axis, so Z serves as up.
  if (m::dot(m::cross(forward, up), m::cross(forward, up)) < 1e-8f) up = {0.0f, 0.0f, 1.0f};
  const Vec3 z = -forward;
  const Vec3 x = m::normalize(m::cross(up, z));
  const Vec3 y = m::cross(z, x);
  const Quat base = Quat::from_basis(x, y, z);
  // The roll multiplies from the left because its axis, forward, is in world space.
  return roll == 0.0f ? base : Quat::from_axis_angle(forward, roll) * base;
}

TrackCamera TrackCamera::from(const rc::Config& config, const rc::Camera& camera) {
  TrackCamera c;
  if (const auto name = camera.attribute("sourcePath")) c.eye_path = camera_path(config, *name);
  if (const auto name = camera.attribute("targetPath")) c.target_path = camera_path(config, *name);
  if (const auto q = camera.quaternion("orientation")) c.fixed_rotation = Quat{(*q)[0], (*q)[1], (*q)[2], (*q)[3]};
  // One attribute fills two fields: fixed_position serves static shots, fixed_eye serves moving
  // shots that have no eye path.
  if (const auto p = camera.vector("position")) c.fixed_position = c.fixed_eye = vec(*p);
  c.fov = camera.scalar("fov").value_or(45.0f);
  // Both limits default to fov, so a camera that sets neither has an empty range and shot()
  // doesn't zoom it.
  c.min_fov = camera.scalar("minFov").value_or(c.fov);
  c.max_fov = camera.scalar("maxFov").value_or(c.fov);
  c.framing = camera.scalar("framingSize").value_or(0.0f);
  if (const auto o = camera.vector("targetOffset")) c.target_offset = vec(*o);
  c.zoom_rate = camera.scalar("zoomRate").value_or(0.0f);
  c.roll = camera.scalar("roll").value_or(0.0f);
  c.look_ahead = camera.scalar("lookAheadTime").value_or(0.0f);
  c.fixed = camera.attribute("type") == "static";
  c.zoom = camera.attribute("type") == "zoom";
  c.horizon = camera.flag("horizon").value_or(false);
  return c;
}

Vec3 TrackCamera::path_point(const CameraPath& path, float& progress, Vec3 target, float speed, float t) {
  if (path.mode != PathMode::projection || path.segments() == 0) return path.at_time(t);
  const std::size_t segments = path.segments();
  float best = std::numeric_limits<float>::infinity();
  float u = 0.0f;
  for (std::size_t segment = 0; segment < segments; ++segment) {
    for (std::size_t i = 0; i < projection_samples; ++i) {
      const float s = static_cast<float>(i) / 32.0f;
      const float d = distance_squared(cubic(&path.points[segment * 4], s), target);
      // The strict comparison keeps the earliest of equally near samples.
      if (d < best) {
        best = d;
        u = (static_cast<float>(segment) + s) / static_cast<float>(segments);
      }
    }
  }
  // A nearest point behind the current progress is ignored, so a reversing car doesn't pull the
  // camera back.
  if (u >= progress) {
    // The share of the gap closed in one call grows with speed: 20 m/s gives about 0.45. It stays
    // at 0.1 below about 4.5 m/s and at 0.9 above about 40 m/s.
    const float a = std::clamp(std::fabs(speed) * 3600.0f * 0.001f * 0.6213712f * 0.01f, 0.1f, 0.9f);
    progress = a * u + (1.0f - a) * progress;
  }
  return path.at(progress);
}

// Not a pure query: on projection paths each call can advance eye_progress and target_progress.
std::array<Vec3, 2> TrackCamera::eye_and_target(const frame::Pose& pose, Vec3 velocity) {
  const Vec3 anchor = apply(pose, target_offset);
  const float speed = m::length(velocity);
  Vec3 eye = eye_path ? path_point(*eye_path, eye_progress, anchor, speed, shot_time) : fixed_eye;
  // Without a target path the camera aims ahead of the car: 50 m/s with a look-ahead of 0.2
  // seconds aims 10 metres past the anchor.
  const Vec3 target =
      target_path ? path_point(*target_path, target_progress, anchor, speed, shot_time) : anchor + velocity * look_ahead;
  // look() needs a direction, so an eye almost on its target is put 1 unit above the target's
  // height.
  if (distance_squared(eye, target) < 0.001f) eye = Vec3{eye.x, target.y + 1.0f, eye.z};
  return {eye, target};
}

Shot TrackCamera::shot(Vec3 eye, Vec3 target, float dt) {
  const bool zooming = zoom && min_fov != max_fov && zoom_rate != 0.0f;
  // Zero marks a new shot, which opens at fov; later zooming calls continue from the stored angle.
  if (!zooming || current_fov == 0.0f) current_fov = fov * degrees;
  if (zooming) {
    // clamp needs its bounds in order, and the configured limits may come swapped.
    const float lo = std::min(min_fov, max_fov) * degrees;
    const float hi = std::max(min_fov, max_fov) * degrees;
    const float distance = std::sqrt(distance_squared(eye, target));
    // A framing of 1 at distance 100 wants about 0.57 degrees, which a 10 degree minimum raises to
    // 10. The floor on distance avoids dividing by zero.
    const float wanted = std::clamp(std::atan(std::fabs(framing) / std::max(distance, 1e-3f)), lo, hi);
    // A rate of 20 over 0.5 seconds allows 10 degrees of change. A negative dt counts as 0, which
    // keeps the clamp bounds valid.
    const float most = std::fabs(zoom_rate) * degrees * std::max(dt, 0.0f);
    current_fov += std::clamp(wanted - current_fov, -most, most);
  }
  return Shot{look(eye, target, roll), eye, current_fov};
}

Shot TrackCamera::start(const frame::Pose& pose, Vec3 velocity) {
  shot_time = 0.0f;
  eye_progress = 0.0f;
  target_progress = 0.0f;
  // Makes shot() reload the opening angle instead of continuing the previous shot's zoom.
  current_fov = 0.0f;
  if (fixed) return Shot{fixed_rotation, fixed_position, fov * degrees};
  const auto [eye, target] = eye_and_target(pose, velocity);
  return shot(eye, target, 0.0f);
}

Shot TrackCamera::step(float dt, const frame::Pose& pose, Vec3 velocity) {
  if (fixed) return Shot{fixed_rotation, fixed_position, fov * degrees};
  // Time advances before the paths are sampled, so the result belongs to the end of the step.
  shot_time += std::max(dt, 0.0f);
  const auto [eye, target] = eye_and_target(pose, velocity);
  return shot(eye, target, dt);
}

// The point is turned into the box's own axes, where a plain extent test works. Faces count as
// inside; a not-a-number coordinate fails the comparison and is outside.
bool Zone::contains(Vec3 p) const {
  const Vec3 local = conjugate(rotation) * (p - centre);
  return std::fabs(local.x) <= half.x && std::fabs(local.y) <= half.y && std::fabs(local.z) <= half.z;
}

Director Director::from(const rc::Config& config) {
  Director d;
  // One entry per camera in the same order keeps names and cameras parallel, and activation()
  // indices valid for both.
  for (const rc::Camera& camera : config.cameras) {
    d.cameras.push_back(TrackCamera::from(config, camera));
    d.names.emplace_back(camera.attribute("name").value_or(""));
  }
  for (const rc::Zone& zone : config.zones) {
    const auto& q = zone.orientation;
    Quat rotation{q[0], q[1], q[2], q[3]};
    // An all-zero quaternion describes no rotation, so the box is left unturned.
    if (q == rc::Quaternion{0, 0, 0, 0}) rotation = Quat{};
    d.zones.push_back(Zone{vec(zone.position), vec(zone.size) * 0.5f, rotation, activation(config, zone.camera)});
  }
  return d;
}

Result<Director> Director::load(const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  const std::string path = route.file(config_file);
  const auto bytes = quor_base::file::read(game_root / path, max_config_bytes);
  if (!bytes) return fail(path + ": " + bytes.error().message());
  const auto config = rc::read(*bytes);
  if (!config) return fail(path + ": " + config.error().text());
  return from(*config);
}

std::vector<std::size_t> Director::crossed(Vec3 from, Vec3 to) const {
  std::vector<std::size_t> entered;
  if (zones.empty()) return entered;
  const float length = m::length(to - from);
  std::size_t segments = 0;
  // An infinite or not-a-number length can't be cast to a count, so only the starting point is
  // tested.
  if (std::isfinite(length)) {
    // A move of 20 units gets 80 steps of 0.25. The cap is applied before the cast, while the
    // value is still a float.
    segments = static_cast<std::size_t>(std::min(std::ceil(length * 4.0f), static_cast<float>(max_crossing_segments)));
  }
  for (std::size_t i = 0; i <= segments; ++i) {
    const float s = segments == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(segments);
    const Vec3 p = segments == 0 ? from : from + (to - from) * s;
    for (std::size_t z = 0; z < zones.size(); ++z) {
      // A zone is listed once, at its first sample inside. Zones first met at the same sample come
      // in index order.
      if (std::ranges::find(entered, z) == entered.end() && zones[z].contains(p)) entered.push_back(z);
    }
  }
  return entered;
}

}  // namespace quor_app::replay::director
