#include "quor_world/body/joint.hpp"

#include <cstring>
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <cstddef>

#include "quor_world/body/joint_template.hpp"
#include "quor_world/body/pose.hpp"

namespace quor_world::joint {
namespace {

BodyRecord body_at(Vec4 position, float mass = 1.0f, const Mat4& axes = Mat4::identity()) {
  BodyRecord body{};
  Mat4 pose = axes;
  pose[3] = position;
  store_mat(body, body_word::physical_pose, pose);
  store_f32(body, body_word::mass, mass);
  return body;
}

Mat4 at(Vec4 position, const Mat4& axes = Mat4::identity()) {
  Mat4 m = axes;
  m[3] = position;
  return m;
}

Slot hard_slot(float lower, float upper) {
  Slot s;
  s.hard_lower = lower;
  s.hard_upper = upper;
  return s;
}

TEST(Joint, LimitTable) {
  struct Case {
    Slot slot;
    float value;
    bool hard;
    bool upper_side;
    bool push_upper;
    bool push_lower;
    float violation;
    bool spring;
  };
  Slot sprung = hard_slot(-1.0f, 1.0f);
  sprung.spring_lower = -0.5f;
  sprung.spring_upper = 0.5f;
  sprung.damping = 2.0f;  // a damper only
  Slot stiff = sprung;
  stiff.stiffness = 3.0f;
  Slot no_spring = sprung;
  no_spring.damping = 0.0f;
  const Case cases[] = {
      {hard_slot(-1, 1), 1.0f, true, true, true, false, 0.0f, false},     // exactly at the upper limit
      {hard_slot(-1, 1), -1.0f, true, false, false, true, 0.0f, false},   // exactly at the lower limit
      {hard_slot(-1, 1), 0.5f, false, false, false, false, 0.0f, false},
      {hard_slot(-1, 1), 1.5f, true, true, true, false, 0.5f, false},
      {hard_slot(0.3f, 0.3f), 0.3f, true, true, false, false, 0.0f, false},  // locked: both bounds kept
      {sprung, 2.0f, true, true, true, false, 1.0f, false},   // a damper gives way to the hard limit
      {sprung, 0.7f, false, false, false, false, 0.0f, true},
      {stiff, 2.0f, true, true, true, false, 1.0f, true},
      {no_spring, 0.7f, false, false, false, false, 0.0f, false},
  };
  for (const Case& c : cases) {
    Joint j;
    j.slots[linear_y] = c.slot;
    limit(j, linear_y, c.value);
    const Slot& s = j.slots[linear_y];
    EXPECT_EQ(s.flags[hard_active] == 1, c.hard) << c.value;
    EXPECT_EQ(s.flags[hard_upper_side] == 1, c.upper_side) << c.value;
    EXPECT_EQ(s.flags[hard_push_upper] == 1, c.push_upper) << c.value;
    EXPECT_EQ(s.flags[hard_push_lower] == 1, c.push_lower) << c.value;
    EXPECT_FLOAT_EQ(s.hard_violation, c.violation) << c.value;
    EXPECT_EQ(s.flags[spring_active] == 1, c.spring) << c.value;
    EXPECT_EQ(s.flags[spring_push_upper], 0);
    EXPECT_EQ(s.flags[spring_push_lower], 0);
    const std::uint32_t rows = (c.hard ? 1u : 0u) + (c.spring ? 1u : 0u);
    EXPECT_EQ(j.row_count, rows) << c.value;
    EXPECT_EQ(j.correction_row_count, rows) << c.value;
  }
  Joint j;
  j.slots[twist] = sprung;
  limit(j, twist, 0.7f);
  EXPECT_FLOAT_EQ(j.slots[twist].spring_violation, 0.2f);
  EXPECT_EQ(j.slots[twist].flags[spring_upper_side], 1);
  limit(j, twist, 0.0f);  // flags and violations are cleared each time
  EXPECT_EQ(j.slots[twist].flags[spring_active], 0);
  EXPECT_EQ(j.slots[twist].spring_violation, 0.0f);
}

Descriptor distance_descriptor(Vec4 world_point) {
  Descriptor d;
  d.distance_mode = 1;
  d.frames[0][3] = Vec4{0, 0, 0, 1};
  d.frames[1][3] = world_point;
  return d;
}

TEST(Joint, DistanceJointPullsOnlyBeyondItsLength) {
  const BodyRecord body = body_at(Vec4{0, 0, 0, 1});
  Joint j;
  construct(j, distance_descriptor(Vec4{0, -2, 0, 1}), Bodies{&body, nullptr, false}, 7);
  EXPECT_EQ(j.index, 7u);
  EXPECT_NEAR(j.max_length, 2.0f, 1e-5f);
  // At exactly the maximum length: one row.
  prepare(j, Bodies{&body, nullptr, false});
  EXPECT_EQ(j.current_length, j.max_length);
  EXPECT_EQ(j.row_count, 1u);
  EXPECT_EQ(j.correction_row_count, 1u);
  // Closer: slack rope, no rows.
  const BodyRecord closer = body_at(Vec4{0, -0.5f, 0, 1});
  prepare(j, Bodies{&closer, nullptr, false});
  EXPECT_EQ(j.row_count, 0u);
  const BodyRecord farther = body_at(Vec4{0, 1, 0, 1});
  prepare(j, Bodies{&farther, nullptr, false});
  EXPECT_EQ(j.row_count, 1u);
  EXPECT_NEAR(j.current_length, 3.0f, 1e-5f);
}

Descriptor box_descriptor(float half) {
  Descriptor d;
  d.frames = {Mat4::identity(), Mat4::identity(), Mat4::identity()};
  d.linear_limit_min = Vec4{-half, -half, -half, 0};
  d.linear_limit_max = Vec4{half, half, half, 0};
  d.rotation_limit = 0.5f;
  d.twist_limit = 0.25f;
  return d;
}

TEST(Joint, ConstructCopiesTheLimits) {
  const BodyRecord a = body_at(Vec4{1, 2, 3, 1});
  Descriptor d = box_descriptor(0.1f);
  d.flags = 0x0201;
  d.frames[0] = at(Vec4{1, 2.5f, 3, 1});
  d.twist_limit = std::bit_cast<float>(0xFF800001u);  // a signalling NaN
  d.rotation_stiffness = 4.0f;
  d.marker = 0x007B81A0u;
  Joint j;
  j.second_byte = 9;
  j.skip = 1;
  j.broken = 1;
  construct(j, d, Bodies{&a, nullptr, false}, 3);
  EXPECT_EQ(j.external, 1);
  EXPECT_EQ(j.upper_flags, 2);
  EXPECT_EQ(j.second_byte, 9);  // kept
  EXPECT_EQ(j.skip, 1);
  EXPECT_EQ(j.broken, 0);
  EXPECT_EQ(j.index_a, 0xFFFFFFFFu);
  EXPECT_EQ(j.marker, 0x007B81A0u);
  // A's frame is kept in A's coordinates: the anchor half a metre above the centre of mass.
  EXPECT_TRUE(bits_equal(j.local_a[3], Vec4{0, 0.5f, 0, 1}));
  EXPECT_EQ(j.slots[linear_x].hard_lower, -0.1f);
  EXPECT_EQ(j.slots[swing].hard_upper, 0.5f);
  EXPECT_EQ(j.slots[swing].hard_lower, -0.5f);
  EXPECT_EQ(j.slots[swing].stiffness, 4.0f);
  EXPECT_TRUE(std::isnan(j.slots[twist].hard_lower));
  EXPECT_EQ(bits(j.slots[twist].hard_lower), 0xFFC00001u);

  // Rotational friction replaces the angular springs.
  d.friction = 0.3f;
  d.tangential_damping = 2.0f;
  construct(j, d, Bodies{&a, nullptr, false}, 3);
  EXPECT_EQ(j.slots[swing].stiffness, 0.0f);
  EXPECT_EQ(j.current_length, 0.0f);
  d.friction = 0.0f;
  construct(j, d, Bodies{&a, nullptr, false}, 3);
  EXPECT_EQ(j.current_length, 2.0f);
}

TEST(Joint, FrameJointMeasuresItsLinearLimits) {
  const BodyRecord a = body_at(Vec4{0, 0, 0, 1});
  Descriptor d = box_descriptor(0.1f);
  d.frames[1] = at(Vec4{0, 0.2f, 0, 1});  // the world frame sits 0.2 above A's anchor
  Joint j;
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_EQ(j.slots[linear_y].flags[hard_active], 1);
  EXPECT_FLOAT_EQ(j.slots[linear_y].hard_violation, 0.1f);
  EXPECT_EQ(j.slots[linear_x].flags[hard_active], 0);
  EXPECT_EQ(j.row_count, 1u);
  EXPECT_EQ(j.angular_row_count, 0u);
  // The separation the limit does not explain.
  EXPECT_NEAR(j.locked_error.y, 0.1f, 1e-6f);
  EXPECT_EQ(j.locked_error.x, 0.0f);

  // With rotational friction three friction rows follow (two for a plane joint).
  d.friction = 0.5f;
  d.frames[0] = at(Vec4{1, 0, 0, 1});
  d.frames[1] = at(Vec4{1, 0.2f, 0, 1});
  const BodyRecord heavy = body_at(Vec4{0, 0, 0, 1}, 2.0f);
  construct(j, d, Bodies{&heavy, nullptr, false}, 0);
  prepare(j, Bodies{&heavy, nullptr, false});
  EXPECT_EQ(j.row_count, 4u);
  EXPECT_EQ(j.angular_row_count, 3u);
  EXPECT_NEAR(j.friction_limit, 0.5f * (1.0f * 2.0f), 1e-5f);
}

TEST(Joint, AngularMeasures) {
  const BodyRecord a = body_at(Vec4{0, 0, 0, 1});
  const auto turned = [](float angle, Vec4 axis) { return *pose::rotation(angle, axis); };
  // Cone: B's x axis swung 0.3 about z; the cone limit 0.2 is exceeded by 0.1.
  Descriptor d = box_descriptor(1.0f);
  d.swing_type = 2;
  d.rotation_limit = 0.2f;
  d.frames[1] = turned(0.3f, Vec4{0, 0, 1, 0});
  Joint j;
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_NEAR(j.slots[swing].hard_violation, 0.1f, 1e-4f);
  EXPECT_NEAR(j.swing_axis.z, 1.0f, 1e-5f);
  EXPECT_EQ(j.row_count, 1u);
  EXPECT_EQ(j.angular_row_count, 1u);
  EXPECT_EQ(j.locked, 0);

  // A locked cone adds the row about its second axis.
  d.rotation_limit = 0.0f;
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_EQ(j.locked, 1);
  EXPECT_EQ(j.row_count, 2u);

  // Twist: B turned 0.4 about the common x axis, limit 0.25.
  d = box_descriptor(1.0f);
  d.twist_type = 1;
  d.frames[1] = turned(0.4f, Vec4{1, 0, 0, 0});
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_NEAR(j.slots[twist].hard_violation, 0.15f, 1e-4f);
  EXPECT_NEAR(j.twist_axis.x, 1.0f, 1e-6f);
  d.frames[1] = turned(-0.4f, Vec4{1, 0, 0, 0});
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_NEAR(j.slots[twist].hard_violation, -0.15f, 1e-4f);

  // Plane: B's x axis tilted 0.1 out of A's x-y plane is the plane angle; a plane joint always
  // adds the row about its second axis.
  d = box_descriptor(1.0f);
  d.swing_type = 1;
  d.rotation_limit = 1.0f;
  d.frames[1] = turned(-0.1f, Vec4{0, 1, 0, 0});
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_NEAR(j.max_length, 0.1f, 1e-4f);
  EXPECT_EQ(j.row_count, 1u);
  EXPECT_NEAR(length_squared(j.swing_axis_2), 1.0f, 1e-5f);
}

TEST(Joint, DegenerateAngularCases) {
  const BodyRecord a = body_at(Vec4{0, 0, 0, 1});
  // Aligned cone axes: no direction to swing about, A's own axis is kept, and nothing is violated.
  Descriptor d = box_descriptor(1.0f);
  d.swing_type = 2;
  Joint j;
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_NEAR(j.swing_axis.y, 1.0f, 1e-5f);
  EXPECT_EQ(j.row_count, 0u);
  // Opposite twist axes: the swing alignment is skipped and the twist is measured as it stands.
  d = box_descriptor(1.0f);
  d.twist_type = 1;
  d.twist_limit = 4.0f;
  d.frames[1] = *pose::rotation(3.1415927f, Vec4{0, 0, 1, 0});
  construct(j, d, Bodies{&a, nullptr, false}, 0);
  prepare(j, Bodies{&a, nullptr, false});
  EXPECT_TRUE(std::isfinite(j.slots[twist].hard_violation));
  EXPECT_NEAR(std::fabs(j.slots[twist].hard_violation), 0.0f, 1e-5f);
  EXPECT_EQ(j.row_count, 0u);
}

TEST(Joint, TheReferenceFollowsPastEightTenthsOfTheLimit) {
  // With friction or without: the reference turns either way, only the friction rows differ.
  for (const float friction : {1.0f, 0.0f}) {
    SCOPED_TRACE(friction);
    const std::uint32_t friction_rows = friction > 0.0f ? 3u : 0u;
    const BodyRecord a = body_at(Vec4{0, 0, 0, 1});
    Descriptor d = box_descriptor(1.0f);
    d.twist_type = 1;
    d.twist_limit = 0.5f;
    d.friction = friction;
    d.frames[1] = *pose::rotation(0.3f, Vec4{1, 0, 0, 0});
    Joint j;
    construct(j, d, Bodies{&a, nullptr, false}, 0);
    prepare(j, Bodies{&a, nullptr, false});
    // Within 0.8 of the limit the reference stays where it was built.
    EXPECT_NEAR(friction_angles(j).x, 0.3f, 1e-4f);
    EXPECT_EQ(j.row_count, friction_rows);
    EXPECT_EQ(j.angular_row_count, friction_rows);
    // Past it, the reference turns by the excess.
    d.frames[1] = *pose::rotation(0.6f, Vec4{1, 0, 0, 0});
    construct(j, d, Bodies{&a, nullptr, false}, 0);
    prepare(j, Bodies{&a, nullptr, false});
    EXPECT_NEAR(friction_angles(j).x, 0.4f, 1e-4f);
    EXPECT_EQ(j.row_count, friction_rows + 1);  // the twist limit itself is now exceeded too
    // The re-reference byte makes it follow once, whatever the angle, and clears itself.
    d.frames[1] = *pose::rotation(0.2f, Vec4{1, 0, 0, 0});
    construct(j, d, Bodies{&a, nullptr, false}, 0);
    j.rereference = 1;
    prepare(j, Bodies{&a, nullptr, false});
    EXPECT_NEAR(friction_angles(j).x, 0.0f, 1e-4f);
    EXPECT_EQ(j.rereference, 0);
  }
}

TEST(Joint, FramesAndRecordAccess) {
  Mat4 skewed;
  skewed[0] = Vec4{2, 0, 0, 0};
  skewed[1] = Vec4{1, 1, 0, 0};
  skewed[2] = Vec4{5, 5, 5, 0};
  skewed[3] = Vec4{1, 2, 3, 1};
  orthonormalize(skewed);
  EXPECT_NEAR(skewed[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR(skewed[1].y, 1.0f, 1e-6f);
  EXPECT_NEAR(skewed[1].x, 0.0f, 1e-6f);
  EXPECT_NEAR(skewed[2].z, 1.0f, 1e-6f);
  EXPECT_TRUE(bits_equal(skewed[3], Vec4{1, 2, 3, 1}));

  // compose: a local frame moved by a pose.
  const Mat4 local = at(Vec4{1, 0, 0, 1});
  const Mat4 pose = at(Vec4{0, 5, 0, 1}, *pose::rotation(1.5707964f, Vec4{0, 0, 1, 0}));
  const Mat4 world = compose(local, pose);
  EXPECT_NEAR(world[3].x, 0.0f, 1e-6f);
  EXPECT_NEAR(world[3].y, 6.0f, 1e-6f);

  Joint j;
  j.local_b = pose;
  const auto read = rows(j, offsetof(Joint, local_b));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(bits_equal(*read, pose));
  // Any byte position up to 755 reads; past it nothing does.
  const auto shifted = rows(j, offsetof(Joint, local_b) + 2);
  ASSERT_TRUE(shifted.has_value());
  Mat4 expected;
  std::memcpy(&expected, reinterpret_cast<const unsigned char*>(&j) + offsetof(Joint, local_b) + 2, sizeof(Mat4));
  EXPECT_TRUE(bits_equal(*shifted, expected));
  EXPECT_TRUE(rows(j, 0).has_value());
  EXPECT_TRUE(rows(j, 755).has_value());
  for (const std::size_t beyond : {std::size_t{756}, sizeof(Joint) - 64, SIZE_MAX}) {
    EXPECT_FALSE(rows(j, beyond).has_value()) << beyond;
  }
}

}  // namespace
}  // namespace quor_world::joint

namespace quor_world::joint_template {
namespace {

Template unit_template() {
  Template t;
  t.linear_limit_min = {-1, -2, -3};
  t.linear_limit_max = {1, 2, 3};
  t.linear_spring_k = {4, 5, 6};
  t.break_linear_impulse = 50.0f;
  t.break_angular_impulse = joint::unbounded;
  t.orientations = {Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}};
  return t;
}

TEST(JointTemplate, RequestScalesWithTheProp) {
  Template t = unit_template();
  t.flag = 1;
  const auto frames = template_frames(Mat4::identity(), t);
  Request r = request(frames, t, 0, 2.0f);
  EXPECT_TRUE(bits_equal(r.linear_limit_max, Vec4{2, 4, 6, 0}));
  EXPECT_EQ(r.linear_stiffness[2], 12.0f);
  EXPECT_EQ(r.break_linear, 100.0f);
  EXPECT_EQ(r.break_angular, joint::unbounded);
  EXPECT_EQ(r.marker, flagged_marker);
  // Scale 0: breakable joints break at once, unbreakable ones stay unbreakable.
  t.break_angular_impulse = -joint::unbounded;
  r = request(frames, t, 0, 0.0f);
  EXPECT_EQ(r.break_linear, 0.0f);
  EXPECT_EQ(r.break_angular, -0.0f);
  t.break_angular_impulse = joint::unbounded;
  r = request(frames, t, 0, 0.0f);
  EXPECT_EQ(r.break_angular, joint::unbounded);
  EXPECT_EQ(r.linear_limit_max.w, 0.0f);
}

TEST(JointTemplate, RotationTypes) {
  struct Case {
    std::uint32_t rotation;
    std::uint32_t swing;
    std::uint32_t twist_flag;
    std::uint32_t twist;
  };
  for (const Case c : {Case{0, 0, 0, 0}, Case{1, 1, 1, 1}, Case{2, 2, 7, 1}, Case{5, 2, 0, 0}}) {
    Template t = unit_template();
    t.rotation_type = c.rotation;
    t.circular_twist = c.twist_flag;
    const Request r = request(template_frames(Mat4::identity(), t), t, 0, 1.0f);
    const joint::Descriptor d = descriptor(r, Mat4::identity(), {1, 1, 1}, 0);
    EXPECT_EQ(d.swing_type, c.swing) << c.rotation;
    EXPECT_EQ(d.twist_type, c.twist) << c.twist_flag;
    EXPECT_EQ(d.distance_mode, 0);
  }
}

TEST(JointTemplate, FramesAndDescriptor) {
  Mat4 t = Mat4::identity();
  t[0] = Vec4{0, 1, 0, 0};
  t[1] = Vec4{-1, 0, 0, 0};
  t[3] = Vec4{1, 2, 3, 1};
  Template c = unit_template();
  // The identity orientation gives T itself; a half turn about z negates the x and y parts.
  c.orientations[1] = Vec4{0, 0, 1, 0};
  const auto frames = template_frames(t, c);
  EXPECT_TRUE(bits_equal(frames[0], t));
  EXPECT_NEAR(frames[1][3].x, -1.0f, 1e-6f);
  EXPECT_NEAR(frames[1][3].y, -2.0f, 1e-6f);
  EXPECT_EQ(frames[1][3].z, 3.0f);

  Request r = request(frames, c, 0x55, 1.0f);
  Mat4 piece = Mat4::identity();
  piece[3] = Vec4{10, 0, 0, 1};
  const joint::Descriptor d = descriptor(r, piece, {2, 3, 4}, 0x01);
  EXPECT_EQ(d.flags, 0x101u);  // the caller word adds its bit
  // The anchor is scaled per axis, then placed with the piece.
  EXPECT_TRUE(bits_equal(d.frames[0][3], Vec4{12, 6, 12, 1}));
  EXPECT_TRUE(bits_equal(d.frames[0][0], Vec4{0, 1, 0, 0}));

  // The template transform normalises the two stored axes and completes the third.
  Mat4 raw;
  raw[0] = Vec4{3, 0, 0, 0};
  raw[1] = Vec4{0, 2, 0, 0};
  raw[2] = Vec4{9, 9, 9, 9};  // not read
  raw[3] = Vec4{4, 5, 6, 1};
  const Mat4 frame = template_transform(raw);
  EXPECT_NEAR(frame[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR(frame[1].y, 1.0f, 1e-6f);
  EXPECT_NEAR(frame[2].z, 1.0f, 1e-6f);
  EXPECT_EQ(frame[2].x, 0.0f);
  EXPECT_TRUE(bits_equal(frame[3], raw[3]));
}

}  // namespace
}  // namespace quor_world::joint_template
