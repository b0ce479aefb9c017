#include "quor_world/track/phantom_post.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/body/physical_constructor.hpp"

namespace quor_world::phantom_post {
namespace {

using test::translation;

// A post standing on (x, 0, z) with its centre `half` above the base.
Post standing(float x, float z, float half) {
  Post p;
  refresh(p, {x, 0, z, 1}, {x, half, z, 1});
  return p;
}

CarBox box_at(const Vec4& centre, float hx, float hy, float hz) {
  return CarBox{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}}, centre, {hx, hy, hz, 0}};
}

Bounds car_bounds(const CarBox& car, const Vec4& previous) {
  Pose pose = Pose::identity();
  pose[3] = car.centre;
  const Vec4 m = car.centre - previous;
  return swept_bounds(pose, {car.half_extents.x, car.half_extents.y, car.half_extents.z}, {m.x, m.y, m.z});
}

TEST(PhantomPost, RefreshPivotAndSweptBounds) {
  const Post p = standing(1, 2, 0.5f);
  EXPECT_TRUE(bits_equal(p.top, Vec4{1, 1, 2, 1}));
  EXPECT_NEAR(p.half_length, 0.5f, 1e-6f);
  EXPECT_NEAR(p.axis.y, 1.0f, 1e-6f);
  EXPECT_EQ(p.axis.w, 0.0f);
  EXPECT_TRUE(bits_equal(p.bounds_min, Vec4{1, 0, 2, 1}));
  EXPECT_TRUE(bits_equal(p.bounds_max, Vec4{1, 1, 2, 1}));

  const Pose pose = translation(10, 20, 30);
  EXPECT_TRUE(bits_equal(pivot({1, 2, 3, 1}, pose), Vec4{11, 22, 33, 1}));

  // A box of half-extents 1, 2, 3 that moved by (+1, −2, 0) to (10, 20, 30).
  const Bounds b = swept_bounds(pose, {1, 2, 3}, {1, -2, 0});
  EXPECT_TRUE(bits_equal(b.min, Vec4{8, 18, 27, 1}));
  EXPECT_TRUE(bits_equal(b.max, Vec4{11, 24, 33, 1}));
}

TEST(PhantomPost, PenetrationAndClosest) {
  // A vertical post 0.1 inside the +x face of a box.
  const Post p = standing(0.9f, 0, 0.5f);
  const CarBox car = box_at({0, 0.5f, 0, 1}, 1, 1, 1);
  const Penetration pen = penetration(p, car);
  ASSERT_TRUE(pen.hit);
  EXPECT_NEAR(pen.push.x, 0.1f, 1e-6f);
  EXPECT_EQ(pen.push.y, 0.0f);
  EXPECT_FALSE(penetration(standing(1.2f, 0, 0.5f), car).hit);

  // A segment heading toward a box edge and stopping short: nearest at its end.
  const auto [q1, q2] = closest({2, 0, 3, 1}, {2, 0, 1.5f, 1}, box_at({0, 0, 0, 1}, 1, 1, 1));
  EXPECT_TRUE(bits_equal(q1, Vec4{2, 0, 1.5f, 1}));
  EXPECT_TRUE(bits_equal(q2, Vec4{1, 0, 1, 1}));
  // A slanted segment: the nearest point is where it comes closest to the box edge.
  const auto [s1, s2] = closest({3, 0, 0, 1}, {1, 2, 0, 1}, box_at({0, 0, 0, 1}, 1, 1, 1));
  EXPECT_NEAR(s1.x, 1.5f, 1e-5f);
  EXPECT_NEAR(s1.y, 1.5f, 1e-5f);
  EXPECT_TRUE(bits_equal(s2, Vec4{1, 1, 0, 1}));
  // Crossing the box: a point inside, where the distance is 0, and its own box point.
  const auto [i1, i2] = closest({-3, 0.5f, 0, 1}, {3, 0.5f, 0, 1}, box_at({0, 0, 0, 1}, 1, 1, 1));
  EXPECT_LE(std::fabs(i1.x), 1.0f);
  EXPECT_TRUE(bits_equal(i1, i2));
}

