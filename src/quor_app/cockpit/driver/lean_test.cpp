#include "quor_app/cockpit/driver/lean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/cockpit/cockpit.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::lean {
namespace {

// The car upright at the origin facing +z; the seat on its right side (negative x).
Seat seat() {
  Seat s;
  s.frame = quor_formats::scene::identity;
  s.frame[12] = -0.4f;
  s.frame[13] = 0.2f;
  s.lean_offset = 0.1f;
  return s;
}

Car at(std::uint64_t tick, Vec3 velocity = {}, Vec3 angular = {}, std::uint64_t segment = 0) {
  Car c;
  c.segment = segment;
  c.tick = tick;
  c.pose = quor_formats::scene::identity;
  c.velocity = velocity;
  c.angular_velocity = angular;
  return c;
}

bool all_zero(const std::array<float, 12>& w) {
  for (float v : w) {
    if (v != 0.0f) return false;
  }
  return true;
}

// The weights after a drive whose velocity at tick t is `velocity(t)`, one update per tick.
template <class F>
Leaning drive(F velocity, std::uint64_t ticks, Vec3 angular = {}) {
  Leaning l;
  for (std::uint64_t t = 1; t <= ticks; ++t) advance(l, at(t, velocity(t), angular), seat(), false);
  return l;
}

// Of a pair, which one is lit: -1 none, 0 the first, 1 the second.
int lit(const std::array<float, 12>& w, std::size_t at) {
  EXPECT_FALSE(w[at] > 0 && w[at + 1] > 0) << at;
  return w[at] > 0 ? 0 : w[at + 1] > 0 ? 1 : -1;
}

TEST(Lean, ACarAtRestOrCruisingLeansNowhere) {
  EXPECT_TRUE(all_zero(drive([](std::uint64_t) { return Vec3{}; }, 50).weights));
  EXPECT_TRUE(all_zero(drive([](std::uint64_t) { return Vec3{0, 0, 30}; }, 50).weights));
  const Leaning l = drive([](std::uint64_t) { return Vec3{}; }, 3);
  EXPECT_EQ(l.stage, running);
  EXPECT_TRUE(l.started);
  EXPECT_EQ(l.tick, 3u);
}

// Beyond two g: the body's spring holds still below what its friction takes (its gain is 1, its
// friction 20 m/s2), the head's moves from about 1.3 m/s2.
TEST(Lean, BrakingTurningAndBumpsLightTheirWeights) {
  struct Case {
    std::string label;
    Vec3 (*velocity)(std::uint64_t);
    Vec3 angular;
    std::array<int, 6> pairs;  // which of each pair is lit (-1 none)
  };
  const std::vector<Case> cases{
      {"a hard brake", [](std::uint64_t t) { return Vec3{0, 0, 30.0f - 0.5f * static_cast<float>(t)}; }, {}, {-1, 1, -1, -1, 1, -1}},
      {"a hard start", [](std::uint64_t t) { return Vec3{0, 0, 0.5f * static_cast<float>(t)}; }, {}, {-1, 0, -1, -1, 0, -1}},
      {"a turn to the left", [](std::uint64_t t) { return Vec3{0.5f * static_cast<float>(t), 0, 20}; }, {0, 0.3f, 0}, {0, -1, -1, 0, -1, -1}},
      {"a turn to the right", [](std::uint64_t t) { return Vec3{-0.5f * static_cast<float>(t), 0, 20}; }, {0, -0.3f, 0}, {1, -1, -1, 1, -1, -1}},
      {"a bump", [](std::uint64_t t) { return Vec3{0, t < 10 ? 0.5f * static_cast<float>(t) : 5.0f, 20}; }, {}, {-1, -1, -1, -1, -1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Leaning l = drive(c.velocity, 12, c.angular);
    for (std::size_t p = 0; p < 6; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(lit(l.weights, 2 * p), c.pairs[p]);
    }
    EXPECT_EQ(l.weights[4], 0.0f);
    EXPECT_EQ(l.weights[5], 0.0f);
    EXPECT_EQ(l.body_spring.offset.y, 0.0f);
  }
}

TEST(Lean, FramesWithinATickChangeNothingAndMissedTicksRunAtMostEightSubSteps) {
  const auto braking = [](std::uint64_t t) { return Vec3{0, 0, 30.0f - 0.5f * static_cast<float>(t)}; };
  Leaning l = drive(braking, 10);
  const Leaning before = l;
  for (int k = 0; k < 3; ++k) {
    advance(l, at(10, braking(10)), seat(), false);
    EXPECT_EQ(l.weights, before.weights);
    EXPECT_EQ(l.head_spring.offset, before.head_spring.offset);
    EXPECT_EQ(l.body_spring.velocity, before.body_spring.velocity);
  }
  // Twenty ticks later is the same as eight: eight sub-steps of one tick each.
  Leaning twenty = before;
  Leaning eight = before;
  Leaning seven = before;
  advance(twenty, at(30, {0, 0, 20}), seat(), false);
  advance(eight, at(18, {0, 0, 20}), seat(), false);
  advance(seven, at(17, {0, 0, 20}), seat(), false);
  EXPECT_EQ(twenty.weights, eight.weights);
  EXPECT_EQ(twenty.head_spring.offset, eight.head_spring.offset);
  EXPECT_EQ(twenty.body_spring.offset, eight.body_spring.offset);
  EXPECT_NE(seven.head_spring.offset, eight.head_spring.offset);

  // Eight sub-steps by hand: the targets run from the last velocity to the present one.
  camera_spring::Spring head = before.head_spring;
  const camera_spring::Axes axes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  for (int k = 1; k <= 8; ++k) {
    const float f = static_cast<float>(k) / 8.0f;
    camera_spring::spring_step(head_spring, head, axes, before.head_velocity * (1.0f - f) + Vec3{0, 0, 20} * f, 0.016f);
  }
  EXPECT_EQ(head.offset, twenty.head_spring.offset);
}

TEST(Lean, ARestartARewindOrARebuiltCockpitStartsFromRest) {
  const auto braking = [](std::uint64_t t) { return Vec3{0, 0, 30.0f - 0.5f * static_cast<float>(t)}; };
  const Leaning leaning = drive(braking, 10);
  ASSERT_FALSE(all_zero(leaning.weights));
  struct Case {
    std::string label;
    Car car;
    bool rebuilt;
  };
  const std::vector<Case> cases{
      {"a new segment", at(11, braking(11), {}, 1), false},
      {"an earlier tick", at(4, braking(4)), false},
      {"a rebuilt cockpit", at(11, braking(11)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Leaning l = leaning;
    advance(l, c.car, seat(), c.rebuilt);
    EXPECT_TRUE(all_zero(l.weights));
    EXPECT_EQ(l.head_spring.offset, Vec3{});
    EXPECT_EQ(l.body_spring.velocity, Vec3{});
    EXPECT_EQ(l.segment, c.car.segment);
    EXPECT_EQ(l.tick, c.car.tick);
    EXPECT_EQ(l.stage, running);
  }
}

TEST(Lean, TheSystemStopsWithoutADriveAndWaitsForADriver) {
  quor_engine::ecs::World world;
  update(world);
  ASSERT_TRUE(world.contains_resource<Leaning>());
  EXPECT_EQ(world.resource<Leaning>()->stage, stopped);
  EXPECT_FALSE(world.resource<Leaning>()->started);
}

TEST(Lean, TheWeightsOfADisplacement) {
  camera_spring::Spring head;
  camera_spring::Spring body;
  body.offset = {0.5f, 0.0f, -4.0f};
  head.offset = {-0.25f, 0.1f, std::nanf("")};
  const auto w = weights(head, body);
  EXPECT_FLOAT_EQ(w[1], 0.25f);   // body side: 0.5 squared
  EXPECT_FLOAT_EQ(w[2], 1.0f);    // body forward: clamped at -1
  EXPECT_FLOAT_EQ(w[6], 0.25f);   // head side: 2 x -0.25, squared
  EXPECT_FLOAT_EQ(w[10], 0.04f);  // head up: 2 x 0.1, squared, on the first of its pair
  EXPECT_FLOAT_EQ(w[8], 1.0f);    // not a number counts as -1
  EXPECT_EQ(w[0] + w[3] + w[4] + w[5] + w[7] + w[9] + w[11], 0.0f);
}

}  // namespace
}  // namespace quor_app::lean
