#include "quor_world/solver/impact_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quor_world::impact_correction {
namespace {

using physical_response::Row;

// A normalised one-body contact row pushing body 0 up.
Row ground_row() {
  Row row;
  row.jacobian(1) = 1.0f;
  row.response(1) = 1.0f;
  row.body_a = 0;
  row.body_b = 0xFFFFFFFFu;
  row.batch_length = 1;
  row.upper = 3.4028235e38f;
  row.diagonal = 1.0f;
  row.scale = 1.0f;
  return row;
}

physical_pose::Input resting_pose() {
  physical_pose::Input p;
  p.physical = Mat4::identity();
  p.physical[3] = Vec4{0, 0.5f, 0, 1};
  p.inertia = Mat4::identity();
  p.inverse_inertia = Mat4::identity();
  return p;
}

Input one_contact(float depth) {
  Input in;
  in.rows = {ground_row()};
  in.world_contacts = {Contact{depth, 0}};
  in.poses = {resting_pose()};
  in.velocities = {physical_response::VelocityPair{Vec4{0, -1, 0, 0}, Vec4{}}};
  in.carried = {11, 12};
  in.iterations = 8;
  in.correction_compliance = 0.0f;
  in.correction_rate = 0.5f;
  in.allowed_penetration = 0.01f;
  in.correction_scale = 1.0f;
  return in;
}

std::string error_of(const Result<Output>& r) { return r ? std::string("accepted") : r.error().text(); }

TEST(ImpactCorrection, PenetrationIsPushedOut) {
  const auto out = calculate(one_contact(0.11f));
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->corrected);
  EXPECT_TRUE(out->had_rows);
  EXPECT_EQ(out->carried, (std::array<std::uint64_t, 2>{1, 1}));
  // Half the excess of 0.1, moved along the normal by the correction velocity.
  EXPECT_NEAR(out->velocities[0].linear.y, 0.05f, 1e-6f);
  ASSERT_TRUE(out->poses[0].has_value());
  EXPECT_NEAR(out->poses[0]->physical[3].y, 0.55f, 1e-6f);
  EXPECT_NEAR(out->rows[0].target, 0.05f, 1e-6f);
}

TEST(ImpactCorrection, DepthAtTheAllowanceStillSolves) {
  const auto out = calculate(one_contact(0.01f));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rows[0].target, 0.0f);
  EXPECT_TRUE(out->corrected);
  ASSERT_TRUE(out->poses[0].has_value());
  EXPECT_EQ(out->poses[0]->physical[3].y, 0.5f);
}

TEST(ImpactCorrection, NothingToCorrect) {
  Input in = one_contact(0.005f);
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->corrected);
  EXPECT_FALSE(out->poses[0].has_value());
  EXPECT_TRUE(bits_equal(out->velocities[0].linear, in.velocities[0].linear));
  EXPECT_EQ(out->carried, (std::array<std::uint64_t, 2>{1, 1}));
  // The rows are prepared even so: target 0, the correction's compliance and bounds.
  EXPECT_EQ(out->rows[0].upper, 3.4028235e38f);
  // A contact that asks for no correction pushes nothing.
  in = one_contact(0.5f);
  in.world_contacts[0].no_correction = 1;
  const auto left = calculate(in);
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(left->corrected);
  EXPECT_EQ(left->rows[0].response(1), 0.0f);

  // No contacts and no joints: the carried counts stay as they were.
  in = one_contact(0.0f);
  in.rows.clear();
  in.world_contacts.clear();
  const auto empty = calculate(in);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->carried, (std::array<std::uint64_t, 2>{11, 12}));
  EXPECT_FALSE(empty->had_rows);
  EXPECT_FALSE(empty->corrected);
  // A joint with no rows still counts as something to carry.
  in.world_joints.resize(1);
  const auto idle_joint = calculate(in);
  ASSERT_TRUE(idle_joint.has_value());
  EXPECT_EQ(idle_joint->carried, (std::array<std::uint64_t, 2>{0, 0}));
}

// A one-body joint beyond its hard limit in y, owning one row after the contact rows.
Input one_joint() {
  Input in = one_contact(0.0f);
  joint::Joint j;
  j.correction_row_count = 1;
  j.slots[joint::linear_y].flags[joint::hard_active] = 1;
  j.slots[joint::linear_y].hard_violation = 0.2f;
  in.world_joints = {j};
  Row joint_row = ground_row();
  joint_row.batch_length = 1;
  in.rows.push_back(joint_row);
  return in;
}

TEST(ImpactCorrection, JointRowsJoinTheSolve) {
  Input in = one_joint();
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->corrected);
  EXPECT_NEAR(out->rows[1].target, 0.5f * (0.2f - 0.01f), 1e-6f);
  // A broken joint gives its rows no response and asks for nothing.
  in.world_joints[0].broken = 1;
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->corrected);
  EXPECT_EQ(out->rows[1].response(1), 0.0f);
}

