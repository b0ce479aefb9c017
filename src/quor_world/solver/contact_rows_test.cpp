#include "quor_world/solver/contact_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace quor_world::contact_rows {
namespace {

namespace word = main_contact_response::word;

float get(const CompactRow& row, std::size_t at) { return from_bits(row[at]); }
Vec4 get_vec(const CompactRow& row, std::size_t at) {
  return {get(row, at), get(row, at + 1), get(row, at + 2), get(row, at + 3)};
}

// m1 restitution 0, m2 friction, m3 compliance, m4 bias cap, m5 threshold (negative: no bounce).
Material material(float friction) {
  Material m{};
  m[2] = friction;
  m[3] = 0.001f;
  m[4] = 100.0f;
  m[5] = -1.0f;
  return m;
}

CompactRow blank() {
  CompactRow row{};
  row[word::compliance] = bits(0.25f);
  row[word::lower] = bits(-unbounded);
  row[word::upper] = bits(unbounded);
  row[word::body_a] = 0xFFFFFFFFu;
  row[word::body_b] = 0xFFFFFFFFu;
  return row;
}

Contact ground_contact(std::uint64_t body, Vec4 point, Vec4 normal = Vec4{0, 1, 0, 0}) {
  Contact c;
  c.body_a = body;
  c.point = point;
  c.normal = normal;
  c.depth = 0.05f;
  return c;
}

Input input_with(std::vector<Contact> contacts) {
  Input in;
  in.bodies = {Body{Vec4{0, 1, 0, 1}, Vec4{}, Vec4{}, 0}, Body{Vec4{0, 3, 0, 1}, Vec4{}, Vec4{}, 0}};
  in.materials = {material(0.5f), material(0.8f)};
  const std::size_t n = contacts.empty() ? 1 : contacts.size();
  in.contacts = std::move(contacts);
  in.rows = {std::vector<CompactRow>(n, blank()), std::vector<CompactRow>(3 * n, blank()),
             std::vector<CompactRow>(n, blank()), std::vector<CompactRow>(3 * n, blank())};
  in.k = 60.0f;
  in.default_bias_factor = 0.2f;
  in.penetration_allowance = 0.01f;
  in.mass_scale = 1.0f;
  in.torque_scale = 1.0f;
  in.torque_normal_limit = 0.0f;
  return in;
}

std::string error_of(const Result<Output>& r) { return r ? std::string("accepted") : r.error().text(); }

TEST(ContactRows, OneBodyManifoldRows) {
  auto c0 = ground_contact(0, Vec4{0.5f, 0, 0.5f, 1});
  auto c1 = ground_contact(0, Vec4{-0.5f, 0, -0.5f, 1});
  c1.group_end = 1;
  c1.limit = 2.0f;
  auto in = input_with({c0, c1});
  // Both sides of both contacts use material 0: the carried pair and its mixture stay as they are.
  in.material_pair = MaterialPair{1, 0};
  in.mixed_material.fill(7.0f);
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->written, (std::array<std::uint64_t, 4>{2, 3, 0, 0}));

