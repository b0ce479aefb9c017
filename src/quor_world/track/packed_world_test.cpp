#include "quor_world/track/packed_world.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "quor_world/track/grid_population.hpp"
#include "quor_world/track/leaf_query.hpp"
#include "quor_world/track/packed_shape.hpp"
#include "quor_world/testing/packed_test_util.hpp"
#include "quor_world/track/rectangle_cull.hpp"
#include "quor_world/track/triangle.hpp"

namespace quor_world {
namespace {

using test::flat_chunk;
using test::ShapeList;

const Vec4 A{0, 0, 0, 1};
const Vec4 B{0, 0, 10, 1};
const Vec4 C{10, 0, 0, 1};

TEST(SegmentTriangle, HitsInsideAndOnTheToleranceBand) {
  const auto hit = triangle::query({2, 1, 3, 1}, {0, -2, 0, 0}, A, B, C);
  ASSERT_TRUE(hit.has_value());
  EXPECT_FLOAT_EQ(hit->t, 0.5f);
  EXPECT_FLOAT_EQ(hit->u, 0.3f);  // weight of B (along z)
  EXPECT_FLOAT_EQ(hit->v, 0.2f);
  // On the hypotenuse u + v = 1: still a hit; clearly beyond it: none.
  EXPECT_TRUE(triangle::query({5, 1, 5, 1}, {0, -2, 0, 0}, A, B, C).has_value());
  EXPECT_FALSE(triangle::query({5.01f, 1, 5, 1}, {0, -2, 0, 0}, A, B, C).has_value());
  // Ending exactly on the plane is a hit at t = 1; ending above it is none.
  EXPECT_FLOAT_EQ(triangle::query({1, 1, 1, 1}, {0, -1, 0, 0}, A, B, C)->t, 1.0f);
  EXPECT_FALSE(triangle::query({1, 1, 1, 1}, {0, -0.99f, 0, 0}, A, B, C).has_value());
  // Starting below the plane (t < 0) misses: the segment only looks forward.
  EXPECT_FALSE(triangle::query({1, -0.1f, 1, 1}, {0, -1, 0, 0}, A, B, C).has_value());
}

TEST(SegmentTriangle, ZeroLengthParallelAndNonFiniteMiss) {
  EXPECT_FALSE(triangle::query({1, 0, 1, 1}, {0, 0, 0, 0}, A, B, C).has_value());
  EXPECT_FALSE(triangle::query({1, 1, 1, 1}, {1, 0, 0, 0}, A, B, C).has_value());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(triangle::query({1, 1, 1, 1}, {0, -2, 0, 0}, A, B, {nan, 0, 0, 1}).has_value());
  EXPECT_FALSE(triangle::query({1, 1, nan, 1}, {0, -2, 0, 0}, A, B, C).has_value());
}

TEST(RectangleCull, RejectionStoresTheEdgeAndPassesLeaveIt) {
  rectangle_cull::Cache cache;
  // Entirely beyond the x upper edge: edge 0 passes, edge 1 rejects.
  EXPECT_FALSE(cache.intersects({5, 0}, {1, 0}, {0, 0}, {1, 1}).value());
  EXPECT_EQ(cache.edge, 1);
  // Beyond the z lower edge, tested from the cached edge 1 on.
  EXPECT_FALSE(cache.intersects({0, -5}, {0, 1}, {0, 0}, {1, 1}).value());
  EXPECT_EQ(cache.edge, 2);
  // A crossing segment passes and the cache stays.
  EXPECT_TRUE(cache.intersects({-5, 0.5f}, {10, 0}, {0, 0}, {1, 1}).value());
  EXPECT_EQ(cache.edge, 2);
  // A diagonal that passes beside a corner: every edge alone admits it, the interval empties.
  EXPECT_FALSE(cache.intersects({0, 3}, {3, -3}, {0, 0}, {1, 1}).value());
  // A zero-length segment passes only inside or on the rectangle.
  EXPECT_TRUE(cache.intersects({1, 1}, {0, 0}, {0, 0}, {1, 1}).value());
  EXPECT_FALSE(cache.intersects({1.001f, 0}, {0, 0}, {0, 0}, {1, 1}).value());
  EXPECT_EQ(cache.edge, 1);
}

TEST(RectangleCull, RefusesBadInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  rectangle_cull::Cache bad{4};
  EXPECT_EQ(bad.intersects({0, 0}, {1, 0}, {0, 0}, {1, 1}).error().message, "invalid rectangle-cull input");
  rectangle_cull::Cache cache;
  EXPECT_EQ(cache.intersects({0, 0}, {inf, 0}, {0, 0}, {1, 1}).error().message, "invalid rectangle-cull input");
  EXPECT_EQ(cache.intersects({0, 0}, {1, 0}, {0, 0}, {-1, 1}).error().message, "invalid rectangle-cull input");
  EXPECT_EQ(cache.intersects({big, 0}, {1, 0}, {-big, 0}, {1, 1}).error().message, "rectangle-cull origin overflow");
  EXPECT_EQ(cache.edge, 0);
}

// Helpers for the sequential query over a list of chunks placed by their grid paths.
candidate_grid::Grid grid_of(std::array<float, 4> bounds, const std::vector<grid_population::Entry>& entries) {
  auto grid = grid_population::build(bounds, entries);
  EXPECT_TRUE(grid.has_value());
  return std::move(*grid);
}

TEST(PackedWorld, VerticalSegmentOnAFlatChunk) {
  ShapeList shapes;
  shapes.add(flat_chunk(0, 0, 10, 10), 7);
  shapes.add(flat_chunk(10, 0, 20, 10, 0.0f, false), 9);  // wound downwards
  const auto grid = grid_of({0, 0, 20, 20}, {{1, {0, 0, 1}}, {2, {0x8000, 0, 1}}});
  rectangle_cull::Cache cache;

  const auto up = packed_world::query_sequential(grid, 2, shapes, {3, 1, 4, 1}, {3, -1, 4, 1}, cache);
  ASSERT_TRUE(up.has_value()) << up.error().text();
  ASSERT_TRUE(up->found);
  EXPECT_EQ(up->fraction, 0.5f);
  EXPECT_EQ(up->shape, 1u);
  EXPECT_EQ(up->material, 7u);
  EXPECT_EQ(up->triangle, 0u);  // (3, 4) lies in the first triangle
  EXPECT_NEAR(up->normal.y, 1.0f, 1e-6f);
  EXPECT_EQ(up->normal.x, 0.0f);
  EXPECT_EQ(up->normal.w, 0.0f);
  EXPECT_EQ(up->candidates, std::vector<std::uint32_t>{1});

  // The normal follows the stored winding even when the segment comes from above.
  const auto down = packed_world::query_sequential(grid, 2, shapes, {17, 1, 8, 1}, {17, -1, 8, 1}, cache);
  ASSERT_TRUE(down.has_value());
  ASSERT_TRUE(down->found);
  EXPECT_EQ(down->shape, 2u);
  EXPECT_EQ(down->material, 9u);
  EXPECT_EQ(down->triangle, 1u);
  EXPECT_NEAR(down->normal.y, -1.0f, 1e-6f);

  // A segment that ends above the surface finds nothing but still reports its candidates.
  const auto short_one = packed_world::query_sequential(grid, 2, shapes, {3, 1, 4, 1}, {13, 0.5f, 4, 1}, cache);
  ASSERT_TRUE(short_one.has_value());
  EXPECT_FALSE(short_one->found);
  EXPECT_EQ(short_one->candidates, (std::vector<std::uint32_t>{1, 2}));
}

TEST(PackedWorld, AbsentGridFindsNothing) {
  ShapeList shapes;
  shapes.add(flat_chunk(0, 0, 10, 10), 7);
  rectangle_cull::Cache cache;
  const auto result =
      packed_world::query_sequential(candidate_grid::Grid::absent(), 1, shapes, {3, 1, 4, 1}, {3, -1, 4, 1}, cache);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->found);
  EXPECT_TRUE(result->candidates.empty());
  EXPECT_TRUE(shapes.fetched.empty());
}

TEST(PackedWorld, EqualFractionsKeepTheEarlierCandidate) {
  // Both shapes cover the whole area at the same height; the grid meets id 2 first.
  ShapeList shapes;
  shapes.add(flat_chunk(0, 0, 20, 20, 0.0f, true), 1);
  shapes.add(flat_chunk(0, 0, 20, 20, 0.0f, false), 2);
  const auto grid = grid_of({0, 0, 20, 20}, {{2, {0, 0, 1}}, {1, {0x8000, 0, 1}}});
  rectangle_cull::Cache cache;
  const auto result = packed_world::query_sequential(grid, 2, shapes, {5, 1, 5, 1}, {15, -1, 5, 1}, cache);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->found);
  EXPECT_EQ(result->candidates, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(result->shape, 2u);
  EXPECT_EQ(result->fraction, 0.5f);

  // A nearer surface in a later shape replaces the earlier hit.
  shapes.entries[0].shape = flat_chunk(0, 0, 20, 20, 0.5f, true);
  const auto nearer = packed_world::query_sequential(grid, 2, shapes, {5, 1, 5, 1}, {15, -1, 5, 1}, cache);
  ASSERT_TRUE(nearer.has_value());
  EXPECT_EQ(nearer->shape, 1u);
  EXPECT_EQ(nearer->fraction, 0.25f);
}

TEST(PackedWorld, TheDistinctIdLimitStopsTheWalk) {
  // 40 chunks of depth 6 in a row along z = 0; only chunk 26 has a surface under the segment.
  ShapeList shapes;
  std::vector<grid_population::Entry> entries;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const float x = static_cast<float>(k);
    shapes.add(k == 25 ? flat_chunk(0, 0, 64, 1) : flat_chunk(x, 10, x + 1, 11), k + 1);
    entries.push_back({k + 1, {k << 10, 0, 6}});
  }
  const auto grid = grid_of({0, 0, 64, 64}, entries);
  rectangle_cull::Cache cache;
  const auto result = packed_world::query_sequential(grid, 40, shapes, {0.5f, 1, 0.5f, 1}, {39.5f, -1, 0.5f, 1}, cache);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->found);
  ASSERT_EQ(result->candidates.size(), 25u);
  EXPECT_EQ(result->candidates.back(), 25u);
  EXPECT_EQ(shapes.fetched.size(), 25u);
}

