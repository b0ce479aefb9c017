#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/error.hpp"

// A car's collision body in its binary XML document: the points and triangles of the geometry
// called "collision_main" under the one COLLISION element, and the car's ground clearance.
namespace quor_formats::car_collision {

inline constexpr std::size_t max_points = 80;
inline constexpr std::size_t max_triangles = 110;
inline constexpr float default_ground_clearance = 0.17f;

struct Mesh {
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

[[nodiscard]] Result<Mesh> read(const binxml::Document& document);

// "m_groundClearence" (so spelled) of the COLLISION element; 0.17 when it is absent.
[[nodiscard]] Result<float> ground_clearance(const binxml::Document& document);

// The value of the one "pos" attribute among `attributes`.
[[nodiscard]] Result<std::string_view> attribute(std::span<const binxml::Attribute> attributes);

}  // namespace quor_formats::car_collision
