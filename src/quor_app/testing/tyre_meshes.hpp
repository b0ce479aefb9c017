#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "quor_app/cars/mesh_attributes.hpp"

// Tyre meshes for the tests of the tyre refinement and the car spawn.
namespace quor_app::tyre_test {

namespace mesh = quor_engine::render::mesh;
using V2 = std::array<float, 2>;
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

inline constexpr float radius = 0.3f;
inline constexpr float centre_y = 0.35f;
inline constexpr float centre_z = -0.1f;

// A tyre wall of `segments` quads around the axle (two rings at x = -0.1 and 0.1), two triangles
// a quad, with normals, UVs and, when asked, tangents of handedness +1.
inline mesh::Mesh wall(int segments, bool tangents) {
  std::vector<V3> positions, normals;
  std::vector<V2> uvs;
  std::vector<V4> frames;
  for (int i = 0; i < segments; ++i) {
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(segments);
    for (const float x : {-0.1f, 0.1f}) {
      positions.push_back({x, centre_y + radius * std::cos(angle), centre_z + radius * std::sin(angle)});
      normals.push_back({0.0f, std::cos(angle), std::sin(angle)});
      uvs.push_back({static_cast<float>(i) / static_cast<float>(segments), x < 0.0f ? 0.0f : 1.0f});
      frames.push_back({1.0f, 0.0f, 0.0f, 1.0f});
    }
  }
  std::vector<std::uint16_t> indices;
  for (int i = 0; i < segments; ++i) {
    const auto a = static_cast<std::uint16_t>(2 * i), b = static_cast<std::uint16_t>(2 * i + 1);
    const auto c = static_cast<std::uint16_t>(2 * ((i + 1) % segments)), d = static_cast<std::uint16_t>(c + 1);
    for (const std::uint16_t v : {a, b, c, c, b, d}) indices.push_back(v);
  }
  mesh::Mesh m;
  mesh_attributes::write<3>(m, mesh::attribute::position, std::span<const V3>(positions));
  mesh_attributes::write<3>(m, mesh::attribute::normal, std::span<const V3>(normals));
  mesh_attributes::write<2>(m, mesh::attribute::uv0, std::span<const V2>(uvs));
  if (tangents) mesh_attributes::write<4>(m, mesh::attribute::tangent, std::span<const V4>(frames));
  m.indices = std::move(indices);
  return m;
}

}  // namespace quor_app::tyre_test