TEST(PackedWorld, RefusesBadSegmentsCountsAndCandidates) {
  ShapeList shapes;
  shapes.add(flat_chunk(0, 0, 10, 10), 7);
  const auto grid = grid_of({0, 0, 20, 20}, {{1, {0, 0, 1}}, {2, {0x8000, 0, 1}}});
  rectangle_cull::Cache cache;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(packed_world::query_sequential(grid, 1, shapes, {3, 1, 4, nan}, {3, -1, 4, 1}, cache).error().message,
            "invalid packed-world segment or shape count");
  EXPECT_EQ(packed_world::query_sequential(grid, 2, shapes, {3, 1, 4, 1}, {3, -1, 4, 1}, cache).error().message,
            "invalid packed-world segment or shape count");
  // The grid names a shape 2 that the source does not hold.
  EXPECT_EQ(packed_world::query_sequential(grid, 1, shapes, {15, 1, 4, 1}, {15, -1, 4, 1}, cache).error().message,
            "packed-world candidate absent");
}

TEST(PackedShape, OversizedLeafIsRefusedBeforeAnyTest) {
  ShapeList shapes;
  auto big = flat_chunk(0, 0, 10, 10);
  big.leaves[0].assign(257, 0);
  shapes.add(std::move(big), 1);
  const auto grid = grid_of({0, 0, 10, 10}, {{1, {0, 0, 1}}});
  rectangle_cull::Cache cache;
  EXPECT_EQ(packed_world::query_sequential(grid, 1, shapes, {3, 1, 4, 1}, {3, -1, 4, 1}, cache).error().message,
            "authored leaf-size bound exceeded");
}

