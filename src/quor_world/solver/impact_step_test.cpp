#include "quor_world/solver/impact_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quor_world::impact_step {
namespace {

namespace word = main_contact_response::word;

Mat4 diagonal(float value) {
  Mat4 m;
  m[0] = Vec4{value, 0, 0, 0};
  m[1] = Vec4{0, value, 0, 0};
  m[2] = Vec4{0, 0, value, 0};
  m[3] = Vec4{0, 0, 0, value};
  return m;
}

// A unit box of 1 kg (inverse inertia 6) resting with its centre 0.5 above fixed ground, gravity
// applied as a force.
Body unit_box() {
  Body b;
  b.effective_inverse_inertia = diagonal(6.0f);
  b.inverse_inertia = diagonal(6.0f);
  b.force = Vec4{0, -9.81f, 0, 0};
  b.has_force = 1;
  b.effective_inverse_mass = 1.0f;
  b.inverse_mass = 1.0f;
  b.position = Vec4{0, 0.5f, 0, 1};
  return b;
}

contact_rows::Material ground_material() {
  contact_rows::Material m{};
  m[2] = 0.8f;   // friction
  m[4] = 10.0f;  // bias cap
  m[5] = -1.0f;  // no restitution
  return m;
}

contact_rows::Contact corner(float x, float z) {
  contact_rows::Contact c;
  c.point = Vec4{x, 0, z, 1};
  c.normal = Vec4{0, 1, 0, 0};
  c.depth = 0.0f;
  return c;
}

Input box_on_ground() {
  Input in;
  in.bodies = {unit_box()};
  in.materials = {ground_material()};
  in.contacts = {corner(0.5f, 0.5f), corner(-0.5f, 0.5f), corner(-0.5f, -0.5f), corner(0.5f, -0.5f)};
  in.rows.assign(16, CompactRow{});
  in.pairs.resize(1);
  in.row_capacity = 16;
  in.iterations = 32;
  in.delta = 1.0f / 60.0f;
  in.time_scale = 1.0f;
  in.bias_rate = 1.0f;
  in.mass_scale = 1.0f;
  in.inverse_mass_scale = 1.0f;
  in.default_compliance = 0.0f;
  in.default_bias_factor = 0.2f;
  in.penetration_allowance = 0.01f;
  in.response_normaliser = 1.0f;
  in.torque_scale = 1.0f;
  in.torque_normal_limit = 0.0f;
  return in;
}

std::string error_of(const Result<Output>& r) { return r ? std::string("accepted") : r.error().text(); }

// A second box on the one on the ground: four two-body contacts besides its four on the ground.
Input stacked_boxes() {
  Input in = box_on_ground();
  in.bodies.push_back(unit_box());
  in.bodies[1].position = Vec4{0, 1.5f, 0, 1};
  in.pairs.resize(2);
  for (const auto& [x, z] : {std::pair{0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}}) {
    contact_rows::Contact c = corner(x, z);
    c.point.y = 1.0f;
    c.body_a = 1;
    c.body_b = 0;
    c.two_body = 1;
    in.contacts.push_back(c);
  }
  return in;
}

// A one-body rope from the body at `position` to the world point (0, `height`, 0),
// as the one joint of its island; `record` is the body record it is made on.
IslandJoint rope_above(Vec4 position, float height, joint::BodyRecord& record) {
  record = {};
  Mat4 pose = Mat4::identity();
  pose[3] = position;
  store_mat(record, joint::body_word::physical_pose, pose);
  store_f32(record, joint::body_word::mass, 1.0f);
  joint::Descriptor rope;
  rope.distance_mode = 1;
  rope.frames[0][3] = Vec4{0, 0, 0, 1};
  rope.frames[1][3] = Vec4{0, height, 0, 1};
  IslandJoint ij;
  joint::construct(ij.joint, rope, joint::Bodies{&record, nullptr, false}, 0);
  return ij;
}

TEST(ImpactStep, BoxRestsOnTheGround) {
  const auto out = calculate_owned(box_on_ground());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->solved, 1);
  // Four normal rows, then one manifold's three friction rows.
  EXPECT_EQ(out->segments, (std::array<std::uint64_t, 4>{0, 4, 4, 7}));
  const Body& box = out->bodies[0];
  EXPECT_NEAR(box.linear_velocity.y, 0.0f, 1e-3f);
  EXPECT_NEAR(box.linear_velocity.x, 0.0f, 1e-4f);
  EXPECT_NEAR(length_squared(box.angular_velocity), 0.0f, 1e-5f);
  EXPECT_EQ(box.touched, 1);
  float total = 0.0f;
  for (const auto& c : out->contacts) {
    EXPECT_GT(c.limit, 0.0f);  // each contact reports the normal impulse it applied
    total += c.limit;
  }
  // Together they carry one step of gravity.
  EXPECT_NEAR(total, 9.81f / 60.0f, 1e-3f);
  EXPECT_NEAR(box.contact_impulse.y, total, 1e-5f);
  ASSERT_EQ(out->contact_rows.size(), 4u);
  EXPECT_EQ(out->contact_rows[0].rows, 1u);
  EXPECT_EQ(out->contact_rows[3].rows, 4u);
  EXPECT_EQ(out->contact_rows[3].one, 1u);
  EXPECT_EQ(out->contacts[3].group_end, 1);
  EXPECT_EQ(out->contacts[2].group_end, 0);
  // The first normal row carries its batch length; friction rows point at the last normal row.
  EXPECT_EQ(out->rows[0][word::batch_length], 4u);
  EXPECT_EQ(out->rows[4][word::batch_length], 3u);
  EXPECT_EQ(out->rows[4][42], 3u);
  // Rows beyond the island keep their contents.
  EXPECT_EQ(out->rows[7], CompactRow{});
}

