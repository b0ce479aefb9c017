#include "quor_world/deformation/impact/impact_generation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_world {
namespace {

using impact_generation::Contact;
using impact_generation::Input;

// Spacing 1, push radius 1 (so r² must stay below 1), identity pose; one static contact at the
// origin pushing straight down with depth 1; every node absent until a test places it.
Input scene() {
  Input in;
  in.nx = in.ny = in.nz = 2;
  in.strengths.assign(impact_generation::node_count, 100);
  in.nodes.resize(impact_generation::node_count);
  auto& p = in.parameters;
  p.spacing = 1.0f;
  p.time_bound = 1.0f;
  p.world_resistance = 1e9f;
  p.sharing = 1e9f;
  p.damage_radius = 1.0f;
  p.push_radius = 1.0f;
  p.falloff = 1.0f;
  p.damage_speed_threshold = 1e9f;  // no damage unless a test lowers it
  p.origin = Vec4{-0.5f, 0, -0.5f, 1};
  p.pose = Mat4::identity();
  p.quadrant_factors = {1, 1, 1, 1};
  p.zone_limits.fill(1.0f);
  Contact c;
  c.position = Vec4{0, 0, 0, 1};
  c.normal = Vec4{0, -1, 0, 0};
  c.load = 1.0f;
  c.approach_allowance = 1.0f;  // approach enough that sharing does not cut the depth
  c.first_resistance = 1.0f;
  c.active = true;
  in.contacts = {c};
  return in;
}

void place(Input& in, std::size_t i, Vec4 position) { in.nodes[i] = {position, 1.0f}; }

std::string error_of(const Result<impact_generation::Output>& r) { return r ? "accepted" : r.error().text(); }

TEST(ImpactGeneration, NodesStrictlyInsideThePushRadiusAreRecorded) {
  auto in = scene();
  place(in, 0, Vec4{1, 0, 0, 1});     // r² exactly 1: not recorded
  place(in, 1, Vec4{0.5f, 0, 0, 1});  // r² 0.25: weight clamp(2 − 0.25) = 1
  place(in, 2, Vec4{0, 0.5f, 0, 1});  // behind the contact point: the full depth
  place(in, 3, Vec4{0, -1.5f, 0, 1});  // beyond the plane at depth 1: nothing wanted
  in.nodes[4] = {Vec4{0, 0, 0, 1}, 0.0f};  // absent
  const auto out = impact_generation::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->records.size(), 3u);
  EXPECT_EQ(out->records[0].node_index, 1u);
  EXPECT_EQ(out->records[0].push, 1.0f);
  EXPECT_EQ(out->records[0].weight, 1.0f);
  EXPECT_TRUE(bits_equal(out->records[0].direction, Vec4{0, -1, 0, 0}));
  EXPECT_EQ(out->records[1].node_index, 2u);
  EXPECT_EQ(out->records[1].push, 1.0f);
  EXPECT_EQ(out->records[2].node_index, 3u);
  EXPECT_EQ(out->records[2].push, 0.0f);
  EXPECT_EQ(out->timing, -1.0f);
}

TEST(ImpactGeneration, AbsentNodesAreNeverRecordedOrDamaged) {
  auto in = scene();
  in.parameters.damage_speed_threshold = -1.0f;
  in.parameters.damage_scale = 1.0f;
  in.parameters.travel = Vec4{0, 0, 1, 0};
  in.nodes[0] = {Vec4{0, 0, 0, 1}, 0.0f};
  const auto out = impact_generation::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->records.empty());
  EXPECT_EQ(out->strengths, in.strengths);
  EXPECT_EQ(out->change_flags, in.parameters.change_flags);
}

TEST(ImpactGeneration, TheFourHundredAndFirstRecordIsNeverMade) {
  auto in = scene();
  in.nx = in.ny = 10;
  in.nz = 4;
  for (std::size_t i = 0; i < 400; ++i) place(in, i, Vec4{0, 0, 0, 1});
  in.contacts.push_back(in.contacts[0]);
  in.parameters.damage_speed_threshold = 0.5f;
  in.parameters.damage_scale = 10.0f / 255.0f;
  in.parameters.travel = Vec4{1, 0, 0, 0};
  const auto out = impact_generation::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->records.size(), 400u);
  for (const auto& r : out->records) EXPECT_EQ(r.contact_index, 0u);
  // The second contact stopped at its first node, before damaging it.
  auto single = in;
  single.contacts.pop_back();
  const auto once = impact_generation::calculate(single);
  ASSERT_TRUE(once);
  EXPECT_LT(once->strengths[0], 100u);
  EXPECT_EQ(out->strengths, once->strengths);
  EXPECT_EQ(out->change_flags, (impact_generation::ChangeFlags{1, 1, 1, 1, 1}));
}