TEST(PackedShape, QuadtreeWalkFindsTheNearestOverManyLeaves) {
  // A 16 × 16 patch in leaves of 2 × 2 cells, rising toward +x: a slanted segment crosses several
  // leaves and must report the first surface it meets.
  const auto patch = test::to_shape(quor_fixtures::packed_shapes::terrain(0, 0, 16, 16, 2, 0.0f));
  const packed_query::Mesh mesh = packed_query::Mesh::of(patch);
  const std::vector<std::uint32_t> materials(patch.triangles.size(), 3);
  rectangle_cull::Cache cache;
  const auto hit = packed_shape::query(mesh, materials, {1, 2, 1, 1}, {15, -2, 15, 1}, cache);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->fraction, 0.5f);
  // (8, 0, 8) is a vertex shared by six triangles; the nearest one met first in walk order wins.
  EXPECT_EQ((*hit)->material, 3u);
  EXPECT_NEAR((*hit)->normal.y, 1.0f, 1e-6f);

  // A segment outside the root rectangle is culled before the walk.
  EXPECT_FALSE(packed_shape::query(mesh, materials, {20, 2, 1, 1}, {20, -2, 1, 1}, cache).value().has_value());
  EXPECT_EQ(packed_shape::query(mesh, std::span(materials).first(3), {1, 2, 1, 1}, {1, -2, 1, 1}, cache).error().message,
            "packed-shape material count mismatch");
}

