/*
 * Checks the rig's step functions against values worked out by hand, first the spring, knock,
 * noise, shake and drop-back on their own, then whole views run through `advance`. States are
 * built fresh within each test and often carried through several calls, so the order of calls
 * inside a test is part of what it checks. Expected numbers that depend on default settings of the
 * views will move if those defaults change.
 */
#include "quor_app/camera/rig.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::camera {
namespace {

namespace math = quor_engine::math;
namespace allocation_count = quor_engine::testing::allocation_count;
using camera_spring::Spring;

// With the world's own axes, a spring's local offset can be read directly as a world offset.
constexpr camera_spring::Axes identity{math::Vec3{1, 0, 0}, math::Vec3{0, 1, 0}, math::Vec3{0, 0, 1}};

TEST(Rig, ASpringStepOfATenThousandthOfASecondOnlyTakesItsTarget) {
  const camera_spring::Parameters p{1.0f, 1.0f, 0.5f, 2.0f, 1.0f, 10.0f};
  // The middle value lies just past the bound and the first one on it. NaN must behave like a step
  // that is too short, which a carelessly turned comparison would break.
  for (const float dt : {0.0001f, 0.00011f, std::nanf("")}) {
    Spring s;
    // Gives the spring a previous target, so the second call sees a clean jump of 1 along z.
    camera_spring::spring_step(p, s, identity, {0, 0, 0}, 0.01f);
    camera_spring::spring_step(p, s, identity, {0, 0, 1}, dt);
    EXPECT_EQ(s.previous_target, (math::Vec3{0, 0, 1})) << dt;
    if (dt == 0.00011f) {
      EXPECT_NE(s.offset, math::Vec3{}) << "a step just past the bound moves";
      EXPECT_NE(s.target_velocity, math::Vec3{});
    } else {
      EXPECT_EQ(s.offset, math::Vec3{}) << dt;
      EXPECT_EQ(s.target_velocity, math::Vec3{}) << dt;
    }
  }
}

TEST(Rig, ASpringLagsBehindAMovingTargetWithinItsLargestOffset) {
  const camera_spring::Parameters p{1.0f, 1.0f, 0.0f, 5.0f, 0.5f, 0.3f};
  Spring s;
  // The target moves 0.5 every 0.02 s, or 25 per second, long enough for the lag to reach its
  // limit of 0.3.
  for (int i = 0; i <= 60; ++i) camera_spring::spring_step(p, s, identity, {0, 0, 0.5f * static_cast<float>(i)}, 0.02f);
  EXPECT_LT(s.offset.z, 0.0f);  // behind the target moving forwards
  EXPECT_NEAR(math::length(s.offset), 0.3f, 1e-5f);
  EXPECT_EQ(s.offset.x, 0.0f);
  // A scale of 0 holds that axis at 0.
  Spring flat;
  const camera_spring::Parameters no_side{0.0f, 1.0f, 0.0f, 5.0f, 0.5f, 1.0f};
  for (int i = 0; i <= 10; ++i) camera_spring::spring_step(no_side, flat, identity, {0.5f * static_cast<float>(i), 0, 0}, 0.02f);
  EXPECT_EQ(flat.offset.x, 0.0f);
}

TEST(Rig, AKnockStartsWithASuddenChangeOfSpeed) {
  Knock k;
  // Puts the timer in the hold phase, where a knock sends it back to 0.8 before dt is taken off.
  k.timer = 0.5f;
  k.previous_speed = 0.0f;
  knock_step(k, {0, 0, 2.0f}, {0, 0, 0}, 0.01f);  // 200 per second
  EXPECT_NEAR(k.timer, 0.8f - 0.01f, 1e-6f);
  EXPECT_EQ(k.envelope, 1.0f);

  struct Case {
    float timer;
    float speed;  // after 0, over 0.01 s
    float timer_after;
    float envelope;
  };
  // A speed of 2 reached in 0.01 s is a rate of 200, well over the limit of 50, so the first three
  // rows differ only in the phase their timer is in.
  for (const Case& c : {Case{0.0f, 2.0f, 0.99f, 1.0f},    // starts at the top; sqrt((1 - 0.8) / -0.2 + 1) is 0
                        Case{0.3f, 2.0f, 0.29f, std::sqrt(0.3f / 0.4f)},  // falling: not restarted
                        Case{0.9f, 2.0f, 0.89f, std::sqrt((0.9f - 0.8f) / -0.19999999f + 1.0f)},
                        Case{0.5f, 0.4f, 0.49f, 1.0f}}) {  // 40 per second: no knock
    Knock n;
    n.timer = c.timer;
    knock_step(n, {0, 0, c.speed}, {0, 0, 0}, 0.01f);
    EXPECT_NEAR(n.timer, c.timer_after, 1e-6f) << c.timer;
    // At the very top the root is taken of a rounding error, and a root enlarges it: 1e-7 becomes
    // about 3e-4. Hence the absolute tolerance of its own; this row's envelope value is not
    // compared.
    if (c.timer == 0.0f) {
      EXPECT_NEAR(n.envelope, 0.0f, 2e-3f);
    } else {
      EXPECT_FLOAT_EQ(n.envelope, c.envelope) << c.timer;
    }
  }
  // The first step has no previous position: no knock velocity.
  EXPECT_EQ(k.spring.offset, math::Vec3{});
  // The speed is the same as before, so only the move of 1 in 0.01 s, a velocity of 100, can push
  // the spring.
  knock_step(k, {0, 0, 2.0f}, {0, 0, 1.0f}, 0.01f);
  EXPECT_NE(k.spring.offset, math::Vec3{});
}

TEST(Rig, TheShakeTableAndItsNoise) {
  const auto table = shake_table();
  ASSERT_EQ(table.size(), 6000u);
  EXPECT_FLOAT_EQ(table[0], 0.5134653f);
  // Equal addresses show that a second call returns the same storage and not a rebuilt copy.
  EXPECT_EQ(table.data(), shake_table().data());  // built once
  for (const float v : table) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  // m = 5999.5 blends the last entry with the first.
  EXPECT_NEAR(noise(5999.5f / 300.0f), 0.5f * (table[5999] + table[0]), 1e-3f);
  EXPECT_FLOAT_EQ(noise(0.0f), table[0]);
  // The sign is dropped, so a negative input reads the same entry as its positive twin.
  EXPECT_FLOAT_EQ(noise(-1.0f / 300.0f), table[1]);
  EXPECT_FLOAT_EQ(noise(6000.0f / 300.0f), table[0]);
  EXPECT_FLOAT_EQ(noise(std::nanf("")), table[0]);
  // The first entry gives 2 x 0.5135 - 1, about 0.027; a strength of 100 takes that to 2.7, which
  // is held to 1.
  EXPECT_FLOAT_EQ(signed_noise(0.0f, 100.0f), 1.0f);
  EXPECT_FLOAT_EQ(signed_noise(0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(signed_noise(0.0f, 1.0f), 2.0f * table[0] - 1.0f);
}

TEST(Rig, AShakeTurnsAndMovesTheShot) {
  Shot still;
  EXPECT_EQ(shake_shot(Shake{}, still, 1.0f, 1.0f), 0.0f);
  EXPECT_EQ(still.translation, math::Vec3{});
  EXPECT_EQ(still.rotation, math::Quat{});
  Shot moved;
  // At time 0 the side move reads the noise at 0 and the up move reads it at 0.1, so the two
  // expectations below use different inputs.
  const float forward = shake_shot(Shake{0.0f, 0.5f, 0.25f, 0.0f}, moved, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(moved.translation.x, 0.5f * signed_noise(0.0f, 1.0f));
  EXPECT_FLOAT_EQ(moved.translation.y, 0.25f * signed_noise(0.1f, 1.0f));
  EXPECT_NEAR(forward, 0.0f, 1e-7f);
  Shot turned;
  // Even at time 0 there is a turn, because the noise there is about 0.027 and not 0: roughly a
  // quarter of a degree out of 10.
  shake_shot(Shake{10.0f, 0.0f, 0.0f, 1.0f}, turned, 0.0f, 1.0f);
  EXPECT_EQ(turned.translation, math::Vec3{});
  const math::Vec3 side = turned.rotation * math::Vec3{1, 0, 0};
  EXPECT_NEAR(side.x, 1.0f, 1e-6f);  // the turn is about the shot's own x axis
  EXPECT_NE(turned.rotation, math::Quat{});
}

TEST(Rig, TheDropBackAfterAnUpshift) {
  Chase c;
  c.tilt_fallback = 1.0f;
  c.minimum_tilt_speed = 0.0f;
  c.maximum_tilt_speed = 20.0f;
  // Carried from call to call as the stored envelope, so the checks below depend on their order.
  float h = 0.0f;
  // Without gear information there is only the speed tilt.
  EXPECT_FLOAT_EQ(fall_back(c, h, 10.0f, std::nullopt, 0.2f), 0.5f);
  EXPECT_EQ(h, 0.0f);
  // Half way up the envelope in second gear: m = min(1.15 x 0.117, 1).
  EXPECT_FLOAT_EQ(fall_back(c, h, 40.0f, 2, 0.2f), 1.0f - 0.5f * 1.15f * 0.117f);
  EXPECT_FLOAT_EQ(h, 0.5f);
  // The rise never falls below what it reached.
  fall_back(c, h, 40.0f, 2, 0.1f);
  // On its own, 0.1 s would give only 0.5 - 0.5 x cos(pi / 4), about 0.15; the stored 0.5 wins.
  EXPECT_FLOAT_EQ(h, 0.5f);
  // Past the overall time the envelope is gone.
  EXPECT_FLOAT_EQ(fall_back(c, h, 40.0f, 7, 2.0f), 1.0f);
  EXPECT_EQ(h, 0.0f);
  c.tilt_fallback = -1.0f;
  // Here the speed tilt is -1 in full, and the upshift is left out because the tilt is negative.
  EXPECT_FLOAT_EQ(fall_back(c, h, 40.0f, 2, 0.2f), -1.0f);
}

TEST(Rig, AMountedTwistLeansWithTheSteer) {
  Mounted m;
  // With all twist scales at 0 neither speed nor steer may have an effect.
  EXPECT_EQ(mounted_twist(m, {0, 0, 30}, 1.0f), math::Quat{});
  m.twist_scale = {1.0f, 0.0f, 0.0f};
  m.tilt_distance = 5.0f;
  // Standing still the steer decides: up leans to -0.1 / 5 sideways.
  const math::Vec3 up = mounted_twist(m, {0, 0, 0}, 1.0f) * math::Vec3{0, 1, 0};
  // The divisor is the length of (-0.1, 5, 0), the up direction before it is normalised.
  EXPECT_NEAR(up.x, -0.1f / std::sqrt(25.01f), 1e-5f);
}

TEST(Rig, TheStepsAllocateNothing) {
  (void)shake_table();
  std::vector<View> views = Views::fallback();
  View mounted;
  mounted.rig = Mounted{};
  // A non-zero shake and spring scale make the mounted step run its shake and spring instead of
  // skipping them.
  std::get<Mounted>(mounted.rig).shake_scale_y = 0.1f;
  std::get<Mounted>(mounted.rig).axis_scale = {1.0f, 1.0f, 1.0f};
  View head;
  head.rig = Head{};
  views.push_back(mounted);
  views.push_back(head);
  // One state per view, so that no view steps on springs left by another.
  std::vector<RigState> states(views.size());
  Sample sample;
  sample.velocity = {0, 0, 10, 0};
  sample.speed = 10.0f;
  Shot out;
  Spring spring;
  // Counting starts only after the vectors, views and shake table exist, since building those may
  // allocate.
  allocation_count::begin(allocation_count::Scope::all_threads);
  for (int i = 0; i < 10; ++i) {
    for (std::size_t v = 0; v < views.size(); ++v) advance(out, views[v], states[v], sample, 3, Fov{}, 0.05f);
    camera_spring::spring_step(camera_spring::Parameters{}, spring, identity, {0, 0, static_cast<float>(i)}, 0.02f);
  }
  const auto counts = allocation_count::end();
  EXPECT_EQ(counts.allocations, 0u);
}

TEST(Rig, TheCockpitLooksAheadAndTurnsWithTheLookInput) {
  View head;
  head.rig = Head{};
  RigState state;
  Sample sample;
  Shot out;
  advance(out, head, state, sample, 1, Fov{10.0f, 0.0f, 0.0f}, 1.0f / 60.0f);
  const math::Vec3 ahead = out.rotation * math::Vec3{0, 0, -1};
  // The camera looks along its own -z, and the half turn makes that the car's +z.
  EXPECT_NEAR(ahead.z, 1.0f, 1e-5f);
  EXPECT_NEAR(out.translation.x, 1.0f, 1e-5f);
  EXPECT_NEAR(out.translation.y, 0.61f, 1e-5f);
  // The 70 degrees are the view's own 60 plus the 10 passed as the cockpit's addition.
  EXPECT_FLOAT_EQ(out.fov, 70.0f * 0.017453292f);
  EXPECT_EQ(out.near_plane, 0.2f);
  sample.look = {1.0f, 0.0f};
  // Two seconds are ample: at 3 degrees a frame, 90 degrees take at least 30 frames, plus a few
  // while the smoothed input builds up.
  for (int i = 0; i < 120; ++i) advance(out, head, state, sample, 1, Fov{}, 1.0f / 60.0f);
  EXPECT_NEAR(state.yaw, 90.0f, 0.5f);
  const math::Vec3 turned = out.rotation * math::Vec3{0, 0, -1};
  EXPECT_NEAR(std::fabs(turned.x), 1.0f, 0.02f);
}

TEST(Rig, ASpinIsFollowedLooselyUntilTheCarIsCalm) {
  Spin spin;
  const math::Quat car{};
  spin_step(spin, car, {0, 0, 0}, false, 0.02f);
  EXPECT_FALSE(spin.frame);
  EXPECT_EQ(spin.blend, 1.2f);
  // A yaw of 6 rad/s counts at half weight: 3 is above the calm 2.5, and the jump starts a hold.
  spin_step(spin, car, {0, 6, 0}, false, 0.02f);
  EXPECT_TRUE(spin.frame);
  EXPECT_EQ(spin.blend, 2.0f);
  // The jump sets the hold to 3, and the same call already counts one off.
  EXPECT_EQ(spin.hold, 2);
  spin_step(spin, car, {0, 6, 0}, false, 0.02f);
  spin_step(spin, car, {0, 6, 0}, false, 0.02f);
  // This is the third call in a row that is not calm, where the blend drops from 2 to 1.8.
  EXPECT_EQ(spin.blend, 1.8f);
  // Calm but still out of control: the spin goes on; once in control it ends.
  for (int i = 0; i < 3; ++i) spin_step(spin, car, {0, 0.5f, 0}, true, 1.0f);
  // The three calls used a dt of 1 s, so the fall from 3 to 0.25 was too slow a change to start a
  // new hold.
  EXPECT_TRUE(spin.frame);
  spin_step(spin, car, {0, 0.5f, 0}, false, 1.0f);
  EXPECT_FALSE(spin.frame);
  EXPECT_EQ(spin.blend, 1.2f);
  // The followed frame turns towards the car's by the blend's share of the step.
  spin.frame = math::Quat{};
  spin.blend = 1.8f;
  const math::Quat turned = math::Quat::from_axis_angle({0, 1, 0}, 1.0f);
  const math::Quat followed = spin_frame(spin, turned, 0.25f);
  // The share is 1.8 x 0.25 = 0.45 of a 1 radian turn, and a quaternion holds the sine of half the
  // angle.
  EXPECT_NEAR(followed.y, std::sin(0.5f * 0.45f), 1e-4f);
}

TEST(Rig, ASlerpTakesTheShortWay) {
  const math::Quat a{};
  const math::Quat b = math::Quat::from_axis_angle({0, 1, 0}, 1.0f);
  const math::Quat half = slerp(a, b, 0.5f);
  const math::Quat expect = math::Quat::from_axis_angle({0, 1, 0}, 0.5f);
  EXPECT_NEAR(half.y, expect.y, 1e-5f);
  EXPECT_NEAR(half.w, expect.w, 1e-5f);
  // The negated quaternion is the same rotation, but its dot product with `a` is negative; without
  // the sign flip the blend would go the long way round.
  const math::Quat flipped = slerp(a, math::Quat{-b.x, -b.y, -b.z, -b.w}, 0.5f);
  EXPECT_NEAR(flipped.y, expect.y, 1e-5f);
  EXPECT_NEAR(flipped.w, expect.w, 1e-5f);
}

}  // namespace
}  // namespace quor_app::camera
