/*
 * Checks the box geometry on its own first, then the contact queries against a prism mesh and a
 * round hull. Corners are compared bit for bit, which works because the centres and half extents
 * used there are small whole numbers, while contact points and depths get a tolerance. The fixture
 * keeps the mesh at the identity pose, so the expected gap or depth follows from the box position
 * alone. Each contact test starts from its own cached normal, because the queries can rewrite it.
 */
#include "quor_world/collision/box_contacts.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/testing/collision_test_util.hpp"

namespace quor_world::box_contacts {
namespace {

using contact_manifold::Contact;
using convex_distance::ContactDirections;
using convex_distance::Hull;
using test::translation;

// Fills in the directions and leaves the radius at its default.
ContactDirections table() {
  ContactDirections t;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < dirs.size(); ++i) t.directions[i] = test::to_vec(dirs[i]);
  return t;
}

BoxShape cube_box(float x, float y, float z, float half = 0.5f, float margin = 0.0f) {
  return BoxShape{translation(x, y, z), {half, half, half}, margin};
}

TEST(BoxContacts, ValidityAndCorners) {
  EXPECT_TRUE(cube_box(0, 0, 0).valid());
  EXPECT_FALSE((BoxShape{translation(0, 0, 0), {0.5f, 0.0f, 0.5f}, 0.0f}.valid()));
  EXPECT_FALSE((BoxShape{translation(0, 0, 0), {0.5f, 1000.0f, 0.5f}, 0.0f}.valid()));
  EXPECT_FALSE(cube_box(0, 0, 0, 0.5f, 1.5f).valid());
  EXPECT_FALSE(cube_box(0, 0, 0, 0.5f, -0.1f).valid());
  // The centre breaks the 100000 limit on pose entries; the box itself is ordinary.
  EXPECT_FALSE(cube_box(200000.0f, 0, 0).valid());
  BoxShape tilted = cube_box(0, 0, 0);
  // The value 1 is well inside the magnitude limit, so this reaches the separate test that axis
  // rows have w = 0.
  tilted.pose[2].w = 1.0f;
  EXPECT_FALSE(tilted.valid());

  const BoxShape b{translation(1, 2, 3), {1.0f, 2.0f, 3.0f}, 0.0f};
  const auto corners = b.corners();
  // Corner 0 is the centre minus every half extent: (1-1, 2-2, 3-3). Corner 7 has all three bits
  // set and adds them instead, giving (2, 4, 6).
  EXPECT_TRUE(bits_equal(corners[0], Vec4{0, 0, 0, 1}));
  EXPECT_TRUE(bits_equal(corners[1], Vec4{2, 0, 0, 1}));
  EXPECT_TRUE(bits_equal(corners[2], Vec4{0, 4, 0, 1}));
  EXPECT_TRUE(bits_equal(corners[7], Vec4{2, 4, 6, 1}));
}

TEST(BoxContacts, FaceAxisChoice) {
  // Three different half extents make a mix-up of axes show in the corner coordinates.
  const BoxShape b{translation(0, 0, 0), {1.0f, 2.0f, 3.0f}, 0.0f};
  struct Case {
    Vec4 d;
    Vec4 normal;
  };
  for (const Case c : {
           Case{{0.6f, 0.6f, 0.1f, 0}, {1, 0, 0, 0}},    // |s0| = |s1| > |s2|: axis 0 (strict test)
           Case{{0.1f, -0.6f, 0.6f, 0}, {0, -1, 0, 0}},  // |s1| = |s2| > |s0|: axis 1
           Case{{0.1f, 0.2f, 0.9f, 0}, {0, 0, 1, 0}},
           Case{{0.0f, 0.0f, 0.0f, 0}, {-1, 0, 0, 0}},  // s_k = 0: the negative face
       }) {
    const BoxFace f = b.face(c.d);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(f.normal[k], c.normal[k]) << c.d.x << " " << c.d.y << " " << c.d.z;
  }
  const BoxFace top = b.face({0, 1, 0, 0});
  EXPECT_EQ(top.flat, 1);
  // Tangent axes 0 and 2, corners (+,+), (+,-), (-,-), (-,+).
  EXPECT_TRUE(bits_equal(top.corners[0], Vec4{1, 2, 3, 1}));
  EXPECT_TRUE(bits_equal(top.corners[1], Vec4{1, 2, -3, 1}));
  EXPECT_TRUE(bits_equal(top.corners[2], Vec4{-1, 2, -3, 1}));
  EXPECT_TRUE(bits_equal(top.corners[3], Vec4{-1, 2, 3, 1}));
  // The larger component is 0.8, short of the 0.99 that marks a face as flat.
  EXPECT_EQ(b.face({0.5f, 0.8f, 0, 0}).flat, 0);
}

class BoxOnSlab : public testing::Test {
 protected:
  // Must stay above the hull, since members are initialized in declaration order and the hull is
  // made from this mesh.
  collision_mesh::Mesh mesh = test::prism();
  Hull slab = Hull::of_mesh(mesh);
  Pose pose = Pose::identity();  // top face at y = 0.5
};

// The box bottom is at 0.95 - 0.5 = 0.45 against a top face at 0.5, hence the depth of 0.05. The
// contacts sit at x = 0.3 ± 0.5 and z = -0.2 ± 0.5, and taking absolute values leaves their order
// free.
TEST_F(BoxOnSlab, BoxSunkIntoMeshGivesItsBottomCorners) {
  Vec4 cached{0, 1, 0, 0};
  const BoxShape box = cube_box(0.3f, 0.95f, -0.2f, 0.5f);  // 0.05 below the top face
  const auto contacts = contacts_cached(slab, pose, box, table(), 16, cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_EQ(contacts->size(), 4u);
  for (const Contact& c : *contacts) {
    EXPECT_NEAR(std::fabs(c.point.x - 0.3f), 0.5f, 1e-4f);
    EXPECT_NEAR(std::fabs(c.point.z + 0.2f), 0.5f, 1e-4f);
    EXPECT_NEAR(c.depth, 0.05f, 1e-4f);
    EXPECT_NEAR(std::fabs(c.normal.y), 1.0f, 1e-5f);
  }
  EXPECT_GT(cached.y, 0.0f);
  // A capacity of 2 stops after two.
  EXPECT_EQ(contacts_cached(slab, pose, box, table(), 2, cached)->size(), 2u);
}

// The near side of the box is at x = 9.5. The exact comparison at the end shows that the query
// wrote its starting direction back into the cached vector.
TEST_F(BoxOnSlab, ZeroCachedNormalStartsAlongX) {
  Vec4 cached{};
  // Far off along +x: the first direction tried, +x, already shows the gap.
  const auto contacts = contacts_cached(slab, pose, cube_box(10.0f, 0.0f, 0.0f), table(), 4, cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  EXPECT_TRUE(contacts->empty());
  EXPECT_TRUE(bits_equal(cached, Vec4{1, 0, 0, 0}));
}

TEST_F(BoxOnSlab, CoincidentWitnessPointsGiveNoContacts) {
  // The gap (0.0008) sits just inside the box margin (0.001): the witness points are 0.0002
  // apart, below the 0.001 the depth needs.
  convex_distance::Context context = convex_distance::Context::make();
  Vec4 cached{0, 1, 0, 0};
  const BoxShape box = cube_box(0.0f, 1.0008f, 0.0f, 0.5f, 0.001f);
  const auto w = witness(context, slab, pose, box, table(), cached);
  ASSERT_TRUE(w.has_value()) << w.error().message;
  // Asking the witness directly shows that the empty list below comes from the tag test and not
  // from an error.
  EXPECT_EQ(w->tag, 1);
  const auto contacts = contacts_cached(slab, pose, box, table(), 4, cached);
  ASSERT_TRUE(contacts.has_value());
  EXPECT_TRUE(contacts->empty());
}

TEST_F(BoxOnSlab, ControlsChecked) {
  Vec4 cached{};
  // One more than the 16 that other tests pass successfully.
  EXPECT_EQ(contacts_cached(slab, pose, cube_box(0, 0.9f, 0), table(), 17, cached).error().message,
            "invalid box contact controls");
  EXPECT_EQ(contacts_cached(slab, pose, BoxShape{translation(0, 0.9f, 0), {0.5f, 0.0f, 0.5f}, 0.0f}, table(), 4,
                            cached)
                .error()
                .message,
            "invalid box contact controls");
  EXPECT_EQ(contacts_cached(slab, pose, cube_box(0, 0.9f, 0, 0.5f, 1.01f), table(), 4, cached).error().message,
            "invalid box contact controls");
  // A capacity of zero is a valid request with an empty answer, unlike the refusals above.
  EXPECT_TRUE(contacts_cached(slab, pose, cube_box(0, 0.9f, 0), table(), 0, cached)->empty());
}

// The pose sends the hull's local y axis to world z, which makes local y the axle. The wheel's
// lowest point is at 0.79 - 0.3 = 0.49 and the box top at 0.5, so the depth is 0.01. Its side
// spans z = 0.1 ± 0.1, which gives the range checked below. The capacity passed is 16, yet no more
// than 4 contacts may come back because the hull is not a mesh.
TEST(BoxContacts, WheelHullOnBoxFace) {
  // A round hull lying like a wheel (axle along z) on top of a box: contacts along its side.
  const Hull wheel = Hull::round(0.3f, 0.1f);
  Pose pose = Pose::identity();
  pose[1] = {0, 0, 1, 0};
  pose[2] = {0, -1, 0, 0};
  pose[3] = {0.2f, 0.79f, 0.1f, 1};
  const BoxShape box{translation(0, 0, 0), {2.0f, 0.5f, 2.0f}, 0.0f};
  Vec4 cached{0, -1, 0, 0};
  const auto contacts = contacts_cached(wheel, pose, box, table(), 16, cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_GE(contacts->size(), 2u);
  EXPECT_LE(contacts->size(), 4u);
  for (const Contact& c : *contacts) {
    EXPECT_NEAR(c.point.x, 0.2f, 1e-4f);
    EXPECT_NEAR(c.depth, 0.01f, 1e-4f);
    EXPECT_GE(c.point.z, 0.0f - 1e-4f);
    EXPECT_LE(c.point.z, 0.2f + 1e-4f);
  }
}

}  // namespace
}  // namespace quor_world::box_contacts