  const auto& normal = out->rows[one_body_normal];
  // Normal row: Jacobian n, r × n; the bias from the depth beyond the allowance.
  EXPECT_TRUE(bits_equal(get_vec(normal[0], 0), Vec4{0, 1, 0, 0}));
  EXPECT_FLOAT_EQ(get(normal[0], 4), 0.0f - 0.5f * 1.0f);  // (r.y n.z - r.z n.y) with r = (0.5, -1, 0.5)
  EXPECT_FLOAT_EQ(get(normal[0], 6), 0.5f);
  EXPECT_EQ(normal[0][word::body_a], 0u);
  EXPECT_EQ(normal[0][word::body_b], 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(get(normal[0], word::bias), (60.0f * 0.2f) * 0.04f);
  EXPECT_EQ(get(normal[0], word::compliance), 0.001f);  // no softness: the material's compliance
  EXPECT_EQ(get(normal[0], word::lower), 0.0f);
  // The largest finite value means no limit; a finite limit becomes Q × (k × limit).
  EXPECT_EQ(get(normal[0], word::upper), unbounded);
  EXPECT_EQ(get(normal[1], word::upper), 120.0f);
  // Both rows share body 0: one batch, still open.
  EXPECT_TRUE(out->batches[one_body_normal].open);
  EXPECT_EQ(out->batches[one_body_normal].start, 0u);
  EXPECT_EQ(out->batches[one_body_normal].count, 2u);

  const auto& friction = out->rows[one_body_friction];
  // Twist about the manifold normal; tangents from the x axis for an upright normal.
  EXPECT_TRUE(bits_equal(get_vec(friction[0], 0), Vec4{}));
  EXPECT_NEAR(get(friction[0], 5), 1.0f, 1e-6f);
  EXPECT_EQ(get(friction[0], 4), 0.0f);
  const Vec4 t1 = get_vec(friction[1], 0);
  const Vec4 t2 = get_vec(friction[2], 0);
  EXPECT_NEAR(t1.z, 1.0f, 1e-6f);
  EXPECT_EQ(t1.x, 0.0f);
  EXPECT_NEAR(t2.x, -1.0f, 1e-6f);  // t1 × n
  for (std::size_t i = 0; i < 3; ++i) {
    const CompactRow& row = friction[i];
    EXPECT_FLOAT_EQ(get(row, word::lower), -0.5f);
    EXPECT_FLOAT_EQ(get(row, word::upper), 0.5f);
    // The packed reference names normal row 1 of the one-body list.
    EXPECT_EQ(row[42], (192u * 1 + 152u) | (1u << 24));
    EXPECT_EQ(get(row, word::compliance), 0.25f);  // friction rows keep the table's compliance
  }
  EXPECT_EQ(out->material_pair, in.material_pair);
  EXPECT_EQ(out->mixed_material, in.mixed_material);
}

TEST(ContactRows, TangentBasisFollowsTheNormal) {
  struct Case {
    Vec4 normal;
    bool from_x_axis;
  };
  for (const Case c : {Case{Vec4{0.6f, 0.8f, 0, 0}, true}, Case{Vec4{0.8f, 0.6f, 0, 0}, false},
                       Case{Vec4{0, -1, 0, 0}, true}, Case{Vec4{0, 0.69f, 0.72380937f, 0}, false},
                       Case{Vec4{0, 0.72f, 0.69397402f, 0}, true}}) {
    auto contact = ground_contact(0, Vec4{0, 0, 0, 1}, c.normal);
    contact.group_end = 1;
    const auto out = calculate(input_with({contact}));
    ASSERT_TRUE(out.has_value());
    const Vec4 t1 = get_vec(out->rows[one_body_friction][1], 0);
    // From the x axis the tangent has no x part, from the y axis none in y.
    if (c.from_x_axis) {
      EXPECT_EQ(t1.x, 0.0f) << c.normal.y;
    } else {
      EXPECT_EQ(t1.y, 0.0f) << c.normal.y;
    }
    EXPECT_NEAR(length_squared(t1), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(t1, c.normal), 0.0f, 1e-6f);
  }
}

TEST(ContactRows, OppositeNormalsGiveAnUprightManifold) {
  auto c0 = ground_contact(0, Vec4{0, 0, 0, 1}, Vec4{1, 0, 0, 0});
  auto c1 = ground_contact(0, Vec4{0, 0, 0, 1}, Vec4{-1, 0, 0, 0});
  c1.group_end = 1;
  const auto out = calculate(input_with({c0, c1}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(get_vec(out->rows[one_body_friction][0], 4), Vec4{0, 1, 0, 0}));
}

TEST(ContactRows, WallGuardBoundsTheSecondTangent) {
  auto wall = ground_contact(0, Vec4{1, 1, 0, 1}, Vec4{-1, 0, 0, 0});
  wall.group_end = 1;
  auto in = input_with({wall});
  in.bodies[0].flags = 0x100;  // wall guard
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  const auto& rows = out->rows[one_body_friction];
  ASSERT_LT(get(rows[2], 1), 0.0f);  // the second tangent points down
  EXPECT_EQ(get(rows[2], word::lower), 0.0f);
  EXPECT_FLOAT_EQ(get(rows[2], word::upper), 1.0f);  // twice the friction bound
  EXPECT_FLOAT_EQ(get(rows[1], word::lower), -0.5f);
  // A steep floor is no wall; nor is a body without the guard.
  auto floor = ground_contact(0, Vec4{0, 0, 0, 1}, Vec4{0, 1, 0, 0});
  floor.group_end = 1;
  in = input_with({floor});
  in.bodies[0].flags = 0x100;
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FLOAT_EQ(get(out->rows[one_body_friction][2], word::lower), -0.5f);
  in = input_with({wall});
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FLOAT_EQ(get(out->rows[one_body_friction][2], word::lower), -0.5f);
}

TEST(ContactRows, TwoBodyRowsAndBatches) {
  std::vector<Contact> contacts;
  for (int i = 0; i < 3; ++i) {
    Contact c = ground_contact(i < 2 ? 0 : 1, Vec4{0, 2, static_cast<float>(i), 1}, Vec4{0, -1, 0, 0});
    c.body_b = i < 2 ? 1 : 0;
    c.two_body = 1;
    c.group_end = i >= 1 ? 1 : 0;
    contacts.push_back(c);
  }
  auto in = input_with(contacts);
  in.bodies[1].linear_velocity = Vec4{0, -1, 0, 0};
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const auto& normal = out->rows[two_body_normal];
  EXPECT_TRUE(bits_equal(get_vec(normal[0], 8), Vec4{-0.0f, 1, -0.0f, -0.0f}));
  EXPECT_EQ(normal[0][word::body_b], 1u);
  // Contacts 0 and 1 on (0, 1) form one batch, closed when contact 2 on (1, 0) opens the next.
  EXPECT_EQ(normal[0][word::batch_length], 2u);
  EXPECT_EQ(out->batches[two_body_normal].start, 2u);
  EXPECT_EQ(out->batches[two_body_normal].count, 1u);
  // Friction rows of two manifolds; the first batch closed, the second open.
  const auto& friction = out->rows[two_body_friction];
  EXPECT_EQ(friction[0][word::batch_length], 3u);
  EXPECT_EQ(out->batches[two_body_friction].start, 3u);
  EXPECT_EQ(friction[0][42], (192u * 1 + 152u) | (3u << 24));
  EXPECT_EQ(friction[3][42], (192u * 2 + 152u) | (3u << 24));
  EXPECT_EQ(friction[2][11], bits(-0.0f));
  EXPECT_NEAR(get(friction[0], 13), 1.0f, 1e-6f);  // B's twist term is -n
  EXPECT_NEAR(get(friction[0], 5), -1.0f, 1e-6f);
  // Both sides used material 0: nothing was mixed.
  EXPECT_FALSE(out->material_pair.has_value());
  // Softness: the relative speed of 1 lies below m10 = 0, so the speed terms (0) apply, and the
  // material's compliance stays.
  EXPECT_EQ(get(normal[0], word::compliance), 0.001f);
}

TEST(ContactRows, MaterialMixingAndTheCarriedPair) {
  auto contact = ground_contact(0, Vec4{0, 0, 0, 1});
  contact.material_b = 1;
  contact.group_end = 1;
  auto in = input_with({contact});
  in.materials[0][1] = 0.25f;
  in.materials[1][1] = 1.0f;
  in.materials[0][11] = 0.0f;
  in.materials[1][11] = 5.0f;
  in.materials[1][12] = 6.0f;
  // A carried mixture of some other pair with softness terms.
  in.mixed_material.fill(9.0f);
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->material_pair.has_value());
  EXPECT_EQ(*out->material_pair, (MaterialPair{0, 1}));
  const Material& m = out->mixed_material;
  EXPECT_EQ(m[0], 9.0f);  // carried
  EXPECT_EQ(m[1], 0.5f);
  EXPECT_EQ(m[2], std::sqrt(0.5f * 0.8f));
  EXPECT_EQ(m[3], 0.001f);
  // Neither side has softness: the mixture has none either, not the previous pair's.
  for (std::size_t i = 6; i <= 10; ++i) EXPECT_EQ(m[i], 0.0f) << i;
  EXPECT_EQ(m[11], 5.0f);
  EXPECT_EQ(m[12], 6.0f);
  EXPECT_FLOAT_EQ(get(out->rows[one_body_friction][0], word::upper), std::sqrt(0.5f * 0.8f));

  // The carried pair in either order is reused without mixing.
  in.material_pair = MaterialPair{1, 0};
  in.mixed_material = material(0.1f);
  const auto reused = calculate(in);
  ASSERT_TRUE(reused.has_value());
  EXPECT_EQ(reused->mixed_material, in.mixed_material);
  EXPECT_FLOAT_EQ(get(reused->rows[one_body_friction][0], word::upper), 0.1f);

  // Zero-aware softness: one side's terms pass as they are.
  EXPECT_EQ(mix(Material{0, 0, 0, 0, 0, 0, 4, 0, 9, 1, 2, 0, 0}, Material{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 8, 0, 0},
                Material{})->at(6), 4.0f);
  EXPECT_EQ(mix(Material{0, 0, 0, 0, 0, 0, 4, 0, 9, 1, 2, 0, 0}, Material{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 8, 0, 0},
                Material{})->at(8), 3.0f);
  Material negative = material(0.5f);
  negative[1] = -1.0f;
  Material positive = material(0.5f);
  positive[1] = 1.0f;
  EXPECT_EQ(mix(negative, positive, Material{}).error().text(), "invalid material mixture");
}

TEST(ContactRows, RestitutionAtTheThreshold) {
  // Body falling at 2 m/s onto the ground; restitution 0.5 and a threshold speed of 2 or below.
  const auto bias_at = [](float threshold) {
    auto contact = ground_contact(0, Vec4{0, 0, 0, 1});
    contact.depth = 0.0f;
    auto in = input_with({contact});
    in.materials[0][1] = 0.5f;
    in.materials[0][5] = threshold;
    in.bodies[0].linear_velocity = Vec4{0, -2, 0, 0};
    const auto out = calculate(in);
    EXPECT_TRUE(out.has_value());
    return out ? get(out->rows[one_body_normal][0], word::bias) : -1.0f;
  };
  EXPECT_EQ(bias_at(2.0f), 0.0f);   // exactly at the threshold: no bounce
  EXPECT_EQ(bias_at(1.9f), 1.0f);   // below it: bounce of 0.5 × 2
  EXPECT_EQ(bias_at(-0.5f), 0.0f);  // a negative threshold switches restitution off
}

TEST(ContactRows, SoftnessAndRigidContacts) {
  auto contact = ground_contact(0, Vec4{0, 0, 0, 1});
  auto in = input_with({contact});
  Material& m = in.materials[0];
  m[6] = 100.0f;  // stiffness and damping at rest
  m[7] = 10.0f;
  m[8] = 300.0f;  // at speed
  m[9] = 30.0f;
  m[10] = 4.0f;
  in.bodies[0].linear_velocity = Vec4{2, 0, 0, 0};  // halfway to the speed of m8, m9
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  const float s_prime = (1.0f / 60.0f) * 200.0f;
  const float compliance = 1.0f / (20.0f + s_prime);
  EXPECT_NEAR(get(out->rows[one_body_normal][0], word::compliance), compliance, 1e-6f);
  EXPECT_NEAR(get(out->rows[one_body_normal][0], word::bias), (60.0f * (s_prime * compliance)) * 0.04f, 1e-5f);

  in.contacts[0].rigid = 1;
  in.contacts[0].depth = 10.0f;
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(get(out->rows[one_body_normal][0], word::compliance), 0.001f);
  EXPECT_EQ(get(out->rows[one_body_normal][0], word::bias), 100.0f);  // capped by m4
}

// Rows are tested as written, including the words they keep from the table, but a nonfinite row
// is reported only after every contact: a fault of a later contact comes first.
TEST(ContactRows, ANonfiniteRowIsReportedLast) {
  auto c0 = ground_contact(0, Vec4{0.5f, 0, 0.5f, 1});
  auto c1 = ground_contact(0, Vec4{-0.5f, 0, -0.5f, 1});
  c1.material_b = 1;
  c1.group_end = 1;
  auto in = input_with({c0, c1});
  for (auto& m : in.materials) m[3] = 0.0f;  // no compliance: the rows keep the table's
  in.rows[one_body_normal][0][word::compliance] = bits(NAN);
  EXPECT_EQ(error_of(calculate(in)), "nonfinite constructed row");
  in.materials[0][1] = 2e38f;  // the second contact's mixture overflows
  in.materials[1][1] = 3e38f;
  EXPECT_EQ(error_of(calculate(in)), "invalid material mixture");
  in.rows[one_body_normal][0][word::compliance] = bits(0.25f);
  EXPECT_EQ(error_of(calculate(in)), "invalid material mixture");
}

// Two contacts of one manifold under body 0, at the given points.
Input two_points(Vec4 p, Vec4 q) {
  std::vector<Contact> contacts{ground_contact(0, p), ground_contact(0, q)};
  contacts[1].group_end = 1;
  return input_with(contacts);
}

// Every value a row is given is tested, whichever row and word it lands in: each case below
// overflows one of them alone. A row whose values are all finite, however large, passes.
TEST(ContactRows, EveryWrittenValueIsTested) {
  struct Case {
    const char* what;
    Input (*make)();
    void (*spoil)(Input&);
    bool nonfinite;
  };
  // One corner contact under body 0.
  const auto alone = [] {
    auto c = ground_contact(0, Vec4{0.5f, 0, 0.5f, 1});
    c.group_end = 1;
    return input_with({c});
  };
  // Two contacts between bodies 0 and 1, one of whose points lies far from body 1's centre, while
  // the manifold's centroid lies near it.
  const auto pair_far_from_b = [] {
    std::vector<Contact> contacts;
    for (const float x : {3e38f, -3e38f}) {
      Contact c = ground_contact(0, Vec4{x, 0, 0, 1}, Vec4{0, -1, 0, 0});
      c.body_b = 1;
      c.two_body = 1;
      contacts.push_back(c);
    }
    contacts[1].group_end = 1;
    auto in = input_with(contacts);
    in.bodies[0].position = Vec4{0, 0, 0, 1};
    in.bodies[1].position = Vec4{-3e38f, 0, 0, 1};
    return in;
  };
  // Straight above body 1's centre: the normal row has no angular part for B to scale, the
  // friction rows have.
  const auto above_b = [] {
    Contact c = ground_contact(0, Vec4{0, 0, 0, 1}, Vec4{0, -1, 0, 0});
    c.body_b = 1;
    c.two_body = 1;
    c.group_end = 1;
    auto in = input_with({c});
    in.bodies[0].position = Vec4{0, 0, 0, 1};
    in.bodies[1].position = Vec4{0, -1e30f, 0, 1};
    return in;
  };
  const Case cases[] = {
      {"finite throughout", +alone, [](Input&) {}, false},
      {"normal row, A's angular part",
       [] { return two_points(Vec4{3e38f, 0, 0, 1}, Vec4{-3e38f, 0, 0, 1}); },
       [](Input& in) { in.bodies[0].position = Vec4{-3e38f, 0, 0, 1}; }, true},
      {"normal row, B's angular part", +pair_far_from_b, [](Input&) {}, true},
      {"normal row, the torque-scaled angular part",
       [] {
         auto c = ground_contact(0, Vec4{1e30f, 0, 0, 1}, Vec4{0, 0, 1, 0});
         c.group_end = 1;
         c.torque_scaled_a = 1;
         return input_with({c});
       },
       [](Input& in) {
         in.bodies[0].flags = 1;
         in.bodies[0].position = Vec4{};
         in.torque_normal_limit = 0.5f;
         in.torque_scale = 1e10f;
       },
       true},
      {"normal row, the target", +alone, [](Input& in) { in.contacts[0].depth = 3e37f; }, true},  // 12 × depth
      {"normal row, the upper bound", +alone, [](Input& in) { in.contacts[0].limit = 1e37f; }, true},
      {"normal row, the compliance kept from the table", +alone,
       [](Input& in) {
         in.materials[0][3] = 0.0f;
         in.rows[one_body_normal][0][word::compliance] = bits(INFINITY);
       },
       true},
      {"friction rows, large finite bounds", +alone, [](Input& in) { in.materials[0][2] = 3e38f; }, false},
      {"friction rows, the wall guard's doubled bound",
       [] {
         auto c = ground_contact(0, Vec4{1, 1, 0, 1}, Vec4{-1, 0, 0, 0});
         c.group_end = 1;
         return input_with({c});
       },
       [](Input& in) {
         in.bodies[0].flags = 0x100;
         in.materials[0][2] = 3e38f;
       },
       true},
      // Near the body, whose centroid overflows: only the friction rows see it.
      {"friction rows, the tangents' angular parts",
       [] { return two_points(Vec4{3e38f, 0, 0.5f, 1}, Vec4{3e38f, 0, -0.5f, 1}); },
       [](Input& in) { in.bodies[0].position = Vec4{3e38f, 0, 0, 1}; }, true},
      {"friction rows, B's torque-scaled angular part", +above_b,
       [](Input& in) {
         in.contacts[0].torque_scaled_b = 1;
         in.bodies[1].flags = 1;
         in.torque_normal_limit = 2.0f;
         in.torque_scale = 1e10f;
       },
       true},
  };
  for (const Case& c : cases) {
    Input in = c.make();
    c.spoil(in);
    EXPECT_EQ(error_of(calculate(in)), c.nonfinite ? "nonfinite constructed row" : "accepted") << c.what;
  }
}

// A relative speed whose square cannot be measured is refused whether or not the material has
// softness terms for the speed to change; a measurable one passes.
TEST(ContactRows, AnUnmeasurableSpeedIsRefusedWithOrWithoutSoftness) {
  struct Case {
    Vec4 velocity;
    const char* expected;
  };
  for (const bool soft : {false, true}) {
    for (const Case& c : {Case{Vec4{1e-20f, 0, 0, 0}, "unsupported contact vector length"},
                          Case{Vec4{0, 2e19f, 0, 0}, "unsupported contact vector length"},
                          Case{Vec4{}, "accepted"}, Case{Vec4{0.5f, 0, 0, 0}, "accepted"}}) {
      auto contact = ground_contact(0, Vec4{0.5f, 0, 0.5f, 1});
      contact.group_end = 1;
      auto in = input_with({contact});
      if (soft) in.materials[0][8] = 100.0f;
      in.bodies[0].linear_velocity = c.velocity;
      EXPECT_EQ(error_of(calculate(in)), c.expected) << soft << " " << c.velocity.x << " " << c.velocity.y;
    }
  }
}

// A relative speed is measured for each contact that is not rigid, from its own bodies: contacts
// on the same bodies share it, but a contact on other bodies, or on the same first body alone or
// against another, has its own tested. A rigid contact measures none and lets none pass for others.
TEST(ContactRows, EachContactsSpeedComesFromItsOwnBodies) {
  struct Case {
    const char* what;
    std::vector<Contact> contacts;
    const char* expected;
  };
  // Body 0 moves too slowly for its speed to be measured; against body 1, or body 1 alone, the
  // speed is measurable.
  const auto on = [](std::uint64_t a, std::optional<std::uint64_t> b, bool end, bool rigid = false) {
    Contact c = ground_contact(a, Vec4{0.5f, 0, 0.5f, 1}, b ? Vec4{0, -1, 0, 0} : Vec4{0, 1, 0, 0});
    c.body_b = b.value_or(0);
    c.two_body = b ? 1 : 0;
    c.group_end = end ? 1 : 0;
    c.rigid = rigid ? 1 : 0;
    return c;
  };
  const Case cases[] = {
      {"against the other body", {on(0, 1, false), on(0, 1, true)}, "accepted"},
      {"alone after against the other body", {on(0, 1, true), on(0, std::nullopt, true)},
       "unsupported contact vector length"},
      {"the other body alone, then body 0 alone", {on(1, std::nullopt, true), on(0, std::nullopt, true)},
       "unsupported contact vector length"},
      {"against the other body, reversed", {on(0, 1, true), on(1, 0, true)}, "accepted"},
      {"rigid alone", {on(0, std::nullopt, false, true), on(0, std::nullopt, true, true)}, "accepted"},
      {"rigid, then not rigid on the same body",
       {on(0, std::nullopt, false, true), on(0, std::nullopt, true)}, "unsupported contact vector length"},
  };
  for (const bool soft : {false, true}) {
    for (const Case& c : cases) {
      auto in = input_with(c.contacts);
      if (soft) in.materials[0][8] = 100.0f;
      in.bodies[0].linear_velocity = Vec4{1e-20f, 0, 0, 0};
      in.bodies[1].linear_velocity = Vec4{0, -1, 0, 0};
      EXPECT_EQ(error_of(calculate(in)), c.expected) << c.what << (soft ? ", soft" : "");
    }
  }
}

// Whether a contact is softened follows its own pair's material, also where the pairs alternate
// within one manifold: any one stiffness or damping term, at rest or at speed, softens it, and
// zeros of either sign leave the material's compliance.
TEST(ContactRows, SoftnessFollowsEachContactsPair) {
  struct Case {
    const char* what;
    std::array<float, 4> terms;  // m6 to m9
    bool softened;
  };
  for (const Case& c : {Case{"none", {0, 0, 0, 0}, false}, Case{"signed zeros", {-0.0f, 0, -0.0f, -0.0f}, false},
                        Case{"rest stiffness", {100, 0, 0, 0}, true}, Case{"rest damping", {0, 10, 0, 0}, true},
                        Case{"speed stiffness", {0, 0, 300, 0}, true}, Case{"speed damping", {0, 0, 0, 30}, true}}) {
    std::vector<Contact> contacts(5, ground_contact(0, Vec4{0.5f, 0, 0.5f, 1}));
    contacts[1].material_a = contacts[1].material_b = 1;
    contacts[2].material_b = 1;  // the mixture takes material 1's terms
    contacts[4].material_a = contacts[4].material_b = 1;
    contacts[4].group_end = 1;
    auto in = input_with(contacts);
    Material& m = in.materials[1];
    std::copy(c.terms.begin(), c.terms.end(), m.begin() + 6);
    m[10] = 4.0f;
    in.bodies[0].linear_velocity = Vec4{1, 0, 0, 0};  // a quarter of the full speed
    const auto out = calculate(in);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().text();
    const float f = length(in.bodies[0].linear_velocity).value() / 4.0f;
    const float stiffness = m[6] + (m[8] - m[6]) * f;
    const float damping = m[7] + (m[9] - m[7]) * f;
    const float soft = 1.0f / (damping + (1.0f / 60.0f) * stiffness);
    for (std::size_t i = 0; i < contacts.size(); ++i) {
      const bool on_one = i == 1 || i == 2 || i == 4;
      EXPECT_EQ(get(out->rows[one_body_normal][i], word::compliance), on_one && c.softened ? soft : 0.001f)
          << c.what << ", contact " << i;
    }
  }
}

// The softness of a contact follows its own bodies' speed: on one soft material, contacts on two
// bodies moving at different speeds, their manifolds interleaved and a rigid contact among them,
// each get the compliance and bias their own speed gives.
TEST(ContactRows, SoftnessFollowsEachContactsSpeed) {
  struct Step {
    std::uint64_t body;
    bool rigid;
    bool end;
  };
  const Step steps[] = {{0, false, false}, {0, false, true},  {1, false, false}, {1, true, false},
                        {1, false, true},  {0, true, false}, {0, false, true}};
  std::vector<Contact> contacts;
  for (const Step& step : steps) {
    Contact c = ground_contact(step.body, Vec4{0.5f, 0, 0.5f, 1});
    c.rigid = step.rigid ? 1 : 0;
    c.group_end = step.end ? 1 : 0;
    contacts.push_back(c);
  }
  auto in = input_with(contacts);
  Material& m = in.materials[0];
  m[6] = 100.0f;
  m[7] = 10.0f;
  m[8] = 300.0f;
  m[9] = 30.0f;
  m[10] = 4.0f;
  in.bodies[0].linear_velocity = Vec4{1, 0, 0, 0};
  in.bodies[1].linear_velocity = Vec4{0, 0, 3, 0};
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Each contact alone, as the rows of a one-contact island.
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    Contact alone = contacts[i];
    alone.group_end = 1;
    auto single = in;
    single.contacts = {alone};
    single.rows = input_with({alone}).rows;
    const auto expected = calculate(single);
    ASSERT_TRUE(expected.has_value()) << i;
    const CompactRow& row = out->rows[one_body_normal][i];
    const CompactRow& want = expected->rows[one_body_normal][0];
    EXPECT_EQ(row[word::compliance], want[word::compliance]) << "contact " << i;
    EXPECT_EQ(row[word::bias], want[word::bias]) << "contact " << i;
  }
  EXPECT_NE(out->rows[one_body_normal][0][word::compliance], out->rows[one_body_normal][2][word::compliance]);
}