TEST(PhantomPost, UnmovedCarPushesOnceAtItsPosition) {
  Post swept = standing(0.9f, 0, 0.5f);
  Post pushed = swept;
  const CarBox car = box_at({0, 0.8f, 0, 1}, 1, 0.5f, 1);
  const auto result = sweep(swept, car, car.centre, car_bounds(car, car.centre));
  push(pushed, car);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(pushed.hit, 1);
  EXPECT_TRUE(bits_equal(swept.axis, pushed.axis));
  EXPECT_TRUE(bits_equal(swept.top, pushed.top));
  EXPECT_EQ(swept.hit, 0);  // cleared once the result is taken
  EXPECT_EQ(result->turned, 1);
  EXPECT_GT(swept.axis.x, 0.0f);  // leaning out of the +x face
}

TEST(PhantomPost, OutOfReachKeepsItsState) {
  Post p = standing(10, 0, 0.5f);
  p.hit = 1;
  const Post before = p;
  const CarBox car = box_at({0, 0.5f, 0, 1}, 1, 1, 1);
  EXPECT_FALSE(sweep(p, car, {-1, 0.5f, 0, 1}, car_bounds(car, {-1, 0.5f, 0, 1})).has_value());
  EXPECT_EQ(p.hit, 1);
  EXPECT_TRUE(bits_equal(p.axis, before.axis));
  EXPECT_TRUE(bits_equal(p.top, before.top));
}

TEST(PhantomPost, StraightEnoughLeavesItStanding) {
  // A tall post whose top the box grazes: the turn is far below 0.26 degrees.
  Post p = standing(0, 0, 50);
  const CarBox car = box_at({-0.49f, 99, 0, 1}, 0.5f, 0.5f, 0.5f);
  const auto result = sweep(p, car, car.centre, car_bounds(car, car.centre));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->turned, 0);
  EXPECT_GE(result->cosine, 0.99999f);
  EXPECT_TRUE(bits_equal(result->axis, p.axis));
}

TEST(PhantomPost, CarCrossingTheBaseTiltsItAcrossTheMotion) {
  Post p = standing(0, 0, 0.5f);
  const Vec4 previous{-3, 0.7f, 0, 1};
  const CarBox car = box_at({-0.8f, 0.7f, 0, 1}, 1, 0.5f, 1);  // front face now 0.2 past the post
  const auto result = sweep(p, car, previous, car_bounds(car, previous));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->turned, 1);
  EXPECT_GT(std::fabs(result->axis.z), 0.99f);  // perpendicular to the motion along x
  EXPECT_NEAR(result->axis.x, 0.0f, 1e-3f);
  EXPECT_NEAR(test::length(result->axis), 1.0f, 1e-5f);
  EXPECT_GT(p.axis.x, 0.1f);  // knocked forward
  EXPECT_LT(result->cosine, 0.99999f);

  // Turning the post's body by the result carries its old axis onto the new one.
  Pose body = Pose::identity();
  const Pose turned = turn_body(body, p.base, result->axis, result->cosine);
  EXPECT_NEAR(turned[1].x, p.axis.x, 1e-4f);
  EXPECT_NEAR(turned[1].y, p.axis.y, 1e-4f);
  EXPECT_TRUE(bits_equal(turned[3], Vec4{0, 0, 0, 1}));  // the base is the pivot
}

TEST(PhantomPost, BoxAtTheBaseCannotTurnIt) {
  // The whole post inside the box: the push shifts it clear sideways, but the shifted segment's
  // base is where the box comes nearest, so turning about the base would not help.
  Post p = standing(0, 0, 0.5f);
  const Post before = p;
  const CarBox car = box_at({0, 0, 0, 1}, 1, 1, 1);
  ASSERT_TRUE(penetration(p, car).hit);
  push(p, car);
  EXPECT_EQ(p.hit, 0);
  EXPECT_TRUE(bits_equal(p.axis, before.axis));
  EXPECT_FALSE(sweep(p, car, car.centre, car_bounds(car, car.centre)).has_value());
}

