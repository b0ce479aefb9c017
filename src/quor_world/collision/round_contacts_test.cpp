#include "quor_world/collision/round_contacts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/testing/collision_test_util.hpp"

namespace quor_world::round_contacts {
namespace {

using contact_manifold::Contact;
using contact_manifold::SelectedManifold;
using convex_distance::ContactDirections;
using convex_distance::Hull;
using test::translation;

ContactDirections table() {
  ContactDirections t;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < dirs.size(); ++i) t.directions[i] = test::to_vec(dirs[i]);
  return t;
}

// A wheel of radius 0.3 and half-width 0.1, axle along world z, centred at (x, y, z).
RoundShape wheel(float x, float y, float z, RoundKind kind = RoundKind::cylinder) {
  RoundShape w;
  w.kind = kind;
  w.pose[0] = {1, 0, 0, 0};
  w.pose[1] = {0, 0, 1, 0};
  w.pose[2] = {0, -1, 0, 0};
  w.pose[3] = {x, y, z, 1};
  w.radius = 0.3f;
  w.half_width = 0.1f;
  w.margin = 0.0f;
  return w;
}

const CylinderShape upright{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, 0.5f, 0.2f, 0.05f};

TEST(RoundContacts, FeatureBands) {
  struct Case {
    float f;
    FeatureTag tag;
    std::uint8_t flat;
  };
  for (const Case c : {Case{0.04f, FeatureTag::side_band, 0}, Case{0.5f, FeatureTag::side_line, 0},
                       Case{0.8f, FeatureTag::cap, 0}, Case{0.995f, FeatureTag::cap, 1},
                       Case{-0.995f, FeatureTag::cap, 1}, Case{1.0f, FeatureTag::cap, 1}}) {
    SCOPED_TRACE(c.f);
    const Vec4 d{std::sqrt(1.0f - c.f * c.f), c.f, 0.0f, 0.0f};
    const auto f = upright.feature(d);
    ASSERT_TRUE(f.has_value()) << f.error().message;
    EXPECT_EQ(f->tag, c.tag);
    if (c.tag == FeatureTag::cap) {
      EXPECT_EQ(f->flat, c.flat);
      EXPECT_EQ(f->cap_centre.y, c.f > 0 ? 0.2f : -0.2f);
    } else {
      EXPECT_NEAR(f->b.x, 1.0f, 1e-5f);
    }
    if (c.tag == FeatureTag::side_line) {
      EXPECT_NEAR(f->line[0].x, 0.5f, 1e-5f);
      EXPECT_NEAR(f->line[0].y, 0.2f, 1e-6f);
      EXPECT_NEAR(f->line[1].y, -0.2f, 1e-6f);
    }
    if (c.tag == FeatureTag::side_band) {
      EXPECT_EQ(f->reach, 0.55f);
      EXPECT_EQ(f->length, 0.4f);
      EXPECT_EQ(f->base.y, -0.2f);
    }
  }
  EXPECT_EQ(upright.feature({0.0f, 0.5f, 0.0f, 0.0f}).error().message, "degenerate contact feature");
}

TEST(RoundContacts, CylinderSupport) {
  const Vec4 p = upright.support({3.0f, -1.0f, 4.0f, 0.0f});
  EXPECT_NEAR(p.x, 0.3f, 1e-6f);
  EXPECT_NEAR(p.z, 0.4f, 1e-6f);
  EXPECT_EQ(p.y, -0.2f);
  EXPECT_TRUE(bits_equal(upright.support({0.0f, 1.0f, 0.0f, 0.0f}), Vec4{0.0f, 0.2f, 0.0f, 1.0f}));
}

TEST(RoundContacts, DiskTriangleTurnsByThirds) {
  const auto t = disk_triangle(1.0f, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 2, 0, 1}, false, {0.6f, -0.8f, 0, 0});
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR((*t)[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR((*t)[0].y, 2.0f, 1e-6f);
  for (const Vec4& v : *t) EXPECT_NEAR(length_squared(v - Vec4{0, 2, 0, 1}), 1.0f, 1e-5f);
  EXPECT_NEAR((*t)[1].x, -0.5f, 1e-5f);
  EXPECT_NEAR((*t)[2].x, -0.5f, 1e-5f);
  // Along the axle the fallback radial is used.
  const auto along = disk_triangle(1.0f, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, false, {0, 1, 0, 0});
  EXPECT_NEAR((*along)[0].z, 1.0f, 1e-6f);
}

TEST(RoundContacts, CutSegmentAgainstCylinder) {
  // Through the side along x at the middle height: enters and leaves through the side.
  auto c = cut({-2, 0, 0, 1}, {4, 0, 0, 0}, upright, 0.2f, 0.5f);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->entry, 0.375f, 1e-6f);
  EXPECT_NEAR(c->exit, 0.625f, 1e-6f);
  EXPECT_EQ(c->entry_code, 1);
  EXPECT_EQ(c->exit_code, 1);
  // Down the axis: through both end faces.
  c = cut({0, 1, 0, 1}, {0, -2, 0, 0}, upright, 0.2f, 0.5f);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->entry_code, 2);
  EXPECT_EQ(c->exit_code, -2);
  EXPECT_NEAR(c->entry, 0.4f, 1e-6f);
  // Starting inside: clamped to the segment's start.
  c = cut({0, 0, 0, 1}, {0, 2, 0, 0}, upright, 0.2f, 0.5f);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->entry, 0.0f);
  EXPECT_EQ(c->entry_code, 0);
  // Misses: beside, beyond the segment, parallel outside the slab.
  EXPECT_FALSE(cut({-2, 0, 1, 1}, {4, 0, 0, 0}, upright, 0.2f, 0.5f).has_value());
  EXPECT_FALSE(cut({-2, 0, 0, 1}, {1, 0, 0, 0}, upright, 0.2f, 0.5f).has_value());
  EXPECT_FALSE(cut({-2, 1, 0, 1}, {4, 0, 0, 0}, upright, 0.2f, 0.5f).has_value());
}

