/*
 * Checks contact building with a cube sunk into a large ground triangle, then clipping,
 * orientation, length estimates and contact reduction on hand-made input. The cube tests run the
 * whole path from support search to merged list, while the others feed faces or points straight to
 * one step. Results copied from input are compared bit for bit and computed ones within a
 * tolerance. The in-place functions are held against the returning ones over a table of cases that
 * includes refusals.
 */
#include "quor_world/collision/contact_manifold.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <span>

#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/deformation/callback/contact_reduction.hpp"

namespace quor_world::contact_manifold {
namespace {

using convex_distance::Context;
using convex_distance::Hull;
using test::translation;

// Wound so that the cross product of its edges points up, and wide enough that the side clips cut
// nothing off the cube at the origin.
const std::array<Vec4, 3> ground{Vec4{-100.0f, 0.0f, -100.0f, 1.0f}, Vec4{-100.0f, 0.0f, 100.0f, 1.0f},
                                 Vec4{100.0f, 0.0f, 0.0f, 1.0f}};

// The witness point lies `depth` straight below the origin and both margins are zero, so expected
// depths come from positions alone. The default capacity is the largest an empty list accepts.
SelectedManifold upward(float depth, std::uint64_t capacity = 16) {
  return SelectedManifold{{0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, -depth, 0.0f, 1.0f}, capacity, 0.0f, 0.0f, depth};
}

class CubeOnGround : public testing::Test {
 protected:
  // Has to stay ahead of `hull`, which is built from it; members are initialised in the order of
  // declaration.
  collision_mesh::Mesh mesh = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  Hull hull = Hull::of_mesh(mesh);
  Pose sunk = translation(0.0f, 0.4f, 0.0f);  // bottom face 0.1 below the ground
};

TEST_F(CubeOnGround, FlatFaceGivesItsCornersWithTheSink) {
  Context context = Context::make();
  const auto r = calculate_append(context, hull, sunk, ground, upward(0.1f), {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The mesh's faces are triangles: the chosen bottom triangle's three corners.
  ASSERT_EQ(r->contacts.size(), 3u);
  for (const Contact& c : r->contacts) {
    EXPECT_NEAR(c.point.y, -0.1f, 1e-6f);
    EXPECT_NEAR(std::fabs(c.point.x), 0.5f, 1e-6f);
    EXPECT_NEAR(c.depth, 0.1f, 1e-6f);
    EXPECT_EQ(c.reversed, 1);  // the ground triangle is the reference face
    EXPECT_NEAR(c.normal.y, 1.0f, 1e-6f);
  }
  EXPECT_EQ(r->features.hull.flat, 1);
  EXPECT_EQ(r->features.static_face.flat, 1);
  // Capacity is above zero, so the caller's context has taken over the cache of the run.
  EXPECT_TRUE(context.cache == r->cache);

  // The cube's whole bottom face against the ground: four contacts at its corners.
  FaceFeature bottom;
  bottom.vertices = {{-0.5f, -0.1f, -0.5f, 1.0f}, {0.5f, -0.1f, -0.5f, 1.0f}, {0.5f, -0.1f, 0.5f, 1.0f},
                     {-0.5f, -0.1f, 0.5f, 1.0f}};
  bottom.normal = {0.0f, -1.0f, 0.0f, 0.0f};
  bottom.flat = 1;
  // The ground face found above serves again, this time against a full quad instead of one mesh
  // triangle.
  const auto four = assemble_faces(bottom, r->features.static_face, upward(0.1f), {});
  ASSERT_TRUE(four.has_value()) << four.error().message;
  ASSERT_EQ(four->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // No corner is cut, so the points come through unchanged. Each clip starts its output one
    // corner later, and the plane plus three sides make four clips, which brings four corners back
    // to their first order.
    EXPECT_TRUE(bits_equal((*four)[i].point, bottom.vertices[i])) << i;
    EXPECT_NEAR((*four)[i].depth, 0.1f, 1e-6f);
  }
}

TEST_F(CubeOnGround, NeitherFaceFlatGivesTheWitness) {
  Context context = Context::make();
  SelectedManifold tilted = upward(0.1f);
  // Its dot product with the ground normal is 0.8, below the 0.99 needed for a flat face, and no
  // cube face does better.
  tilted.normal = {0.6f, 0.8f, 0.0f, 0.0f};
  const auto r = calculate_append(context, hull, sunk, ground, tilted, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->contacts.size(), 1u);
  EXPECT_TRUE(bits_equal(r->contacts[0].point, tilted.fallback_point));
  EXPECT_TRUE(bits_equal(r->contacts[0].normal, tilted.normal));
  EXPECT_EQ(r->contacts[0].depth, 0.1f);
  EXPECT_EQ(r->contacts[0].reversed, 0);
}

TEST_F(CubeOnGround, CapacityAndInputChecksInOrder) {
  Context context = Context::make();
  // Sixteen contacts fill the list, so even a capacity of 1 is refused; below, 17 is too much for
  // an empty one.
  const std::vector<Contact> full(16, Contact{{0, 0, 0, 1}, {0, 1, 0, 0}, 0.0f, 0});
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, upward(0.1f, 1), full).error().message,
            "invalid selected manifold capacity");
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, upward(0.1f, 17), {}).error().message,
            "invalid selected manifold capacity");
  const std::vector<Contact> bad_point{Contact{{0, 0, 0, 0}, {0, 1, 0, 0}, 0.0f, 0}};
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, upward(0.1f, 4), bad_point).error().message,
            "invalid selected manifold existing contacts");
  // A depth of 20000 passes the 10000 limit, while the fallback point it also sets stays within
  // its own limit of 100000.
  SelectedManifold m = upward(20000.0f);
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, m, {}).error().message,
            "invalid selected manifold margins or depth");
  m = upward(0.1f);
  // From here each case spoils one field of otherwise good input, so the message shows which check
  // refused it.
  m.normal.w = 1.0f;
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, m, {}).error().message, "invalid selected manifold normal");
  m = upward(0.1f);
  m.fallback_point.w = 0.0f;
  EXPECT_EQ(calculate_append(context, hull, sunk, ground, m, {}).error().message,
            "invalid selected manifold fallback point");
  Pose broken = sunk;
  broken[1].y = std::nanf("");
  EXPECT_EQ(calculate_append(context, hull, broken, ground, upward(0.1f), {}).error().message,
            "invalid selected manifold matrix");
  auto triangle = ground;
  triangle[2].w = 0.0f;
  EXPECT_EQ(calculate_append(context, hull, sunk, triangle, upward(0.1f), {}).error().message,
            "invalid selected manifold triangle");
  // A degenerate ground triangle.
  triangle = {ground[0], ground[0], ground[2]};
  EXPECT_EQ(calculate_append(context, hull, sunk, triangle, upward(0.1f), {}).error().message,
            "degenerate contact feature");
}

