#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/collision/mesh_buffer.hpp"
#include "quor_world/collision/shape_block.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::deformation_grid {
struct Grid;
}

// The small closed triangle mesh that stands for a car body or a breakable prop piece in contact
// queries: at most 80 points and 110 triangles, stored as one self-contained little-endian byte
// buffer in which every cross reference is a byte offset from the buffer's start, so a mesh is a
// single allocation that can be copied or published as a block.
namespace quor_world::collision_mesh {

inline constexpr std::size_t max_points = 80;
inline constexpr std::size_t max_triangles = 110;
inline constexpr std::size_t shape_block_size = shape_block::block_size;

using Triangle = std::array<std::uint32_t, 3>;

// The input of `Mesh::initialize_shape`. The flags and the value are carried into the shape
// block unchanged.
struct ShapeSettings {
  std::uint32_t buffer_length = 0;
  float value = 0.0f;
  std::uint8_t first_flag = 0;
  std::uint8_t second_flag = 0;
};

// Buffer length for p points and t triangles.
std::size_t buffer_length(std::size_t points, std::size_t triangles) noexcept;

class Mesh {
 public:
  // Orients every finite triangle normal away from the centroid and attaches the shape block.
  [[nodiscard]] static Result<Mesh> initialize_shape(Mesh mesh, const ShapeSettings& settings, std::uint8_t fill);

  // The world bounds (min, max) of the mesh's points under a pose, widened by the margin.
  [[nodiscard]] Result<std::pair<Vec4, Vec4>> world_bounds(const Pose& pose, float margin) const;
  // The point's x, y, z, or none when the index is not below the point count.
  std::optional<std::array<float, 3>> point(std::uint64_t index) const;

  const std::vector<std::uint8_t>& buffer() const noexcept { return buffer_; }
  std::uint64_t point_count() const noexcept { return point_count_; }
  std::uint64_t triangle_count() const noexcept { return triangle_count_; }
  const std::optional<std::array<std::uint8_t, shape_block_size>>& shape_block() const noexcept {
    return shape_block_;
  }

  // Readers of the buffer for the contact queries. Indices must be below the counts; the buffer
  // is only ever written by `build`, so its offsets are trusted.
  Vec4 position(std::size_t point) const {
    QUOR_ASSERT(point < point_count_);
    const std::size_t at = mesh_buffer::header_size + mesh_buffer::point_record * point + mesh_buffer::point_position;
    return {f32_at(at), f32_at(at + 4), f32_at(at + 8), f32_at(at + 12)};
  }
  std::size_t neighbour_count(std::size_t point) const;
  std::size_t neighbour(std::size_t point, std::size_t k) const;
  std::size_t incident_count(std::size_t point) const;
  std::size_t incident(std::size_t point, std::size_t k) const;
  Vec4 triangle_normal(std::size_t triangle) const;
  Triangle triangle_points(std::size_t triangle) const;

 private:
  friend Result<Mesh> build(std::span<const Vec4>, std::span<const Triangle>, std::uint8_t);
  Mesh() = default;

  std::uint32_t u32_at(std::size_t offset) const {
    QUOR_ASSERT(offset + 4 <= buffer_.size());
    if constexpr (std::endian::native == std::endian::little) {
      std::uint32_t word;
      std::memcpy(&word, buffer_.data() + offset, 4);
      return word;
    } else {
      std::uint32_t word = 0;
      for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{buffer_[offset + i]} << (8 * i);
      return word;
    }
  }
  float f32_at(std::size_t offset) const { return from_bits(u32_at(offset)); }

  std::vector<std::uint8_t> buffer_;
  std::uint64_t point_count_ = 0;
  std::uint64_t triangle_count_ = 0;
  std::optional<std::array<std::uint8_t, shape_block_size>> shape_block_;
};

// Builds the buffer from points (w exactly 1) and triangles; fill is 0 or 0xCD and goes into
// every byte that no field covers.
[[nodiscard]] Result<Mesh> build(std::span<const Vec4> points, std::span<const Triangle> triangles, std::uint8_t fill);

// Centres a body's points vertically on the middle of the height pair and moves them by offset.
[[nodiscard]] Result<std::vector<Vec4>> prepare_points(std::span<const Vec4> source, const Vec4& offset,
                                                       const std::array<float, 2>& heights);
[[nodiscard]] Result<Mesh> build_from_source(std::span<const Vec4> source, std::span<const Triangle> triangles,
                                             const Vec4& offset, const std::array<float, 2>& heights, std::uint8_t fill);

// As `prepare_points`, the points first moved by the deformation lattice; a deformed point never
// sinks below the undeformed floor.
[[nodiscard]] Result<std::vector<Vec4>> prepare_deformed_points(std::span<const Vec4> source, const Vec4& offset,
                                                                const std::array<float, 2>& heights,
                                                                const deformation_grid::Grid& lattice);
[[nodiscard]] Result<Mesh> build_from_deformed_source(std::span<const Vec4> source, std::span<const Triangle> triangles,
                                                      const Vec4& offset, const std::array<float, 2>& heights,
                                                      const deformation_grid::Grid& lattice, std::uint8_t fill);

}  // namespace quor_world::collision_mesh