TEST(ImpactStep, RowCapacityEdge) {
  Input in = box_on_ground();
  in.row_capacity = 7;
  auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->solved, 1);
  in.row_capacity = 6;
  in.rows[0][5] = 0x1234;
  out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->solved, 0);
  EXPECT_TRUE(bits_equal(out->bodies[0].linear_velocity, in.bodies[0].linear_velocity));
  EXPECT_TRUE(bits_equal(out->bodies[0].angular_velocity, in.bodies[0].angular_velocity));
  EXPECT_EQ(out->rows, in.rows);
  EXPECT_EQ(out->contacts[3].group_end, 1);
  EXPECT_EQ(out->segments[3], 7u);
}

TEST(ImpactStep, SolvesAgainstAGivenTable) {
  Input in = box_on_ground();
  std::vector<CompactRow> table(7);
  table[6][47] = 0xFEEDu;
  // The given table is checked in place of the input's own: 16 rows of capacity do not fit 7.
  EXPECT_EQ(validate_rows(in, table).error().text(), "invalid impact step input");
  EXPECT_EQ(error_of(solve(in, table)), "invalid impact step input");
  in.row_capacity = 7;
  EXPECT_TRUE(validate_rows(in, table).has_value());
  const Input copy = Input::with_rows(in, table);
  EXPECT_EQ(copy.rows, table);
  EXPECT_EQ(copy.contacts.size(), 4u);
  const auto out = solve(in, table);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->rows.size(), 7u);
  EXPECT_EQ(out->rows[6][47], 0xFEEDu);  // words the rows do not use are carried
  EXPECT_EQ(out->rows[4][word::batch_length], 3u);
}

// A caller may hand over only the first rows of its table and count the rest in `rows_past`: the
// table is checked at its whole size, and a solve that needs no row past those handed over gives
// what it gives against the whole table.
TEST(ImpactStep, RowsPastThoseHandedOverCountInTheTable) {
  struct Case {
    std::size_t table;
    std::uint64_t capacity;
  };
  const Case cases[] = {{16, 16}, {16, 17}, {8, 7}, {7, 8}, {0, 0}, {max_rows, 7}, {max_rows + 1, 7}};
  for (const Case& c : cases) {
    Input whole = box_on_ground();
    whole.row_capacity = c.capacity;
    whole.rows.assign(c.table, CompactRow{});
    const bool accepted = validate_rows(whole, whole.rows).has_value();
    for (std::size_t handed : {std::size_t{0}, std::size_t{1}, std::size_t{7}, c.table}) {
      if (handed > c.table) continue;
      Input split = whole;
      split.rows.resize(handed);
      split.rows_past = c.table - handed;
      EXPECT_EQ(validate_rows(split, split.rows).has_value(), accepted) << c.table << " " << c.capacity << " " << handed;
    }
  }
  Input whole = box_on_ground();
  for (std::size_t i = 0; i < whole.rows.size(); ++i) whole.rows[i][47] = 0xA000u + static_cast<std::uint32_t>(i);
  Input split = whole;
  split.rows.resize(7);  // the island's rows
  split.rows_past = whole.rows.size() - 7;
  const auto all = calculate_owned(whole);
  const auto first = calculate_owned(split);
  ASSERT_TRUE(all.has_value() && first.has_value());
  ASSERT_EQ(first->rows.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(first->rows[i], all->rows[i]) << i;
  EXPECT_EQ(first->segments, all->segments);
  EXPECT_TRUE(bits_equal(first->bodies[0].linear_velocity, all->bodies[0].linear_velocity));
  EXPECT_TRUE(bits_equal(first->bodies[0].angular_velocity, all->bodies[0].angular_velocity));
}

TEST(ImpactStep, NoContactsOnlyIntegratesForces) {
  Input in = box_on_ground();
  in.contacts.clear();
  in.segments = {1, 2, 3, 4};
  in.rows[0][word::bias] = bits(5.0f);
  in.pairs[0].linear = Vec4{100, 0, 0, 0};
  in.bodies[0].torque = Vec4{1, 0, 0, 0};
  in.bodies[0].has_torque = 1;
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->solved, 1);
  EXPECT_EQ(out->segments, in.segments);
  EXPECT_EQ(out->rows, in.rows);
  EXPECT_TRUE(bits_equal(out->pairs[0].linear, Vec4{100, 0, 0, 0}));
  const Body& box = out->bodies[0];
  EXPECT_EQ(box.linear_velocity.y, -9.81f * ((1.0f / 60.0f) * 1.0f));
  EXPECT_EQ(box.linear_velocity.x, 0.0f);  // the pair list is not applied
  EXPECT_EQ(box.angular_velocity.x, 6.0f * (1.0f / 60.0f));
}

TEST(ImpactStep, ListsAndManifolds) {
  // Two-body and one-body contacts alternate: each list keeps input order and decides its own
  // manifold ends.
  Input in = box_on_ground();
  Body second = unit_box();
  second.position = Vec4{0, 1.5f, 0, 1};
  in.bodies.push_back(second);
  in.pairs.resize(2);
  std::vector<contact_rows::Contact> contacts;
  for (int i = 0; i < 4; ++i) {
    contact_rows::Contact c = corner(i % 2 == 0 ? 0.5f : -0.5f, 0.5f);
    if (i % 2 == 0) {
      c.point.y = 1.0f;
      c.body_a = 1;
      c.body_b = 0;
      c.two_body = 1;
    }
    contacts.push_back(c);
  }
  in.contacts = contacts;
  in.iterations = 0;
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->segments, (std::array<std::uint64_t, 4>{2, 4, 7, 10}));
  EXPECT_EQ(out->contacts[0].group_end, 0);
  EXPECT_EQ(out->contacts[2].group_end, 1);
  EXPECT_EQ(out->contacts[1].group_end, 0);
  EXPECT_EQ(out->contacts[3].group_end, 1);
  // The two-body normal rows come first, each in its list's order.
  EXPECT_EQ(out->rows[0][word::body_a], 1u);
  EXPECT_EQ(out->rows[0][word::body_b], 0u);
  EXPECT_EQ(out->rows[2][word::body_b], 0xFFFFFFFFu);
  // One-body friction rows reference the one-body normal rows after e0.
  EXPECT_EQ(out->rows[7][42], 3u);
  EXPECT_EQ(out->rows[4][42], 1u);
  // No iteration: every row written, no impulse applied.
  for (const auto& c : out->contacts) EXPECT_EQ(c.limit, 0.0f);
  EXPECT_NEAR(out->bodies[0].linear_velocity.y, -9.81f / 60.0f, 1e-6f);
}