TEST(PackedShape, HitAtTheStartEndsTheWalk) {
  auto shape = flat_chunk(0, 0, 10, 10);
  const std::vector<std::uint32_t> materials{1, 2};
  rectangle_cull::Cache cache;
  const auto hit = packed_shape::query(packed_query::Mesh::of(shape), materials, {3, 0, 4, 1}, {3, -1, 4, 1}, cache);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->fraction, 0.0f);
}

TEST(PackedShape, RefusesMalformedTables) {
  const std::vector<std::uint32_t> materials{1, 2};
  rectangle_cull::Cache cache;
  const auto message = [&](const packed_query::Shape& shape) {
    const auto r = packed_shape::query(packed_query::Mesh::of(shape), materials, {3, 1, 4, 1}, {3, -1, 4, 1}, cache);
    return r ? std::string_view("ok") : r.error().message;
  };
  auto s = flat_chunk(0, 0, 10, 10);
  s.bounds[4] = s.bounds[1];
  EXPECT_EQ(message(s), "invalid packed-query mesh or segment");
  s = flat_chunk(0, 0, 10, 10);
  s.nodes.clear();
  EXPECT_EQ(message(s), "invalid packed-query mesh or segment");
  s = flat_chunk(0, 0, 10, 10);
  s.nodes = {1};
  EXPECT_EQ(message(s), "packed-query children outside table");
  s.nodes = {1, 0xFFFF, 0xFFFF, 0x8001, 0xFFFF};  // the segment reaches child 2 only
  EXPECT_EQ(message(s), "packed-query leaf absent");
  s.nodes = {0x8000};
  s.leaves[0] = {0, 2};
  EXPECT_EQ(message(s), "leaf triangle outside table");
  s.leaves[0] = {0, 1};
  s.triangles[1][2] = 4;
  EXPECT_EQ(message(s), "leaf vertex outside table");
  // A cycle back to the root exceeds the depth bound instead of running forever.
  s = flat_chunk(0, 0, 10, 10);
  s.nodes = {1, 0, 0, 0, 0};
  const auto cycle = packed_shape::query(packed_query::Mesh::of(s), materials, {0, 1, 0, 1}, {0, -1, 0, 1}, cache);
  EXPECT_EQ(cycle.error().message, "packed-query traversal bound exceeded");

  const float big = std::numeric_limits<float>::max();
  s = flat_chunk(0, 0, 10, 10);
  const auto far = packed_shape::query(packed_query::Mesh::of(s), materials, {-big, 1, 4, 1}, {big, -1, 4, 1}, cache);
  EXPECT_EQ(far.error().message, "packed-query displacement overflow");
}

TEST(LeafCursor, ShortensTheSegmentOnEveryHit) {
  // Three stacked flat triangles, tested highest last: each hit must be nearer than the last.
  const std::vector<leaf_query::Vertex> vertices{{0, -0.5f, 0}, {0, -0.5f, 10}, {10, -0.5f, 0},
                                                 {0, 0.5f, 0},  {0, 0.5f, 10},  {10, 0.5f, 0},
                                                 {0, 0.0f, 0},  {0, 0.0f, 10},  {10, 0.0f, 0}};
  const std::vector<leaf_query::TriangleIndices> triangles{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  auto cursor = leaf_query::Cursor::start({1, 1, 1, 1}, {0, -2, 0, 0});
  const std::vector<std::uint16_t> leaf{0, 1, 2};
  ASSERT_TRUE(cursor.visit(vertices, triangles, leaf).has_value());
  EXPECT_EQ(cursor.state, leaf_query::State::hit);
  EXPECT_EQ(cursor.best_triangle, 1u);  // y = 0.5, fraction 0.25; y = 0 at 0.5 is not nearer
  EXPECT_EQ(cursor.hit_fraction, 0.25f);
  EXPECT_EQ(cursor.hit_displacement.y, -0.5f);
}

}  // namespace
}  // namespace quor_world
