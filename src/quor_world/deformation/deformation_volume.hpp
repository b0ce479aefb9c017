#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The volume of a convex polyhedron given by half-spaces n·x <= d: the exact overlap of a lattice
// cell and an oriented strength box, by which the box's strength is shared among the nodes.
namespace quor_world::deformation_volume {

inline constexpr std::size_t min_planes = 3;
inline constexpr std::size_t max_planes = 12;
inline constexpr std::size_t max_vertices = 128;
inline constexpr std::size_t max_face_entries = 256;

// Working room of one call, supplied by the caller so that repeated calls allocate nothing.
struct Scratch {
  std::array<Vec4, max_vertices> vertices{};
  std::array<std::size_t, max_face_entries> face{};
  std::array<float, max_face_entries> angles{};
};

struct Output {
  bool non_empty = false;
  float volume = 0.0f;
};

[[nodiscard]] Result<Output> calculate(std::span<const Vec4> normals, std::span<const float> offsets, Scratch& scratch);

// Length over all four lanes; 0 for the zero vector.
float length(const Vec4& v) noexcept;
// The unit vector along v; refuses the zero vector.
[[nodiscard]] Result<Vec4> normalize(const Vec4& v);

}  // namespace quor_world::deformation_volume