TEST(ImpactStep, JointHoldsABoxUp) {
  // A box hanging on a one-body rope of length 1 to a world point above it: the rope pulls it back
  // against gravity once it is taut.
  Input in = box_on_ground();
  in.contacts.clear();
  joint::BodyRecord record;
  const IslandJoint ij = rope_above(in.bodies[0].position, 1.5f, record);
  in.joints.bodies = {record};
  in.joints.island_joints = {ij};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->segments, (std::array<std::uint64_t, 4>{0, 1, 1, 1}));
  EXPECT_EQ(out->joints.island_joints[0].joint.index_a, 0u);
  EXPECT_EQ(out->joints.island_joints[0].joint.index_b, 0xFFFFFFFFu);
  EXPECT_NEAR(out->bodies[0].linear_velocity.y, 0.0f, 1e-4f);
  EXPECT_EQ(out->rows[0][word::batch_length], 1u);
}

TEST(ImpactStep, TwoBodyJointPullsThePairTogether) {
  // Two free boxes 0.3 apart joined by a frame joint that allows 0.1 of travel each way.
  Input in = box_on_ground();
  in.contacts.clear();
  in.bodies[0].has_force = 0;
  Body upper = in.bodies[0];
  upper.position = Vec4{0, 0.8f, 0, 1};
  in.bodies.push_back(upper);
  in.pairs.resize(2);
  const auto record = [](Vec4 position) {
    joint::BodyRecord r{};
    Mat4 pose = Mat4::identity();
    pose[3] = position;
    store_mat(r, joint::body_word::physical_pose, pose);
    store_f32(r, joint::body_word::mass, 1.0f);
    return r;
  };
  in.joints.bodies = {record(in.bodies[0].position), record(upper.position)};
  joint::Descriptor d;
  d.frames = {Mat4::identity(), Mat4::identity(), Mat4::identity()};
  d.frames[0][3] = Vec4{0, 0.5f, 0, 1};
  d.frames[1][3] = Vec4{0, 0.5f, 0, 1};
  d.frames[2][3] = Vec4{0, 0.5f, 0, 1};
  d.linear_limit_min = Vec4{-0.1f, -0.1f, -0.1f, 0};
  d.linear_limit_max = Vec4{0.1f, 0.1f, 0.1f, 0};
  d.break_linear = 1e-3f;
  IslandJoint ij;
  joint::construct(ij.joint, d, joint::Bodies{&in.joints.bodies[0], &in.joints.bodies[1], true}, 0);
  ij.other = 1;
  in.joints.island_joints = {ij};
  // B's frame sits 0.3 above A's: 0.2 beyond the limit after B is moved up.
  in.joints.bodies[1] = record(Vec4{0, 1.1f, 0, 1});
  in.bodies[1].position = Vec4{0, 1.1f, 0, 1};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->segments, (std::array<std::uint64_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(out->rows[0][word::body_a], 0u);
  EXPECT_EQ(out->rows[0][word::body_b], 1u);
  EXPECT_EQ(out->rows[0][word::batch_length], 1u);
  const float closing = out->bodies[1].linear_velocity.y - out->bodies[0].linear_velocity.y;
  EXPECT_LT(closing, 0.0f);
  EXPECT_NEAR(out->bodies[0].linear_velocity.y, -out->bodies[1].linear_velocity.y, 1e-5f);
  const joint::Joint& j = out->joints.island_joints[0].joint;
  EXPECT_NEAR(j.impulse_linear_a.y, -j.impulse_linear_b.y, 1e-5f);
  EXPECT_GT(j.impulse_linear_a.y, 0.0f);
  EXPECT_EQ(j.broken, 1);  // the tiny break impulse gives way
}

TEST(ImpactStep, Refusals) {
  const std::string invalid = "invalid impact step input";
  Input in = box_on_ground();
  in.contacts[1].group_end = 1;
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  in.contacts[1].limit = -1.0f;
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  in.contacts[1].limit = -0.0f;  // passes
  EXPECT_TRUE(calculate_owned(in).has_value());
  in = box_on_ground();
  in.row_capacity = 17;
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  in.time_scale = 1e-38f;
  in.delta = 1e-10f;  // h underflows
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  in.pairs.clear();
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  IslandJoint self;
  self.other = 0;
  in.joints.bodies.resize(1);
  in.joints.island_joints = {self};
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  in = box_on_ground();
  IslandJoint no_bodies;
  in.joints.island_joints = {no_bodies};
  EXPECT_EQ(error_of(calculate_owned(in)), invalid);
  // A two-body contact naming one body twice is refused by the row kernel.
  in = box_on_ground();
  in.contacts[0].two_body = 1;
  EXPECT_EQ(error_of(calculate_owned(in)), "invalid physical iteration batch/reference");
  in = box_on_ground();
  in.bodies[0].force = Vec4{0, -3e38f, 0, 0};
  in.bodies[0].inverse_mass = 1e10f;
  in.bodies[0].effective_inverse_mass = 1.0f;
  // An applied force whose acceleration overflows reaches the response as a non-finite body.
  EXPECT_EQ(error_of(calculate_owned(in)), "invalid main contact response input");
}

// The contact rows take the step's check of what they read: a bad contact, material or body is
// refused by the step before any row is written.
TEST(ImpactStep, WhatTheContactRowsReadIsRefusedByTheStep) {
  const struct {
    const char* name;
    void (*spoil)(Input&);
  } cases[] = {
      {"contact body past the island", [](Input& in) { in.contacts[2].body_a = 1; }},
      {"material past the list", [](Input& in) { in.contacts[3].material_b = 1; }},
      {"nonfinite contact point", [](Input& in) { in.contacts[0].point.z = std::numeric_limits<float>::infinity(); }},
      {"nonfinite contact normal", [](Input& in) { in.contacts[1].normal.w = std::nanf(""); }},
      {"second body past the island", [](Input& in) { in.contacts[1].body_b = 1; }},
      // An index is bounded whole, not as its low word.
      {"body index past 2^32", [](Input& in) { in.contacts[0].body_a = std::uint64_t{1} << 32; }},
      {"first material past the list", [](Input& in) { in.contacts[0].material_a = 7; }},
      {"group end given by the caller", [](Input& in) { in.contacts[3].group_end = 1; }},
      {"nonfinite contact depth", [](Input& in) { in.contacts[2].depth = std::nanf(""); }},
      {"infinite contact limit", [](Input& in) { in.contacts[3].limit = INFINITY; }},
      {"NaN contact limit with its sign set", [](Input& in) { in.contacts[0].limit = -std::nanf(""); }},
      {"negative subnormal contact limit", [](Input& in) { in.contacts[1].limit = -1e-45f; }},
      {"nonfinite material", [](Input& in) { in.materials[0][0] = std::nanf(""); }},
      {"nonfinite last word of a material", [](Input& in) { in.materials[0][12] = INFINITY; }},
      {"nonfinite last word of a body", [](Input& in) { in.bodies[0].linear_velocity.w = std::nanf(""); }},
      {"nonfinite body position", [](Input& in) { in.bodies[0].position.y = -INFINITY; }},
      {"material pair past the list", [](Input& in) { in.material_pair = contact_rows::MaterialPair{0, 1}; }},
      {"nonfinite body velocity", [](Input& in) { in.bodies[0].angular_velocity.x = std::nanf(""); }},
      // The settings the rows are made with but their time scale.
      {"nonfinite bias factor", [](Input& in) { in.default_bias_factor = std::nanf(""); }},
      {"nonfinite penetration allowance", [](Input& in) { in.penetration_allowance = -INFINITY; }},
      {"nonfinite mass scale", [](Input& in) { in.mass_scale = INFINITY; }},
      {"nonfinite torque scale", [](Input& in) { in.torque_scale = std::nanf(""); }},
      {"nonfinite torque normal limit", [](Input& in) { in.torque_normal_limit = INFINITY; }},
      {"nonfinite carried mixture", [](Input& in) { in.mixed_material[12] = std::nanf(""); }},
  };
  for (const auto& c : cases) {
    Input in = box_on_ground();
    c.spoil(in);
    EXPECT_EQ(error_of(calculate_owned(in)), "invalid impact step input") << c.name;
  }
}

}  // namespace
}  // namespace quor_world::impact_step

