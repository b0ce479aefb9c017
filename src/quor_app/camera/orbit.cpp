/*
 * Turns keyboard input into the motion of the static viewer's camera and parses coordinate
 * triples. The Orbit resource is the state that lasts between frames; each update changes it,
 * limits it and then rebuilds the camera entity's transform from it. The transform also feeds
 * back, since the next frame's movement keys follow its axes.
 */
#include "quor_app/camera/orbit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app {

using quor_engine::input::KeyCode;
using quor_engine::math::Vec3;

Vec3 eye_position(const Orbit& orbit) noexcept {
  const float cp = std::cos(orbit.pitch);
  // The direction has length 1, so distance is the true gap between eye and target. With yaw and
  // pitch 0 the eye sits on the +Z side of the target.
  const Vec3 offset{std::sin(orbit.yaw) * cp, std::sin(orbit.pitch), std::cos(orbit.yaw) * cp};
  return orbit.target + offset * orbit.distance;
}

quor_engine::transform::Transform camera_transform(const Orbit& orbit) noexcept {
  return quor_engine::transform::Transform::from_translation(eye_position(orbit))
      .looking_at(orbit.target, Vec3{0.0f, 1.0f, 0.0f});
}

namespace {

// The viewer set-up always gives a positive radius; any other value is taken as 1 so that the
// speed and the distance bounds stay ordered and finite.
float usable_radius(float radius) noexcept { return std::isfinite(radius) && radius > 0.0f ? radius : 1.0f; }

}  // namespace

quor_engine::SystemResult update_orbit(quor_engine::ecs::World& world) {
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.size() != 1) return {};
  auto* transform_ptr = world.get_mut<quor_engine::transform::Transform>(cameras.front());
  if (transform_ptr == nullptr) return {};
  const auto* keys = world.resource<quor_engine::input::Keyboard>();
  const auto* clock = world.resource<quor_engine::time::Time>();
  const auto* initial = world.resource<InitialOrbit>();
  if (keys == nullptr || clock == nullptr || initial == nullptr || !world.contains_resource<Orbit>()) {
    return quor_engine::resource_missing();
  }
  Orbit& orbit = *world.resource_mut<Orbit>();
  auto& transform = *transform_ptr;

  // After a stall the camera moves by at most a tenth of a second's worth.
  const float dt = std::min(clock->delta_secs(), 0.1f);
  const float radius = usable_radius(orbit.radius);
  // Movement speed grows with the scene: radius 10 and dt 0.05 give a step of 0.5, or 2.5 with
  // Shift. Turning and zooming do not use v, so Shift leaves them alone.
  float v = dt * std::clamp(radius, 1.0f, 80.0f);
  if (keys->pressed(KeyCode::ShiftLeft) || keys->pressed(KeyCode::ShiftRight)) v *= 5.0f;

  if (keys->any_pressed()) {
    // These axes come from the transform set by the previous update, before this frame's turning.
    // Local z points from the target back to the eye, so W subtracts it.
    const Vec3 back = transform.local_z();
    const Vec3 right = transform.local_x();
    if (keys->pressed(KeyCode::W)) orbit.target -= back * v;
    if (keys->pressed(KeyCode::S)) orbit.target += back * v;
    if (keys->pressed(KeyCode::D)) orbit.target += right * v;
    if (keys->pressed(KeyCode::A)) orbit.target -= right * v;
    if (keys->pressed(KeyCode::E)) orbit.target.y += v;
    if (keys->pressed(KeyCode::Q)) orbit.target.y -= v;
    if (keys->pressed(KeyCode::ArrowLeft)) orbit.yaw -= dt;
    if (keys->pressed(KeyCode::ArrowRight)) orbit.yaw += dt;
    if (keys->pressed(KeyCode::ArrowUp)) orbit.pitch += dt;
    if (keys->pressed(KeyCode::ArrowDown)) orbit.pitch -= dt;
    if (keys->pressed(KeyCode::PageUp)) orbit.distance -= dt * radius;
    if (keys->pressed(KeyCode::PageDown)) orbit.distance += dt * radius;
  }
  // The upper limit stays short of a quarter turn, about 1.571, where the view line would be
  // parallel to the +Y used as up.
  orbit.pitch = std::clamp(orbit.pitch, -0.1f, 1.4f);
  orbit.distance = std::clamp(orbit.distance, 0.5f * radius, 8.0f * radius);

  // Stands after the movement and the limits, so Home wins over other keys held in the same frame
  // and restores the stored orbit exactly.
  if (keys->just_pressed(KeyCode::Home)) orbit = initial->orbit;
  if (keys->just_pressed(KeyCode::Escape)) world.send(quor_engine::AppExit::success());

  transform = camera_transform(orbit);
  return {};
}

// The pieces are parsed before they are counted, so "1,,3" reports the empty number and not the
// wrong shape. Infinity and NaN do parse and are turned away by the range test.
std::expected<std::array<float, 3>, std::string> vector(std::string_view text) {
  std::vector<float> values;
  for (std::string_view piece : quor_base::split(text, ',')) {
    auto value = quor_base::parse::f32(piece);
    if (!value) return std::unexpected(std::string(value.error().message()));
    values.push_back(*value);
  }
  const bool fits = values.size() == 3 && std::ranges::all_of(values, [](float v) {
    return std::isfinite(v) && std::fabs(v) <= 100000.0f;
  });
  if (!fits) return std::unexpected(std::string("camera vector needs three finite coordinates"));
  return std::array<float, 3>{values[0], values[1], values[2]};
}

}  // namespace quor_app
