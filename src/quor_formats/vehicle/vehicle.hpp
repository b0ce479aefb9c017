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

}  // namespace quor_formats::vehicle