// Rows made from operands kept elsewhere, in a given order, are the rows of an input holding the
// contacts in that order; an order that does not name each contact once is refused.
TEST(ContactRows, OperandsInAGivenOrder) {
  auto one = ground_contact(0, Vec4{0.5f, 0, 0.5f, 1});
  one.group_end = 1;
  auto two = ground_contact(0, Vec4{0, 2, 0, 1}, Vec4{0, -1, 0, 0});
  two.body_b = 1;
  two.two_body = 1;
  two.group_end = 1;
  const std::vector<Contact> stored{one, two};
  const std::vector<std::size_t> order{1, 0};
  auto in = input_with({two, one});
  const auto expected = calculate(in);
  ASSERT_TRUE(expected.has_value()) << expected.error().text();
  auto lists = in.rows;
  const std::array<std::span<CompactRow>, 4> spans{lists[0], lists[1], lists[2], lists[3]};
  Input settings = in;
  settings.contacts.clear();
  settings.bodies.clear();
  // An output kept from an earlier call: what it held does not show.
  Output made = *expected;
  made.batches[one_body_normal] = Batch{true, 5, 7};
  const auto done = calculate_into(settings, Operands{in.bodies, in.materials, stored, order}, spans, made);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(lists, expected->rows);
  EXPECT_EQ(made.written, expected->written);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(made.batches[k].open, expected->batches[k].open) << k;
    EXPECT_EQ(made.batches[k].start, expected->batches[k].start) << k;
    EXPECT_EQ(made.batches[k].count, expected->batches[k].count) << k;
  }
  // Lists too short for the contacts are refused, whatever else the caller has checked.
  for (const Checked checked : {Checked::nothing, Checked::operands}) {
    for (std::size_t k = 0; k < 4; ++k) {
      auto again = in.rows;
      std::array<std::span<CompactRow>, 4> into{again[0], again[1], again[2], again[3]};
      const std::size_t needed = k == one_body_friction || k == two_body_friction ? 3 : 1;
      into[k] = into[k].first(needed - 1);
      const Operands ops{in.bodies, in.materials, stored, order};
      const auto refused = calculate_into(settings, ops, into, made, checked);
      EXPECT_EQ(refused ? std::string("accepted") : refused.error().text(), "invalid contact row input") << k;
    }
  }
  for (const std::vector<std::size_t>& bad : {std::vector<std::size_t>{1}, std::vector<std::size_t>{1, 2}}) {
    auto again = in.rows;
    const std::array<std::span<CompactRow>, 4> into{again[0], again[1], again[2], again[3]};
    const auto refused = calculate_into(settings, Operands{in.bodies, in.materials, stored, bad}, into, made);
    EXPECT_EQ(refused ? std::string("accepted") : refused.error().text(), "invalid contact row input");
  }
}

