#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

namespace quor_formats::binxml {
struct Attribute;
struct Document;
}  // namespace quor_formats::binxml

// A track's ground materials: four-character codes with contact values for the rigid-body
// world, a display colour and optional tyre mechanics.
namespace quor_formats::surface {

inline constexpr std::size_t max_root_children = 4096;

struct Mechanics {
  std::string_view name;  // 1 to 59 ASCII bytes, a view into the document
  float grip_per_ms = 0;
  float ms_for_max_effect = 1.0f;
  float grip = 1.0f;
  float camera_factor = 0;
  float roughness = 0;
  float minimum_speed_for_slowdown = 20.0f;
  float speed_for_maximum_slowdown = 40.0f;
  float slowdown = 0;
  float roll_induce = 0;
  float hardness = 1.0f;
  float heat = 1.0f;
  float wear = 1.0f;
  float bumps_wavelength = 0.05f;
  float bumps_magnitude = 0;
  float bumps_real_proportion = 0;  // within 0 to 1
  float bumps_proportion_car_dependent = 0;
  float depth = 0;
  std::uint32_t tyre_table = 0;  // four bytes, first in the lowest
  bool curved = false;
  bool dirt_build_up = false;
  bool high_downforce = false;
  bool bumps_time_based = true;
};

struct Physical {
  float restitution = 0;
  float friction = 0.4f;
  float cfm = 0.01f;
  float correction_vel = 1.0f;
  float min_bounce_vel = 0;
  float min_soft_k = 0;
  float min_soft_s = 0;
  float max_soft_k = 0;
  float max_soft_s = 0;
  float speed_for_max_softness = 0;
  float dynamic_scale = 0;
  float dynamic_threshold = 10.0f;

  // `first`, then the twelve values in field order as float bits.
  std::array<std::uint32_t, 13> row_words(std::uint32_t first) const;
};

struct Material {
  std::uint32_t code = 0;  // four ASCII bytes, first in the lowest
  std::optional<Mechanics> mechanics;
  Physical physical;
  std::array<std::uint8_t, 4> colour{255, 255, 255, 180};  // red, green, blue, alpha
  bool tree_sheet = false;
};

// The materials in document order; they refer into the document.
[[nodiscard]] Result<std::vector<Material>> read(const binxml::Document& document);

// The attribute `name` read as a finite float, or `fallback` when it is absent.
[[nodiscard]] Result<float> number(std::span<const binxml::Attribute> attributes, std::string_view name,
                                   float fallback);

// The attribute `name` read as an integer (decimal, octal or hexadecimal) clamped to 0 to 255,
// or `fallback` when it is absent.
[[nodiscard]] Result<std::uint8_t> color_component(std::span<const binxml::Attribute> attributes,
                                                   std::string_view name, std::uint8_t fallback);

// The text of the `sheet` attribute.
std::optional<std::string_view> attr(std::span<const binxml::Attribute> attributes);

// The place of `code` in a packed list of codes: none for no code or an empty list, 0 for a
// code the list lacks.
std::optional<std::size_t> packed_index(std::span<const std::uint32_t> codes, std::optional<std::uint32_t> code);

}  // namespace quor_formats::surface
