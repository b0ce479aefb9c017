#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor_formats/core/error.hpp"

// The physical behaviour of breakable and movable track-side props: templates of four kinds
// (shapes, rigid bodies, behaviours, constraints), each an id and its attributes as text.
// `Properties::read` collects them; the accessors turn one template into a typed record.
namespace quor_formats::physparams {

inline constexpr std::size_t max_file_bytes = 4'194'304;

// Attribute name to value, byte for byte as in the file (the id included).
using Attributes = std::map<std::string, std::string, std::less<>>;
// Template id to its attributes.
using Templates = std::map<std::string, Attributes, std::less<>>;

enum class MassSource : std::uint8_t { density = 0, mass = 1 };

struct Shape {
  std::array<std::uint8_t, 4> material{};
  MassSource mass_source_kind = MassSource::density;
  float mass_source = 0;  // greater than 0
};

struct Body {
  float sphericalise = 0;
  float spherical_radius = 0;
  float spherical_mass = 0;
  float max_ang_vel_x = 0;
  float max_ang_vel_y = 0;
  float max_ang_vel_z = 0;
  float max_lin_speed = 0;
  std::array<float, 3> ang_damping{};
  float lin_damping = 0;
  std::array<float, 3> forward_air_res{};
  std::array<float, 3> backward_air_res{};
  float linear_stationary = 0;
  float angular_stationary = 0;
  float wake_up_force = 0;
  float wake_up_torque = 0;
  float turn_off_time = 0;
  float gravity_scale = 0;
};

struct Behaviour {
  float impulse = 0;    // not negative
  float explosion = 0;  // finite
};

enum class RotationType : std::uint8_t { none = 0, plane = 1, cone = 2 };

inline constexpr float largest_f32 = 3.4028235e38f;

struct Constraint {
  std::array<float, 3> linear_limit_aabb_min{};
  std::array<float, 3> linear_limit_aabb_max{};
  std::array<float, 3> linear_spring_aabb_min{};
  std::array<float, 3> linear_spring_aabb_max{};
  std::array<float, 3> linear_spring_k{};
  std::array<float, 3> linear_spring_s{};
  std::array<float, 4> linear_rotation{};
  std::array<float, 4> angular_rotation0{};
  std::array<float, 4> angular_rotation1{};
  RotationType rotation_type = RotationType::none;
  float rotation_limit_angle = 0;
  float rotation_spring_angle = 0;
  float rotation_spring_k = 0;
  float rotation_spring_s = 0;
  float rotation_tan_spring_s = 0;
  bool twist_circular = false;
  float twist_limit_angle = 0;
  float twist_spring_angle = 0;
  float twist_spring_k = 0;
  float twist_spring_s = 0;
  float break_linear_impulse = largest_f32;
  float break_angular_impulse = largest_f32;
  float hard_rotational_friction = 0;
  float soft_rotational_friction = 0;
  float soft_impulse_factor = 0;
  bool break_if_ang_extent_hit = false;
  std::optional<std::string> uproot_props;  // an id
  bool dont_collide_with_any = false;
  bool dont_collide_with_fixed_objects = false;
  bool specific_post_collision = false;
  std::optional<std::string> body_override;  // an id
  std::int32_t body_override_priority = -1;
};

struct Properties {
  Templates shapes;
  Templates bodies;
  Templates behaviours;
  Templates constraints;

  [[nodiscard]] static Result<Properties> read(std::span<const std::uint8_t> bytes);

  // The typed record of one template; errors have offset 0.
  [[nodiscard]] Result<Shape> shape(std::string_view id) const;
  [[nodiscard]] Result<Body> body(std::string_view id) const;
  [[nodiscard]] Result<Behaviour> behaviour(std::string_view id) const;
  [[nodiscard]] Result<Constraint> constraint(std::string_view id) const;
};

// The id a reference names: the text after its last '#'. None when the bytes are not UTF-8,
// hold no '#', or end with it.
std::optional<std::string_view> reference(std::span<const std::uint8_t> bytes);

// An attribute's number: trimmed of white space; "inf" and "+inf" give +infinity, "-inf"
// -infinity; otherwise one trailing 'f' is dropped and the rest read as a float.
std::optional<float> number(std::string_view text);

}  // namespace quor_formats::physparams
