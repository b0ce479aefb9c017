/*
 * Pins down how a collision mesh is built, shaped, queried and fed from source points, mostly on a
 * cube whose numbers can be worked by hand. Points and triangles go through build, and the result
 * is checked both as raw bytes at fixed offsets and through the mesh's own readers. Shape
 * initialisation takes a mesh that is already built, while the preparation functions run ahead of
 * build. Refusals are matched by their exact message text, so rewording an error breaks these
 * tests. Each test makes its own input, so they can run in any order.
 */
#include "quor_world/collision/collision_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/deformation/deformation_grid.hpp"

namespace quor_world::collision_mesh {
namespace {

using test::box_source;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Joins the bytes least significant first whatever the host's byte order, so the layout is
  // checked without going through the mesh's readers. Each byte is widened to 32 bits before its
  // shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller keeps at
  // + 3 inside the buffer.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
float f32(const std::vector<std::uint8_t>& b, std::size_t at) { return from_bits(u32(b, at)); }

// Points on a helix and a strip of triangles over them, wrapping round: any count of points and
// triangles with non-degenerate normals.
test::SourceMesh helix(std::size_t points, std::size_t triangles) {
  test::SourceMesh m;
  for (std::size_t i = 0; i < points; ++i) {
    const float a = static_cast<float>(i) * 0.7f;
    m.points.push_back({std::cos(a), std::sin(a), static_cast<float>(i) * 0.05f, 1.0f});
  }
  for (std::size_t t = 0; t < triangles; ++t) {
    const auto p = static_cast<std::uint32_t>(points);
    const auto i = static_cast<std::uint32_t>(t);
    // The modulo keeps indices below the point count when there are more triangles than points.
    // With 80 points, triangle 78 is (78, 79, 0) and triangle 80 repeats triangle 0, so the
    // accepted 80 by 110 case also shows that build takes duplicate triangles.
    m.triangles.push_back({i % p, (i + 1) % p, (i + 2) % p});
  }
  return m;
}

TEST(CollisionMesh, FramingLimits) {
  struct Case {
    std::size_t points, triangles;
    bool ok;
  };
  // Both limits are inclusive, and at least four points and four triangles are needed. Each
  // refused row breaks just one bound, so a failure names the bound that moved.
  for (const Case c : {Case{80, 110, true}, Case{81, 110, false}, Case{80, 111, false}, Case{4, 4, true},
                       Case{3, 4, false}, Case{8, 3, false}}) {
    SCOPED_TRACE(testing::Message() << c.points << " points, " << c.triangles << " triangles");
    const auto m = helix(c.points, c.triangles);
    const auto built = build(m.points, m.triangles, 0);
    if (c.ok) {
      ASSERT_TRUE(built.has_value()) << built.error().message;
      EXPECT_EQ(built->buffer().size(), buffer_length(c.points, c.triangles));
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().message, "invalid collision mesh framing");
    }
  }
  auto cube = box_source(0.5f, 0.5f, 0.5f);
  EXPECT_EQ(build(cube.points, cube.triangles, 7).error().message, "invalid collision mesh framing");
  cube.points[3].w = 0.0f;
  EXPECT_EQ(build(cube.points, cube.triangles, 0).error().message, "invalid collision mesh framing");
  // Starts from a fresh cube, because the zero w left by the check above would be refused by
  // itself and the NaN would go untested.
  cube = box_source(0.5f, 0.5f, 0.5f);
  cube.points[2].x = std::nanf("");
  EXPECT_EQ(build(cube.points, cube.triangles, 0).error().message, "invalid collision mesh framing");
}

TEST(CollisionMesh, TriangleChecks) {
  auto cube = box_source(0.5f, 0.5f, 0.5f);
  // A repeated corner is refused, and below so is index 8, the first one past the cube's eight
  // points.
  cube.triangles[5] = {1, 4, 1};
  EXPECT_EQ(build(cube.points, cube.triangles, 0).error().message, "invalid collision mesh triangle");
  cube.triangles[5] = {1, 4, 8};
  EXPECT_EQ(build(cube.points, cube.triangles, 0).error().message, "invalid collision mesh triangle");

  // A sliver whose squared cross product is tiny but not zero is refused.
  cube = box_source(0.5f, 0.5f, 0.5f);
  // The edges from point 8 are 1e-6 long and at right angles, so the cross product is about 1e-12
  // long and its square about 1e-24, which a float still holds as nonzero. An exactly zero product
  // takes another path, covered by the collinear test.
  cube.points.push_back({0.0f, 0.0f, 0.0f, 1.0f});
  cube.points.push_back({1e-6f, 0.0f, 0.0f, 1.0f});
  cube.points.push_back({0.0f, 1e-6f, 0.0f, 1.0f});
  cube.triangles.push_back({8, 9, 10});
  EXPECT_EQ(build(cube.points, cube.triangles, 0).error().message, "invalid collision mesh normal");
}

TEST(CollisionMesh, CollinearTriangleBuildsWithNaNNormal) {
  auto cube = box_source(0.5f, 0.5f, 0.5f);
  cube.points.push_back({0.0f, 0.0f, 0.0f, 1.0f});
  cube.points.push_back({1.0f, 0.0f, 0.0f, 1.0f});
  cube.points.push_back({2.0f, 0.0f, 0.0f, 1.0f});
  // The edges (1, 0, 0) and (2, 0, 0) have a cross product of exactly zero, so there is no
  // direction to normalise and build still succeeds. Code that reads normals must therefore expect
  // NaN in all four components.
  cube.triangles.push_back({8, 9, 10});
  const auto mesh = build(cube.points, cube.triangles, 0);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().message;
  // The cube's own triangles are 0 to 11, so the added one is 12.
  const Vec4 n = mesh->triangle_normal(12);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(n[k])) << k;
  // Shape initialisation keeps it NaN without complaint.
  const auto shaped = Mesh::initialize_shape(*mesh, {100, 0.0f, 0, 0}, 0);
  ASSERT_TRUE(shaped.has_value()) << shaped.error().message;
  EXPECT_TRUE(std::isnan(shaped->triangle_normal(12).x));
}