TEST(RoundContacts, CapWithFewPointsInsideUsesTheInscribedTriangle) {
  // A tilted face (y = 0.18 + 0.2x) far larger than the cap: none of its corners or edges meet the
  // cap circle, so the cap becomes its inscribed triangle, clipped against the face.
  contact_manifold::FaceFeature face;
  face.vertices = {{-5.0f, -0.82f, -5.0f, 1.0f}, {5.0f, 1.18f, -5.0f, 1.0f}, {0.0f, 0.18f, 5.0f, 1.0f}};
  face.normal = {-0.196116f, 0.980581f, 0.0f, 0.0f};
  face.flat = 0;
  const SelectedManifold m{{0, 1, 0, 0}, {0, 0.2f, 0, 1}, 8, 0.0f, 0.0f, 0.05f};
  const auto contacts = cylinder_polygon(face, upright, m, {}, false, false);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  // Two of the contacts are the triangle's far corners (-0.25, ±0.433), where the face dips
  // below the cap.
  int corners = 0;
  for (const Contact& c : *contacts) {
    EXPECT_LE(c.point.x * c.point.x + c.point.z * c.point.z, 0.25f + 1e-4f);
    EXPECT_EQ(c.reversed, 1);
    if (std::fabs(c.point.x + 0.25f) < 1e-4f && std::fabs(std::fabs(c.point.z) - 0.4330127f) < 1e-4f) ++corners;
  }
  EXPECT_EQ(corners, 2);
  EXPECT_GE(contacts->size(), 3u);
}

TEST(RoundContacts, SideBandWithFewContactsAddsTheWitness) {
  // A tiny edge inside the band: its middle, entry and exit merge into one contact.
  contact_manifold::FaceFeature edge;
  edge.vertices = {{0.3f, 0.0f, 0.0f, 1.0f}, {0.305f, 0.0f, 0.0f, 1.0f}};
  edge.normal = {0, 0, 0, 1};
  const SelectedManifold m{{1, 0, 0, 0}, {0.5f, 0, 0.3f, 1}, 8, 0.0f, 0.0f, 0.1f};
  const auto contacts = cylinder_polygon(edge, upright, m, {}, false, false);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_EQ(contacts->size(), 2u);
  // Depth along the normal to the band's reach (0.55).
  EXPECT_NEAR((*contacts)[0].depth, 0.55f - 0.3f, 1e-4f);
  EXPECT_TRUE(bits_equal((*contacts)[1].point, m.fallback_point));
  EXPECT_EQ((*contacts)[1].reversed, 0);
}

class WheelOnSlab : public testing::Test {
 protected:
  collision_mesh::Mesh mesh = test::prism();
  Hull slab = Hull::of_mesh(mesh);
  Pose pose = Pose::identity();  // top face at y = 0.5
};

TEST_F(WheelOnSlab, ControlsChecked) {
  Vec4 cached{};
  RoundShape w = wheel(0, 0.79f, 0);
  EXPECT_EQ(shape_contacts(slab, pose, w, table(), 17, false, cached).error().message,
            "invalid round contact controls");
  for (const float radius : {1000.0f, std::numeric_limits<float>::denorm_min(), 0.0f, std::nanf("")}) {
    w = wheel(0, 0.79f, 0);
    w.radius = radius;
    EXPECT_EQ(shape_contacts(slab, pose, w, table(), 4, false, cached).error().message,
              "invalid round contact controls");
  }
  w = wheel(0, 0.79f, 0);
  w.margin = 1.5f;
  EXPECT_EQ(shape_contacts(slab, pose, w, table(), 4, false, cached).error().message,
            "invalid round contact controls");
  w = wheel(0, 0.79f, 0);
  w.pose[1].w = 1.0f;
  EXPECT_EQ(shape_contacts(slab, pose, w, table(), 4, false, cached).error().message,
            "invalid round contact controls");
  w = wheel(0, 0.79f, 0);
  EXPECT_TRUE(shape_contacts(slab, pose, w, table(), 0, false, cached)->empty());
  EXPECT_EQ(length_squared(cached), 0.0f);  // capacity 0 does not even look
}

