/*
 * Checks the convex distance code on shapes small enough to work out by hand: a cube with
 * half-extents of 0.5, round hulls and spheres, set against triangles and short point lists. The
 * UnitCube cases go from single distance queries to whole triangle contacts and the support cache
 * that links them, while the plain tests take the feature, simplex and depth helpers one at a
 * time. A Context carries its simplex and cache from one call to the next, so a test that reuses
 * one depends on the order of its calls. Refused input is recognised by its exact message, so
 * rewording a message breaks these tests.
 */
#include "quor_world/collision/convex_distance.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/collision/round_contacts.hpp"

namespace quor_world::convex_distance {
namespace {

using test::length;
using test::translation;

// Converts the shared fixture directions into a ContactDirections. The loop is bounded by the
// fixture's length, so the fixture may not hold more entries than the directions array has room
// for. The radius is stored as given, which lets a test pass -1 to have it refused.
ContactDirections table(float radius = 0.0f) {
  ContactDirections t;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < dirs.size(); ++i) t.directions[i] = test::to_vec(dirs[i]);
  t.radius = radius;
  return t;
}

// A large triangle in the plane y = 0 under the origin.
const std::array<Vec4, 3> ground{Vec4{-100.0f, 0.0f, -100.0f, 1.0f}, Vec4{-100.0f, 0.0f, 100.0f, 1.0f},
                                 Vec4{100.0f, 0.0f, 0.0f, 1.0f}};

// Cube and ground shared by the cases below. The mesh is declared before the hull because members
// are initialised in that order and the hull is built from the mesh.
class UnitCube : public testing::Test {
 protected:
  collision_mesh::Mesh mesh = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  Hull hull = Hull::of_mesh(mesh);
  Static triangle = Static::of_points(ground);
};

// With its centre at y = 1 the cube's bottom face lies at 0.5, so the gap to the ground is 0.5.
// That is inside a margin of 1 and outside one of 0.25. The context is const, so both queries
// start from the same simplex and cache.
TEST_F(UnitCube, DistanceQueryConvergesWithinMargin) {
  const Context fresh = Context::make();
  const auto q = run_query(hull, translation(0.0f, 1.0f, 0.0f), triangle, true, fresh.simplex.v, fresh.simplex,
                           fresh.cache, 1.0f);
  ASSERT_TRUE(q.has_value()) << q.error().message;
  EXPECT_EQ(q->converged, 1);
  EXPECT_EQ(q->within_margin, 1);
  EXPECT_EQ(q->tag, 1u);
  EXPECT_NEAR(length(q->v), 0.5f, 1e-5f);
  EXPECT_NEAR(q->v.y, -0.5f, 1e-5f);  // from the hull towards the static shape
  // Point a belongs to the static shape and point b to the hull, so v = pa - pb = 0 - 0.5 = -0.5
  // along y.
  EXPECT_NEAR(q->pa.y, 0.0f, 1e-5f);
  EXPECT_NEAR(q->pb.y, 0.5f, 1e-5f);
  EXPECT_EQ(q->pa.w, 1.0f);

  const auto apart = run_query(hull, translation(0.0f, 1.0f, 0.0f), triangle, true, fresh.simplex.v,
                               fresh.simplex, fresh.cache, 0.25f);
  ASSERT_TRUE(apart.has_value());
  // A gap beyond the margin ends with both flags at 0, which tells it apart from an overlap, where
  // within_margin is 1.
  EXPECT_EQ(apart->converged, 0);
  EXPECT_EQ(apart->within_margin, 0);
  EXPECT_EQ(apart->tag, 0u);
}

// Each call spoils one input and leaves the others usable: a negative margin, a start vector with
// w = 1, a static point with w = 0, an empty point list and a NaN in the pose. The pose is spoilt
// last because the earlier calls share it.
TEST_F(UnitCube, DistanceQueryInputChecks) {
  const Context c = Context::make();
  Pose pose = translation(0.0f, 1.0f, 0.0f);
  EXPECT_EQ(run_query(hull, pose, triangle, false, c.simplex.v, c.simplex, c.cache, -1.0f).error().message,
            "invalid convex distance input");
  EXPECT_EQ(run_query(hull, pose, triangle, false, {1, 0, 0, 1}, c.simplex, c.cache, 1.0f).error().message,
            "invalid convex distance input");
  std::array<Vec4, 3> bad = ground;
  bad[1].w = 0.0f;
  EXPECT_EQ(run_query(hull, pose, Static::of_points(bad), false, c.simplex.v, c.simplex, c.cache, 1.0f)
                .error()
                .message,
            "invalid convex distance input");
  EXPECT_EQ(run_query(hull, pose, Static::of_points({}), false, c.simplex.v, c.simplex, c.cache, 1.0f)
                .error()
                .message,
            "invalid convex distance input");
  pose[2].x = std::nanf("");
  EXPECT_EQ(run_query(hull, pose, triangle, false, c.simplex.v, c.simplex, c.cache, 1.0f).error().message,
            "invalid convex distance input");
}

// At y = 0.4 the bottom face is at -0.1, below the ground. An overlap has no separating vector to
// converge on, so the result is converged 0 with within_margin 1, and a caller has to read both
// flags.
TEST_F(UnitCube, OverlapEndsTheQueryAsOverlapping) {
  const Context c = Context::make();
  const auto q = run_query(hull, translation(0.0f, 0.4f, 0.0f), triangle, false, c.simplex.v, c.simplex, c.cache,
                           0.0f);
  ASSERT_TRUE(q.has_value()) << q.error().message;
  EXPECT_EQ(q->converged, 0);
  EXPECT_EQ(q->within_margin, 1);
}

TEST_F(UnitCube, StaticContactAtMarginsZeroAndOne) {
  Context context = Context::make();
  const Vec4 down{0.0f, -1.0f, 0.0f, 0.0f};
  // Margin 0: the one-direction depth test already says apart.
  auto c = context.contact_triangle(hull, translation(0.0f, 1.0f, 0.0f), ground, down, table(), 0.0f);
  // Along the downward direction the gap is 0.5, more than the margin of 0. The call succeeds with
  // tag 0 and hands the direction back bit for bit, so it can serve as the start of a next query.
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->tag, 0u);
  EXPECT_TRUE(bits_equal(c->normal, down));
  // Margin 1: a contact, the static point pushed towards the hull by the margin.
  c = context.contact_triangle(hull, translation(0.0f, 1.0f, 0.0f), ground, down, table(), 1.0f);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->tag, 1u);
  EXPECT_NEAR(c->normal.x, 0.0f, 1e-5f);
  // The normal is the unnormalised separation, here 0.5 long, so callers that need a unit vector
  // must scale it. The static point moves from y = 0 to 1 by the margin, while the hull point
  // stays on the cube at 0.5.
  EXPECT_NEAR(c->normal.y, -0.5f, 1e-5f);
  EXPECT_NEAR(c->static_point.y, 1.0f, 1e-5f);
  EXPECT_NEAR(c->hull_point.y, 0.5f, 1e-5f);
  // The context keeps the simplex of the contact it returned, and a later call on the same context
  // starts from it.
  EXPECT_TRUE(bits_equal(context.simplex.v, c->simplex.v));
}