// The cube's layout, field by field, against hand-worked offsets.
TEST(CollisionMesh, CubeLayout) {
  const auto cube = box_source(0.5f, 0.5f, 0.5f);
  const auto mesh = build(cube.points, cube.triangles, 0xCD);
  ASSERT_TRUE(mesh.has_value());
  const auto& b = mesh->buffer();
  // 96 + 48·8 + 32·12 + (328 & 0x3FF0) + (156 & 0xFF0)
  ASSERT_EQ(b.size(), 1328u);
  EXPECT_EQ(mesh->point_count(), 8u);
  EXPECT_EQ(mesh->triangle_count(), 12u);
  EXPECT_EQ(u32(b, 0), 8u);
  EXPECT_EQ(u32(b, 4), 12u);
  EXPECT_EQ(u32(b, 8), 1u);
  EXPECT_EQ(u32(b, 12), 1u);
  // A 4 by 4 identity matrix fills bytes 16 to 79; its diagonal entries are 0, 5, 10 and 15, the
  // multiples of 5.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f32(b, 16 + 4 * i), (i % 5 == 0) ? 1.0f : 0.0f) << i;
  EXPECT_EQ(f32(b, 80), 1.0f);
  // Offsets of the point records, right after the 96-byte header, and of the triangle records: 96
  // + 48·8 = 480, since a point takes 32 bytes of record and 16 of link record.
  EXPECT_EQ(u32(b, 84), 96u);
  EXPECT_EQ(u32(b, 88), 480u);
  EXPECT_EQ(f32(b, 92), 0.5f);
  // Point 1 = (+0.5, -0.5, -0.5): link record at 96 + 256 + 16, used by 5 triangles.
  EXPECT_EQ(f32(b, 128), 0.5f);
  EXPECT_EQ(f32(b, 132), -0.5f);
  EXPECT_EQ(f32(b, 140), 1.0f);
  EXPECT_EQ(u32(b, 144), 368u);
  EXPECT_EQ(u32(b, 148), mesh->incident_count(1));
  // Point 0's triangle list starts the triangle lists, right after the neighbour lists.
  EXPECT_EQ(u32(b, 96 + 24), 480u + 384u + 320u);
  // Point 0's first neighbour list entry is the record offset of the first other corner of its
  // first triangle (0, 4, 6): point 4 at 96 + 128.
  EXPECT_EQ(u32(b, 352 + 4), 864u);
  // List entries are byte offsets, while the mesh's neighbour reader returns indices: (224 - 96) /
  // 32 = 4.
  EXPECT_EQ(u32(b, 864), 224u);
  // Triangle 0 = (0, 4, 6) on the -x face: the stored normal points against the winding, +x.
  EXPECT_NEAR(f32(b, 480), 1.0f, 1e-6f);
  EXPECT_EQ(f32(b, 484), 0.0f);
  EXPECT_EQ(u32(b, 496), 0u);
  EXPECT_EQ(u32(b, 500), 4u);
  EXPECT_EQ(u32(b, 504), 6u);
}

