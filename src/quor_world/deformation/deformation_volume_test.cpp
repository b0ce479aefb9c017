/*
 * Checks the volume of plane sets against values worked out by hand, from nested and partly
 * overlapping boxes to a cut corner and a turned box. Overlaps are formed by appending the planes
 * of several shapes to one `Planes`, since a point must then satisfy them all.
 */
#include "quor_world/deformation/deformation_volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quor_world {
namespace {

struct Planes {
  std::vector<Vec4> normals;
  std::vector<float> offsets;
  // The half-spaces of an axis-aligned box.
  void box(Vec4 low, Vec4 high) {
    // A lower bound x >= low is written as −x <= −low, so each axis adds two planes and a box adds
    // six; two boxes reach the limit of twelve.
    for (std::size_t a = 0; a < 3; ++a) {
      Vec4 axis{};
      axis[a] = 1.0f;
      normals.push_back(-axis);
      offsets.push_back(-low[a]);
      normals.push_back(axis);
      offsets.push_back(high[a]);
    }
  }
};

Result<deformation_volume::Output> volume(const Planes& p) {
  deformation_volume::Scratch scratch;
  return deformation_volume::calculate(p.normals, p.offsets, scratch);
}

TEST(DeformationVolume, CellInsideALargerBoxHasItsExactVolume) {
  Planes p;
  p.box(Vec4{0.25f, -0.5f, 1.0f, 0}, Vec4{0.5f, -0.25f, 1.25f, 0});
  p.box(Vec4{-3, -3, -3, 0}, Vec4{3, 3, 3, 0});
  const auto v = volume(p);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE(v->non_empty);
  // Exact equality is possible because the coordinates are small binary fractions.
  EXPECT_EQ(v->volume, 0.25f * 0.25f * 0.25f);
  // Sharing faces with the box changes nothing.
  Planes same;
  // Every plane occurs twice here; counting each face twice would give 0.25.
  same.box(Vec4{0, 0, 0, 0}, Vec4{0.5f, 0.5f, 0.5f, 0});
  same.box(Vec4{0, 0, 0, 0}, Vec4{0.5f, 0.5f, 0.5f, 0});
  EXPECT_EQ(volume(same)->volume, 0.125f);
}

TEST(DeformationVolume, PartialAndRotatedOverlaps) {
  Planes half;
  half.box(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  half.box(Vec4{0.5f, -1, -1, 0}, Vec4{2, 2, 2, 0});
  EXPECT_NEAR(volume(half)->volume, 0.5f, 1e-6f);

  // A unit cube cut by the plane x + y + z <= 1: the corner tetrahedron of volume 1/6.
  Planes corner;
  corner.box(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  // This normal has length √3, so the case also covers planes that are not normalised.
  corner.normals.push_back(Vec4{1, 1, 1, 0});
  corner.offsets.push_back(1.0f);
  EXPECT_NEAR(volume(corner)->volume, 1.0f / 6.0f, 1e-6f);

  // A box turned 45 degrees about z, centred on the cell: overlap is the octagonal prism.
  const float c = std::sqrt(0.5f);
  Planes turned;
  turned.box(Vec4{-1, -1, 0, 0}, Vec4{1, 1, 1, 0});
  for (const Vec4 axis : {Vec4{c, c, 0, 0}, Vec4{-c, c, 0, 0}}) {
    turned.normals.push_back(-axis);
    turned.offsets.push_back(1.2f);
    turned.normals.push_back(axis);
    turned.offsets.push_back(1.2f);
  }
  // Square of side 2 minus four corner triangles with legs 2 - 1.2·√2.
  const float leg = 2.0f - 1.2f * std::sqrt(2.0f);
  // The leg is about 0.303, so the expected volume is about 4 − 2 × 0.0918 = 3.816 at height 1.
  EXPECT_NEAR(volume(turned)->volume, 4.0f - 2.0f * leg * leg, 1e-5f);
}

TEST(DeformationVolume, DisjointBoxesAreEmpty) {
  Planes p;
  p.box(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  // No x is both at most 1 and at least 2, so no vertex survives; the call still succeeds.
  p.box(Vec4{2, 2, 2, 0}, Vec4{3, 3, 3, 0});
  const auto v = volume(p);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_FALSE(v->non_empty);
  EXPECT_EQ(v->volume, 0.0f);
}

TEST(DeformationVolume, Refusals) {
  const std::string invalid = "invalid deformation volume input";
  // Each case starts from a valid unit cube and breaks one rule: too few planes, a component above
  // 2, a nonzero fourth lane, an offset above 1000, and lists of unequal size.
  std::vector<Planes> bad(5);
  for (auto& p : bad) p.box(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  bad[0].normals.resize(2);
  bad[0].offsets.resize(2);
  bad[1].normals[0].x = 2.5f;
  bad[2].normals[0].w = 1.0f;
  bad[3].offsets[1] = 1001.0f;
  bad[4].offsets.pop_back();
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const auto r = volume(bad[i]);
    EXPECT_EQ(r ? std::string("accepted") : r.error().text(), invalid) << i;
  }
  EXPECT_EQ(deformation_volume::normalize(Vec4{}).error().text(), "degenerate deformation face basis");
  EXPECT_EQ(deformation_volume::length(Vec4{}), 0.0f);
  // The 4 sits in the fourth lane, which shows that it counts towards the length.
  EXPECT_EQ(deformation_volume::length(Vec4{0, 3, 0, 4}), 5.0f);
}

}  // namespace
}  // namespace quor_world
