/*
 * Checks joint rows by writing them into small tables, putting in solved values by hand and
 * reading them back, so no solver runs here. Nearly all scales are 1, which lets the expected
 * numbers be worked out directly. Both lists share one table, and joints are one-body unless a
 * test passes the two-body flag. Read-back uses a fresh context, because it must walk the rows
 * again from the first.
 */
#include "quor_world/solver/joint_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_world/solver/impact_step.hpp"

namespace quor_world::joint_rows {
namespace {

namespace word = main_contact_response::word;
using joint::Joint;

// Rows hold raw 32-bit words; these two helpers convert by bit pattern, so the exact comparisons
// below see the very float that was stored.
float get(const CompactRow& row, std::size_t at) { return from_bits(row[at]); }
void put(CompactRow& row, std::size_t at, float value) { row[at] = bits(value); }

joint::BodyRecord body_at(Vec4 position, float mass = 1.0f) {
  joint::BodyRecord body{};
  Mat4 pose = Mat4::identity();
  pose[3] = position;
  store_mat(body, joint::body_word::physical_pose, pose);
  store_f32(body, joint::body_word::mass, mass);
  return body;
}

// Rows are cleared as a step would have them before joints are written, since `write` leaves some
// words, such as unbounded limits and an absent body B, to the table.
std::vector<CompactRow> table(std::size_t rows) {
  std::vector<CompactRow> t(rows);
  for (auto& row : t) impact_step::clear_row(row, 0.0f);
  return t;
}

// With k and both mass scales at 1, impulses and limits compare without conversion; the bias
// factor of 0.5 keeps a bias distinct from the violation it comes from.
Context context() {
  Context c;
  c.k = 1.0f;
  c.bias_factor = 0.5f;
  c.mass_scale = 1.0f;
  c.inverse_mass_scale = 1.0f;
  return c;
}

// A one-body joint on body `body` whose world frame sits 0.2 above the anchor, limits ±0.1.
Joint lifted_joint(const joint::BodyRecord& body, std::uint32_t index, float break_linear = joint::unbounded,
                   float friction = 0.0f) {
  joint::Descriptor d;
  d.frames = {Mat4::identity(), Mat4::identity(), Mat4::identity()};
  // The anchors differ by 0.2 on y alone. Less the limit of 0.1, that leaves a violation of 0.1 on
  // one axis, hence a single linear row when there is no friction.
  d.frames[0][3] = Vec4{1, 0, 0, 1};
  d.frames[1][3] = Vec4{1, 0.2f, 0, 1};
  d.linear_limit_min = Vec4{-0.1f, -0.1f, -0.1f, 0};
  d.linear_limit_max = Vec4{0.1f, 0.1f, 0.1f, 0};
  d.break_linear = break_linear;
  d.friction = friction;
  Joint j;
  joint::construct(j, d, joint::Bodies{&body, nullptr, false}, 0);
  j.index_a = index;
  joint::prepare(j, joint::Bodies{&body, nullptr, false});
  return j;
}

TEST(JointRows, LinearLimitRow) {
  const auto body = body_at(Vec4{0, 0, 0, 1});
  const Joint j = lifted_joint(body, 0);
  ASSERT_EQ(j.row_count, 1u);
  auto rows = table(2);
  Context c = context();
  write(j, joint::Bodies{&body, nullptr, false}, false, c, Lists{rows, rows});
  EXPECT_EQ(c.next_one_body, 1u);
  EXPECT_EQ(c.total, 1u);
  const CompactRow& row = rows[0];
  // Along A's y axis, with the arm from the centre of mass to A's anchor (plus the locked error).
  EXPECT_EQ(get(row, 1), 1.0f);
  EXPECT_NEAR(get(row, 6), 1.0f, 1e-6f);  // (1, 0.1, 0) × (0, 1, 0) has z = 1
  EXPECT_FLOAT_EQ(get(row, word::bias), 0.5f * 0.1f);
  // Unbreakable: the table's bounds stay, apart from the upper-side push.
  EXPECT_EQ(get(row, word::lower), 0.0f);
  EXPECT_EQ(get(row, word::upper), joint::unbounded);
  EXPECT_EQ(row[word::body_a], 0u);
  // A one-body row never has its body_b word written, so the cleared value is still there.
  EXPECT_EQ(row[word::body_b], 0xFFFFFFFFu);
  EXPECT_TRUE(c.one_body_open);

  // A breakable joint bounds its rows by the break impulse.
  const Joint breakable = lifted_joint(body, 0, 3.0f);
  // A fresh table and context, so that neither the old bounds nor the advanced cursor carry over.
  rows = table(2);
  c = context();
  c.k = 2.0f;
  write(breakable, joint::Bodies{&body, nullptr, false}, false, c, Lists{rows, rows});
  // The cap alone would give -6 to 6, from 3 × 1 × 2; the one-sided flag then replaces the lower
  // bound with 0.
  EXPECT_EQ(get(rows[0], word::lower), 0.0f);
  EXPECT_EQ(get(rows[0], word::upper), 6.0f);
}

TEST(JointRows, BatchesFollowTheBodies) {
  const auto body = body_at(Vec4{0, 0, 0, 1});
  auto rows = table(4);
  Context c = context();
  const Lists lists{rows, rows};
  Joint idle = lifted_joint(body, 0);
  idle.row_count = 0;
  write(idle, joint::Bodies{&body, nullptr, false}, false, c, lists);
  EXPECT_FALSE(c.one_body_open);  // nothing written, nothing opened
  write(lifted_joint(body, 0), joint::Bodies{&body, nullptr, false}, false, c, lists);
  // Same body index as the joint before, so this row joins its batch. The index decides, not the
  // body record, which all the joints here share.
  write(lifted_joint(body, 0), joint::Bodies{&body, nullptr, false}, false, c, lists);
  write(idle, joint::Bodies{&body, nullptr, false}, false, c, lists);
  EXPECT_EQ(rows[0][word::batch_length], 0u);  // still open
  EXPECT_EQ(c.one_body_count, 2u);
  write(lifted_joint(body, 1), joint::Bodies{&body, nullptr, false}, false, c, lists);
  // The joint on body 1 closes the batch of two and opens its own at row 2. The idle joint in
  // between had no effect on either.
  EXPECT_EQ(rows[0][word::batch_length], 2u);
  EXPECT_EQ(c.one_body_first, 2u);
  EXPECT_EQ(c.one_body_count, 1u);
  EXPECT_EQ(c.total, 3u);
}

TEST(JointRows, BreakTestIsStrict) {
  const auto body = body_at(Vec4{0, 0, 0, 1});
  // Spelled with the same operations as the break test, so that it rounds to the same float, about
  // 101. The next float below must break and this one must not.
  const float edge = ((1.0f * 100.0f) / 1.0f) * 1.01f;
  for (const auto& [limit, broken] : {std::pair{edge, 0}, std::pair{std::nextafter(edge, 0.0f), 1},
                                      std::pair{joint::unbounded, 0}}) {
    Joint j = lifted_joint(body, 0, limit);
    auto rows = table(1);
    Context c = context();
    write(j, joint::Bodies{&body, nullptr, false}, false, c, Lists{rows, rows});
    // A scale of 1 makes read-back take the Jacobian as it was written. The summed impulse of
    // about 100 stays under both finite limits, so only the row test with its one percent margin
    // can break the joint.
    put(rows[0], word::scale, 1.0f);
    put(rows[0], word::impulse, 100.0f);
    Context back = context();
    write_back(j, false, back, Lists{rows, rows});
    EXPECT_EQ(j.broken, broken) << limit;
    // Compared loosely because read-back divides by the scale through a refined estimate.
    EXPECT_NEAR(j.impulse_linear_a.y, 100.0f, 0.01f);
    EXPECT_EQ(back.next_one_body, 1u);
  }
}

TEST(JointRows, SlidingAtNinetyFivePercentOfTheFrictionLimit) {
  const auto body = body_at(Vec4{0, 0, 0, 1}, 2.0f);
  for (const auto& [impulse, sliding] : {std::pair{0.95f, 1}, std::pair{-0.95f, 1}, std::pair{0.9499f, 0}}) {
    Joint j = lifted_joint(body, 0, joint::unbounded, 0.5f);  // limit 0.5 × (1 × 2) = 1
    // Three friction rows come first, then the linear limit row.
    ASSERT_EQ(j.row_count, 4u);
    ASSERT_NEAR(j.friction_limit, 1.0f, 1e-5f);
    // Set to exactly 1 after the loose check, so the threshold is exactly 0.95f and the first two
    // cases land right on it.
    j.friction_limit = 1.0f;
    auto rows = table(4);
    Context c = context();
    write(j, joint::Bodies{&body, nullptr, false}, false, c, Lists{rows, rows});
    EXPECT_EQ(get(rows[0], word::lower), -1.0f);
    EXPECT_EQ(get(rows[2], word::upper), 1.0f);
    for (auto& row : rows) put(row, word::scale, 1.0f);
    // Puts the impulse in the middle friction row: one row at the threshold is enough, and its
    // sign does not matter.
    put(rows[1], word::impulse, impulse);
    Context back = context();
    write_back(j, false, back, Lists{rows, rows});
    EXPECT_EQ(j.sliding, sliding) << impulse;
    EXPECT_EQ(back.next_one_body, 4u);
  }
}

TEST(JointRows, CorrectionTargets) {
  const auto body = body_at(Vec4{0, 0, 0, 1});
  std::vector<CompactRow> rows(2);
  // A marker in the response: it survives while the row may correct and turns to 0 once the row is
  // silenced.
  put(rows[0], word::response + 1, 1.0f);
  std::uint64_t cursor = 0;
  // One-body frame joint, violation 0.1 beyond the limit, slop 0.04: target rate × 0.06.
  Joint j = lifted_joint(body, 0);
  EXPECT_TRUE(correct(j, false, rows, cursor, 0.5f, 0.04f));
  EXPECT_EQ(cursor, 1u);
  EXPECT_FLOAT_EQ(get(rows[0], word::target), 0.5f * (0.1f - 0.04f));
  EXPECT_EQ(get(rows[0], word::response + 1), 1.0f);
  // Within the slop the target is clamped to 0: a two-body joint then asks for nothing, a
  // one-body joint still does.
  cursor = 0;
  // 0.5 × (0.1 - 0.2) = -0.05 has the wrong sign for this violation, hence the clamp. The two-body
  // flag is all that differs from the call below.
  EXPECT_FALSE(correct(j, true, rows, cursor, 0.5f, 0.2f));
  EXPECT_EQ(get(rows[0], word::target), 0.0f);
  cursor = 0;
  EXPECT_TRUE(correct(j, false, rows, cursor, 0.5f, 0.2f));
  // A broken joint's rows lose their response and ask for nothing.
  j.broken = 1;
  cursor = 0;
  EXPECT_FALSE(correct(j, false, rows, cursor, 0.5f, 0.04f));
  EXPECT_EQ(get(rows[0], word::response + 1), 0.0f);
  // A rope corrects beyond its length plus 0.1.
  Joint rope;
  rope.distance_mode = 1;
  rope.correction_row_count = 1;
  rope.max_length = 1.0f;
  rope.current_length = 1.5f;
  // Starting at 1 shows that the joint's block begins at the cursor: the target lands in the
  // second row.
  cursor = 1;
  EXPECT_TRUE(correct(rope, false, rows, cursor, 0.5f, 0.0f));
  EXPECT_FLOAT_EQ(get(rows[1], word::target), 0.5f * (1.5f - 1.1f));
  // Longer than its maximum of 1 but within the extra 0.1, so the rope asks for nothing, even as a
  // one-body joint.
  rope.current_length = 1.05f;
  cursor = 1;
  EXPECT_FALSE(correct(rope, false, rows, cursor, 0.5f, 0.0f));
  EXPECT_EQ(get(rows[1], word::target), 0.0f);
}

}  // namespace
}  // namespace quor_world::joint_rows