TEST(CollisionMesh, FillByteInEveryUncoveredByte) {
  auto m = box_source(0.5f, 0.5f, 0.5f);
  m.points.push_back({0.0f, 0.0f, 3.0f, 1.0f});  // used by no triangle: empty lists
  const std::size_t P = m.points.size();
  const std::size_t T = m.triangles.size();
  for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xCD}}) {
    SCOPED_TRACE(int{fill});
    const auto mesh = build(m.points, m.triangles, fill);
    ASSERT_TRUE(mesh.has_value());
    const auto& b = mesh->buffer();
    // Marks the bytes that fields own, then requires the fill value everywhere else. A new field
    // needs its own cover call here, or its bytes will be reported as wrong fill.
    std::vector<bool> covered(b.size(), false);
    const auto cover = [&](std::size_t at, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) covered[at + i] = true;
    };
    cover(0, 96);
    std::size_t neighbours = 0;
    for (std::size_t k = 0; k < P; ++k) {
      cover(96 + 32 * k, 28);
      cover(96 + 32 * P + 16 * k, 8);
      // Neighbour lists vary in length, so the total has to be read back from the mesh before the
      // used part of that area can be marked.
      neighbours += mesh->neighbour_count(k);
    }
    EXPECT_EQ(mesh->neighbour_count(8), 0u);
    EXPECT_EQ(mesh->incident_count(8), 0u);
    for (std::size_t t = 0; t < T; ++t) cover(96 + 48 * P + 32 * t, 28);
    const std::size_t lists = 96 + 48 * P + 32 * T;
    cover(lists, 4 * neighbours);
    // The incident lists start after the whole space reserved for neighbours, not after its last
    // used entry. For 9 points that space is (40·9 + 8) & 0x3FF0 = 368 bytes, and whatever the
    // neighbours leave over must hold fill. Each triangle adds three 4-byte entries, one per
    // corner.
    cover(lists + ((40 * P + 8) & 0x3FF0), 4 * 3 * T);
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (!covered[i]) {
        ASSERT_EQ(b[i], fill) << "byte " << i;
      }
    }
  }
}

TEST(CollisionMesh, AdjacencyInTriangleOrder) {
  const auto cube = box_source(0.5f, 0.5f, 0.5f);
  const auto mesh = build(cube.points, cube.triangles, 0);
  ASSERT_TRUE(mesh.has_value());
  for (std::size_t j = 0; j < 8; ++j) {
    std::vector<std::size_t> expected_triangles;
    std::vector<std::size_t> expected_neighbours;
    for (std::size_t t = 0; t < cube.triangles.size(); ++t) {
      const auto& tri = cube.triangles[t];
      if (tri[0] != j && tri[1] != j && tri[2] != j) continue;
      expected_triangles.push_back(t);
      for (const auto k : tri) {
        // A neighbour is recorded at its first appearance, with triangles taken in index order and
        // corners in stored order. The comparison below is of sequences, so reordering the lists
        // fails even if the sets agree.
        if (k != j && std::find(expected_neighbours.begin(), expected_neighbours.end(), k) == expected_neighbours.end())
          expected_neighbours.push_back(k);
      }
    }
    std::vector<std::size_t> triangles, neighbours;
    for (std::size_t k = 0; k < mesh->incident_count(j); ++k) triangles.push_back(mesh->incident(j, k));
    for (std::size_t k = 0; k < mesh->neighbour_count(j); ++k) neighbours.push_back(mesh->neighbour(j, k));
    EXPECT_EQ(triangles, expected_triangles) << j;
    EXPECT_EQ(neighbours, expected_neighbours) << j;
  }
}