namespace quor_world::impact_step {
namespace {

// What the solve gives back is tested, whether the step is solved at once or prepared and
// completed around its passes: a contact's impulse or a body's summed impulse that overflows is
// refused.
TEST(ImpactStep, WhatTheSolveGivesIsTested) {
  const struct {
    const char* name;
    void (*spoil)(Input&);
  } cases[] = {
      {"a contact's impulse", [](Input& in) { in.torque_scale = 3e38f; }},
      {"a body's summed impulse",
       [](Input& in) {
         in.torque_scale = 1e37f;
         in.bodies[0].contact_impulse = Vec4{0, 3.4e38f, 0, 0};
       }},
  };
  for (const auto& c : cases) {
    Input in = box_on_ground();
    EXPECT_TRUE(calculate_owned(in).has_value()) << c.name;
    c.spoil(in);
    EXPECT_EQ(error_of(calculate_owned(in)), "nonfinite impact step output") << c.name;
    const std::vector<CompactRow> table = in.rows;
    Scratch scratch;
    auto prepared = prepare_owned(in, table, {}, scratch);
    ASSERT_TRUE(prepared.has_value() && prepared->passes) << c.name;
    ASSERT_TRUE(physical_response::iterate_checked(scratch.response.rows, prepared->ends, scratch.references,
                                                   scratch.response.velocities, prepared->iterations)
                    .has_value());
    Prepared again = *prepared;
    EXPECT_EQ(error_of(complete(std::move(*prepared), scratch)), "nonfinite impact step output") << c.name;
    Output into;
    const auto in_place = complete_into(again, scratch, into);
    EXPECT_EQ(in_place ? std::string("accepted") : in_place.error().text(), "nonfinite impact step output")
        << c.name;
  }
}

}  // namespace
}  // namespace quor_world::impact_step

namespace quor_world::impact_step {
namespace {

// A prepared step the caller keeps from island to island is replaced whole: an island prepared
// into one that held another island solves as it does prepared afresh, and an island that is
// not to be prepared side by side leaves it unprepared.
TEST(ImpactStep, APreparedStepKeptByTheCallerIsReplacedWhole) {
  const auto solved = [](Input in, Prepared& into, Scratch& scratch) -> Result<Output> {
    const std::vector<CompactRow> table = in.rows;
    if (auto done = prepare_owned_into(in, table, {}, scratch, into); !done) return std::unexpected(done.error());
    if (!into.passes) return fail("not prepared");
    if (auto passes = physical_response::iterate_checked(scratch.response.rows, into.ends, scratch.references,
                                                         scratch.response.velocities, into.iterations);
        !passes) {
      return std::unexpected(passes.error());
    }
    return complete(std::move(into), scratch);
  };
  Input first = box_on_ground();
  Input second = box_on_ground();
  second.contacts.resize(2);  // two corners of the four, moving sideways
  second.bodies[0].linear_velocity = Vec4{0.5f, -1.0f, 0, 0};
  Scratch scratch;
  Prepared kept;
  ASSERT_TRUE(solved(first, kept, scratch).has_value());
  const auto again = solved(second, kept, scratch);
  Prepared fresh;
  Scratch other;
  const auto alone = solved(second, fresh, other);
  ASSERT_TRUE(again.has_value() && alone.has_value());
  EXPECT_EQ(again->rows, alone->rows);
  EXPECT_EQ(again->segments, alone->segments);
  ASSERT_EQ(again->contacts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bits(again->contacts[i].limit), bits(alone->contacts[i].limit)) << i;
    EXPECT_EQ(again->contact_rows[i].rows, alone->contact_rows[i].rows) << i;
  }
  EXPECT_TRUE(bits_equal(again->bodies[0].linear_velocity, alone->bodies[0].linear_velocity));
  EXPECT_TRUE(bits_equal(again->bodies[0].contact_impulse, alone->bodies[0].contact_impulse));