TEST_F(CubeOnGround, CapacityZeroKeepsContactsAndContext) {
  Context context = Context::make();
  // A hand-set entry, to be found again afterwards. The support search still runs with zero
  // capacity, but on the copy of the context.
  context.cache[2] = 3;
  const Context before = context;
  const std::vector<Contact> existing{Contact{{5, 0, 5, 1}, {0, 1, 0, 0}, 0.25f, 0}};
  const auto r = calculate_append(context, hull, sunk, ground, upward(0.1f, 0), existing);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->contacts.size(), 1u);
  EXPECT_TRUE(bits_equal(r->contacts[0].point, existing[0].point));
  EXPECT_TRUE(context.cache == before.cache);
}

TEST_F(CubeOnGround, NearbyContactOnlyRaisesDepth) {
  Context context = Context::make();
  const auto first = calculate_append(context, hull, sunk, ground, upward(0.1f), {});
  ASSERT_TRUE(first.has_value());
  // The same cube a little deeper: every corner lands within 0.01 of a contact already held,
  // with the same signed normal, so the list keeps its size and takes the larger depth.
  const auto second =
      calculate_append(context, hull, translation(0.0f, 0.395f, 0.0f), ground, upward(0.105f, 8), first->contacts);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->contacts.size(), first->contacts.size());
  for (const Contact& c : second->contacts) EXPECT_NEAR(c.depth, 0.105f, 1e-6f);
}