TEST(CollisionMesh, InitializeShapeOrientsNormalsOutwards) {
  auto cube = box_source(0.5f, 0.5f, 0.5f);
  // Flip the winding of every other triangle: orientation must not depend on it.
  for (std::size_t t = 0; t < cube.triangles.size(); t += 2) std::swap(cube.triangles[t][1], cube.triangles[t][2]);
  // Moves the cube off the origin, so normals turned away from the origin instead of the centroid
  // would fail. The zero w leaves each point's w at exactly 1, as build requires.
  for (auto& p : cube.points) p = p + Vec4{2.0f, -1.0f, 0.25f, 0.0f};
  auto built = build(cube.points, cube.triangles, 0xCD);
  ASSERT_TRUE(built.has_value());
  // Read before the move below, which gives up the built mesh's buffer.
  const std::size_t length = built->buffer().size();
  const auto mesh = Mesh::initialize_shape(std::move(*built), {static_cast<std::uint32_t>(length), 2.5f, 7, 9}, 0xCD);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().message;
  const Vec4 centre{2.0f, -1.0f, 0.25f, 1.0f};
  for (std::size_t t = 0; t < mesh->triangle_count(); ++t) {
    const Vec4 n = mesh->triangle_normal(t);
    const Vec4 a = mesh->position(mesh->triangle_points(t)[0]);
    // Every face lies 0.5 from the centre, so projecting any of its corners on a unit outward
    // normal gives 0.5; 0.49 leaves room for rounding. An inward normal would give -0.5.
    EXPECT_GT(dot(a - centre, n), 0.49f) << t;
    EXPECT_NEAR(length_squared(n), 1.0f, 1e-5f) << t;
  }
  ASSERT_TRUE(mesh->shape_block().has_value());
  const auto& block = *mesh->shape_block();
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Skips the bytes that carry settings or words: the two flags, the float value and the two
    // 32-bit words at 576 and 580. All others must keep the fill.
    if (i == 25 || i == 192 || (i >= 544 && i < 548) || (i >= 576 && i < 584)) continue;
    ASSERT_EQ(block[i], 0xCD) << i;
  }
  EXPECT_EQ(block[25], 7);
  EXPECT_EQ(block[192], 9);
  const std::vector<std::uint8_t> bytes(block.begin(), block.end());
  EXPECT_EQ(f32(bytes, 544), 2.5f);
  EXPECT_EQ(u32(bytes, 576), 592u);
  EXPECT_EQ(u32(bytes, 580), 1328u);  // already a multiple of 16
}

TEST(CollisionMesh, InitializeShapeSettingsChecked) {
  const auto cube = box_source(0.5f, 0.5f, 0.5f);
  const auto built = build(cube.points, cube.triangles, 0);
  ASSERT_TRUE(built.has_value());
  for (const ShapeSettings s : {ShapeSettings{0, 0.0f, 0, 0}, ShapeSettings{16001, 0.0f, 0, 0},
                                ShapeSettings{100, 2e6f, 0, 0}, ShapeSettings{100, std::nanf(""), 0, 0}}) {
    // The mesh is passed by value, so each call works on its own copy and one refusal cannot
    // affect the next case.
    EXPECT_EQ(Mesh::initialize_shape(*built, s, 0).error().message, "invalid mesh shape settings");
  }
  EXPECT_EQ(Mesh::initialize_shape(*built, {100, 0.0f, 0, 0}, 1).error().message, "invalid mesh shape settings");
  const auto ok = Mesh::initialize_shape(*built, {17, 0.0f, 0, 0}, 0);
  ASSERT_TRUE(ok.has_value());
  const std::vector<std::uint8_t> bytes(ok->shape_block()->begin(), ok->shape_block()->end());
  // The stored length is rounded up to a multiple of 16, so 17 becomes 32.
  EXPECT_EQ(u32(bytes, 580), 32u);
}

TEST(CollisionMesh, WorldBoundsAndPoint) {
  const auto cube = box_source(0.5f, 1.0f, 0.25f);
  const auto mesh = build(cube.points, cube.triangles, 0);
  ASSERT_TRUE(mesh.has_value());
  Pose pose = test::translation(10.0f, 0.0f, -2.0f);
  // Quarter turn about y: local x goes to world -z, local z to world +x.
  pose[0] = {0.0f, 0.0f, -1.0f, 0.0f};
  pose[2] = {1.0f, 0.0f, 0.0f, 0.0f};
  const auto bounds = mesh->world_bounds(pose, 0.1f);
  ASSERT_TRUE(bounds.has_value()) << bounds.error().message;
  // After the turn the box's z half extent, 0.25, spans world x, and its x half extent, 0.5, spans
  // world z. The margin is then added on both sides.
  EXPECT_FLOAT_EQ(bounds->first.x, 10.0f - 0.25f - 0.1f);
  EXPECT_FLOAT_EQ(bounds->second.x, 10.0f + 0.25f + 0.1f);
  EXPECT_FLOAT_EQ(bounds->first.y, -1.1f);
  EXPECT_FLOAT_EQ(bounds->second.z, -2.0f + 0.5f + 0.1f);
  EXPECT_EQ(bounds->first.w, 1.0f);
  EXPECT_EQ(mesh->world_bounds(pose, -0.1f).error().message, "invalid mesh bounds controls");
  // The margin goes back to zero here, so only the oversized pose entry can cause the refusal.
  pose[1].x = 200000.0f;
  EXPECT_EQ(mesh->world_bounds(pose, 0.0f).error().message, "invalid mesh bounds controls");

  const auto p = mesh->point(7);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p), (std::array<float, 3>{0.5f, 1.0f, 0.25f}));
  EXPECT_FALSE(mesh->point(8).has_value());
}

