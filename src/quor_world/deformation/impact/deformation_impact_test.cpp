#include "quor_world/deformation/impact/deformation_impact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_world {
namespace {

using deformation_impact::Input;
using deformation_impact::Node;
using deformation_impact::Record;

// A 2 x 2 x 2 lattice of spacing 1 at rest, every node present and free to move 10 per component.
Input lattice() {
  Input in;
  in.nx = in.ny = in.nz = 2;
  in.spacing = 1.0f;
  in.nodes.resize(deformation_impact::node_count);
  for (std::size_t i = 0; i < 8; ++i) {
    const Vec4 p{float(i & 1), float((i >> 1) & 1), float(i >> 2), 1.0f};
    in.nodes[i] = Node{p, p, Vec4{10, 10, 10, 0}, Vec4{}, 1.0f};
  }
  in.reference = Vec4{5, 6, 7, 1};
  in.step = 0.01f;
  in.damping = 0.5f;
  in.carry = 1.0f;
  in.pass_count = 4;
  in.passes = 9;
  return in;
}

Record push(std::uint64_t node, const Input& in, Vec4 direction, float amount) {
  return Record{direction, in.nodes[node].position, node, amount};
}

void expect_unchanged(const Input& in, const deformation_impact::Output& out, std::uint32_t passes) {
  for (std::size_t i = 0; i < in.nodes.size(); ++i) EXPECT_TRUE(bits_equal(out.nodes[i].position, in.nodes[i].position));
  EXPECT_TRUE(bits_equal(out.reference, in.reference));
  EXPECT_EQ(out.changed, in.changed);
  EXPECT_EQ(out.passes, passes);
}

TEST(DeformationImpact, NothingToPushChangesNothingAndDoesNotSettle) {
  auto in = lattice();
  // A node outside its box would be clamped by settling: it must stay where it is.
  in.nodes[2].range = Vec4{};
  in.nodes[2].position.x = 3.0f;
  auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  expect_unchanged(in, *out, 9);  // no pushes: the passes value comes back as it went in

  in.pushes = {push(1, in, Vec4{1, 0, 0, 0}, 0.001f), push(3, in, Vec4{0, 1, 0, 0}, -2.0f)};
  out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  expect_unchanged(in, *out, 4);  // all amounts at most 0.001: the pass count

  auto absent = lattice();
  for (auto& n : absent.nodes) n.weight = 0.0f;
  absent.pushes = {push(1, absent, Vec4{1, 0, 0, 0}, 1.0f)};
  out = deformation_impact::calculate(absent);
  ASSERT_TRUE(out) << out.error().text();
  expect_unchanged(absent, *out, 4);
}

TEST(DeformationImpact, UniformPushIsUndoneByTheCentring) {
  auto in = lattice();
  const Vec4 shift{0, 0, -0.5f, 0};
  for (std::uint64_t i = 0; i < 8; ++i) in.pushes.push_back(push(i, in, Vec4{0, 0, -1, 0}, 0.5f));
  const auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(out->nodes[i].position.x, in.nodes[i].position.x, 1e-5f) << i;
    EXPECT_NEAR(out->nodes[i].position.y, in.nodes[i].position.y, 1e-5f) << i;
    EXPECT_NEAR(out->nodes[i].position.z, in.nodes[i].position.z, 1e-5f) << i;
    // The motion is carried out as velocity.
    EXPECT_NEAR(out->nodes[i].velocity.z, shift.z, 1e-5f) << i;
  }
  EXPECT_NEAR(out->reference.z, in.reference.z - shift.z, 1e-5f);
  EXPECT_EQ(out->reference.x, in.reference.x);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(out->passes, 0u);
}

TEST(DeformationImpact, OnePushDentsTheLattice) {
  auto in = lattice();
  in.pushes = {push(7, in, Vec4{0, 0, -1, 0}, 0.4f)};
  const auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  // Node 7 moved 0.4 along -z; the centring shares that among the eight nodes.
  EXPECT_NEAR(out->nodes[7].position.z, 1.0f - 0.4f + 0.05f, 1e-5f);
  EXPECT_NEAR(out->nodes[0].position.z, 0.05f, 1e-5f);
  EXPECT_NEAR(out->reference.z, 7.0f + 0.05f, 1e-5f);
}