  // An island with a joint is solved by itself: what was kept is not left looking prepared.
  ASSERT_TRUE(solved(first, kept, scratch).has_value());
  kept.passes = true;
  Input jointed = box_on_ground();
  jointed.joints.bodies.resize(1);
  jointed.joints.island_joints.resize(1);
  jointed.joints.island_joints[0].joint.external = 1;
  const std::vector<CompactRow> table = jointed.rows;
  ASSERT_TRUE(prepare_owned_into(jointed, table, {}, scratch, kept).has_value());
  EXPECT_FALSE(kept.passes);
}

// The words of the table the contact rows leave as they find them (the second half of a one-body
// row, the response terms, the target, batch sum and softness) are tested by the response, which
// takes the rows' own words as tested by the contact rows: an infinity in one of those refuses the
// step, and in a word the step writes over it is gone.
TEST(ImpactStep, TableWordsTheRowsKeepAreStillTested) {
  const Input in = box_on_ground();
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t row = 0; row < 7; ++row) {
    for (std::size_t w = word::jacobian.word(); w < word::softness.word_end(); ++w) {
      SCOPED_TRACE(testing::Message() << "row " << row << " word " << w);
      std::vector<CompactRow> table = in.rows;
      table[row][w] = bits(inf);
      const bool kept = (w >= word::linear_b.word() && w < word::response.word_end()) || w == word::target.word() ||
                        w == word::batch_sum.word() || w == word::softness.word();
      EXPECT_EQ(error_of(solve(in, table)), kept ? "invalid physical iteration input" : "accepted");
    }
  }
}

}  // namespace
}  // namespace quor_world::impact_step

namespace quor_world::impact_step {
namespace {

// Two outputs agree in every part a completion writes.
void expect_same(const Output& a, const Output& b, const std::string& name) {
  EXPECT_EQ(a.rows, b.rows) << name;
  EXPECT_EQ(a.segments, b.segments) << name;
  EXPECT_EQ(a.solved, b.solved) << name;
  EXPECT_EQ(a.material_pair.has_value(), b.material_pair.has_value()) << name;
  if (a.material_pair && b.material_pair) {
    EXPECT_EQ(a.material_pair->first, b.material_pair->first) << name;
    EXPECT_EQ(a.material_pair->second, b.material_pair->second) << name;
  }
  EXPECT_EQ(std::memcmp(&a.mixed_material, &b.mixed_material, sizeof a.mixed_material), 0) << name;
  ASSERT_EQ(a.contacts.size(), b.contacts.size()) << name;
  ASSERT_EQ(a.contact_rows.size(), b.contact_rows.size()) << name;
  for (std::size_t i = 0; i < a.contacts.size(); ++i) {
    EXPECT_EQ(bits(a.contacts[i].limit), bits(b.contacts[i].limit)) << name << " " << i;
    EXPECT_EQ(a.contacts[i].group_end, b.contacts[i].group_end) << name << " " << i;
    EXPECT_EQ(a.contact_rows[i].rows, b.contact_rows[i].rows) << name << " " << i;
    EXPECT_EQ(a.contact_rows[i].one, b.contact_rows[i].one) << name << " " << i;
  }
  ASSERT_EQ(a.bodies.size(), b.bodies.size()) << name;
  ASSERT_EQ(a.pairs.size(), b.pairs.size()) << name;
  for (std::size_t i = 0; i < a.bodies.size(); ++i) {
    EXPECT_TRUE(bits_equal(a.bodies[i].linear_velocity, b.bodies[i].linear_velocity)) << name << " " << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].angular_velocity, b.bodies[i].angular_velocity)) << name << " " << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].contact_impulse, b.bodies[i].contact_impulse)) << name << " " << i;
    EXPECT_EQ(a.bodies[i].touched, b.bodies[i].touched) << name << " " << i;
  }
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    EXPECT_TRUE(bits_equal(a.pairs[i].linear, b.pairs[i].linear)) << name << " " << i;
    EXPECT_TRUE(bits_equal(a.pairs[i].angular, b.pairs[i].angular)) << name << " " << i;
  }
  EXPECT_EQ(a.joints.island_joints.size(), b.joints.island_joints.size()) << name;
  EXPECT_EQ(a.joints.bodies.size(), b.joints.bodies.size()) << name;
}

