#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// A read-only view of a deformed lattice: sampling a point returns it moved by the lattice's local
// displacement, found by trilinear interpolation of the node positions.
namespace quor_world::deformation_grid {

struct Grid {
  // Node positions, x fastest, then y, then z.
  std::vector<Vec4> nodes;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  // Position of node (0, 0, 0).
  Vec4 origin{};
  float spacing = 0.0f;

  // Checks counts, origin, spacing and node values; returns the grid unchanged.
  [[nodiscard]] static Result<Grid> prepare(Grid grid);
  // Checks the grid as `prepare` does, then samples.
  [[nodiscard]] Result<Vec4> sample(const Vec4& point) const;
};

// A grid that passed `prepare`: samples without checking the grid again.
class Sampler {
 public:
  [[nodiscard]] static Result<Sampler> make(Grid grid);
  [[nodiscard]] Result<Vec4> sample(const Vec4& point) const;
  const Grid& grid() const noexcept { return grid_; }

 private:
  explicit Sampler(Grid grid) : grid_(std::move(grid)) {}
  Grid grid_;
};

}  // namespace quor_world::deformation_grid