TEST(DeformationImpact, OnlyWholeGroupsOfFourEdgesRelax) {
  auto in = lattice();
  in.nodes[1].position.x = 3.0f;  // every edge below is stretched
  in.step = 0.0f;  // velocities stay as the edges leave them
  in.damping = 1.0f;
  in.carry = 0.0f;
  for (int e = 0; e < 11; ++e) in.edges.push_back({0, 1, 1.0f});
  in.pushes = {push(6, in, Vec4{0, 1, 0, 0}, 0.5f)};
  const auto eleven = deformation_impact::calculate(in);
  ASSERT_TRUE(eleven) << eleven.error().text();
  in.edges.resize(8);
  const auto eight = deformation_impact::calculate(in);
  ASSERT_TRUE(eight) << eight.error().text();
  // Velocities are cleared by the carry after the passes; compare what the edges did through a
  // positive step instead.
  in.step = 0.01f;
  in.edges.resize(11);
  const auto moved11 = deformation_impact::calculate(in);
  in.edges.resize(8);
  const auto moved8 = deformation_impact::calculate(in);
  ASSERT_TRUE(moved11 && moved8);
  EXPECT_TRUE(bits_equal(moved11->nodes[1].position, moved8->nodes[1].position));
  EXPECT_TRUE(bits_equal(moved11->nodes[0].position, moved8->nodes[0].position));
  in.edges.resize(4);
  const auto moved4 = deformation_impact::calculate(in);
  ASSERT_TRUE(moved4);
  EXPECT_FALSE(bits_equal(moved4->nodes[1].position, moved8->nodes[1].position));
  // The edge lengths still come from settling for every edge.
  EXPECT_EQ(eleven->lengths.size(), 11u);
}

TEST(DeformationImpact, ClipWithRangeZeroPinsANode) {
  auto in = lattice();
  in.clip = true;
  in.nodes[5].range = Vec4{};
  in.pushes = {push(5, in, Vec4{1, 0, 0, 0}, 0.5f)};
  in.carry = 0.0f;
  const auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  // Pinned at rest during the passes; only the (zero) centring shift could move it.
  EXPECT_TRUE(bits_equal(out->nodes[5].position, in.nodes[5].rest));

  Node n{Vec4{5, -5, 0.5f, 1}, Vec4{0, 0, 0, 1}, Vec4{1, 1, 1, 0}, Vec4{}, 1.0f};
  deformation_impact::clip(n);
  EXPECT_TRUE(bits_equal(n.position, Vec4{1, -1, 0.5f, 1}));
}

TEST(DeformationImpact, OverDisplacedNodeTakesTheFactor) {
  auto in = lattice();
  in.nodes[4].position.z += 0.3f;  // already displaced 0.3 from rest
  in.displacement_threshold = 0.2f;
  in.over_displacement = 0.5f;
  in.pushes = {push(4, in, Vec4{0, 0, 1, 0}, 0.4f)};
  const auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  // Moved 0.2 instead of 0.4; the centring takes an eighth of it back.
  EXPECT_NEAR(out->nodes[4].position.z, 1.0f + 0.3f + 0.2f - 0.025f, 1e-5f);
}

TEST(DeformationImpact, ClosingEdgesOfAFullLatticeStayFinite) {
  auto in = lattice();
  in.nx = in.ny = 10;
  in.nz = 4;  // 400 nodes, so node 399 is moved by its closing edges
  for (std::size_t i = 0; i < 400; ++i) {
    const Vec4 p{float(i % 10), float(i / 10 % 10), float(i / 100), 1.0f};
    in.nodes[i] = Node{p, p, Vec4{10, 10, 10, 0}, Vec4{}, 1.0f};
  }
  in.edges = {{0, 1, 1.0f}, {399, 399, 0.2f}, {399, 399, 0.2f}, {399, 399, 0.2f}};
  in.pushes = {push(0, in, Vec4{1, 0, 0, 0}, 0.3f)};
  const auto out = deformation_impact::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(finite(out->nodes[399].velocity));
}

