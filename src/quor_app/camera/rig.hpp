#pragma once

#include <optional>
#include <span>

#include "quor_app/camera/cameras.hpp"

// The step functions of the driving camera's rig, shared by the live views and the replay.
namespace quor_app::camera {

// The knock spring's fixed parameters.
inline constexpr camera_spring::Parameters knock_spring{1.0f, 1.0f, 45.0f, 1.25f, 3.0f, 0.75f};

// One sub-step of the knock from the car's velocity and position.
void knock_step(Knock& knock, quor_engine::math::Vec3 velocity, quor_engine::math::Vec3 position, float dt) noexcept;

// The shake table: 6000 smooth values in [0, 1], built once on first use.
std::span<const float> shake_table() noexcept;

// The table read at |u| x 300, wrapping, interpolated between neighbouring entries.
float noise(float u) noexcept;
// clamp(strength x (2 noise(u) - 1), -1, 1).
float signed_noise(float u, float strength) noexcept;

struct Shake {
  float angle = 0.0f;           // degrees
  float scale_x = 0.0f;         // metres along the shot's side
  float scale_y = 0.0f;         // metres along the shot's up
  float rotation_speed = 0.0f;  // noise steps of the turn per second
};

// Shakes `shot` at `time`: a turn about its own x axis and a move along its up and side axes.
// Returns the forward part of the move (0 with these axes; kept for a caller's running total).
float shake_shot(const Shake& shake, Shot& shot, float time, float strength) noexcept;

// A chase view's drop-back after an upshift and its tilt with speed, in the units of
// "tiltFallback"; `envelope` is the stored drop-back envelope.
float fall_back(const Chase& chase, float& envelope, float speed, std::optional<std::int32_t> gear,
                std::optional<float> since_upshift) noexcept;

// One step of `dt` of the spin watch on the car's angular velocity (world axes).
void spin_step(Spin& spin, const quor_engine::math::Quat& car, quor_engine::math::Vec3 angular_velocity,
               bool out_of_control, float dt) noexcept;
// The frame a chase view follows over `dt`: the captured frame blended towards the car's by the
// spin blend (the car's own frame while no spin runs).
quor_engine::math::Quat spin_frame(Spin& spin, const quor_engine::math::Quat& car, float dt) noexcept;

// A mounted view's twist with the car's sideways, vertical and lengthways velocity and the steer.
quor_engine::math::Quat mounted_twist(const Mounted& mounted, quor_engine::math::Vec3 local_velocity,
                                      float steer) noexcept;

// One sub-step k of n of the cockpit view.
void head_shot(Shot& out, const Head& head, RigState& state, const Sample& sample, int k, int n, float dt) noexcept;

// The shortest turn between two rotations at t, the way the sample interpolates.
quor_engine::math::Quat slerp(quor_engine::math::Quat a, quor_engine::math::Quat b, float t) noexcept;

}  // namespace quor_app::camera
