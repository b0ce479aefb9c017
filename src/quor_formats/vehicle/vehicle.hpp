#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quor_formats/core/error.hpp"
#include "quor_formats/vehicle/tuning.hpp"

namespace quor_formats::binxml {
struct Document;
}

// The car-row gate of a four-wheel standard car, and the wheel positions of its body file.
namespace quor_formats::vehicle {

struct StandardBody {
  // Columns 146, 84, 86, 88, 90, 96, 94, 80.
  std::array<float, 8> first_axle{};
  // Columns 145, 83, 85, 87, 89, 95, 93, 79.
  std::array<float, 8> second_axle{};
  float mass = 0;
  float inverse_mass = 0;
  // Columns 4, 5 and 6.
  std::array<float, 3> extra{};
};

struct AxleGeometry {
  float x = 0;
  float y = 0;
  float z = 0;
  float radius = 0;
};

struct WheelGeometry {
  AxleGeometry rear;
  AxleGeometry front;
};

[[nodiscard]] Result<StandardBody> read_standard_body(const tuning::Row& row);

// The f32 of a column that must hold a number; every error carries the column.
[[nodiscard]] Result<float> required_f32(std::span<const std::string_view> fields, std::size_t count,
                                         std::size_t column);

[[nodiscard]] Result<WheelGeometry> read_wheel_geometry(const binxml::Document& document);

// The one wheel order of the system: the front axle first, and on each axle the right wheel
// (at the file's lateral offset) before the left (its mirror). In the car frame, x across, y up
// and z forward, negative x is the car's right: wheel 0 is the front right. Files that name
// their wheels by corner, rear first, are read into this order here, at their edge.
inline constexpr std::size_t front_right = 0;
inline constexpr std::size_t front_left = 1;
inline constexpr std::size_t rear_right = 2;
inline constexpr std::size_t rear_left = 3;

// The outer widths of the four wheels, in the wheel order, from the first WHEELS element's
// "m_rear_l_width", "m_rear_r_width", "m_front_l_width" and "m_front_r_width".
[[nodiscard]] Result<std::array<float, 4>> read_outer_wheel_widths(const binxml::Document& document);

}  // namespace quor_formats::vehicle