TEST(CollisionMesh, PreparePointsCentresOnHeightPair) {
  auto cube = box_source(0.5f, 0.5f, 0.5f);
  const Vec4 offset{1.0f, 0.25f, -1.0f, 0.0f};
  const auto points = prepare_points(cube.points, offset, {0.0f, 2.0f});
  ASSERT_TRUE(points.has_value());
  // t = (0 + 2)·0.5 + 0.25; y' = (0.25 + y) - t
  EXPECT_EQ((*points)[7].x, 1.5f);
  // Works out to 0.75 - 1.25 = -0.5. The vertical offset is added to both the point and t, so it
  // cancels apart from rounding, while x and z keep theirs. The exact comparison depends on this
  // order of operations.
  EXPECT_EQ((*points)[7].y, (0.25f + 0.5f) - 1.25f);
  EXPECT_EQ((*points)[0].z, -1.5f);
  EXPECT_EQ((*points)[0].w, 1.0f);
  const auto mesh = build_from_source(cube.points, cube.triangles, offset, {0.0f, 2.0f}, 0);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_EQ(mesh->position(7).y, (*points)[7].y);

  EXPECT_EQ(prepare_points(cube.points, {20000.0f, 0, 0, 0}, {0, 0}).error().message,
            "invalid source collision adjustment");
  EXPECT_EQ(prepare_points(std::span(cube.points).first(3), offset, {0, 0}).error().message,
            "invalid source collision adjustment");
  // The point and the offset are each accepted, but their sum, 109998, is not; the result has its
  // own range check and message.
  cube.points[0].x = 99999.0f;
  EXPECT_EQ(prepare_points(cube.points, {9999.0f, 0, 0, 0}, {0, 0}).error().message,
            "source collision adjustment exceeds range");
}

deformation_grid::Grid lattice(float lift) {
  deformation_grid::Grid grid;
  // Eight nodes at the corners of a cell from -1 to 1 enclose the whole cube. They are stored with
  // x running fastest, then y, then z. Lift is added to each node's y alone, so zero lift leaves
  // points where they were.
  grid.nx = grid.ny = grid.nz = 2;
  grid.origin = {-1.0f, -1.0f, -1.0f, 1.0f};
  grid.spacing = 2.0f;
  for (std::uint32_t z = 0; z < 2; ++z)
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 2; ++x)
        grid.nodes.push_back({-1.0f + 2.0f * x, -1.0f + 2.0f * y + lift, -1.0f + 2.0f * z, 1.0f});
  return grid;
}

TEST(CollisionMesh, DeformedPreparation) {
  const auto cube = box_source(0.5f, 0.5f, 0.5f);
  const Vec4 offset{0.0f, 0.0f, 0.0f, 0.0f};
  const auto plain = prepare_points(cube.points, offset, {-0.5f, 0.5f});
  const auto same = prepare_deformed_points(cube.points, offset, {-0.5f, 0.5f}, lattice(0.0f));
  ASSERT_TRUE(same.has_value()) << same.error().message;
  // Compared bit for bit, so an undeformed lattice must not add even a rounding error.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(bits_equal((*plain)[i], (*same)[i])) << i;
  // A lattice pushed down cannot take points below the undeformed floor.
  const auto sunk = prepare_deformed_points(cube.points, offset, {-0.5f, 0.5f}, lattice(-0.3f));
  ASSERT_TRUE(sunk.has_value());
  // Point 0 would sink to -0.8 and is held at the floor of -0.5, while point 2 drops freely from
  // 0.5 to 0.2.
  EXPECT_EQ((*sunk)[0].y, -0.5f);
  EXPECT_NEAR((*sunk)[2].y, 0.2f, 1e-6f);
  auto broken = lattice(0.0f);
  // Leaves seven nodes where 2·2·2 calls for eight, so the grid is refused.
  broken.nodes.pop_back();
  EXPECT_EQ(prepare_deformed_points(cube.points, offset, {0, 0}, broken).error().message,
            "invalid deformation grid input");
  EXPECT_EQ(build_from_deformed_source(cube.points, cube.triangles, offset, {0, 0}, lattice(0.0f), 0)
                ->point_count(),
            8u);
}

}  // namespace
}  // namespace quor_world::collision_mesh