// The bottom face is 0.1 below the ground and the margin is 0, so the static point stays near y =
// 0 and the hull point is near -0.1. Static minus hull is then the depth, 0.1.
TEST_F(UnitCube, SunkCubeGivesDepthAlongY) {
  Context context = Context::make();
  const auto c = context.contact_triangle(hull, translation(0.0f, 0.4f, 0.0f), ground, {0.0f, -1.0f, 0.0f, 0.0f},
                                          table(), 0.0f);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  ASSERT_EQ(c->tag, 1u);
  const float n = length(c->normal);
  // Dividing by the length and taking the absolute value leaves the normal's length and sign open;
  // only its axis is checked.
  EXPECT_NEAR(std::fabs(c->normal.y) / n, 1.0f, 1e-5f);
  EXPECT_NEAR(c->static_point.y - c->hull_point.y, 0.1f, 1e-4f);
  EXPECT_NEAR(c->hull_point.y, -0.1f, 1e-4f);
}

// The cube reaches x = 0.5 and the wall stands at x = 5, so +x shows a gap of 4.5. The returned
// normal reveals which direction replaced the zero vector.
TEST_F(UnitCube, ZeroDirectionStartsAlongX) {
  Context context = Context::make();
  // Far to the side along +x, with no margin: the first direction (+x) already separates.
  const std::array<Vec4, 3> wall{Vec4{5.0f, -10.0f, -10.0f, 1.0f}, Vec4{5.0f, 10.0f, 0.0f, 1.0f},
                                 Vec4{5.0f, -10.0f, 10.0f, 1.0f}};
  const auto c = context.contact_triangle(hull, Pose::identity(), wall, Vec4{}, table(), 0.0f);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->tag, 0u);
  EXPECT_TRUE(bits_equal(c->normal, Vec4{1.0f, 0.0f, 0.0f, 0.0f}));
}

