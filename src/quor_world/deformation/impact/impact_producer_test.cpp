/*
 * Runs the whole impact pipeline on a lattice of eight nodes, small enough to work out by hand,
 * and checks the records, nodes, body and push that come back in one result. pressed() builds the
 * shared input, and the tests change only the fields they are about before calling calculate. The
 * cases cover a contact that dents, an inactive contact that changes nothing, a contact that
 * pushes the body, and input that a stage refuses.
 */
#include "quor_world/deformation/impact/impact_producer.hpp"

#include <gtest/gtest.h>

namespace quor_world {
namespace {

// A one-cell lattice of spacing 1 and a static contact at the middle of its top face, pressing
// down 0.2.
impact_producer::Input pressed() {
  impact_producer::Input in;
  in.nx = in.ny = in.nz = 2;
  in.strengths.assign(400, 200);
  in.nodes.resize(400);
  // The bits of i give the corner: bit 0 is x, bit 1 is y and bit 2 is z, so i = 6 sits at (0, 1,
  // 1). Nodes past the eighth keep their default values.
  for (std::size_t i = 0; i < 8; ++i) {
    const Vec4 p{float(i & 1), float((i >> 1) & 1), float(i >> 2), 1.0f};
    in.nodes[i] = {p, p, Vec4{1, 1, 1, 1}, Vec4{}, 1.0f};
  }
  auto& g = in.generation;
  g.spacing = 1.0f;
  g.time_bound = 1.0f;
  g.world_resistance = 1e9f;
  g.sharing = 1e9f;
  g.push_radius = 1.0f;
  g.falloff = 1.0f;
  g.damage_speed_threshold = 1e9f;
  g.pose = Mat4::identity();
  g.quadrant_factors = {1, 1, 1, 1};
  g.body_velocity = Vec4{0, -1, 0, 0};
  impact_generation::Contact c;
  c.position = Vec4{0.5f, 1, 0.5f, 1};
  c.normal = Vec4{0, -1, 0, 0};
  c.load = 0.2f;
  c.approach_allowance = 1.0f;
  c.first_resistance = 1.0f;
  c.active = true;
  in.contacts = {c};
  in.body.mass = 1.0f;
  in.body.span = 1.0f;
  in.body.speed_limit = -1.0f;
  in.relaxation.reference = Vec4{0, 0, 0, 1};
  in.relaxation.pass_count = 2;
  in.relaxation.damping = 1.0f;
  in.relaxation.carry = 1.0f;
  // One magnitude for the one contact; a list of two is refused, as the last test shows.
  in.response.magnitudes = std::vector<float>{1.0f};
  return in;
}

TEST(ImpactProducer, AContactDentsTheLatticeThroughEveryStage) {
  const auto in = pressed();
  const auto out = impact_producer::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  // The four top nodes are pushed down 0.2; the centring lifts the whole lattice by 0.1.
  ASSERT_EQ(out->generation.records.size(), 4u);
  for (std::size_t i = 0; i < 8; ++i) {
    // Bit 1 picks the top nodes. Moving four of eight nodes by -0.2 shifts the mean by -0.1, so
    // the top ends at 1 - 0.2 + 0.1 = 0.9 and the bottom at 0 + 0.1.
    const float expected = ((i >> 1) & 1) != 0 ? 0.9f : 0.1f;
    EXPECT_NEAR(out->deformation.nodes[i].position.y, expected, 1e-5f) << i;
  }
  EXPECT_NEAR(out->deformation.reference.y, 0.1f, 1e-5f);
  EXPECT_TRUE(out->deformation.changed);
  ASSERT_TRUE(out->response.magnitudes);
  EXPECT_EQ(out->response.magnitudes->size(), 1u);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out->contact_frame[i][k], i == k ? 1.0f : 0.0f);
  }
}

TEST(ImpactProducer, WithoutRecordsTheBodyAndLatticePassUnchanged) {
  auto in = pressed();
  in.contacts[0].active = false;
  in.body.linear_velocity = Vec4{1, 2, 3, 0};
  in.body.seed = 77;
  const auto out = impact_producer::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->generation.records.empty());
  // Compared bit for bit, so even a rounding change would fail here.
  EXPECT_TRUE(bits_equal(out->body.linear_velocity, in.body.linear_velocity));
  EXPECT_EQ(out->body.seed, 77u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(bits_equal(out->deformation.nodes[i].position, in.nodes[i].position)) << i;
  }
  EXPECT_FALSE(out->deformation.changed);
}

TEST(ImpactProducer, AContactWithTheStaticWorldPushesTheBodyAlongItsNormal) {
  auto in = pressed();
  // Static: no other velocity. The dent asked for is deeper than the contact allows.
  in.contacts[0].kind = 0;
  in.contacts[0].other_velocity = Vec4{};
  in.response.depth_scale = 100.0f;
  in.response.push_gain = 1.0f;
  const auto out = impact_producer::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->response.pushed, 1u);
  // Pushed along the contact's normal, and only along it.
  EXPECT_NE(out->response.push.y, 0.0f);
  // The normal is (0, -1, 0), so a push along it adds nothing to x or z.
  EXPECT_EQ(out->response.push.x, 0.0f);
  EXPECT_EQ(out->response.push.z, 0.0f);
}

TEST(ImpactProducer, TheFirstFailingStageEndsThePipeline) {
  // Each case starts again from pressed() and spoils one stage's input, so the message shows which
  // stage refused it.
  auto in = pressed();
  in.generation.spacing = 0.0f;
  EXPECT_EQ(impact_producer::calculate(in).error().text(), "invalid contact-to-record input");
  in = pressed();
  in.body.mass = 0.0f;
  EXPECT_EQ(impact_producer::calculate(in).error().text(), "invalid collision body input");
  in = pressed();
  in.relaxation.pass_count = 0;
  EXPECT_EQ(impact_producer::calculate(in).error().text(), "invalid deformation impact input");
  in = pressed();
  in.response.magnitudes = std::vector<float>{1.0f, 2.0f};
  EXPECT_EQ(impact_producer::calculate(in).error().text(), "invalid deformation response input");
}

}  // namespace
}  // namespace quor_world