bool same_row(const Row& a, const Row& b) {
  for (std::size_t k = 0; k < 16; ++k) {
    if (bits(a.jacobian(k)) != bits(b.jacobian(k)) || bits(a.response(k)) != bits(b.response(k))) return false;
  }
  for (const auto field : {&Row::compliance, &Row::lower, &Row::upper, &Row::target, &Row::impulse, &Row::batch_sum,
                           &Row::softness, &Row::scale, &Row::diagonal}) {
    if (bits(a.*field) != bits(b.*field)) return false;
  }
  return true;
}

// In place, on rows checked or taken as solved, the correction gives what it gives on a copy, and
// leaves alone the poses of bodies it does not move, whatever bias operands it is handed.
TEST(ImpactCorrection, InPlaceGivesWhatACopyGives) {
  const Input cases[] = {one_contact(0.11f), one_contact(0.005f), one_joint()};
  // Bias operands kept from an earlier island: one that asked for a correction, with a contact
  // that was left alone.
  contact_bias::Input stale;
  stale.depth = 5.0f;
  stale.allowance = -1.0f;
  stale.rate = 7.0f;
  stale.limit = 1.0f;
  stale.two_body = 1;
  stale.disabled = 1;
  stale.flag = 1;
  enum class Operands { own, kept_fresh, kept_stale };
  std::vector<std::pair<Rows, Operands>> cross;
  for (const Rows rows : {Rows::unchecked, Rows::as_solved, Rows::solved_island}) {
    for (const Operands kept : {Operands::own, Operands::kept_fresh, Operands::kept_stale}) cross.emplace_back(rows, kept);
  }
  for (const Input& c : cases) {
    const auto copied = calculate(c);
    ASSERT_TRUE(copied.has_value());
    for (const auto& [rows, kept] : cross) {
      SCOPED_TRACE(static_cast<int>(kept));
      Input in = c;
      std::vector<std::optional<physical_pose::Output>> poses(1);
      if (!copied->corrected) poses[0] = physical_pose::Output{};
      contact_bias::Input operands = kept == Operands::kept_stale ? stale : contact_bias::Input{};
      const auto done = kept == Operands::own ? correct(in, poses, rows) : correct(in, poses, rows, operands);
      ASSERT_TRUE(done.has_value());
      EXPECT_EQ(done->corrected, copied->corrected);
      EXPECT_EQ(done->had_rows, copied->had_rows);
      EXPECT_EQ(done->carried, copied->carried);
      ASSERT_EQ(in.rows.size(), copied->rows.size());
      for (std::size_t i = 0; i < in.rows.size(); ++i) EXPECT_TRUE(same_row(in.rows[i], copied->rows[i])) << i;
      ASSERT_EQ(in.velocities.size(), 1u);
      EXPECT_TRUE(bits_equal(in.velocities[0].linear, copied->velocities[0].linear));
      EXPECT_TRUE(bits_equal(in.velocities[0].angular, copied->velocities[0].angular));
      ASSERT_TRUE(poses[0].has_value());
      const Vec4 moved = copied->corrected ? copied->poses[0]->physical[3] : Vec4{};
      EXPECT_TRUE(bits_equal(poses[0]->physical[3], moved));
    }
  }
}

TEST(ImpactCorrection, Refusals) {
  const std::string invalid = "invalid impact correction input";
  Input in = one_contact(0.1f);
  in.poses[0].translation = Vec4{0, 0.001f, 0, 0};
  EXPECT_EQ(error_of(calculate(in)), invalid);
  in = one_contact(0.1f);
  in.poses[0].angular = Vec4{0, 0, 0, -1e-30f};
  EXPECT_EQ(error_of(calculate(in)), invalid);
  in = one_contact(0.1f);
  in.rows.push_back(ground_row());
  EXPECT_EQ(error_of(calculate(in)), invalid);
  in = one_contact(0.1f);
  in.velocities.clear();
  EXPECT_EQ(error_of(calculate(in)), invalid);
  in = one_contact(0.1f);
  in.iterations = 33;
  EXPECT_EQ(error_of(calculate(in)), invalid);
  in = one_contact(NAN);
  EXPECT_EQ(error_of(calculate(in)), invalid);
  // The allowance and rate every contact's bias reads are refused with the settings, before any.
  for (float Input::*setting : {&Input::allowed_penetration, &Input::correction_rate}) {
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
      in = one_contact(0.1f);
      in.*setting = bad;
      EXPECT_EQ(error_of(calculate(in)), invalid);
    }
  }
  // Errors of the row and pose checks pass through.
  in = one_contact(0.1f);
  in.rows[0].batch_length = 0;
  EXPECT_EQ(error_of(calculate(in)), "invalid physical response batch");
  in = one_contact(0.1f);
  in.rows[0].diagonal = 0.0f;
  EXPECT_EQ(error_of(calculate(in)), "singular physical normalization");
  in = one_contact(3e38f);
  in.allowed_penetration = -3e38f;
  EXPECT_EQ(error_of(calculate(in)), "nonfinite contact bias result");
}

}  // namespace
}  // namespace quor_world::impact_correction