// Cache slots hold vertex indices, so for the cube 7 is the last usable value and 8 is one past
// the end. A stale index from a larger mesh must be refused before it is used to look up a vertex.
TEST_F(UnitCube, CacheFromAnotherMeshRefused) {
  Context context = Context::make();
  context.cache[3] = 8;  // the cube has 8 vertices
  EXPECT_EQ(context.contact_triangle(hull, translation(0, 1, 0), ground, {0, -1, 0, 0}, table(), 1.0f).error().message,
            "invalid triangle mesh contact input");
  EXPECT_EQ(context.feature_support(hull, Pose::identity(), {0, -1, 0, 0}).error().message,
            "feature support cache belongs to another mesh");
  context.cache[3] = 7;
  const auto cache = context.feature_support(hull, Pose::identity(), {0, -1, 0, 0});
  ASSERT_TRUE(cache.has_value());
  // Slot 6 names the vertex that was found. The four bottom corners score the same along -y, so
  // the test checks the sign of y and not a particular index.
  EXPECT_LT(mesh.position((*cache)[6]).y, 0.0f);
  // A round hull's cache must be all zero.
  Context round_context = Context::make();
  round_context.cache[0] = 1;
  EXPECT_EQ(round_context.contact_triangle(Hull::round(0.3f, 0.1f), translation(0, 1, 0), ground, {0, -1, 0, 0},
                                           table(), 1.0f)
                .error()
                .message,
            "invalid triangle mesh contact input");
}

// Scaling a unit direction by 1.1 brings its squared length to about 1.21. The other two cases are
// a start direction with w = 1 and a table with a negative radius.
TEST_F(UnitCube, TriangleContactInputChecks) {
  Context context = Context::make();
  const Pose pose = translation(0, 1, 0);
  auto bad_table = table();
  bad_table.directions[10] = bad_table.directions[10] * 1.1f;
  EXPECT_EQ(context.contact_triangle(hull, pose, ground, {0, -1, 0, 0}, bad_table, 1.0f).error().message,
            "invalid triangle mesh contact input");
  EXPECT_EQ(context.contact_triangle(hull, pose, ground, {0, -1, 0, 1}, table(), 1.0f).error().message,
            "invalid triangle mesh contact input");
  EXPECT_EQ(context.contact_triangle(hull, pose, ground, {0, -1, 0, 0}, table(-1.0f), 1.0f).error().message,
            "invalid triangle mesh contact input");
}