TEST(PhantomPost, TeleportsAndBrokenMotionsAreBounded) {
  // A car that jumps a million units still sweeps in a bounded number of steps.
  Post p = standing(0, 0, 0.5f);
  const Vec4 previous{-1e6f, 0.7f, 0, 1};
  const CarBox car = box_at({-0.8f, 0.7f, 0, 1}, 1, 0.5f, 1);
  const auto far = sweep(p, car, previous, car_bounds(car, previous));
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(finite(p.axis));

  // A NaN motion sweeps nothing and keeps the post.
  Post q = standing(0, 0, 0.5f);
  q.hit = 1;
  const Post before = q;
  const Vec4 broken{std::numeric_limits<float>::quiet_NaN(), 0.7f, 0, 1};
  Bounds all{{-10, -10, -10, 1}, {10, 10, 10, 1}};
  EXPECT_FALSE(sweep(q, car, broken, all).has_value());
  EXPECT_EQ(q.hit, 1);
  EXPECT_TRUE(bits_equal(q.axis, before.axis));

  // A post of no length has no direction to turn.
  Post flat;
  refresh(flat, {0, 0, 0, 1}, {0, 0, 0, 1});
  EXPECT_FALSE(sweep(flat, car, car.centre, all).has_value());
}

TEST(PhantomPost, TurnBodyQuarterTurn) {
  // A quarter turn about −z through (1, 0, 0) takes +y to +x and the origin to (1, 1, 0).
  const Pose turned = turn_body(Pose::identity(), {1, 0, 0, 1}, {0, 0, -1, 0}, 0.0f);
  EXPECT_NEAR(turned[1].x, 1.0f, 1e-6f);
  EXPECT_NEAR(turned[1].y, 0.0f, 1e-6f);
  EXPECT_NEAR(turned[0].y, -1.0f, 1e-6f);
  EXPECT_NEAR(turned[3].x, 1.0f, 1e-6f);
  EXPECT_NEAR(turned[3].y, 1.0f, 1e-6f);
  EXPECT_EQ(turned[3].w, 1.0f);
  // An unturned cosine leaves the pose alone.
  const Pose same = turn_body(translation(1, 2, 3), {0, 0, 0, 1}, {0, 1, 0, 0}, 1.0f);
  EXPECT_TRUE(bits_equal(same, translation(1, 2, 3)));
}

TEST(PhantomPost, PlaceWritesTheBodyRecord) {
  physical_constructor::Settings s{};
  const auto put = [&s](std::size_t at, float v) { s[at] = bits(v); };
  put(0, 2.0f);
  put(4, 1.0f);
  put(9, 2.0f);
  put(14, 4.0f);
  put(19, 1.0f);
  put(21, 0.5f);  // centre of mass 0.5 up the post
  s[24] = 1;
  for (std::size_t i = 40; i <= 44; ++i) put(i, 3.4028235e38f);
  put(59, 10.0f);
  auto state = physical_constructor::initialize(s, 0, 0);
  ASSERT_TRUE(state.has_value());
  const std::span<std::uint32_t> body(state->words.data(), 265);

  Pose pose = turn_body(translation(4, 0, 2), {4, 0, 2, 1}, {0, 0, -1, 0}, 0.0f);
  pose[1].w = 0.5f;  // stray w lanes are reset
  const auto out = place(body, pose);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(load_vec(body, 116 + 4).w, 0.0f);
  EXPECT_TRUE(bits_equal(load_mat(body, 116), out->published));
  EXPECT_TRUE(bits_equal(load_mat(body, 100), out->physical));
  // The centre of mass lies 0.5 along the turned y axis, now +x.
  EXPECT_NEAR(load_vec(body, 112).x, 4.5f, 1e-5f);
  EXPECT_NEAR(load_vec(body, 112).y, 0.0f, 1e-5f);

  Pose bad = pose;
  bad[3].x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(place(body, bad).has_value());
}

}  // namespace
}  // namespace quor_world::phantom_post