// The run in place gives the copying run's output to the bit, on an output and scratch used
// before (their old lists then become the input's nodes): nothing to push, amounts too small, a
// node displaced past the threshold, edges relaxing with clipping, a lattice without nodes, and
// the same input again and again on one scratch.
TEST(DeformationImpact, InPlaceIsTheCopyingRun) {
  std::vector<Input> cases;
  cases.push_back(lattice());
  {
    auto in = lattice();
    in.pushes = {push(1, in, Vec4{1, 0, 0, 0}, 0.001f), push(3, in, Vec4{0, 1, 0, 0}, -2.0f)};
    cases.push_back(in);
  }
  {
    auto in = lattice();
    in.nodes[5].position.x = 1.8f;
    in.displacement_threshold = 0.5f;
    in.over_displacement = 0.25f;
    in.pushes = {push(7, in, Vec4{0, 0, -1, 0}, 0.4f), push(5, in, Vec4{-1, 0, 0, 0}, 0.3f)};
    cases.push_back(in);
  }
  {
    auto in = lattice();
    in.nodes[1].position.x = 3.0f;
    in.clip = true;
    in.nodes[2].range = Vec4{};
    for (std::uint32_t e = 0; e < 8; ++e) in.edges.push_back({0, e % 8, 0.5f + 0.1f * float(e)});
    in.pushes = {push(2, in, Vec4{0, 1, 0, 0}, 0.6f), push(6, in, Vec4{0, 0, 1, 0}, 0.2f)};
    cases.push_back(in);
  }
  {
    auto in = lattice();
    for (auto& n : in.nodes) n.weight = 0.0f;
    in.pushes = {push(1, in, Vec4{1, 0, 0, 0}, 1.0f)};
    cases.push_back(in);
  }
  deformation_impact::Output kept;
  deformation_impact::Scratch scratch;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE("case " + std::to_string(c) + " round " + std::to_string(round));
      const auto copied = deformation_impact::calculate(cases[c]);
      ASSERT_TRUE(copied) << copied.error().text();
      Input given = cases[c];
      ASSERT_TRUE(deformation_impact::calculate_in_place(given, kept, scratch));
      ASSERT_EQ(kept.nodes.size(), copied->nodes.size());
      for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
        const Node& a = kept.nodes[i];
        const Node& b = copied->nodes[i];
        EXPECT_TRUE(bits_equal(a.position, b.position) && bits_equal(a.velocity, b.velocity) &&
                    bits_equal(a.rest, b.rest) && bits_equal(a.range, b.range) && a.weight == b.weight)
            << "node " << i;
      }
      EXPECT_EQ(kept.lengths, copied->lengths);
      EXPECT_TRUE(bits_equal(kept.reference, copied->reference));
      EXPECT_EQ(kept.passes, copied->passes);
      EXPECT_EQ(kept.changed, copied->changed);
    }
  }
}

TEST(DeformationImpact, RefusesInputOutsideItsBounds) {
  const std::string invalid = "invalid deformation impact input";
  std::vector<Input> bad(12, lattice());
  bad[0].nx = 17;
  bad[1].nodes.resize(399);
  bad[2].edges.resize(1201);
  bad[3].pushes.resize(513);
  bad[4].settle_mode = 3;
  bad[5].pass_count = 0;
  bad[6].passes = 65;
  bad[7].over_displacement = 100.5f;
  bad[8].nodes[3].range.z = -1.0f;
  bad[9].nodes[7].velocity.x = std::numeric_limits<float>::quiet_NaN();
  bad[10].edges = {{0, 400, 1.0f}};
  bad[11].pushes = {Record{Vec4{}, Vec4{}, 400, 0.0f}};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const auto r = deformation_impact::calculate(bad[i]);
    EXPECT_EQ(r ? std::string("accepted") : r.error().text(), invalid) << i;
  }
  // A velocity beyond the extended lattice is not read.
  auto far = lattice();
  far.nodes[300].velocity.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(deformation_impact::calculate(far));
}

}  // namespace
}  // namespace quor_world
