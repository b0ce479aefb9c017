/*
 * Refuses a malformed lattice, then moves a query point by the gap between its interpolated
 * position and the same point clamped into the lattice. Grid::sample repeats the whole check on
 * each call, since a Grid's members stay open to change, while Sampler checks once in make and
 * then reads its own private grid. Both end in sample_checked, which indexes nodes without bounds
 * tests and so relies on the check having passed.
 */
#include "quor_world/deformation/deformation_grid.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "quor_base/text/convert.hpp"

namespace quor_world::deformation_grid {
namespace {

constexpr std::string_view invalid_input = "invalid deformation grid input";

std::optional<Error> check(const Grid& grid) {
  const auto in_range = [](std::uint32_t n) { return n >= 2 && n <= 16; };
  if (!in_range(grid.nx) || !in_range(grid.ny) || !in_range(grid.nz)) return Error{invalid_input};
  const std::uint64_t count = std::uint64_t{grid.nx} * grid.ny * grid.nz;
  // Each axis may reach 16, but the total is capped: 7 × 7 × 8 = 392 passes, 8 × 8 × 8 = 512 does
  // not.
  if (count > 400 || grid.nodes.size() != count) return Error{invalid_input};
  if (!finite(grid.origin) || !normal(grid.spacing) || !(grid.spacing > 0.0f)) return Error{invalid_input};
  for (const Vec4& node : grid.nodes) {
    if (!finite(node)) return Error{invalid_input};
  }
  return std::nullopt;
}

Result<Vec4> sample_checked(const Grid& grid, const Vec4& p) {
  if (!finite(p)) return fail(invalid_input);
  const std::array<std::uint32_t, 3> counts{grid.nx, grid.ny, grid.nz};
  std::array<float, 3> clamped{};
  std::array<std::size_t, 3> cell{};
  std::array<float, 3> fraction{};
  for (std::size_t a = 0; a < 3; ++a) {
    const float o = grid.origin[a];
    const float n = static_cast<float>(counts[a]);
    // For o = 0, spacing 1 and n = 2 this gives 0.999, just inside the last node plane.
    const float u = o + grid.spacing * ((n - 1.0f) - 0.001f);
    // A large origin can swallow the spacing: at o = 1e9 with spacing 1, u rounds back to o.
    if (!(o < u) || !finite(u)) return fail("collapsed deformation grid bounds");
    const float c = std::min(std::max(p[a], o), u);
    const float f = (c - o) * (1.0f / grid.spacing);
    if (!(f >= 0.0f) || !(f <= n - 1.0f)) return fail("deformation cell outside bounded grid");
    std::size_t i = static_cast<std::size_t>(quor_base::saturating_cast<std::uint32_t>(f));
    // The upper bound keeps f below n - 1, so the cell's far nodes exist; rounding could still
    // land exactly on n - 1.
    if (i + 1 >= counts[a]) i = counts[a] - 2;
    clamped[a] = c;
    cell[a] = i;
    fraction[a] = f - static_cast<float>(i);
  }
  const auto node = [&](std::size_t x, std::size_t y, std::size_t z) {
    return grid.nodes[x + grid.nx * (y + grid.ny * z)];
  };
  const auto lerp = [](Vec4 a, Vec4 b, float t) { return a + (b - a) * t; };
  std::array<Vec4, 2> layers{};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t z = cell[2] + k;
    const Vec4 row0 = lerp(node(cell[0], cell[1], z), node(cell[0] + 1, cell[1], z), fraction[0]);
    const Vec4 row1 = lerp(node(cell[0], cell[1] + 1, z), node(cell[0] + 1, cell[1] + 1, z), fraction[0]);
    layers[k] = lerp(row0, row1, fraction[1]);
  }
  const Vec4 value = lerp(layers[0], layers[1], fraction[2]);
  const Vec4 clamped_point{clamped[0], clamped[1], clamped[2], p.w};
  // The displacement is added to the unclamped p, so outside points keep their distance from the
  // boundary. Since clamped_point carries p.w, the result's w is the interpolated one.
  const Vec4 result = p + (value - clamped_point);
  // Finite nodes can still overflow in b - a, so the result needs its own test.
  if (!finite(result)) return fail("nonfinite deformation grid result");
  return result;
}

}  // namespace

Result<Grid> Grid::prepare(Grid grid) {
  if (auto error = check(grid)) return std::unexpected(*error);
  return grid;
}

Result<Vec4> Grid::sample(const Vec4& point) const {
  if (auto error = check(*this)) return std::unexpected(*error);
  return sample_checked(*this, point);
}

Result<Sampler> Sampler::make(Grid grid) {
  auto prepared = Grid::prepare(std::move(grid));
  if (!prepared) return std::unexpected(prepared.error());
  return Sampler(std::move(*prepared));
}

Result<Vec4> Sampler::sample(const Vec4& point) const { return sample_checked(grid_, point); }

}  // namespace quor_world::deformation_grid