TEST_F(WheelOnSlab, CylinderGivesContactsAlongItsBottomLine) {
  Vec4 cached{0.0f, 1.0f, 0.0f, 0.0f};
  // Sunk 0.01 into the top face.
  const RoundShape w = wheel(1.0f, 0.79f, -0.5f);
  const auto contacts = shape_contacts(slab, pose, w, table(), 8, false, cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_GE(contacts->size(), 2u);
  float low = 1.0f, high = -1.0f;
  for (const Contact& c : *contacts) {
    EXPECT_NEAR(c.point.x, 1.0f, 1e-4f);
    EXPECT_NEAR(c.point.y, 0.49f, 1e-4f);
    EXPECT_NEAR(c.depth, 0.01f, 1e-4f);
    EXPECT_NEAR(std::fabs(c.normal.y), 1.0f, 1e-5f);
    low = std::min(low, c.point.z);
    high = std::max(high, c.point.z);
  }
  // The contacts spread along the wheel's width.
  EXPECT_GE(low, -0.6f - 1e-4f);
  EXPECT_LE(high, -0.4f + 1e-4f);
  EXPECT_GT(high - low, 0.09f);
  // The cached normal points from the hull towards the wheel.
  EXPECT_NEAR(cached.y / std::sqrt(length_squared(cached)), 1.0f, 1e-3f);
}

TEST_F(WheelOnSlab, DiskGivesOneContact) {
  Vec4 cached{};
  const auto contacts = shape_contacts(slab, pose, wheel(0.0f, 0.79f, 0.0f, RoundKind::disk), table(), 16, false,
                                       cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_EQ(contacts->size(), 1u);
  EXPECT_NEAR((*contacts)[0].depth, 0.01f, 1e-4f);
  // Lifted clear of the slab: nothing.
  const auto none = shape_contacts(slab, pose, wheel(0.0f, 1.5f, 0.0f, RoundKind::disk), table(), 16, false, cached);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(RoundContacts, RoundHullStandingOnTriangle) {
  // A round hull (axle up) standing on the ground, sunk 0.02: its flat cap touches the triangle.
  const std::array<Vec4, 3> ground{Vec4{-10, 0, -10, 1}, Vec4{-10, 0, 10, 1}, Vec4{10, 0, 0, 1}};
  const Hull round = Hull::round(0.5f, 0.25f);
  const Pose pose = translation(0.0f, 0.23f, 0.0f);
  const SelectedManifold witness{{0, 1, 0, 0}, {0, 0, 0, 1}, 8, 0.0f, 0.0f, 0.02f};
  const auto contacts = round_triangle_append(round, pose, ground, witness, {}, {0, -0.02f, 0, 1});
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_GE(contacts->size(), 3u);
  for (const Contact& c : *contacts) {
    EXPECT_NEAR(c.depth, 0.02f, 1e-5f);
    EXPECT_LE(length_squared(Vec4{c.point.x, 0, c.point.z, 0}), 0.25f + 1e-4f);
  }
  // Any other hull kind only gets the witness.
  const auto sphere = round_triangle_append(Hull::sphere(0.3f), pose, ground, witness, {}, {0, -0.02f, 0, 1});
  ASSERT_TRUE(sphere.has_value());
  EXPECT_EQ(sphere->size(), 1u);
}

TEST(RoundContacts, TwoWheels) {
  // A round hull lying like a wheel on top of another wheel: side against side.
  const Hull round = Hull::round(0.3f, 0.1f);
  Pose pose = Pose::identity();
  pose[1] = {0, 0, 1, 0};
  pose[2] = {0, -1, 0, 0};
  pose[3] = {0, 0.59f, 0, 1};
  Vec4 cached{0, -1, 0, 0};
  const auto contacts = shape_contacts(round, pose, wheel(0, 0, 0), table(), 8, false, cached);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().message;
  ASSERT_FALSE(contacts->empty());
  EXPECT_LE(contacts->size(), 8u);
  for (const Contact& c : *contacts) EXPECT_NEAR(c.point.y, 0.3f, 0.02f);
}

}  // namespace
}  // namespace quor_world::round_contacts
