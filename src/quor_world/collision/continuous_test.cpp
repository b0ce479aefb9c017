#include "quor_world/collision/continuous.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/testing/packed_test_util.hpp"
#include "quor_world/body/physical_constructor.hpp"

namespace quor_world::continuous {
namespace {

using box_contacts::BoxShape;
using convex_distance::Hull;
using test::translation;

BoxShape unit_box_at(float x, float y, float z) { return BoxShape{translation(x, y, z), {0.5f, 0.5f, 0.5f}, 0.0f}; }

struct Sweep {
  Result<Hit> hit;
  Vec4 cached;
};

Sweep sweep(const Hull& hull, const Pose& start, const Pose& end, const Fixed& fixed) {
  Vec4 cached{};
  auto hit = sweep_fixed(hull, start, end, fixed, test::contact_table(), cached);
  return {std::move(hit), cached};
}

TEST(ContinuousSweep, CubeTowardABoxHitsHalfWay) {
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const Hull hull = Hull::of_mesh(cube);
  const Fixed box = Fixed::of_box(unit_box_at(2, 0, 0));  // faces 1 unit apart
  const auto s = sweep(hull, translation(0, 0, 0), translation(2, 0, 0), box);
  ASSERT_TRUE(s.hit.has_value()) << s.hit.error().text();
  ASSERT_EQ(s.hit->tag, 1u);
  EXPECT_NEAR(s.hit->fraction, 0.5f, 1e-4f);
  EXPECT_NEAR(s.hit->point.x, 1.0f, 1e-4f);
  EXPECT_EQ(s.hit->point.w, 1.0f);
  EXPECT_NEAR(s.hit->normal.x, -1.0f, 1e-4f);
  EXPECT_NEAR(test::length(s.hit->normal), 1.0f, 1e-4f);

  // A slanted approach along x and y still meets the near face.
  const auto slanted = sweep(hull, translation(0, 0.2f, 0), translation(2, 0.4f, 0), box);
  ASSERT_TRUE(slanted.hit.has_value());
  ASSERT_EQ(slanted.hit->tag, 1u);
  EXPECT_NEAR(slanted.hit->fraction, 0.5f, 1e-4f);
}

TEST(ContinuousSweep, MovingAwayOrStoppingShortMisses) {
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const Hull hull = Hull::of_mesh(cube);
  const Fixed box = Fixed::of_box(unit_box_at(2, 0, 0));
  for (const Pose& end : {translation(-2, 0, 0), translation(0.9f, 0, 0), translation(0, 3, 0)}) {
    const auto s = sweep(hull, translation(0, 0, 0), end, box);
    ASSERT_TRUE(s.hit.has_value()) << s.hit.error().text();
    EXPECT_EQ(s.hit->tag, 0u);
  }
  // Not moving at all.
  const auto still = sweep(hull, translation(0, 0, 0), translation(0, 0, 0), box);
  ASSERT_TRUE(still.hit.has_value());
  EXPECT_EQ(still.hit->tag, 0u);
}

TEST(ContinuousSweep, TouchingAtTheStartGivesTheWitness) {
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const Hull hull = Hull::of_mesh(cube);
  const BoxShape target = unit_box_at(2, 0, 0);
  const Pose start = translation(1.05f, 0, 0);  // sunk 0.05 into the box
  const auto s = sweep(hull, start, translation(3, 0, 0), Fixed::of_box(target));
  ASSERT_TRUE(s.hit.has_value()) << s.hit.error().text();
  ASSERT_EQ(s.hit->tag, 1u);
  EXPECT_EQ(s.hit->fraction, 0.0f);

  convex_distance::Context context = convex_distance::Context::make();
  Vec4 cached{};
  const auto w = box_contacts::witness(context, hull, start, target, test::contact_table(), cached);
  ASSERT_TRUE(w.has_value());
  ASSERT_EQ(w->tag, 2);
  EXPECT_TRUE(bits_equal(s.hit->normal, w->normal));
  EXPECT_TRUE(bits_equal(s.hit->point, w->second));
  EXPECT_GT(std::fabs(s.hit->normal.x), 0.99f);
  EXPECT_TRUE(bits_equal(s.cached, cached));  // the caller's cached normal is kept up to date
}

TEST(ContinuousSweep, RoundShapesAndSphereHulls) {
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  // A disk's support is its centre pushed out by the radius along d.
  round_contacts::RoundShape disk{round_contacts::RoundKind::disk, translation(0, -2, 0), 0.5f, 0.0f, 0.0f};
  const Fixed fixed = Fixed::of_round(disk);
  EXPECT_TRUE(bits_equal(fixed.support({0, 4, 0, 0}), Vec4{0, -1.5f, 0, 1}));
  EXPECT_TRUE(bits_equal(fixed.support({0, 0, 0, 0}), Vec4{0, -2, 0, 1}));
  const auto down = sweep(Hull::of_mesh(cube), translation(0, 0, 0), translation(0, -3, 0), fixed);
  ASSERT_TRUE(down.hit.has_value()) << down.hit.error().text();
  ASSERT_EQ(down.hit->tag, 1u);
  EXPECT_NEAR(down.hit->fraction, 1.0f / 3.0f, 1e-3f);
  EXPECT_NEAR(down.hit->normal.y, 1.0f, 1e-4f);

  // A sphere hull of radius 0.25 toward a box: contact when its centre is 0.25 from the face.
  const auto ball = sweep(Hull::sphere(0.25f), translation(0, 0, 0), translation(2, 0, 0),
                          Fixed::of_box(unit_box_at(2, 0, 0)));
  ASSERT_TRUE(ball.hit.has_value()) << ball.hit.error().text();
  ASSERT_EQ(ball.hit->tag, 1u);
  EXPECT_NEAR(ball.hit->fraction, 0.625f, 1e-3f);
  EXPECT_NEAR(ball.hit->normal.x, -1.0f, 1e-3f);
}

TEST(ContinuousSweep, SupportTies) {
  const Fixed box = Fixed::of_box(unit_box_at(0, 0, 0));
  // Along +x four corners tie; the earliest (corner 1: +x, -y, -z) wins.
  EXPECT_TRUE(bits_equal(box.support({1, 0, 0, 0}), Vec4{0.5f, -0.5f, -0.5f, 1}));
  const std::array<Vec4, 3> tri{Vec4{1, 0, 0, 1}, Vec4{1, 0, 0, 1}, Vec4{1, 0, 0, 1}};
  EXPECT_TRUE(bits_equal(triangle_support(tri, {1, 0, 0, 0}), tri[0]));
  const std::array<Vec4, 3> t2{Vec4{0, 0, 0, 1}, Vec4{1, 0, 0, 1}, Vec4{1, 0, 0.5f, 1}};
  EXPECT_TRUE(bits_equal(triangle_support(t2, {1, 0, 0, 0}), t2[1]));  // the third only when strictly greater
  EXPECT_TRUE(bits_equal(triangle_support(t2, {1, 0, 1, 0}), t2[2]));
}

TEST(ContinuousRayCast, ACubeFallingOntoATriangle) {
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const Hull hull = Hull::of_mesh(cube);
  // A large ground triangle at y = 0 under the cube.
  const std::array<Vec4, 3> ground{Vec4{-5, 0, -5, 1}, Vec4{-5, 0, 5, 1}, Vec4{5, 0, 0, 1}};
  convex_distance::Context context = convex_distance::Context::make();
  const auto hit = ray_cast(hull, translation(0, 1.5f, 0), translation(0, -1.5f, 0), ground, context);
  ASSERT_TRUE(hit) << hit.error().text();
  ASSERT_EQ(hit->tag, 1u);
  EXPECT_NEAR(hit->fraction, 1.0f / 3.0f, 1e-4f);  // its bottom meets the ground after 1 of 3 m
  // Face on face the normal is the one of the simplex the cast ended with: near the face's.
  EXPECT_GT(hit->normal.y, 0.95f);
  EXPECT_NEAR(hit->point.y, 0.5f, 1e-4f);

  // Moving away, stopping short, or passing beside the triangle: no hit.
  for (const auto& [from, to] : {std::pair{translation(0, 1.5f, 0), translation(0, 3, 0)},
                                 std::pair{translation(0, 1.5f, 0), translation(0, 0.8f, 0)},
                                 std::pair{translation(9, 1.5f, 0), translation(9, -1.5f, 0)}}) {
    convex_distance::Context fresh = convex_distance::Context::make();
    const auto miss = ray_cast(hull, from, to, ground, fresh);
    ASSERT_TRUE(miss) << miss.error().text();
    EXPECT_EQ(miss->tag, 0u);
  }
}

TEST(ContinuousRaySimplex, ClosestPointsByCount) {
  RaySimplex s;
  Vec4 v{};
  EXPECT_FALSE(s.closest(v));
  s.w[0] = {1, 1, 0, 0};
  s.w[1] = {1, -1, 0, 0};
  s.lengths = {2, 2, 0, 0};
  s.count = 2;
  ASSERT_TRUE(s.closest(v));
  EXPECT_EQ(s.count, 2);
  EXPECT_TRUE(bits_equal(v, Vec4{1, 0, 0, 0}));
  // A segment whose first point is nearest keeps that point alone.
  s.w[0] = {1, 0, 0, 0};
  s.w[1] = {2, 0, 0, 0};
  s.lengths = {1, 4, 0, 0};
  s.count = 2;
  ASSERT_TRUE(s.closest(v));
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.largest, 1.0f);
  EXPECT_TRUE(bits_equal(v, Vec4{1, 0, 0, 0}));
}

TEST(ContinuousHelpers, NormalizeMeanAndResponse) {
  EXPECT_TRUE(bits_equal(normalize({0, 0, 0, 0}), Vec4{0, 0, 0, 0}));
  const Vec4 n = normalize({3, 0, 4, 0});
  EXPECT_NEAR(n.x, 0.6f, 1e-6f);
  EXPECT_NEAR(n.z, 0.8f, 1e-6f);

  const std::vector<Vec4> points{{1, 2, 3, 1}, {3, 2, 1, 1}, {2, 5, 2, 1}};
  const auto m = mean(points);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->x, 2.0f, 1e-6f);
  EXPECT_NEAR(m->y, 3.0f, 1e-6f);
  EXPECT_EQ(m->w, 1.0f);
  EXPECT_FALSE(mean({}).has_value());

