/*
 * Runs the callback through its outcomes: nothing to do, activation, no activation, and a failure
 * in one of its stages. Each test starts from the same small lattice and approaching contact and
 * changes only what its case needs. The result has two layers: the outer one holds an error, the
 * inner optional is empty when there was nothing to do. The activation test swaps in a settle
 * service with a recognisable answer, so that overwritten nodes and lengths can be told from kept
 * ones.
 */
#include "quor_world/deformation/callback/collision_callback.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_world {
namespace {

// Answers every settle with two node positions and one edge length.
class ShortSettle final : public deformation_settle::Service {
 public:
  mutable int calls = 0;
  Result<void> validate(const deformation_settle::Input& input) const override {
    return deformation_settle::validate(input);
  }
  // The preparation asks for its settle through calculate_into, which is not overridden here; the
  // expected count of one call shows that the request ends up in this method.
  Result<deformation_settle::Output> calculate(const deformation_settle::Input&) const override {
    ++calls;
    // Deliberately shorter than the lattice of input(), which has eight corner nodes and two
    // edges.
    return deformation_settle::Output{{Vec4{7, 7, 7, 1}, Vec4{8, 8, 8, 1}}, {0.75f}};
  }
};

// A one-cell lattice with two edges; one contact that pushes nothing (inactive), approaching
// along -x fast enough that the preparation activates.
collision_callback::Input input() {
  collision_callback::Input in;
  auto& p = in.producer;
  p.nx = p.ny = p.nz = 2;
  p.strengths.assign(400, 200);
  p.nodes.resize(400);
  // The three low bits of i are the x, y and z coordinates, so i = 5 gives the corner (1, 0, 1).
  for (std::size_t i = 0; i < 8; ++i) {
    const Vec4 v{float(i & 1), float((i >> 1) & 1), float(i >> 2), 1.0f};
    p.nodes[i] = {v, v, Vec4{1, 1, 1, 1}, Vec4{}, 1.0f};
  }
  p.edges = {{0, 1, 1.0f}, {0, 2, 1.0f}};
  auto& g = p.generation;
  g.spacing = 1.0f;
  g.world_resistance = 1.0f;
  g.push_radius = 1.0f;
  g.falloff = 1.0f;
  g.pose = Mat4::identity();
  impact_generation::Contact c;
  c.position = Vec4{1, 0.5f, 0.5f, 1};
  c.normal = Vec4{1, 0, 0, 0};
  c.load = 1.0f;
  c.first_resistance = 1.0f;
  p.contacts = {c};
  p.body.mass = 1.0f;
  p.body.span = 1.0f;
  p.relaxation.pass_count = 1;
  auto& q = in.preparation;
  // Speed 2, curve value 1 and impact speed per mass 10 over a divisor of 1 give a ratio near 20,
  // well past the activation edge of 1.
  q.velocity = Vec4{-2, 0, 0, 0};
  q.impact_speed = 10.0f;
  q.speed_curve.fill(1.0f);
  q.factor_a = q.factor_b = q.factor_c = 1.0f;
  q.divisor = 1.0f;
  q.curve_gain = 1.0f;
  return in;
}

TEST(CollisionCallback, NothingToDoWithoutContactsOrWhenSkipped) {
  auto empty = input();
  empty.producer.contacts.clear();
  empty.producer.generation.spacing = -1.0f;  // invalid, but never looked at
  auto out = collision_callback::calculate(empty);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(out->has_value());
  for (const bool second : {false, true}) {
    auto skipped = input();
    // This no longer fits the lattice built by input(), yet an empty success is expected, not an
    // error.
    skipped.producer.nx = 99;
    (second ? skipped.skip_again : skipped.skip) = true;
    out = collision_callback::calculate(skipped);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(out->has_value());
  }
}

TEST(CollisionCallback, ActivationReplacesTheLeadingNodesAndRaisesTheFlags) {
  ShortSettle settle;
  const auto in = input();
  const auto out = collision_callback::calculate(in, settle);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->has_value());
  const auto& o = **out;
  EXPECT_EQ(settle.calls, 1);
  EXPECT_TRUE(o.activated);
  ASSERT_TRUE(o.activation);
  EXPECT_GT(o.activation->ratio, 1.0f);
  EXPECT_EQ(o.activation_marker, 1u);
  const auto& nodes = o.producer.deformation.nodes;
  EXPECT_TRUE(bits_equal(nodes[0].position, Vec4{7, 7, 7, 1}));
  EXPECT_TRUE(bits_equal(nodes[1].position, Vec4{8, 8, 8, 1}));
  EXPECT_TRUE(bits_equal(nodes[2].position, in.producer.nodes[2].position));
  // One settled length came back for two edges, so the second edge keeps its 1.0.
  EXPECT_EQ(o.producer.deformation.lengths, (std::vector<float>{0.75f, 1.0f}));
  EXPECT_EQ(o.producer.generation.change_flags, (impact_generation::ChangeFlags{1, 1, 1, 1, 1}));
}

TEST(CollisionCallback, WithoutActivationTheFlagsPassAsTheyCame) {
  auto in = input();
  in.preparation.inactive = 1;
  // A mix of zeros and ones, so that both raising and clearing a flag would show.
  in.producer.generation.change_flags = {0, 1, 0, 1, 0};
  in.activation_marker = 0;
  const auto out = collision_callback::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->has_value());
  EXPECT_FALSE((*out)->activated);
  EXPECT_FALSE((*out)->activation);
  EXPECT_EQ((*out)->activation_marker, 0u);
  EXPECT_EQ((*out)->producer.generation.change_flags, in.producer.generation.change_flags);
  EXPECT_TRUE(bits_equal((*out)->producer.deformation.nodes[0].position, in.producer.nodes[0].position));
}

TEST(CollisionCallback, FailuresOfTheStagesPassUnchanged) {
  auto in = input();
  in.producer.contacts[0].position.x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(collision_callback::calculate(in).error().text(), "invalid contact reduction input");
  in = input();
  in.producer.generation.pose[3].y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(collision_callback::calculate(in).error().text(), "invalid contact inverse pose");
  in = input();
  in.preparation.divisor = 0.0f;
  EXPECT_EQ(collision_callback::calculate(in).error().text(), "invalid contact preparation input");
  in = input();
  in.producer.nodes[3].range.x = -1.0f;  // the settle's own check comes first
  EXPECT_EQ(collision_callback::calculate(in).error().text(), "invalid deformation settling input");
  in = input();
  // Without activation the lattice reaches the producer as given, and the zero mass is refused
  // there.
  in.preparation.inactive = 1;
  in.producer.body.mass = 0.0f;
  EXPECT_EQ(collision_callback::calculate(in).error().text(), "invalid collision body input");
}

}  // namespace
}  // namespace quor_world