// A step completed into an output the caller keeps gives what a completion into a fresh result
// gives, whatever that output held: nothing of an island completed there before stays in it, and
// the prepared step kept with it prepares the next island as a fresh one would.
TEST(ImpactStep, AStepCompletedInPlaceGivesWhatAFreshCompletionGives) {
  const auto prepared = [](Input in, Prepared& into, Scratch& scratch) {
    const std::vector<CompactRow> table = in.rows;
    ASSERT_TRUE(prepare_owned_into(in, table, {}, scratch, into).has_value());
    ASSERT_TRUE(into.passes);
    ASSERT_TRUE(physical_response::iterate_checked(scratch.response.rows, into.ends, scratch.references,
                                                   scratch.response.velocities, into.iterations)
                    .has_value());
  };
  Input resting = box_on_ground();
  Input sliding = box_on_ground();
  sliding.contacts.resize(2);
  sliding.bodies[0].linear_velocity = Vec4{0.5f, -1.0f, 0, 0};
  Input two = box_on_ground();  // a second box beside the first, on a material of its own
  two.bodies.push_back(unit_box());
  two.bodies[1].position = Vec4{2.0f, 0.5f, 0, 1};
  two.pairs.resize(2);
  two.materials.push_back(ground_material());
  two.materials[1][2] = 0.3f;
  two.material_pair = contact_rows::MaterialPair{0, 1};
  for (float x : {2.5f, 1.5f}) {
    contact_rows::Contact c = corner(x, 0.5f);
    c.body_a = 1;
    c.material_a = 1;
    two.contacts.push_back(c);
  }
  two.rows.assign(32, CompactRow{});
  two.row_capacity = 32;
  const struct {
    const char* name;
    const Input* before;  // the island completed into the kept output first, if any
    const Input* island;
  } cases[] = {
      {"into an empty output", nullptr, &resting},
      {"after a larger island", &two, &sliding},
      {"after a smaller island", &sliding, &two},
      {"after the same island", &resting, &resting},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    Prepared kept;
    Output into;
    if (c.before != nullptr) {
      prepared(*c.before, kept, scratch);
      ASSERT_TRUE(complete_into(kept, scratch, into).has_value()) << c.name;
    }
    prepared(*c.island, kept, scratch);
    ASSERT_TRUE(complete_into(kept, scratch, into).has_value()) << c.name;
    Scratch fresh_scratch;
    Prepared fresh;
    prepared(*c.island, fresh, fresh_scratch);
    const auto expected = complete(std::move(fresh), fresh_scratch);
    ASSERT_TRUE(expected.has_value()) << c.name;
    expect_same(into, *expected, c.name);
  }
}

// An island whose table has room for four rows a contact is laid out on the contacts it takes,
// marked as it goes; one with less room is laid out apart and marked afterwards, and `solve` lays
// out a copy. All three give the same bits, manifold ends and row counts, island after island on
// one scratch, from a larger island to a smaller and back.
TEST(ImpactStep, AStepLaidOutOnItsTakenContactsGivesWhatOneLaidOutApartGives) {
  Input alternating = stacked_boxes();
  // Two-body and one-body contacts in turn, each list its own manifolds.
  for (std::size_t i = 0; i < 4; ++i) std::swap(alternating.contacts[2 * i + 1], alternating.contacts[4 + i]);
  Input sliding = box_on_ground();
  sliding.contacts.resize(3);
  sliding.bodies[0].linear_velocity = Vec4{0.5f, -1.0f, 0.25f, 0};
  const struct {
    const char* name;
    Input island;
    std::uint64_t rows;  // what it lays out
  } cases[] = {
      {"stacked", stacked_boxes(), 4 + 4 + 3 + 3},
      {"one box", box_on_ground(), 4 + 3},
      {"alternating", alternating, 4 + 4 + 3 + 3},
      {"three corners sliding", sliding, 3 + 3},
      {"stacked again", stacked_boxes(), 4 + 4 + 3 + 3},
  };
  Scratch roomy_scratch;
  Scratch tight_scratch;
  for (const auto& c : cases) {
    Input in = c.island;
    const std::size_t room = 4 * in.contacts.size();
    in.rows.assign(room, CompactRow{});
    in.row_capacity = room;
    const auto copied = solve(in, in.rows);
    ASSERT_TRUE(copied.has_value()) << c.name << ": " << copied.error().text();
    ASSERT_EQ(copied->segments[3], c.rows) << c.name;
    ASSERT_LT(c.rows, room) << c.name;
    for (const bool roomy : {true, false}) {
      Input taken = in;
      if (!roomy) taken.row_capacity = c.rows;
      std::vector<CompactRow> rows = std::move(taken.rows);
      Output out;
      ASSERT_TRUE(solve_owned_into(taken, std::move(rows), roomy ? roomy_scratch : tight_scratch, out).has_value())
          << c.name;
      expect_same(out, *copied, std::string(c.name) + (roomy ? ", room for four a contact" : ", just room"));
    }
  }
}

// A frame's step comes with everything but its mass scales checked: those are still refused, as
// with its time and bias scales left to test too.
TEST(ImpactStep, AStepCheckedButItsMassScalesRefusesThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::function<void(Input&)> spoil;
  } cases[] = {
      {"mass scale", [&](Input& in) { in.mass_scale = nan; }},
      {"inverse mass scale", [&](Input& in) { in.inverse_mass_scale = -inf; }},
  };
  for (const auto& c : cases) {
    for (const Checked before : {Checked::all_but_scales, Checked::all_but_mass_scales}) {
      Input in = box_on_ground();
      c.spoil(in);
      std::vector<CompactRow> rows = std::move(in.rows);
      Scratch scratch;
      Output out;
      const auto made = solve_owned_into(in, std::move(rows), scratch, out, before);
      ASSERT_FALSE(made.has_value()) << c.name;
      EXPECT_EQ(made.error().text(), "invalid impact step input") << c.name;
    }
  }
}

}  // namespace
}  // namespace quor_world::impact_step