  // Approaching along -y onto a +y normal: the normal part is removed in proportion to 1 − m.
  const auto r = response({0, 1, 0, 0}, 0.0f, {1, -2, 0, 0}, {0, 0, 0, 0}, 1.0f);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(bits_equal(*r, Vec4{1, 0, 0, 0}));
  const auto kept = response({0, 1, 0, 0}, 1.0f, {1, -2, 0, 0}, {0, 1, 0, 0}, 1.0f);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(bits_equal(*kept, Vec4{1, -1, 0, 0}));
  EXPECT_FALSE(response({0, 1, 0, 0}, 0.0f, {1, 2, 0, 0}, {}, 1.0f).has_value());
  EXPECT_FALSE(response({0, 1, 0, 0}, 0.0f, {1, 0, 0, 0}, {}, 1.0f).has_value());
}

// A 2 kg body with moments 1, 2, 4 and its centre of mass 0.5 along its z axis.
physical_constructor::Words body_words() {
  physical_constructor::Settings s{};
  const auto put = [&s](std::size_t at, float v) { s[at] = bits(v); };
  put(0, 2.0f);
  put(4, 1.0f);
  put(9, 2.0f);
  put(14, 4.0f);
  put(19, 1.0f);
  put(22, 0.5f);
  s[24] = 1;
  for (std::size_t i = 40; i <= 44; ++i) put(i, 3.4028235e38f);
  put(59, 10.0f);
  auto state = physical_constructor::initialize(s, 0, 0);
  EXPECT_TRUE(state.has_value());
  return state->words;
}

