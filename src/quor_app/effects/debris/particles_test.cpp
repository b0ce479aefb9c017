/*
 * Checks the particle store, its size and alpha curves and its sprite quads against numbers that
 * can be worked out by hand. The motion tests push particles, run one step and read them back by
 * index, which relies on the store keeping push order. The curve tests call half_size and alpha
 * directly on a particle that never enters a store. The last two tests build the quads of one
 * group from fixed right and up axes and compare corners, texture coordinates, normals and colour.
 */
#include "quor_app/effects/debris/particles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_app::particles {
namespace {

// The long lifetime keeps a particle alive through the short step of a test, so one expires only
// where the test sets age and lifetime itself.
Particle moving(Vec3 velocity) {
  Particle p;
  p.velocity = velocity;
  p.lifetime = 10.0f;
  return p;
}

TEST(ParticleStore, DragActsOnlyAboveTheSlowestSpeedAndNeverReverses) {
  Store store;
  // A speed of 0.005 lies under the limit where drag starts, so even a drag of 50 must leave it
  // unchanged.
  Particle slow = moving({0.005f, 0.0f, 0.0f});
  slow.drag = 50.0f;
  Particle fast = moving({2.0f, 0.0f, 0.0f});
  fast.drag = 0.5f;
  Particle braked = moving({2.0f, 0.0f, -3.0f});
  braked.drag = 100.0f;  // dt x drag = 1.6: capped at 1
  store.push(slow);
  store.push(fast);
  store.push(braked);
  store.step(0.016f);
  const auto& ps = store.particles();
  EXPECT_FLOAT_EQ(ps[0].velocity.x, 0.005f);
  EXPECT_FLOAT_EQ(ps[1].velocity.x, 2.0f * (1.0f - 0.016f * 0.5f));
  EXPECT_EQ(ps[2].velocity, (Vec3{0.0f, 0.0f, 0.0f}));
  // The move uses the velocity already slowed by drag: 2 x 0.992 = 1.984, then 0.016 x 1.984.
  EXPECT_FLOAT_EQ(ps[1].position.x, 0.016f * ps[1].velocity.x);
}

TEST(ParticleStore, GravityMotionSpinAndExpiryInTheSameStep) {
  Store store;
  Particle p = moving({0.0f, 0.0f, 0.0f});
  p.gravity = 10.0f;
  p.spin = 2.0f;
  store.push(p);
  Particle ending = p;
  ending.age = 0.99f;
  ending.lifetime = 1.0f;
  store.push(ending);
  Particle third = p;
  third.group = 7;
  store.push(third);
  store.step(0.01f);
  ASSERT_EQ(store.size(), 2u);  // the second reached its lifetime and went; the others keep order
  EXPECT_EQ(store.particles()[1].group, 7u);
  const Particle& q = store.particles()[0];
  // Gravity changes the velocity before the move: -10 x 0.01 = -0.1, then -0.1 x 0.01 = -0.001.
  // Moving first would leave the height at 0.
  EXPECT_FLOAT_EQ(q.velocity.y, -0.1f);
  EXPECT_FLOAT_EQ(q.position.y, -0.001f);
  EXPECT_FLOAT_EQ(q.angle, 0.02f);
  EXPECT_FLOAT_EQ(q.age, 0.01f);

  Store empty;
  empty.step(0.016f);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(ParticleStore, BounceOnItsGround) {
  Store store;
  Particle p = moving({1.0f, -5.0f, 2.0f});
  p.bounces = 1;
  p.restitution = 0.4f;
  p.ground = 0.0f;
  p.position = {0.0f, 0.01f, 0.0f};
  store.push(p);
  Particle through = p;
  through.bounces = 0;
  store.push(through);
  store.step(0.01f);
  // The step takes the height from 0.01 to 0.01 - 5 x 0.01 = -0.04, so the particle is put back on
  // its ground. The fall turns into a rise of 5 x 0.4 = 2, and x and z keep 0.6 of their speed.
  const Particle& b = store.particles()[0];
  EXPECT_FLOAT_EQ(b.position.y, 0.0f);
  EXPECT_FLOAT_EQ(b.velocity.x, 0.6f);
  EXPECT_FLOAT_EQ(b.velocity.z, 1.2f);
  EXPECT_FLOAT_EQ(b.velocity.y, 2.0f);
  // With no bounce left, the same fall carries on through the ground.
  EXPECT_LT(store.particles()[1].position.y, 0.0f);
}

TEST(ParticleStore, SizeCurvesHalfWayAndExponentialGrowth) {
  Particle p;
  p.size_start = 1.0f;
  p.size_end = 3.0f;
  // Half way from 1 to 3, the quadratic curve gives 1 + 2 x 0.25 = 1.5 and its ease-out 1 + 2 x
  // 0.75 = 2.5. The unlisted curve 9 falls back to linear.
  const struct {
    std::uint8_t curve;
    float expected;
  } cases[] = {{1, 2.0f}, {2, 1.5f}, {3, 2.5f}, {4, 1.25f}, {5, 2.75f}, {9, 2.0f}};
  for (const auto& c : cases) {
    p.size_curve = c.curve;
    EXPECT_FLOAT_EQ(half_size(p, 0.5f), c.expected) << int(c.curve);
  }
  p.size_curve = 0;
  p.size_scale = 1.1f;
  p.growth = 1.02f;
  p.age = 0.13f;  // floor(3.25) = 3 steps
  EXPECT_FLOAT_EQ(half_size(p, 0.5f), 1.1f * std::pow(1.02f, 3.0f));
}

TEST(ParticleStore, AlphaEnvelopeRisesHoldsAndFalls) {
  Particle p;
  p.alpha_start = 0.0f;
  p.alpha_mid = 0.8f;
  p.alpha_end = 0.2f;
  p.fade_in = 0.2f;
  p.fade_out = 0.5f;
  p.lifetime = 2.0f;
  // The rise ends at age 0.2 and the fall starts at 2.0 - 0.5 = 1.5. At 1.75 it is half way from
  // 0.8 to 0.2, which is 0.5; past the lifetime the end value holds.
  const struct {
    float age;
    float expected;
  } cases[] = {{0.0f, 0.0f}, {0.1f, 0.4f}, {0.2f, 0.8f}, {1.5f, 0.8f}, {1.75f, 0.5f}, {2.0f, 0.2f}, {3.0f, 0.2f}};
  for (const auto& c : cases) {
    p.age = c.age;
    EXPECT_NEAR(alpha(p), c.expected, 1e-6f) << c.age;
  }
}

TEST(ParticleStore, BuildsCameraFacingQuadsOfOneGroup) {
  Store store;
  Particle p;
  p.position = {1.0f, 2.0f, 3.0f};
  p.size_start = p.size_end = 0.5f;
  p.lifetime = 1.0f;
  p.age = 0.5f;
  p.colour_start = {1.0f, 0.0f, 0.0f};
  p.colour_end = {0.0f, 0.0f, 1.0f};
  p.columns = 4;
  p.rows = 2;
  p.frame = 5;
  store.push(p);
  Particle other = p;
  other.group = 1;
  store.push(other);
  const Vec3 right{1.0f, 0.0f, 0.0f};
  const Vec3 up{0.0f, 1.0f, 0.0f};
  const auto quads = store.build(0, right, up);
  ASSERT_EQ(quads.size(), 1u);
  const auto& q = quads[0];
  EXPECT_EQ(q.positions[0], (Vec3{0.5f, 1.5f, 3.0f}));
  EXPECT_EQ(q.positions[1], (Vec3{1.5f, 1.5f, 3.0f}));
  EXPECT_EQ(q.positions[2], (Vec3{1.5f, 2.5f, 3.0f}));
  EXPECT_EQ(q.positions[3], (Vec3{0.5f, 2.5f, 3.0f}));
  // Frame 5 of 4 x 2: column 1, row 1.
  const std::array<std::array<float, 2>, 4> uvs{{{0.25f, 1.0f}, {0.5f, 1.0f}, {0.5f, 0.5f}, {0.25f, 0.5f}}};
  EXPECT_EQ(q.uvs, uvs);
  for (const Vec3& n : q.normals) EXPECT_EQ(n, (Vec3{0.0f, 1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(q.colour[0], 0.5f);
  EXPECT_FLOAT_EQ(q.colour[2], 0.5f);
  EXPECT_FLOAT_EQ(q.colour[3], 1.0f);
  EXPECT_EQ(quad_corners, (std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3}));

  // A quarter turn: the corners turn with it.
  store.clear();
  p.angle = 1.5707964f;
  store.push(p);
  const auto turned = store.build(0, right, up);
  // Corner 0 sits at (-0.5, -0.5) from the centre and turns to (0.5, -0.5), which puts it at (1.5,
  // 1.5).
  EXPECT_NEAR(turned[0].positions[0].x, 1.5f, 1e-6f);
  EXPECT_NEAR(turned[0].positions[0].y, 1.5f, 1e-6f);
}

TEST(ParticleStore, AtlasOfNoneOrOneCellUsesTheWholeTexture) {
  for (const auto& [columns, rows] : {std::pair{0u, 0u}, std::pair{1u, 1u}, std::pair{0u, 1u}}) {
    Store store;
    Particle p;
    p.lifetime = 1.0f;
    p.columns = columns;
    p.rows = rows;
    // Frame 3 lies outside these atlases and must not shift the coordinates.
    p.frame = 3;
    store.push(p);
    const auto q = store.build(0, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    const std::array<std::array<float, 2>, 4> whole{{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};
    EXPECT_EQ(q[0].uvs, whole) << columns << "x" << rows;
  }
}

}  // namespace
}  // namespace quor_app::particles
