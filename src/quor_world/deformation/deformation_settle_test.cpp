#include "quor_world/deformation/deformation_settle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_world {
namespace {

using deformation_settle::Edge;
using deformation_settle::Input;

// A 2 x 2 x 2 lattice of spacing 1 at rest, each node free to move 0.5 per component, and its
// twelve cube edges.
Input cube() {
  Input in;
  in.nx = in.ny = in.nz = 2;
  in.spacing = 1.0f;
  in.nodes.resize(deformation_settle::node_count);
  for (std::size_t i = 0; i < in.nodes.size(); ++i) {
    const Vec4 p = i < 8 ? Vec4{float(i & 1), float((i >> 1) & 1), float(i >> 2), 1.0f} : Vec4{0, 0, 0, 1};
    in.nodes[i] = {p, p, Vec4{0.5f, 0.5f, 0.5f, 1.0f}};  // integrity may fall to 0
  }
  for (std::uint64_t i = 0; i < 8; ++i) {
    for (std::uint64_t bit : {1u, 2u, 4u}) {
      if ((i & bit) == 0) in.edges.push_back(Edge{i, i | bit, 1.0f});
    }
  }
  return in;
}

std::string error_of(const Result<deformation_settle::Output>& r) { return r ? "accepted" : r.error().text(); }

TEST(DeformationSettle, NodePushedPastItsBoxIsClampedToTheEdge) {
  auto in = cube();
  in.nodes[7].position = Vec4{3.0f, -2.0f, 1.2f, 1.0f};
  const auto out = deformation_settle::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->positions[7].x, 1.5f);
  EXPECT_EQ(out->positions[7].y, 0.5f);
  EXPECT_EQ(out->positions[7].z, 1.2f);
  // Nodes beyond the lattice are carried as they are.
  in.nodes[8].position = Vec4{50, 50, 50, 1};
  EXPECT_EQ(deformation_settle::calculate(in)->positions[8].x, 50.0f);
}

TEST(DeformationSettle, EdgesAtTheSpacingKeepIntegrityAndIntegrityNeverRises) {
  auto in = cube();
  in.nodes[3].position.w = 0.25f;  // integrity already lowered
  const auto out = deformation_settle::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out->positions[i].w, i == 3 ? 0.25f : 1.0f) << i;
  ASSERT_EQ(out->rest_lengths.size(), in.edges.size());
  for (const float r : out->rest_lengths) EXPECT_NEAR(r, 1.0f, 1e-6f);
}

TEST(DeformationSettle, StrainLowersIntegrityAndLengthsAreClamped) {
  auto in = cube();
  in.nodes[1].deviation = Vec4{5, 5, 5, 0};
  in.nodes[1].position.x = 4.0f;  // edge 0-1 stretched to 4, edges 1-3 and 1-5 to about 3.16
  in.strain_gain = 0.1f;
  const auto out = deformation_settle::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_LT(out->positions[1].w, 1.0f);
  EXPECT_LT(out->positions[0].w, 1.0f);
  EXPECT_EQ(out->positions[6].w, 1.0f);  // all its edges keep the spacing
  EXPECT_EQ(out->rest_lengths[0], 2.0f);  // at most twice the spacing

  // Coincident nodes: mode 1 lets an edge shrink to a tenth of the spacing, the others to a fifth.
  auto close = cube();
  close.nodes[1].position = close.nodes[0].position;
  close.nodes[1].deviation = Vec4{1, 1, 1, 0};
  close.mode = 1;
  EXPECT_EQ(deformation_settle::calculate(close)->rest_lengths[0], 0.1f);
  close.mode = 2;
  EXPECT_EQ(deformation_settle::calculate(close)->rest_lengths[0], 0.2f);
}

TEST(DeformationSettle, RefusesInputOutsideItsBounds) {
  const std::string invalid = "invalid deformation settling input";
  auto in = cube();
  EXPECT_TRUE(deformation_settle::validate(in));
  std::vector<Input> bad(9, cube());
  bad[0].nx = 1;
  bad[1].nz = 17;
  bad[2].nx = bad[2].ny = 16;  // 512 nodes
  bad[3].nodes.pop_back();
  bad[4].nodes[0].deviation.y = -0.1f;
  bad[5].edges[0].second = 400;
  bad[6].spacing = 1e-40f;  // not normal
  bad[7].mode = 3;
  bad[8].nodes[9].rest.x = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(error_of(deformation_settle::calculate(bad[i])), invalid) << i;

  auto huge = cube();
  huge.nodes[1].position = huge.nodes[1].rest = Vec4{3e38f, 0, 0, 1};  // its edges' lengths overflow
  EXPECT_EQ(error_of(deformation_settle::calculate(huge)), "nonfinite deformation settling output");
}

}  // namespace
}  // namespace quor_world