TEST(ContinuousBody, StepRecordAndCorrection) {
  auto words = body_words();
  const std::span<std::uint32_t> body(words.data(), 265);
  // Pretend a prediction moved the centre of mass by (1, 0, 0).
  const Vec4 centre = load_vec(body, 112);
  store_vec(body, 168, centre - Vec4{1, 0, 0, 0});
  const StepRecord rec = step(body);
  EXPECT_EQ(rec[16], 1.0f);  // displacement
  EXPECT_EQ(rec[19], 0.0f);
  const Vec4 published = load_vec(body, 128);
  EXPECT_EQ(rec[12], published.x - 1.0f);  // moved back
  EXPECT_EQ(rec[36], published.x);         // unchanged copy
  EXPECT_EQ(rec[20], centre.x - 1.0f);

  const Vec4 target{3, 4, 5, 1};
  ASSERT_TRUE(apply(body, target).has_value());
  EXPECT_TRUE(bits_equal(load_vec(body, 112), target));
  // The published origin sits 0.5 behind the centre of mass along the body's z axis.
  EXPECT_TRUE(bits_equal(load_vec(body, 128), Vec4{3, 4, 4.5f, 1}));
  EXPECT_TRUE(bits_equal(load_vec(body, 216), target - centre));

  const auto words_before = words;
  EXPECT_EQ(apply(body, {std::numeric_limits<float>::infinity(), 0, 0, 1}).error().message,
            "nonfinite continuous correction");
  EXPECT_EQ(words, words_before);
}

}  // namespace
}  // namespace quor_world::continuous
