/*
 * Moves a camera's offset as a damped spring driven by the target's motion, and reads the spring
 * tweaks through the tag reader of camera_noise. Each spring_step smooths the target's velocity,
 * pushes the offset the other way, applies drag and centring, then limits the result. The Spring
 * carries the state from step to step.
 */
#include "quor_app/camera/camera_spring.hpp"

#include <cmath>

#include "quor_app/camera/camera_noise.hpp"

namespace quor_app::camera_spring {

namespace math = quor_engine::math;

void spring_step(const Parameters& p, Spring& s, const Axes& axes, math::Vec3 target, float dt) noexcept {
  const math::Vec3 previous = s.previous_target.value_or(target);
  // Stored before the early return, so a skipped step still moves the reference point and its
  // motion is not counted later.
  s.previous_target = target;
  if (std::isnan(dt) || dt <= 0.0001f) return;
  // The old velocity's share halves every sixtieth of a second: at dt = 1/60 both c and h are 0.5.
  const float c = std::exp2(-60.0f * dt);
  const float h = 1.0f - c;
  s.target_velocity = (target - previous) * (h / dt) + s.target_velocity * c;

  math::Vec3 v = s.velocity;
  v.x -= dt * p.inertia * math::dot(s.target_velocity, axes[0]);
  v.y -= dt * p.inertia * math::dot(s.target_velocity, axes[1]);
  v.z -= dt * p.inertia * math::dot(s.target_velocity, axes[2]);

  // Damping is a constant drag on the offset's speed.
  const float r2 = math::dot(v, v);
  const float d = dt * p.damping;
  // Drag that would use up the whole speed stops the offset instead of reversing it. With speed 2
  // and d = 0.5, v keeps three quarters.
  if (r2 >= 1e-9f && d * d < r2) {
    const float r = std::sqrt(r2);
    v = v * ((r - d) / r);
  } else {
    v = {};
  }

  // Centring is taken once per step without dt, so the step rate affects how strongly it pulls.
  v.z -= p.centering * s.offset.z;
  const float z = s.offset.z + dt * v.z;

  // Side and up move unscaled; a scale of 0 counts as 1.
  const float side = p.side_scale == 0.0f ? 1.0f : p.side_scale;
  const float up = p.up_scale == 0.0f ? 1.0f : p.up_scale;
  const float vx = v.x - p.centering * s.offset.x;
  const float vy = v.y - p.centering * s.offset.y;
  // Offset and velocity are stored scaled; dividing here undoes that, so the limit below works on
  // unscaled lengths.
  math::Vec3 offset{(s.offset.x + dt * vx) / side, (s.offset.y + dt * vy) / up, z};
  v = {vx / side, vy / up, v.z};

  const float length = math::length(offset);
  // A negative maximum means no limit, and 0 holds the offset at zero.
  if (p.maximum_offset >= 0.0f && length > p.maximum_offset && length > 0.0f) {
    const math::Vec3 direction = offset * (1.0f / length);
    const math::Vec3 excess = offset - direction * p.maximum_offset;
    offset = direction * p.maximum_offset;
    // Only outward motion is cut: the velocity is halved and loses its outward part, so the offset
    // can still slide along the limit.
    if (math::dot(v, excess) > 0.0f) {
      v = v * 0.5f;
      v -= direction * math::dot(v, direction);
    }
  }

  // A scale of 0 pins that axis at zero here.
  s.offset = {p.side_scale * offset.x, p.up_scale * offset.y, offset.z};
  s.velocity = {p.side_scale * v.x, p.up_scale * v.y, v.z};
}

std::optional<Tweaks> Tweaks::read(std::string_view text, std::string_view camera) {
  const auto block = camera_noise::section(text, camera, "spring_tweaks");
  if (!block) return std::nullopt;
  using camera_noise::attribute;
  const Tweaks d;
  Tweaks t;
  // The attribute differs by tag: thresholds and limits use "normal", dampen_to_zero uses
  // "duration" and the others "scale".
  t.centering_tension = attribute(*block, "centering_tension", "scale", d.centering_tension);
  t.centering_damping = attribute(*block, "centering_damping", "scale", d.centering_damping);
  t.user_tension = attribute(*block, "user_tension", "scale", d.user_tension);
  t.user_damping = attribute(*block, "user_damping", "scale", d.user_damping);
  t.spring_threshold_x = attribute(*block, "spring_threshold_x", "normal", d.spring_threshold_x);
  t.spring_threshold_y = attribute(*block, "spring_threshold_y", "normal", d.spring_threshold_y);
  t.spring_limit_x = attribute(*block, "spring_limit_x", "normal", d.spring_limit_x);
  t.spring_limit_y = attribute(*block, "spring_limit_y", "normal", d.spring_limit_y);
  t.final_scale_x = attribute(*block, "final_scale_x", "scale", d.final_scale_x);
  t.final_scale_y = attribute(*block, "final_scale_y", "scale", d.final_scale_y);
  t.dampen_to_zero = attribute(*block, "dampen_to_zero", "duration", d.dampen_to_zero);
  return t;
}

}  // namespace quor_app::camera_spring