TEST_F(UnitCube, MeshSupportClimbsAndCaches) {
  SupportCache cache{};
  const auto p = mesh_support(hull, translation(3.0f, 0.0f, 0.0f), {1.0f, 1.0f, 1.0f, 0.0f}, cache);
  ASSERT_TRUE(p.has_value());
  // The corner (0.5, 0.5, 0.5) scores highest along (1, 1, 1), and the pose moves it by 3 along x.
  // The cache stores its vertex index, 7, and not the moved point.
  EXPECT_TRUE(bits_equal(*p, Vec4{3.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(cache[6], 7u);
  EXPECT_EQ(cache[0], 7u);
  // Warm start: slot 6 already names the answer.
  cache[0] = 0;
  ASSERT_TRUE(mesh_support(hull, Pose::identity(), {1.0f, 1.0f, 1.0f, 0.0f}, cache).has_value());
  EXPECT_EQ(cache[6], 7u);
  EXPECT_EQ(cache[0], 0u);  // the start slot was 6, which it refreshed
  // Gains below 1e-6 do not move the climb: along +x every +x corner scores the same, so the
  // climb stops at the first one it reaches.
  SupportCache flat{};
  const auto q = mesh_support_local(hull, Pose::identity(), {1.0f, 0.0f, 0.0f, 0.0f}, flat);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->x, 0.5f);
  // Vertex 1 is tied with the other +x corners, so this number depends on the order in which the
  // box mesh lists its vertices and links.
  EXPECT_EQ(flat[6], 1u);
}

// Along +y the three points all score 1 and the first is returned. Along (0, 1, 1) the scores are
// 1, 1 and 2, so the third wins. A comparison that let equal scores replace the best would change
// the first answer.
TEST(ConvexDistance, StaticSupportTakesFirstOfEqualPoints) {
  const std::array<Vec4, 3> points{Vec4{0, 1, 0, 1}, Vec4{1, 1, 0, 1}, Vec4{0, 1, 1, 1}};
  const Vec4 up{0, 1, 0, 0};
  EXPECT_TRUE(bits_equal(Static::of_points(points).support(up), points[0]));
  EXPECT_TRUE(bits_equal(Static::of_points(points).support({0, 1, 1, 0}), points[2]));
}

TEST(ConvexDistance, RoundHullSupportAndBounds) {
  const Hull round = Hull::round(2.0f, 0.5f);
  SupportCache cache{};
  // Along the axis the radial part is zero: the point lies on the axis.
  auto p = hull_support(round, Pose::identity(), {0.0f, -1.0f, 0.0f, 0.0f}, cache);
  EXPECT_TRUE(bits_equal(*p, Vec4{0.0f, -0.5f, 0.0f, 1.0f}));
  // Local y = 0 takes +half-height.
  p = hull_support(round, Pose::identity(), {3.0f, 0.0f, 4.0f, 0.0f}, cache);
  // The radial part (3, 4) has length 5 and is scaled to the radius 2, giving 3 × 2/5 = 1.2 and 4
  // × 2/5 = 1.6.
  EXPECT_NEAR(p->x, 1.2f, 1e-6f);
  EXPECT_NEAR(p->z, 1.6f, 1e-6f);
  EXPECT_EQ(p->y, 0.5f);

  const auto bounds = round.world_bounds(translation(1, 2, 3), 0.1f);
  ASSERT_TRUE(bounds.has_value());
  // The margin is added to the radius on x and to the half-height on y: 1 - (2 + 0.1) = -1.1 and 2
  // + (0.5 + 0.1) = 2.6.
  EXPECT_FLOAT_EQ(bounds->first.x, 1.0f - 2.1f);
  EXPECT_FLOAT_EQ(bounds->second.y, 2.0f + 0.6f);
  const auto sphere = Hull::sphere(0.5f).world_bounds(translation(1, 2, 3), 0.25f);
  EXPECT_FLOAT_EQ(sphere->second.z, 3.75f);
  EXPECT_EQ(round.world_bounds(translation(1, 2, 3), -1.0f).error().message, "invalid round body bounds controls");
  Pose skew = translation(1, 2, 3);
  // With each axis set to (1, 1, 1) the extents of 3e38 add up beyond the float maximum of about
  // 3.4e38, so finite inputs still give bounds that are not finite.
  skew[0] = skew[1] = skew[2] = {1.0f, 1.0f, 1.0f, 0.0f};
  EXPECT_EQ(Hull::round(3e38f, 3e38f).world_bounds(skew, 0.0f).error().message, "nonfinite round body bounds");
}

TEST(ConvexDistance, TriangleFeatureRegions) {
  const Vec4 a{-1, 1, -1, 0}, b{1, 1, -1, 0}, c{0, 1, 1, 0};
  // The origin projects inside: all three kept, weights summing to one.
  auto f = triangle_feature(a, b, c, b - a, c - a);
  EXPECT_EQ(f.keep, (std::array<std::uint8_t, 4>{1, 1, 1, 0}));
  EXPECT_NEAR(f.closest[1], 1.0f, 1e-6f);
  EXPECT_NEAR(f.closest[0], 0.0f, 1e-6f);
  EXPECT_NEAR(f.weights[0] + f.weights[1] + f.weights[2], 1.0f, 1e-6f);
  // Vertex region.
  const Vec4 far{5, 0, 0, 0};
  // Both edges lead away from the origin's side, so corner a at x = 5 is closest and carries the
  // whole weight.
  f = triangle_feature(far, far + Vec4{1, 0, 0, 0}, far + Vec4{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0});
  EXPECT_EQ(f.keep, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(f.weights[0], 1.0f);
  // A triangle too small for its areas to count (|va + vb + vc| <= 1e-6) gets the fixed weights.
  const Vec4 p{0, -1e-4f, -1e-4f, 0}, q{0, 1e-4f, -1e-4f, 0}, r{0, 0, 1e-4f, 0};
  // The edges' cross product is only 4e-8 long. The fixed weights still add up to one, so the
  // blended point stays within the triangle.
  f = triangle_feature(p, q, r, q - p, r - p);
  EXPECT_EQ(f.weights[0], 0.334f);
  EXPECT_EQ(f.weights[1], 0.333f);
  EXPECT_EQ(f.weights[2], 0.333f);
}

TEST(ConvexDistance, TetrahedronAroundOriginAndDegenerate) {
  const Vec4 p0{1, -1, -1, 0}, p1{-1, -1, -1, 0}, p2{0, 1, -1, 0}, p3{0, 0, 1, 0};
  // Slot 0 of keep doubles as a status: it can hold origin_inside or degenerate_simplex in place
  // of a keep flag, so test for those two before reading keep as four flags.
  EXPECT_EQ(tetrahedron_feature(p0, p1, p2, p3).keep[0], origin_inside);
  // The fourth point lies on the line through p0 and p1, so the four points share a plane and
  // enclose no volume.
  EXPECT_EQ(tetrahedron_feature(p0, p1, p2, Vec4{0.5f, -1.0f, -1.0f, 0}).keep[0], degenerate_simplex);
  // Shifted away from the origin: the closest face is kept, the opposite vertex dropped.
  const Vec4 up{0, 0, 3, 0};
  // The shift puts the face p0 p1 p2 at z = 2 and p3 at z = 4, so the closest point is (0, 0, 2).
  const auto f = tetrahedron_feature(p0 + up, p1 + up, p2 + up, p3 + up);
  EXPECT_EQ(f.keep, (std::array<std::uint8_t, 4>{1, 1, 1, 0}));
  EXPECT_NEAR(f.closest[2], 2.0f, 1e-6f);
}

TEST(ConvexDistance, NormalizeSampleAndBatchDepth) {
  const auto n = normalize_sample({3.0f, 0.0f, 4.0f, 0.0f});
  ASSERT_TRUE(n.has_value());
  EXPECT_NEAR(n->x, 0.6f, 1e-6f);
  EXPECT_NEAR(n->z, 0.8f, 1e-6f);
  // A zero vector has no direction and a NaN has no length; both must end as an error, not as a
  // normal made of NaNs.
  EXPECT_EQ(normalize_sample({}).error().message, "unsupported penetration sample normal");
  EXPECT_EQ(normalize_sample({std::nanf(""), 0, 0, 0}).error().message, "unsupported penetration sample normal");

  const Hull sphere = Hull::sphere(0.0f);
  const std::array<Vec4, 2> points{Vec4{0, 0, 0, 1}, Vec4{1, 0, 0, 1}};
  SupportCache cache{};
  const std::array<Vec4, 3> dirs{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}};
  const auto best = batch_depth(sphere, translation(0.25f, 0.0f, 0.0f), Static::of_points(points), dirs, cache);
  ASSERT_TRUE(best.has_value());
  // +x: 0.25 - 0 ; +y: 0 - 0 ; -x: -0.25 + 1: the smallest is +y, and the first of equals wins.
  EXPECT_EQ(best->first, 1u);
  const std::array<Vec4, 1> nan_direction{Vec4{std::nanf(""), 0, 0, 0}};
  // A NaN score cannot win the comparison, and with no other direction to fall back on the search
  // reports an error.
  EXPECT_EQ(batch_depth(sphere, Pose::identity(), Static::of_points(points), nan_direction, cache).error().message,
            "no finite penetration sample");
}

TEST(ConvexDistance, SimplexReduceSegmentAndBadCounts) {
  Simplex s = Context::make().simplex;
  s.count = 2;
  s.w[0] = {-1, 1, 0, 0};
  s.w[1] = {1, 1, 0, 0};
  s.a[0] = {-1, 1, 0, 1};
  s.a[1] = {1, 1, 0, 1};
  // The points were written by hand, so changed must be set too; otherwise reduce answers from its
  // stored result.
  s.changed = 1;
  EXPECT_EQ(s.reduce(), 1);
  EXPECT_TRUE(bits_equal(s.v, Vec4{0, 1, 0, 0}));
  // Both ends weigh 0.5, and the same weights blend the points in a: half of (-1, 1) plus half of
  // (1, 1) is (0, 1).
  EXPECT_TRUE(bits_equal(s.pa, Vec4{0, 1, 0, 1}));
  EXPECT_EQ(s.count, 2);
  // Unchanged since: the stored result, v untouched.
  s.v = {9, 9, 9, 0};
  EXPECT_EQ(s.reduce(), 1);
  EXPECT_EQ(s.v.x, 9.0f);
  // The origin beyond w1: only w1 stays, moved into slot 0.
  s.w[0] = {1, 3, 0, 0};
  s.changed = 1;
  s.largest_index = 1;
  EXPECT_EQ(s.reduce(), 1);
  EXPECT_EQ(s.count, 1);
  EXPECT_TRUE(bits_equal(s.w[0], Vec4{1, 1, 0, 0}));
  EXPECT_EQ(s.largest_index, 0);
  // Counts that no simplex has are refused, not read.
  s.count = 9;
  s.changed = 1;
  EXPECT_EQ(s.reduce(), 0);
  s.remove(7);
  EXPECT_FALSE(s.feature(SimplexFeature{}));
  EXPECT_EQ(s.count, 9);
}

// Two points span no triangle. With default PenetrationAxes such a static shape is refused,
// although the sphere, pose and table are ordinary.
TEST(ConvexDistance, PenetrationNeedsThreePointsInPlainMode) {
  Context context = Context::make();
  const std::array<Vec4, 2> two{Vec4{0, 0, 0, 1}, Vec4{1, 0, 0, 1}};
  Vec4 d{0, -1, 0, 0};
  EXPECT_EQ(context.penetration(Hull::sphere(0.5f), Pose::identity(), Static::of_points(two), PenetrationAxes{}, d,
                                table(), 0.0f)
                .error()
                .message,
            "invalid convex distance input");
}

TEST(ConvexDistance, SphereOnTriangleUsesItsRadius) {
  Context context = Context::make();
  // A sphere of radius 0.5 whose centre is 0.4 above the ground: it overlaps by 0.1.
  const auto c = context.contact_triangle(Hull::sphere(0.5f), translation(0.0f, 0.4f, 0.0f), ground,
                                          {0, -1, 0, 0}, table(), 0.0f);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->tag, 1u);
  // The table's radius is 0 here, so the 0.1 comes from the sphere's own radius: its lowest point
  // is at 0.4 - 0.5 = -0.1.
  EXPECT_NEAR(c->static_point.y - c->hull_point.y, 0.1f, 1e-4f);
}

}  // namespace
}  // namespace quor_world::convex_distance
