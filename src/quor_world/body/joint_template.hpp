#pragma once

#include <array>
#include <cstdint>

#include "quor_world/body/joint.hpp"
#include "quor_world/core/vector.hpp"

// Joints of breakable props: each constraint of a prop's physics properties becomes a stored
// request (limits, springs and break impulses scaled for the prop, three local frames), and each
// placed piece turns the request into a descriptor for `joint::construct`.
namespace quor_world::joint_template {

// The marker a flagged template carries into its joints.
inline constexpr std::uint32_t flagged_marker = 0x007B81A0u;

struct Template {
  std::array<float, 3> linear_limit_min{};
  std::array<float, 3> linear_limit_max{};
  std::array<float, 3> linear_spring_min{};
  std::array<float, 3> linear_spring_max{};
  std::array<float, 3> linear_spring_k{};
  std::array<float, 3> linear_spring_s{};
  std::uint32_t rotation_type = 0;  // 0 none, 1 plane, 2 cone
  float rotation_limit_angle = 0.0f;
  float rotation_spring_angle = 0.0f;
  float rotation_spring_k = 0.0f;
  float rotation_spring_s = 0.0f;
  float rotation_tan_spring_s = 0.0f;
  std::uint32_t circular_twist = 0;
  float twist_limit_angle = 0.0f;
  float twist_spring_angle = 0.0f;
  float twist_spring_k = 0.0f;
  float twist_spring_s = 0.0f;
  float break_linear_impulse = joint::unbounded;
  float break_angular_impulse = joint::unbounded;
  float hard_rotational_friction = 0.0f;
  // Unit quaternions (x, y, z, w): linear frame, angular frame 0, angular frame 1.
  std::array<Vec4, 3> orientations{};
  std::uint8_t flag = 0;
};

struct Request {
  std::array<std::uint32_t, 2> reserved{};
  std::uint32_t caller = 0;
  Vec4 linear_limit_min;
  Vec4 linear_limit_max;
  Vec4 linear_spring_min;
  Vec4 linear_spring_max;
  std::array<float, 3> linear_stiffness{};
  std::array<float, 3> linear_damping{};
  std::array<float, 2> reserved_2{};
  std::array<Mat4, 3> frames{};  // local frames: three axes, then the anchor
  std::uint32_t rotation_type = 0;
  float rotation_limit = 0.0f;
  float rotation_spring_angle = 0.0f;
  float rotation_stiffness = 0.0f;
  float rotation_damping = 0.0f;
  float tangential_damping = 0.0f;
  std::uint32_t twist_flag = 0;
  float twist_limit = 0.0f;
  float twist_spring_angle = 0.0f;
  float twist_stiffness = 0.0f;
  float twist_damping = 0.0f;
  float break_linear = joint::unbounded;
  float break_angular = joint::unbounded;
  float friction = 0.0f;
  std::uint32_t marker = 0;
  std::array<std::uint32_t, 2> reserved_3{};
};

// A frame from the normalised x and y rows of `m` (y is not made normal to x), z = x × y, and
// m's position row.
Mat4 template_transform(const Mat4& m) noexcept;

// The three orientations of the template turned into rotations and composed with `transform`.
std::array<Mat4, 3> template_frames(const Mat4& transform, const Template& constraint) noexcept;

Request request(const std::array<Mat4, 3>& frames, const Template& constraint, std::uint32_t caller,
                float scale) noexcept;

joint::Descriptor descriptor(const Request& request, const Mat4& piece_pose, const std::array<float, 3>& piece_scale,
                             std::uint32_t flags) noexcept;

}  // namespace quor_world::joint_template
