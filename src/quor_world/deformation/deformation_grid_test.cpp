/*
 * Builds small cubic lattices with a chosen displacement per node and compares sampled points with
 * values worked out by hand. The cases go from no displacement, through the cell centre, the upper
 * boundary and points outside, to the inputs that are refused. Most sample through Grid, which
 * checks itself each time; the last lines also go through Sampler.
 */
#include "quor_world/deformation/deformation_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_world::deformation_grid {
namespace {

// An n × n × n lattice with spacing 1 from the origin, every node moved by shift(x, y, z).
template <class Shift>
Grid lattice(std::uint32_t n, Shift shift) {
  Grid g;
  g.nx = g.ny = g.nz = n;
  g.origin = {0, 0, 0, 1};
  g.spacing = 1.0f;
  // x must stay the innermost loop, because the sampler finds node (x, y, z) at x + nx * (y + ny *
  // z).
  for (std::uint32_t z = 0; z < n; ++z)
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        const Vec4 rest{float(x), float(y), float(z), 1.0f};
        g.nodes.push_back(rest + shift(x, y, z));
      }
  return g;
}

TEST(DeformationGrid, UndeformedLatticeLeavesPointsInPlace) {
  const Grid g = lattice(3, [](auto, auto, auto) { return Vec4{}; });
  for (const Vec4 p : {Vec4{0.5f, 0.25f, 1.75f, 1.0f}, Vec4{2.0f, 2.0f, 2.0f, 1.0f}, Vec4{0, 0, 0, 1}}) {
    const auto s = g.sample(p);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_NEAR(s->x, p.x, 1e-6f);
    EXPECT_NEAR(s->y, p.y, 1e-6f);
    EXPECT_NEAR(s->z, p.z, 1e-6f);
    EXPECT_EQ(s->w, 1.0f);
  }
}

TEST(DeformationGrid, SingleCellCentreTakesTheMeanDisplacement) {
  // The weights 1, 2 and 4 give each of the eight corners its own displacement, from 0 to 0.7.
  const Grid g = lattice(2, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return Vec4{0.0f, 0.1f * float(x + 2 * y + 4 * z), 0.0f, 0.0f};
  });
  const auto s = g.sample({0.5f, 0.5f, 0.5f, 1.0f});
  ASSERT_TRUE(s.has_value());
  EXPECT_NEAR(s->y, 0.5f + 0.35f, 1e-6f);  // mean of 0.1 × (0..7)
}

TEST(DeformationGrid, APointOnTheUpperBoundaryStaysInTheLastCell) {
  const Grid g = lattice(3, [](std::uint32_t x, auto, auto) { return Vec4{0.0f, 0.1f * float(x), 0.0f, 0.0f}; });
  // x = 2 lies on the last node plane; it is sampled 0.001 spacing inside the last cell.
  const auto s = g.sample({2.0f, 1.0f, 2.0f, 1.0f});
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->x, 2.0f);
  EXPECT_NEAR(s->y, 1.0f + 0.1f * 1.999f, 1e-6f);
  EXPECT_EQ(s->z, 2.0f);
}

TEST(DeformationGrid, OutsidePointsMoveWithTheBoundary) {
  const Grid g = lattice(2, [](std::uint32_t x, auto, auto) { return Vec4{0.0f, x == 1 ? 0.5f : 0.0f, 0.0f, 0.0f}; });
  // x = 10 is clamped to 0.999, where the lift is 0.4995, so y becomes 0.9995. x itself gains
  // nothing and stays 10.
  const auto s = g.sample({10.0f, 0.5f, 0.5f, 1.0f});
  ASSERT_TRUE(s.has_value());
  EXPECT_NEAR(s->x, 10.0f, 1e-5f);
  EXPECT_NEAR(s->y, 1.0f, 1e-3f);  // the displacement at the clamped face, 0.001 inside the cell
}

TEST(DeformationGrid, Refusals) {
  Grid g = lattice(2, [](auto, auto, auto) { return Vec4{}; });
  EXPECT_EQ(g.sample({std::nanf(""), 0, 0, 1}).error().message, "invalid deformation grid input");
  Grid bad = g;
  // Seven nodes are left for counts that call for 2 × 2 × 2 = 8.
  bad.nodes.pop_back();
  EXPECT_EQ(bad.sample({0, 0, 0, 1}).error().message, "invalid deformation grid input");
  bad = g;
  bad.nx = 1;
  EXPECT_EQ(Grid::prepare(bad).error().message, "invalid deformation grid input");
  bad = g;
  bad.spacing = 0.0f;
  EXPECT_EQ(Grid::prepare(bad).error().message, "invalid deformation grid input");
  bad = g;
  // Both values are finite and pass the grid check, but their sum in the upper bound exceeds the
  // float range.
  bad.origin.x = 3e38f;
  bad.spacing = 3e38f;
  EXPECT_EQ(bad.sample({0, 0, 0, 1}).error().message, "collapsed deformation grid bounds");
  bad = g;
  // Nodes 3 and 7 are (1, 1, 0) and (1, 1, 1). Near that edge the two layers come to about 2.9e38
  // and -2.9e38, and their difference overflows in the z step.
  bad.nodes[3].y = 3e38f;
  bad.nodes[7].y = -3e38f;
  EXPECT_EQ(bad.sample({0.99f, 0.99f, 0.99f, 1}).error().message, "nonfinite deformation grid result");
  const auto sampler = Sampler::make(g);
  ASSERT_TRUE(sampler.has_value());
  EXPECT_NEAR(sampler->sample({0.5f, 0.5f, 0.5f, 1})->x, 0.5f, 1e-6f);
}

}  // namespace
}  // namespace quor_world::deformation_grid