TEST(ImpactGeneration, ContactsFarAlongTheBodyLoseTheirOutwardComponent) {
  const auto direction_at = [](float x) {
    auto in = scene();
    in.contacts[0].position = Vec4{x, 0, 0, 1};
    in.contacts[0].normal = Vec4{0.7f, 0.7f, 0, 0};
    place(in, 0, Vec4{x, 0, 0, 1});
    const auto out = impact_generation::calculate(in);
    EXPECT_TRUE(out && out->records.size() == 1);
    return out->records.at(0).direction;
  };
  const Vec4 far = direction_at(0.5f);
  EXPECT_EQ(far.x, 0.0f);
  EXPECT_EQ(far.y, 0.0f);  // never upwards
  EXPECT_EQ(direction_at(0.2f).x, 0.7f);
}

TEST(ImpactGeneration, ContactsThatDoNotCountLeaveEverythingAsItWas) {
  auto in = scene();
  place(in, 0, Vec4{0, 0, 0, 1});
  in.parameters.travel = Vec4{0, 1, 0, 0};  // against the normal: a timing candidate
  in.contacts[0].active = false;
  Contact zero = in.contacts[0];
  zero.active = true;
  zero.load = 0.0f;
  in.contacts.push_back(zero);
  const auto out = impact_generation::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->records.empty());
  EXPECT_EQ(out->timing, -1.0f);
  EXPECT_EQ(out->strengths, in.strengths);

  auto counted = scene();
  counted.parameters.initial_timing = 0.5f;
  EXPECT_EQ(impact_generation::calculate(counted)->timing, 2.0f);
  // Travelling into the contact: the time to close the approach, bounded.
  auto closing = scene();
  closing.parameters.travel = Vec4{0, 2, 0, 0};  // travel · normal = −2
  closing.contacts[0].approach_allowance = 1.0f;
  closing.parameters.body_velocity = Vec4{0, -2, 0, 0};  // approach 1 + 2
  closing.parameters.time_bound = 10.0f;
  EXPECT_EQ(impact_generation::calculate(closing)->timing, 1.5f);
}

TEST(ImpactGeneration, DamageLowersStrengthToZeroAtMost) {
  auto in = scene();
  place(in, 0, Vec4{0, 0, 0, 1});
  in.parameters.damage_speed_threshold = 0.0f;
  in.parameters.travel = Vec4{3, 0, 0, 0};
  in.parameters.damage_scale = 1.0f;  // loss about 765
  auto out = impact_generation::calculate(in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->strengths[0], 0u);
  // A byte already at 0 does not change, so the flags stay as they came.
  in.strengths[0] = 0;
  out = impact_generation::calculate(in);
  EXPECT_EQ(out->change_flags, in.parameters.change_flags);
  in.parameters.damage_scale = 1e30f;
  EXPECT_EQ(error_of(impact_generation::calculate(in)), "damage conversion outside bounded i32 domain");
  // A zero damage vector gives speed 0 through root.
  EXPECT_EQ(impact_generation::root(0.0f), 0.0f);
  EXPECT_NEAR(impact_generation::root(2.0f), 1.4142135f, 1e-6f);
}

TEST(ImpactGeneration, ContactFrameInvertsThePoseAboutTheOffset) {
  Mat4 pose{{Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{10, 0, 0, 1}}};
  const auto frame = impact_generation::contact_frame(pose, Vec4{0, 0, 1, 0});
  ASSERT_TRUE(frame) << frame.error().text();
  // The body point (0, 0, 1) sits at world (11, 0, 0) and maps to the frame's origin.
  const Vec4 centre = impact_generation::transform(*frame, Vec4{11, 0, 0, 1});
  EXPECT_EQ(centre.x, 0.0f);
  EXPECT_EQ(centre.y, 0.0f);
  EXPECT_EQ(centre.z, 0.0f);
  const Vec4 axis = impact_generation::transform(*frame, Vec4{1, 0, 0, 0});
  EXPECT_EQ(axis.z, 1.0f);
  pose[3].x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(impact_generation::contact_frame(pose, Vec4{}).error().text(), "invalid contact frame input");
}

TEST(ImpactGeneration, Refusals) {
  const std::string invalid = "invalid contact-to-record input";
  std::vector<Input> bad(9, scene());
  bad[0].nz = 1;
  bad[1].strengths.pop_back();
  bad[2].contacts.clear();
  bad[3].contacts.resize(81, bad[3].contacts[0]);
  bad[4].parameters.change_flags[2] = 2;
  bad[5].parameters.push_radius = 0.0f;
  bad[6].contacts[0].flipped = true;  // a flipped contact must be a pair
  bad[7].contacts[0].first_resistance = 0.0f;
  bad[8].parameters.zone_limits[9] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(error_of(impact_generation::calculate(bad[i])), invalid) << i;
  // An inactive contact's resistance is not checked.
  auto idle = scene();
  idle.contacts[0].active = false;
  idle.contacts[0].first_resistance = 0.0f;
  EXPECT_EQ(error_of(impact_generation::calculate(idle)), "accepted");
}

}  // namespace
}  // namespace quor_world