namespace quor_world::impact_step {
namespace {

struct Spoil {
  std::string what;
  std::function<void(Input&)> spoil;
};

// Each value the step reads, a NaN or an infinity put in one word of it alone.
std::vector<Spoil> every_word_spoiled() {
  std::vector<Spoil> cases;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    // A body's values run from its first matrix to its linear velocity.
    for (std::size_t w = 0; w < offsetof(Body, linear_velocity) / sizeof(float) + 4; ++w) {
      cases.push_back({"body word " + std::to_string(w), [=](Input& in) {
                         std::array<float, offsetof(Body, linear_velocity) / sizeof(float) + 4> words;
                         std::memcpy(words.data(), &in.bodies[0], sizeof words);
                         words[w] = bad;
                         std::memcpy(static_cast<void*>(&in.bodies[0]), words.data(), sizeof words);
                       }});
    }
    for (std::size_t w = 0; w < contact_rows::Material{}.size(); ++w) {
      cases.push_back({"material word " + std::to_string(w), [=](Input& in) { in.materials[0][w] = bad; }});
      // Each material of a list is a record of its own.
      cases.push_back({"third material word " + std::to_string(w), [=](Input& in) {
                         in.materials.resize(3, in.materials[0]);
                         in.materials[2][w] = bad;
                       }});
      cases.push_back({"mixture word " + std::to_string(w), [=](Input& in) { in.mixed_material[w] = bad; }});
    }
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const std::string l = std::to_string(lane);
      cases.push_back({"pair linear " + l, [=](Input& in) { in.pairs[0].linear[lane] = bad; }});
      cases.push_back({"pair angular " + l, [=](Input& in) { in.pairs[0].angular[lane] = bad; }});
      cases.push_back({"contact point " + l, [=](Input& in) { in.contacts[3].point[lane] = bad; }});
      cases.push_back({"contact normal " + l, [=](Input& in) { in.contacts[1].normal[lane] = bad; }});
    }
    using Setting = float Input::*;
    const std::pair<const char*, Setting> settings[] = {
        {"delta", &Input::delta},
        {"time scale", &Input::time_scale},
        {"bias rate", &Input::bias_rate},
        {"mass scale", &Input::mass_scale},
        {"inverse mass scale", &Input::inverse_mass_scale},
        {"default compliance", &Input::default_compliance},
        {"default bias factor", &Input::default_bias_factor},
        {"penetration allowance", &Input::penetration_allowance},
        {"response normaliser", &Input::response_normaliser},
        {"torque scale", &Input::torque_scale},
        {"torque normal limit", &Input::torque_normal_limit},
    };
    for (const auto& [name, setting] : settings) {
      cases.push_back({std::string("setting ") + name, [=](Input& in) { in.*setting = bad; }});
    }
    cases.push_back({"contact depth", [=](Input& in) { in.contacts[2].depth = bad; }});
    cases.push_back({"contact limit", [=](Input& in) { in.contacts[0].limit = bad; }});
  }
  return cases;
}

// Every value the step reads is tested, whichever word of its record it lies in: each case puts
// a NaN or an infinity in one word alone, and the step refuses it before it solves.
TEST(ImpactStep, EveryValueReadIsTested) {
  for (const Spoil& c : every_word_spoiled()) {
    Input in = box_on_ground();
    c.spoil(in);
    EXPECT_EQ(error_of(calculate_owned(in)), "invalid impact step input") << c.what;
    const std::vector<CompactRow> table = in.rows;
    EXPECT_FALSE(validate_rows(in, table).has_value()) << c.what;
  }
}

// A part of what a caller vouches for leaves out of the check only what the earlier check it stands
// for refuses: a value the full check refuses passes with a part vouched for exactly when that
// check would have refused it (settings_ok for the settings; the scope checks' test of the contacts'
// points and normals and the manager check's of the effective masses, which lie apart, are
// restated here as the finiteness of those words). Every other value, the carried mixture, the
// world inverse inertia and the depth and limit beside the normal among them, is refused alike.
TEST(ImpactStep, AVouchedPartLeavesOutOnlyWhatItsEarlierCheckRefuses) {
  const auto vectors_refused = [](const Input& in) {
    bool refused = false;
    for (const auto& c : in.contacts) refused = refused || !finite(c.point) || !finite(c.normal);
    return refused;
  };
  const auto masses_refused = [](const Input& in) {
    bool refused = false;
    for (const Body& b : in.bodies) {
      refused = refused || !finite(b.effective_inverse_inertia) || !finite(b.effective_inverse_mass);
    }
    return refused;
  };
  const auto settings_refused = [](const Input& in) { return !settings_ok(in); };
  struct Part {
    const char* name;
    Vouched vouched;
    std::function<bool(const Input&)> refused_before;
  };
  const Part parts[] = {
      {"settings", {true, false, false}, settings_refused},
      {"contact vectors", {false, true, false}, vectors_refused},
      {"effective masses", {false, false, true}, masses_refused},
      {"all", {true, true, true},
       [&](const Input& in) { return settings_refused(in) || vectors_refused(in) || masses_refused(in); }},
  };
  std::vector<Spoil> cases = every_word_spoiled();
  // The counts and the time test the settings' check takes with them, and values of the right
  // kind out of their range. (An empty material list stays refused anyway: the largest material
  // index, zero without contacts, lies past it.)
  cases.push_back({"iterations past the bound", [](Input& in) { in.iterations = 33; }});
  cases.push_back({"nine materials", [](Input& in) { in.materials.resize(9, in.materials[0]); }});
  cases.push_back({"time step underflows", [](Input& in) {
                     in.time_scale = 1e-38f;
                     in.delta = 1e-10f;
                   }});
  cases.push_back({"negative contact limit", [](Input& in) { in.contacts[1].limit = -1.0f; }});
  cases.push_back({"contact body past the island", [](Input& in) { in.contacts[2].body_a = 1; }});
  cases.push_back({"material past the list", [](Input& in) { in.contacts[3].material_b = 1; }});
  cases.push_back({"material pair past the list", [](Input& in) { in.material_pair = contact_rows::MaterialPair{1, 0}; }});
  cases.push_back({"group end given", [](Input& in) { in.contacts[0].group_end = 1; }});
  cases.push_back({"no pair for the body", [](Input& in) { in.pairs.clear(); }});
  cases.push_back({"row capacity past the table", [](Input& in) { in.row_capacity = 17; }});
  for (const Spoil& c : cases) {
    Input in = box_on_ground();
    c.spoil(in);
    const std::vector<CompactRow> table = in.rows;
    ASSERT_FALSE(validate_rows(in, table).has_value()) << c.what;
    for (const Part& part : parts) {
      const bool passes = validate_rows(in, table, part.vouched).has_value();
      EXPECT_EQ(passes, part.refused_before(in)) << c.what << " with " << part.name << " vouched for";
    }
  }
}

