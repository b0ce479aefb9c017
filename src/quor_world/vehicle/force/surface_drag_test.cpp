#include "quor_world/vehicle/force/surface_drag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "quor_world/testing/refusal.hpp"

namespace quor_world::surface_drag {
namespace {

constexpr float delta = 0.016f;

// A 1200 kg car rolling forward at 4.5 m/s with all four contact points at its centre, so that the
// drag turns nothing and each wheel's share shows in the velocity alone.
Input rolling(std::uint8_t kind, float speed = 4.5f) {
  Input in;
  for (Wheel& w : in.wheels) {
    w.point = Vec4{};
    w.spin = 15.0f;
    w.radius = 0.3f;
    w.base = 0.1f;
    w.low_speed = 20.0f;
    w.high_speed = 40.0f;
    w.gain = 2.0f;
    w.kind = kind;
  }
  in.body.basis = Pose::identity();
  in.body.mass = 1200.0f;
  in.body.inertia = {1800.0f, 2000.0f, 500.0f};
  in.velocity = Vec4{0.0f, 0.0f, speed, 0.0f};
  in.speed = speed;
  in.delta = delta;
  return in;
}

// The velocity the four shares take off, each wheel's coefficient c as given.
float slowed(float speed, float c0, float c1, float c2, float c3) {
  const float mean = 0.95f * (((c0 + c1) + c2) + c3) / 4.0f;
  return speed - delta * ((mean + 0.050000012f * c0) + (mean + 0.050000012f * c1) + (mean + 0.050000012f * c2) +
                          (mean + 0.050000012f * c3));
}

TEST(SurfaceDrag, AllKindOneCarsRampOverThreeToSixMetresASecond) {
  // At 4.5 m/s the fixed ramp stands at 0.5, whatever the materials' own speeds (20 to 40).
  const auto all = apply(rolling(1));
  ASSERT_TRUE(all);
  const float c = 0.1f + 2.0f * 0.5f;
  EXPECT_NEAR(all->velocity.z, slowed(4.5f, c, c, c, c), 1e-5f);
  EXPECT_EQ(all->velocity.x, 0.0f);
  // One wheel on another kind: every wheel follows its material, which has not started at 4.5.
  Input mixed = rolling(1);
  mixed.wheels[2].kind = 0;
  EXPECT_NEAR(apply(mixed)->velocity.z, slowed(4.5f, 0.1f, 0.1f, 0.1f, 0.1f), 1e-5f);
  // Below 3 m/s the ramp is 0, from 6 m/s on it is 1.
  EXPECT_NEAR(apply(rolling(1, 2.5f))->velocity.z, slowed(2.5f, 0.1f, 0.1f, 0.1f, 0.1f), 1e-5f);
  EXPECT_NEAR(apply(rolling(1, 7.0f))->velocity.z, slowed(7.0f, 2.1f, 2.1f, 2.1f, 2.1f), 1e-5f);
}

TEST(SurfaceDrag, AWheelWithoutMaterialStillTakesTheSharedMean) {
  Input in = rolling(0, 30.0f);  // halfway up the materials' own ramp: c = 0.1 + 2 × 0.5
  in.wheels[3].kind = no_material;
  in.wheels[3].base = 5.0f;  // not read for a wheel without material
  const auto out = apply(in);
  ASSERT_TRUE(out);
  const float share = 0.95f * (((1.1f + 1.1f) + 1.1f) + 0.0f) / 4.0f;
  EXPECT_FLOAT_EQ(out->spin[3], 15.0f - delta * share / 0.3f);
  EXPECT_FLOAT_EQ(out->spin[0], 15.0f - delta * (share + 0.050000012f * 1.1f) / 0.3f);
  EXPECT_NEAR(out->velocity.z, slowed(30.0f, 1.1f, 1.1f, 1.1f, 0.0f), 1e-5f);
}

TEST(SurfaceDrag, SpinFallsToZeroAndNoFurther) {
  Input in = rolling(0, 50.0f);
  in.wheels[0].spin = 0.001f;
  in.wheels[1].spin = -5.0f;
  in.wheels[2].spin = 0.0f;
  const auto out = apply(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->spin[0], 0.0f);
  EXPECT_EQ(out->spin[1], -5.0f);  // a wheel turning backwards is left to the brakes
  EXPECT_EQ(out->spin[2], 0.0f);
  EXPECT_LT(out->spin[3], 15.0f);
}

TEST(SurfaceDrag, TheImpulseActsAtTheContactPointAgainstItsMotion) {
  Input in = rolling(0, 50.0f);
  for (std::size_t k = 0; k < 4; ++k) in.wheels[k].point = Vec4{k % 2 == 0 ? 0.8f : -0.8f, -0.5f, k < 2 ? 1.3f : -1.3f, 0.0f};
  const auto out = apply(in);
  ASSERT_TRUE(out);
  EXPECT_LT(out->velocity.z, 50.0f);
  // Held back below the centre, the body pitches nose down (positive about x, forward being +z);
  // the two sides nearly cancel in yaw.
  EXPECT_GT(out->angular_velocity.x, 0.0f);
  EXPECT_LT(std::fabs(out->angular_velocity.y), 1e-3f * out->angular_velocity.x);
}

TEST(SurfaceDrag, ACarStandingStillIsLeftAlone) {
  // The contact points do not move, so the drag has no direction: no impulse, no spin change.
  for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}, no_material}) {
    Input in = rolling(kind, 0.0f);
    in.velocity = Vec4{};
    const auto out = apply(in);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(bits_equal(out->velocity, Vec4{}));
    EXPECT_TRUE(bits_equal(out->angular_velocity, Vec4{}));
    for (const float spin : out->spin) EXPECT_EQ(spin, 15.0f);
  }
  // A point velocity beyond the finite range is still refused.
  Input wild = rolling(0);
  wild.velocity = Vec4{3e19f, 3e19f, 0.0f, 0.0f};
  EXPECT_EQ(test::refusal(apply(wild)), "surface drag requires nonzero finite point velocity");
}

