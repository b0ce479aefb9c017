#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "quor_engine/scene/math.hpp"

// The damped spring that lets a camera's anchor lag behind, sway and settle, and the front end's
// spring tweaks read from the game's camera tweak text.
namespace quor_app::camera_spring {

struct Parameters {
  float side_scale = 1.0f;
  float up_scale = 1.0f;
  float damping = 0.0f;
  float inertia = 0.0f;
  float centering = 0.0f;
  float maximum_offset = 0.0f;
};

struct Spring {
  std::optional<quor_engine::math::Vec3> previous_target;  // none until the first step
  quor_engine::math::Vec3 target_velocity{};               // smoothed
  quor_engine::math::Vec3 offset{};                        // side, up, forward
  quor_engine::math::Vec3 velocity{};                      // of the offset
};

// The axes the offset is measured along: side, up, forward (unit vectors).
using Axes = std::array<quor_engine::math::Vec3, 3>;

// One step of `dt` seconds towards `target`. A step of 0.0001 s or less, or one that is not a
// number, only takes the target as the previous one. The first step's previous target is its
// target.
void spring_step(const Parameters& p, Spring& spring, const Axes& axes, quor_engine::math::Vec3 target,
                 float dt) noexcept;

struct Tweaks {
  float spring_threshold_x = 10.1f;
  float spring_threshold_y = 10.1f;
  float spring_limit_x = 10.1f;
  float spring_limit_y = 10.1f;
  float final_scale_x = 1.0f;
  float final_scale_y = 1.0f;
  float centering_tension = 11.0f;
  float centering_damping = 12.0f;
  float user_tension = 15.0f;
  float user_damping = 11.0f;
  float dampen_to_zero = 1.0f;

  // The camera's "spring_tweaks" block of the tweak text; nothing when it is missing.
  static std::optional<Tweaks> read(std::string_view text, std::string_view camera);
};

}  // namespace quor_app::camera_spring