TEST(ContactManifold, ClippingLeavingFewPointsAddsTheWitness) {
  // A reference square and an incident triangle of which one corner dips under it.
  FaceFeature reference;
  reference.vertices = {{-1, 0, -1, 1}, {1, 0, -1, 1}, {1, 0, 1, 1}, {-1, 0, 1, 1}};
  reference.normal = {0, 1, 0, 0};
  reference.flat = 1;
  FaceFeature incident;
  // The edges rise from -0.05 to 1, so they cross the plane about a twentieth of the way along, at
  // x or z near 0.14, well inside the square.
  incident.vertices = {{0, -0.05f, 0, 1}, {3, 1, 0, 1}, {0, 1, 3, 1}};
  incident.normal = {0.5f, -0.5f, 0.5f, 0};
  const SelectedManifold m{{0, 1, 0, 0}, {0, -0.05f, 0, 1}, 8, 0.0f, 0.0f, 0.05f};
  // The square goes in as the second face and is the one marked flat, so it is the reference.
  const auto r = assemble_faces(incident, reference, m, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The dipping corner and the two crossings of the plane, all inside the square: no witness.
  ASSERT_EQ(r->size(), 3u);
  float deepest = 0.0f;
  for (const Contact& c : *r) deepest = std::max(deepest, c.depth);
  // With zero margins the depth is the plain distance of the dipping corner below the plane.
  EXPECT_EQ(deepest, 0.05f);

  // A segment dipping under the square: one crossing (twice, merged) and one end, two contacts,
  // so the witness (reversed 0) is added as well.
  FaceFeature segment;
  // A polygon of two points is walked there and back, so its one crossing at the origin is found
  // in both directions.
  segment.vertices = {{-0.5f, -0.05f, 0, 1}, {0.5f, 0.05f, 0, 1}};
  segment.normal = {0, 0, 0, 1};
  // The witness point sits at x = 0.3, away from the contacts at -0.5 and 0, so it cannot merge
  // with either.
  const SelectedManifold w{{0, 1, 0, 0}, {0.3f, -0.05f, 0, 1}, 8, 0.0f, 0.0f, 0.05f};
  const auto few = assemble_faces(segment, reference, w, {});
  ASSERT_TRUE(few.has_value()) << few.error().message;
  ASSERT_EQ(few->size(), 3u);
  // The witness is offered after the clipped points and therefore comes last.
  EXPECT_EQ(few->back().reversed, 0);
  EXPECT_TRUE(bits_equal(few->back().point, w.fallback_point));
}

TEST(ContactManifold, ClipKeepsThePositiveSide) {
  const std::vector<Vec4> square{{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
  const auto half = clip(square, {0, 0, 0, 1}, {1, 0, 0, 0});
  ASSERT_TRUE(half.has_value());
  // The output begins with the crossing on the first edge, (0, -1), and goes on in the order of
  // the input; the corners at x = -1 are gone.
  const std::vector<Vec4> expected{{0, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(half->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(bits_equal((*half)[i], expected[i])) << i;
  // All 21 points lie on the kept side, so the count alone causes the refusal. Equal points are
  // not merged by a clip, and 20 of them still pass.
  const std::vector<Vec4> many(21, Vec4{1, 0, 0, 1});
  EXPECT_EQ(clip(many, {0, 0, 0, 1}, {1, 0, 0, 0}).error().message, "contact clipping exceeds range");
  EXPECT_EQ(clip(many, {0, 0, 0, 1}, {1, 0, 0, 0}).error().message, "contact clipping exceeds range");
  EXPECT_TRUE(clip(std::span(many).first(20), {0, 0, 0, 1}, {1, 0, 0, 0}).has_value());
}

// Order matters, and the depth is compared as bits, so 0 and -0 count as different.
bool same_contacts(std::span<const Contact> a, std::span<const Contact> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!bits_equal(a[i].point, b[i].point) || !bits_equal(a[i].normal, b[i].normal) ||
        std::bit_cast<std::uint32_t>(a[i].depth) != std::bit_cast<std::uint32_t>(b[i].depth) ||
        a[i].reversed != b[i].reversed) {
      return false;
    }
  }
  return true;
}

// The in-place form is the value form on the caller's list: the same contacts to the bit, the
// same context afterwards and the same refusals, and the list keeps its room.
TEST_F(CubeOnGround, InPlaceAppendIsTheAppendOnTheList) {
  // Turns the pose about the z axis and leaves the third axis and the translation as they are.
  const auto turned = [](float angle, float x, float y, float z) {
    Pose pose = translation(x, y, z);
    pose[0] = {std::cos(angle), std::sin(angle), 0.0f, 0.0f};
    pose[1] = {-std::sin(angle), std::cos(angle), 0.0f, 0.0f};
    return pose;
  };
  SelectedManifold tilted = upward(0.1f);
  tilted.normal = {0.6f, 0.8f, 0.0f, 0.0f};
  // Nonzero margins bring the shifting of both faces into the comparison.
  SelectedManifold margins = upward(0.05f, 6);
  margins.hull_margin = 0.02f;
  margins.static_margin = 0.01f;
  const std::vector<Contact> none;
  // The first contact sits at a bottom corner of the sunk cube, with the reversed flag that
  // ground-reference contacts carry, so it is placed for a merge. The second is too far away to
  // merge.
  const std::vector<Contact> two{Contact{{0.5f, -0.1f, 0.5f, 1}, {0, 1, 0, 0}, 0.1f, 1},
                                 Contact{{3, 0, 3, 1}, {0, 1, 0, 0}, 0.2f, 0}};
  // Leaves one free place: capacity 1 is accepted and capacity 2 refused.
  const std::vector<Contact> fifteen(15, Contact{{0, 0, 0, 1}, {0, 1, 0, 0}, 0.0f, 0});
  const std::vector<Contact> bad{Contact{{0, 0, 0, 0}, {0, 1, 0, 0}, 0.0f, 0}};
  struct Case {
    Pose pose;
    SelectedManifold manifold;
    const std::vector<Contact>* existing;
  };
  // Covers flat and tilted witnesses, turned cubes, margins, merging, a nearly full list, two
  // refusals and zero capacity.
  const std::vector<Case> cases{
      {sunk, upward(0.1f), &none},        {sunk, upward(0.1f, 2), &two},       {sunk, tilted, &none},
      {turned(0.3f, 0, 0.45f, 0), upward(0.1f), &two}, {turned(-1.2f, 2, 0.3f, 1), margins, &none},
      {turned(0.05f, 0, 0.4f, 0), upward(0.1f, 1), &fifteen}, {sunk, upward(0.1f, 2), &fifteen},
      {sunk, upward(0.1f), &bad},         {sunk, upward(0.1f, 0), &two},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    // Each form gets its own fresh context, so neither can profit from the cache the other leaves
    // behind.
    Context by_value = Context::make();
    Context in_place = Context::make();
    const auto expected = calculate_append(by_value, hull, c.pose, ground, c.manifold, *c.existing);
    std::vector<Contact> list;
    // Room for the largest manifold up front means the list need not move, which the pointer
    // comparison below confirms.
    list.reserve(max_contacts);
    list.assign(c.existing->begin(), c.existing->end());
    const Contact* room = list.data();
    const auto done = calculate_append_in_place(in_place, hull, c.pose, ground, c.manifold, list);
    ASSERT_EQ(done.has_value(), expected.has_value()) << k;
    EXPECT_TRUE(by_value.cache == in_place.cache) << k;
    if (!expected) {
      // After a refusal just the message is compared, as the list's content is not promised then.
      EXPECT_EQ(done.error().message, expected.error().message) << k;
      continue;
    }
    EXPECT_TRUE(same_contacts(list, expected->contacts)) << k;
    EXPECT_EQ(list.data(), room) << k;

    // The oriented form likewise, from the witness point of the static side.
    Context oriented_value = Context::make();
    Context oriented_place = Context::make();
    // A point on the ground plane, given as the triangle's side of the witness.
    const Vec4 first_point{0.0f, 0.0f, 0.0f, 1.0f};
    const auto oriented = calculate_oriented_append(oriented_value, hull, c.pose, ground, c.manifold, *c.existing,
                                                    first_point);
    // No room is reserved here because the contents are compared and not the storage.
    std::vector<Contact> oriented_list(c.existing->begin(), c.existing->end());
    const auto oriented_done = calculate_oriented_append_in_place(oriented_place, hull, c.pose, ground, c.manifold,
                                                                  oriented_list, first_point);
    ASSERT_EQ(oriented_done.has_value(), oriented.has_value()) << k;
    if (oriented) {
      EXPECT_TRUE(same_contacts(oriented_list, oriented->contacts)) << k;
    }
    EXPECT_TRUE(oriented_value.cache == oriented_place.cache) << k;
  }
}

TEST(ContactManifold, Orient) {
  const Vec4 n{0, 1, 0, 0};
  // Both points at their centres: unchanged.
  auto r = orient({1, 2, 3, 1}, {4, 5, 6, 1}, n, {1, 2, 3, 1}, {4, 5, 6, 1});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(bits_equal(r->normal, n));
  EXPECT_TRUE(bits_equal(r->first, Vec4{1, 2, 3, 1}));
  // A box centre above its contact point with the normal pointing up: flipped and swapped.
  r = orient({0, 1, 0, 1}, {0, -1, 0, 1}, n, {0, 0.5f, 0, 1}, {0, -0.5f, 0, 1});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(bits_equal(r->normal, -n));
  EXPECT_TRUE(bits_equal(r->first, Vec4{0, -0.5f, 0, 1}));
  EXPECT_TRUE(bits_equal(r->second, Vec4{0, 0.5f, 0, 1}));
  // The mirrored layout: both offsets now point up, along the normal, and nothing is swapped.
  r = orient({0, -1, 0, 1}, {0, 1, 0, 1}, n, {0, -0.5f, 0, 1}, {0, 0.5f, 0, 1});
  EXPECT_TRUE(bits_equal(r->normal, n));
  // A centre with w = 0 is refused although its coordinates are fine; the next case goes over the
  // normal's limit of 10000 per component.
  EXPECT_EQ(orient({0, 0, 0, 0}, {0, 0, 0, 1}, n, {0, 0, 0, 1}, {0, 0, 0, 1}).error().message,
            "invalid manifold orientation controls");
  EXPECT_EQ(orient({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 20000, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}).error().message,
            "invalid manifold orientation controls");
}

TEST(ContactManifold, WitnessLength) {
  EXPECT_EQ(witness_length(0.0f), 0.0f);
  EXPECT_NEAR(witness_length(4.0f), 2.0f, 1e-6f);
  EXPECT_NEAR(witness_length(0.01f), 0.1f, 1e-7f);
  // A negative square is not refused; the result is NaN and the caller has to notice it.
  EXPECT_TRUE(std::isnan(witness_length(-1.0f)));
}

TEST(ContactReduction, Reduce) {
  using contact_reduction::Record;
  // The last field is the reversed flag: normal (0, 1, 0) with weight 2 comes out as (0, -2, 0).
  const std::vector<Record> one{Record{{1, 2, 3, 1}, {0, 1, 0, 0}, 2.0f, 1}};
  auto r = contact_reduction::reduce(one);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(bits_equal(r->first, Vec4{1, 2, 3, 1}));
  EXPECT_TRUE(bits_equal(r->second, Vec4{0, -2, 0, 0}));
  const std::vector<Record> two{Record{{0, 0, 0, 1}, {1, 0, 0, 0}, 1.0f, 0}, Record{{2, 4, 0, 1}, {0, 1, 0, 0}, 0.5f, 0}};
  r = contact_reduction::reduce(two);
  ASSERT_TRUE(r.has_value());
  // The point is the plain mean of the two, since weights of 1 and 0.5 would have pulled it
  // towards the first. The second result is the sum of the normals times their weights.
  EXPECT_TRUE(bits_equal(r->first, Vec4{1, 2, 0, 1}));
  EXPECT_TRUE(bits_equal(r->second, Vec4{1, 0.5f, 0, 0}));
  EXPECT_EQ(contact_reduction::reduce({}).error().message, "invalid contact reduction input");
  // The accepted sizes run from 1 to 80, tested here on both sides of the upper end.
  EXPECT_EQ(contact_reduction::reduce(std::vector<Record>(81, one[0])).error().message,
            "invalid contact reduction input");
  EXPECT_TRUE(contact_reduction::reduce(std::vector<Record>(80, one[0])).has_value());
  std::vector<Record> bad = one;
  bad[0].weight = std::nanf("");
  EXPECT_EQ(contact_reduction::reduce(bad).error().message, "invalid contact reduction input");
  bad = one;
  // Both values are finite, so the input is accepted, but their product overflows a float and the
  // result check answers with its own message.
  bad[0].weight = 3e38f;
  bad[0].normal = {0, 3e38f, 0, 0};
  EXPECT_EQ(contact_reduction::reduce(bad).error().message, "nonfinite contact reduction result");
}

}  // namespace
}  // namespace quor_world::contact_manifold