TEST(SurfaceDrag, RefusesBadInputs) {
  struct Case {
    Input in;
    std::string_view message;
  };
  std::vector<Case> cases;
  const auto with = [&](auto change, std::string_view message) {
    Input in = rolling(0);
    change(in);
    cases.push_back({in, message});
  };
  constexpr std::string_view body = "invalid supplied surface drag body";
  constexpr std::string_view wheel = "invalid supplied surface drag wheel";
  constexpr std::string_view material = "invalid supplied surface drag material";
  with([](Input& in) { in.delta = -0.001f; }, body);
  with([](Input& in) { in.delta = std::nextafter(0.1f, 1.0f); }, body);
  with([](Input& in) { in.delta = std::nanf(""); }, body);
  with([](Input& in) { in.speed = INFINITY; }, body);
  with([](Input& in) { in.body.mass = 0.0f; }, body);
  with([](Input& in) { in.body.inertia[2] = std::nanf(""); }, body);
  with([](Input& in) { in.angular_velocity.y = INFINITY; }, body);
  with([](Input& in) { in.body.basis[1].x = std::nanf(""); }, body);
  with([](Input& in) { in.wheels[1].radius = 0.0f; }, wheel);
  with([](Input& in) { in.wheels[2].spin = std::nanf(""); }, wheel);
  with([](Input& in) { in.wheels[3].point.z = INFINITY; }, wheel);
  with([](Input& in) { in.wheels[0].high_speed = in.wheels[0].low_speed; }, material);
  with([](Input& in) { in.wheels[0].gain = std::nanf(""); }, material);
  with([](Input& in) {
    for (Wheel& w : in.wheels) w.base = 3e38f;
  }, "surface drag coefficient exceeds finite range");
  for (const Case& c : cases) EXPECT_EQ(test::refusal(apply(c.in)), c.message);

  // A wheel without material is not asked for its material's speeds; a zero step changes nothing.
  Input bare = rolling(no_material);
  for (Wheel& w : bare.wheels) w.high_speed = w.low_speed;
  EXPECT_TRUE(apply(bare));
  Input still = rolling(0);
  still.delta = 0.0f;
  const auto out = apply(still);
  ASSERT_TRUE(out);
  EXPECT_TRUE(bits_equal(out->velocity, still.velocity));
}

}  // namespace
}  // namespace quor_world::surface_drag