// A step prepared apart from the shared table sees what a step solved in the table sees: a word of
// the table it reads refuses the island alike, and an accepted island leaves in its window every
// word it writes as the table would have it, for one-body and two-body rows. The window's other
// words (body B's half of a one-body row's Jacobian and response, the carried words) are neither
// read nor written: a window of NaNs keeps them.
TEST(ImpactStep, AStepPreparedInAWindowReadsTheTableAsASolveInItDoes) {
  Input stacked = stacked_boxes();
  const Input alone = box_on_ground();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Input* island : {&alone, static_cast<const Input*>(&stacked)}) {
    const std::uint64_t rows = island->contacts.size() == 4 ? 7 : 14;
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t w = 0; w < compact_row::record_words; ++w) {
        SCOPED_TRACE(testing::Message() << island->contacts.size() << " contacts, row " << row << " word " << w);
        std::vector<CompactRow> table = island->rows;
        for (std::size_t i = 0; i < table.size(); ++i) {
          for (std::size_t k = 0; k < compact_row::record_words; ++k) table[i][k] = bits(0.25f * static_cast<float>(k));
        }
        table[row][w] = bits(inf);
        const auto solved = solve(*island, table);
        Input taken = *island;
        Scratch scratch;
        Prepared prepared;
        std::string windowed = "accepted";
        Output out;
        constexpr std::uint32_t unread = 0xffc00001u;
        CompactRow stale;
        stale.fill(unread);
        if (auto p = prepare_owned_into(taken, table, std::vector<CompactRow>(rows, stale), scratch, prepared); !p) {
          windowed = p.error().text();
        } else {
          ASSERT_TRUE(prepared.passes);
          auto passes = physical_response::iterate_checked(scratch.response.rows, prepared.ends, scratch.references,
                                                           scratch.response.velocities, prepared.iterations);
          auto done = passes ? complete_into(prepared, scratch, out) : Result<void>(std::unexpected(passes.error()));
          if (!done) windowed = done.error().text();
        }
        ASSERT_EQ(windowed, error_of(solved));
        if (!solved) continue;
        ASSERT_EQ(out.rows.size(), rows);
        const auto [e0, e1, e2, e3] = prepared.ends;
        for (std::size_t i = 0; i < rows; ++i) {
          const bool one_body = (i >= e0 && i < e1) || i >= e2;
          for (std::size_t k = 0; k < compact_row::record_words; ++k) {
            const bool left = (one_body && ((k >= word::linear_b.word() && k < word::response_linear_a.word()) ||
                                            (k >= word::response_linear_b.word() && k < word::bias.word()))) ||
                              k >= word::carried.word();
            EXPECT_EQ(out.rows[i][k], left ? unread : solved->rows[i][k]) << "row " << i << " word " << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor_world::impact_step

namespace quor_world::impact_step {
namespace {

// An island's rows are its own, whatever the table held before: a box on the ground that also
// hangs on a rope (joint rows among the contact rows of the one-body segments), and a second box
// stacked on it (two-body contact rows), solved on a table of zeros and on one holding a different
// finite value in every word give the same rows, but for the words a row keeps from the table
// (body B's half of a one-body row's Jacobian and response, the batch sum of a friction row and
// the carried words), and the same bodies.
TEST(ImpactStep, AnIslandsRowsDoNotDependOnWhatTheTableHeld) {
  Input in = stacked_boxes();
  joint::BodyRecord record;
  const IslandJoint ij = rope_above(in.bodies[0].position, 1.4f, record);
  in.joints.bodies = {record, record};
  in.joints.island_joints = {ij};
  in.rows.assign(32, CompactRow{});
  in.row_capacity = 32;

  const auto zeros = solve(in, in.rows);
  ASSERT_TRUE(zeros.has_value()) << zeros.error().text();
  std::vector<CompactRow> held = in.rows;
  for (std::size_t i = 0; i < held.size(); ++i) {
    for (std::size_t w = 0; w < compact_row::record_words; ++w) {
      held[i][w] = bits(0.5f + static_cast<float>(i * compact_row::record_words + w));
    }
  }
  const auto stale = solve(in, held);
  ASSERT_TRUE(stale.has_value()) << stale.error().text();
  const auto [e0, e1, e2, e3] = zeros->segments;
  ASSERT_EQ(zeros->segments, stale->segments);
  ASSERT_EQ(e3, 4u + 4u + 1u + 3u + 3u);  // two-body normals, one-body normals and the rope, friction
  for (std::size_t i = 0; i < e3; ++i) {
    const bool one_body = (i >= e0 && i < e1) || i >= e2;
    for (std::size_t w = 0; w < compact_row::record_words; ++w) {
      const bool kept = (one_body && ((w >= word::linear_b.word() && w < word::response_linear_a.word()) ||
                                      (w >= word::response_linear_b.word() && w < word::bias.word()))) ||
                        (i >= e1 && w == word::batch_sum.word()) || w >= word::carried.word();
      if (!kept) {
        EXPECT_EQ(zeros->rows[i][w], stale->rows[i][w]) << "row " << i << " word " << w;
      }
    }
  }
  for (std::size_t i = 0; i < in.bodies.size(); ++i) {
    EXPECT_TRUE(bits_equal(zeros->bodies[i].linear_velocity, stale->bodies[i].linear_velocity)) << i;
    EXPECT_TRUE(bits_equal(zeros->bodies[i].angular_velocity, stale->bodies[i].angular_velocity)) << i;
  }
}

}  // namespace
}  // namespace quor_world::impact_step