// Rows written whole into one table are the rows made on rows cleared first, with the open
// batches' lengths put on their first rows and each friction row's packed reference resolved to
// the table index of its normal row: whatever the table held before, in every word of every row.
// An island refused part-way is refused alike. The islands with no contact between two bodies, whose
// two-body list is empty, have their rows made by the fill that makes only one-body rows when given
// an order, and by the general fill when not.
TEST(ContactRows, RowsWrittenWholeAreTheRowsMadeOnClearedRows) {
  constexpr float default_compliance = 0.125f;
  const auto two_body = [](std::uint64_t a, std::uint64_t b, Vec4 point, bool end) {
    Contact c = ground_contact(a, point, Vec4{0, -1, 0, 0});
    c.body_b = b;
    c.two_body = 1;
    c.group_end = end ? 1 : 0;
    return c;
  };
  const auto one_body = [](std::uint64_t a, Vec4 point, Vec4 normal, bool end) {
    Contact c = ground_contact(a, point, normal);
    c.group_end = end ? 1 : 0;
    return c;
  };
  const Vec4 up{0, 1, 0, 0};
  struct Case {
    const char* what;
    std::vector<Contact> contacts;
    void (*adjust)(Input&);
  };
  const Case cases[] = {
      {"a box on the ground, no compliance",
       {one_body(0, Vec4{0.5f, 0, 0.5f, 1}, up, false), one_body(0, Vec4{-0.5f, 0, 0.5f, 1}, up, false),
        one_body(0, Vec4{-0.5f, 0, -0.5f, 1}, up, false), one_body(0, Vec4{0.5f, 0, -0.5f, 1}, up, true)},
       [](Input& in) { in.materials[0][3] = 0.0f; }},
      {"one material after another, with and without compliance",
       {one_body(0, Vec4{0.5f, 0, 0.5f, 1}, up, false), one_body(0, Vec4{-0.5f, 0, 0.5f, 1}, up, false),
        one_body(0, Vec4{-0.5f, 0, -0.5f, 1}, up, true), one_body(1, Vec4{0, 0, 1, 1}, up, true)},
       [](Input& in) {
         in.materials[1][3] = 0.0f;
         for (const std::size_t i : {1, 3}) in.contacts[i].material_a = in.contacts[i].material_b = 1;
       }},
      {"a box on a wall with its guard", {one_body(0, Vec4{1, 1, 0, 1}, Vec4{-1, 0, 0, 0}, true)},
       [](Input& in) { in.bodies[0].flags = 0x101; }},
      {"batches closed and open in every list",
       {two_body(0, 1, Vec4{0, 2, 0, 1}, false), two_body(0, 1, Vec4{0, 2, 1, 1}, true),
        two_body(1, 0, Vec4{0, 2, 2, 1}, true), one_body(0, Vec4{0, 0, 0, 1}, up, true),
        one_body(1, Vec4{0, 0, 1, 1}, up, false), one_body(1, Vec4{0, 0, 2, 1}, up, true)},
       [](Input& in) { in.bodies[1].linear_velocity = Vec4{0, -1, 0, 0}; }},
      {"soft and mixed materials, rigid contacts",
       {two_body(0, 1, Vec4{0, 2, 0, 1}, true), one_body(0, Vec4{0, 0, 0, 1}, up, false),
        one_body(0, Vec4{0, 0, 1, 1}, up, true), one_body(1, Vec4{0, 0, 2, 1}, up, true)},
       [](Input& in) {
         in.contacts[1].material_b = 1;
         in.contacts[2].rigid = 1;
         in.contacts[3].material_a = 1;
         in.materials[1][3] = 0.0f;
         in.materials[1][6] = 100.0f;
         in.materials[1][8] = 300.0f;
         in.materials[1][10] = 4.0f;
         in.bodies[1].linear_velocity = Vec4{2, 0, 0, 0};
       }},
      {"refused part-way: an unmeasurable speed",
       {one_body(0, Vec4{0, 0, 0, 1}, up, true), one_body(1, Vec4{0, 0, 1, 1}, up, true)},
       [](Input& in) { in.bodies[1].linear_velocity = Vec4{1e-20f, 0, 0, 0}; }},
      {"refused at the end: a nonfinite row",
       {one_body(0, Vec4{3e38f, 0, 3e38f, 1}, Vec4{0.6f, 0, 0.8f, 0}, true), one_body(1, Vec4{0, 0, 1, 1}, up, true)},
       [](Input&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in = input_with(c.contacts);
    in.default_compliance = default_compliance;
    c.adjust(in);
    // The step's layout: two-body normal rows, one-body normal rows, then the friction rows in the
    // same order; the stored contacts are made in an order that puts the two-body ones first.
    std::array<std::uint64_t, 4> count{};
    std::vector<std::size_t> order;
    for (const bool two : {true, false}) {
      for (std::size_t i = 0; i < in.contacts.size(); ++i) {
        const Contact& k = in.contacts[i];
        if ((k.two_body == 1) != two) continue;
        order.push_back(i);
        count[two ? two_body_normal : one_body_normal] += 1;
        if (k.group_end == 1) count[two ? two_body_friction : one_body_friction] += 3;
      }
    }
    std::array<std::uint64_t, 4> first{};
    first[two_body_normal] = 0;
    first[one_body_normal] = count[two_body_normal];
    first[two_body_friction] = first[one_body_normal] + count[one_body_normal];
    first[one_body_friction] = first[two_body_friction] + count[two_body_friction];
    const std::size_t rows = first[one_body_friction] + count[one_body_friction];
    // A table holding what earlier islands left: a different value in every word of every row.
    std::vector<CompactRow> stale(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t w = 0; w < compact_row::record_words; ++w) {
        stale[i][w] = bits(1.0f + static_cast<float>(i * compact_row::record_words + w));
      }
    }
    const auto lists = [&](std::vector<CompactRow>& table) {
      std::array<std::span<CompactRow>, 4> spans;
      for (std::size_t k = 0; k < 4; ++k) spans[k] = std::span(table).subspan(first[k], count[k]);
      return spans;
    };
    const Operands plain{in.bodies, in.materials, in.contacts, order};

    // Cleared, made, then the open batches' lengths and the resolved references put in.
    std::vector<CompactRow> cleared = stale;
    for (CompactRow& row : cleared) {
      row[word::bias] = bits(0.0f);
      row[word::compliance] = bits(default_compliance);
      row[word::lower] = bits(-unbounded);
      row[word::upper] = bits(unbounded);
      row[word::body_a] = 0xFFFFFFFFu;
      row[word::body_b] = 0xFFFFFFFFu;
      row[word::reference] = 0;
      row[word::batch_length] = 0;
    }
    std::vector<std::optional<std::uint64_t>> expected_references(rows, 77u);
    Output expected;
    const auto made = calculate_into(in, plain, lists(cleared), expected, Checked::operands);
    if (made) {
      for (std::size_t k = 0; k < 4; ++k) {
        const Batch& batch = expected.batches[k];
        if (batch.open) cleared[first[k] + batch.start][word::batch_length] = static_cast<std::uint32_t>(batch.count);
      }
      for (const Category k : {one_body_friction, two_body_friction}) {
        for (std::uint64_t i = first[k]; i < first[k] + count[k]; ++i) {
          const std::uint32_t packed = cleared[i][word::reference];
          const Category normals = (packed >> 24) == 3 ? two_body_normal : one_body_normal;
          const std::uint64_t resolved = first[normals] + (packed & 0xFFFFFFu) / compact_row::row_bytes;
          cleared[i][word::reference] = static_cast<std::uint32_t>(resolved);
          expected_references[i] = resolved;
        }
      }
    }

    std::vector<CompactRow> whole = stale;
    std::vector<std::optional<std::uint64_t>> references(rows, 77u);
    Output out;
    const Operands placed{in.bodies, in.materials, in.contacts, order, first, references};
    const auto written = calculate_into(in, placed, lists(whole), out, Checked::all_but_k);
    ASSERT_EQ(written ? std::string("accepted") : written.error().text(),
              made ? std::string("accepted") : made.error().text());
    if (!made) continue;
    // The rows say what the output's counts and batches would: every row of the table differs
    // from what it held, and each open batch's length is on its first row.
    for (std::size_t i = 0; i < rows; ++i) EXPECT_EQ(whole[i], cleared[i]) << "row " << i;
    EXPECT_EQ(references, expected_references);
    // Given no order, an island of one-body contacts, whose list order is then their order, has its
    // rows made by the general fill: the same rows.
    if (count[two_body_normal] == 0) {
      std::vector<CompactRow> listed = stale;
      std::vector<std::optional<std::uint64_t>> listed_references(rows, 77u);
      Output listed_out;
      const Operands unordered{in.bodies, in.materials, in.contacts, {}, first, listed_references};
      ASSERT_TRUE(calculate_into(in, unordered, lists(listed), listed_out, Checked::all_but_k).has_value());
      for (std::size_t i = 0; i < rows; ++i) EXPECT_EQ(listed[i], cleared[i]) << "row " << i;
      EXPECT_EQ(listed_references, expected_references);
    }
    EXPECT_EQ(out.material_pair, expected.material_pair);
    EXPECT_EQ(out.mixed_material, expected.mixed_material);
    EXPECT_EQ(out.mixed, expected.mixed);
    if (expected.mixed == 0) {
      EXPECT_EQ(expected.mixed_material, in.mixed_material);
    }

    // The carried mixture given apart from the settings, whose own is then not read: the same rows,
    // and a mixture given only when a contact mixed a pair. Then, carrying the pair the case mixes
    // with its mixture, nothing is mixed and the rows read the mixture where it was given.
    Material untouched{};
    untouched.fill(-3.0f);
    const auto apart = [&](const std::optional<MaterialPair>& pair, const Material& carried, std::uint8_t mixed) {
      Input settings = in;
      settings.material_pair = pair;
      settings.mixed_material.fill(NAN);
      std::vector<CompactRow> table = stale;
      std::vector<std::optional<std::uint64_t>> placed_references(rows, 77u);
      Output kept;
      kept.mixed = 2;
      kept.mixed_material = untouched;
      const Operands given{in.bodies, in.materials, in.contacts, order, first, placed_references, &carried};
      ASSERT_TRUE(calculate_into(settings, given, lists(table), kept, Checked::all_but_k).has_value());
      for (std::size_t i = 0; i < rows; ++i) EXPECT_EQ(table[i], cleared[i]) << "row " << i;
      EXPECT_EQ(placed_references, expected_references);
      EXPECT_EQ(kept.material_pair, expected.material_pair);
      EXPECT_EQ(kept.mixed, mixed);
      EXPECT_EQ(kept.mixed_material, mixed == 1 ? expected.mixed_material : untouched);
    };
    apart(in.material_pair, in.mixed_material, expected.mixed);
    if (expected.mixed == 1) apart(expected.material_pair, expected.mixed_material, 0);
  }
}

TEST(ContactRows, Refusals) {
  const auto one = [] {
    auto c = ground_contact(0, Vec4{0, 0, 0, 1});
    c.group_end = 1;
    return input_with({c});
  };
  auto in = one();
  in.rows[one_body_friction].pop_back();
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row input");
  in = one();
  in.k = 0.0f;
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row input");
  in = one();
  in.material_pair = MaterialPair{0, 8};
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row input");
  in = one();
  in.bodies.clear();
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row input");
  // Every setting is tested, and every word of the carried mixture.
  using Setting = float Input::*;
  for (const Setting setting : {&Input::k, &Input::default_bias_factor, &Input::penetration_allowance,
                                &Input::mass_scale, &Input::torque_scale, &Input::torque_normal_limit}) {
    in = one();
    in.*setting = NAN;
    EXPECT_EQ(error_of(calculate(in)), "invalid contact row input");
  }
  for (std::size_t word = 0; word < in.mixed_material.size(); ++word) {
    in = one();
    in.mixed_material[word] = INFINITY;
    EXPECT_EQ(error_of(calculate(in)), "invalid contact row input") << word;
  }
  // k is the one setting no caller checks: it is refused whatever the caller has found valid, and
  // before any row is written.
  for (const Checked checked : {Checked::nothing, Checked::operands, Checked::all_but_k}) {
    for (const float k : {0.0f, -0.0f, -1.0f, NAN, INFINITY, -INFINITY}) {
      in = one();
      in.k = k;
      const std::vector<CompactRow> untouched = in.rows[one_body_normal];
      const auto made = calculate_into(in, {in.rows[0], in.rows[1], in.rows[2], in.rows[3]}, checked);
      EXPECT_EQ(error_of(made), "invalid contact row input") << static_cast<int>(checked) << " " << k;
      EXPECT_EQ(in.rows[one_body_normal], untouched);
    }
  }
  in = one();
  in.contacts[0].material_b = 2;
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row operand");
  in = one();
  in.contacts[0].depth = NAN;
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row operand");
  in = one();
  in.contacts[0].normal.w = INFINITY;
  EXPECT_EQ(error_of(calculate(in)), "invalid contact row operand");
  in = one();
  in.bodies[0].linear_velocity = Vec4{1e-20f, 0, 0, 0};  // a subnormal squared speed
  EXPECT_EQ(error_of(calculate(in)), "unsupported contact vector length");
  in = one();
  in.contacts[0].point = Vec4{3e38f, 0, 3e38f, 1};
  in.contacts[0].normal = Vec4{0.6f, 0, 0.8f, 0};
  EXPECT_EQ(error_of(calculate(in)), "nonfinite constructed row");
  // The empty island still needs one row in each list.
  auto empty = input_with({});
  const auto out = calculate(empty);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->written, (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(length(Vec4{3, 4, 0, 0}).value(), 5.0f);
  EXPECT_EQ(length(Vec4{}).value(), 0.0f);
  EXPECT_EQ(length(Vec4{INFINITY, 0, 0, 0}).error().text(), "unsupported contact vector length");
}

}  // namespace
}  // namespace quor_world::contact_rows
