#include "quor_world/vehicle/suspension/suspension_vehicle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/flat_ground.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::suspension_vehicle {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sf = standard_image::suspension_field;

constexpr float tick = 0.016f;

float wheel(const si::Prefix& p, std::size_t i, si::WheelField<float> field) {
  return get(si::ConstView(p), si::wheel(i, field));
}
float record(const si::Prefix& p, std::size_t i, si::SuspensionField<float> field) {
  return get(si::ConstView(p), si::suspension(i, field));
}

// The suspended car with gravity's tick already in its velocity, as the solver leaves it.
si::Prefix falling_car() {
  si::Prefix p = test::suspended_prefix();
  set(si::View(p), f::velocity, Vec4{0.0f, -9.81f * tick, 0.0f, 0.0f});
  return p;
}

// No spring, no damper: the wheels only fall under their own weight.
si::Prefix free_wheels() {
  si::Prefix p = test::suspended_prefix();
  const si::View image(p);
  for (std::size_t w = 0; w < 4; ++w) {
    set(image, si::wheel(w, wf::spring_rate), 0.0f);
    set(image, si::wheel(w, wf::spring_rest), 0.0f);
    set(image, si::wheel(w, wf::damping), 0.0f);
  }
  return p;
}

TEST(SuspensionVehicle, TheSpringsCarryTheCarOnTheGround) {
  si::Prefix p = falling_car();
  test::FlatGround ground;
  const auto raw = apply(p, ground, tick);
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ((*raw)[0], 1800.0f);
  EXPECT_EQ(ground.casts.size(), 4u);

  const si::ConstView image(p);
  // Free fall over the tick would be -0.157 m/s; the wheels give nearly all of it back.
  EXPECT_NEAR(get(image, f::velocity).y, 0.0f, 0.02f);
  EXPECT_EQ(get(image, f::suspension_ready), 1u);
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(get(image, si::wheel(w, wf::mechanics_token)), 1u);
    EXPECT_EQ(get(image, si::wheel(w, wf::contact_shape)), 2u);
    EXPECT_EQ(get(image, si::wheel(w, wf::ground_flag)), 1u);
    // The ground carries a quarter of the car and the wheel itself.
    EXPECT_NEAR(wheel(p, w, wf::load), test::car_mass * 9.81f * 0.25f + 30.0f * 9.81f, 150.0f);
    EXPECT_NEAR(wheel(p, w, wf::travel), 0.0f, 0.005f);
    EXPECT_EQ(record(p, w, sf::stop_impulse), 0.0f);
    EXPECT_EQ(record(p, w, sf::contact_impulse), 0.0f);
  }
  // The cast runs along the up axis from 0.25 above the cast top to 0.25 below the lower stop,
  // through the tyre's lowest point (0.5 - 0.3 at travel 0).
  const contact_ray::Segment& s = ground.casts[0].second;
  EXPECT_FLOAT_EQ(s.start.y, 0.2f + 0.55f);
  EXPECT_FLOAT_EQ(s.end.y, 0.2f - 0.45f);
  EXPECT_FLOAT_EQ(s.start.x, 0.8f);
  EXPECT_FLOAT_EQ(s.start.z, 1.3f);
}

TEST(SuspensionVehicle, DeltaUpToATenthOfASecond) {
  si::Prefix p = falling_car();
  test::FlatGround ground;
  EXPECT_TRUE(apply(p, ground, 0.1f));
  for (const float delta : {std::nextafter(0.1f, 1.0f), 0.0f, -0.016f, std::nanf("")}) {
    si::Prefix q = falling_car();
    const si::Prefix before = q;
    const auto out = apply(q, ground, delta);
    ASSERT_FALSE(out);
    EXPECT_EQ(test::refusal(out), "unsupported suspension vehicle delta/branch");
    EXPECT_EQ(q, before);
  }
  si::Prefix foreign = falling_car();
  set(si::View(foreign), f::foreign_branch, std::uint8_t{1});
  EXPECT_EQ(test::refusal(apply(foreign, ground, tick)), "unsupported suspension vehicle delta/branch");
}

TEST(SuspensionVehicle, RefusesBadScaleAndInertia) {
  test::FlatGround ground;
  struct Case {
    si::Field<float> field;
    float value;
    std::string_view message;
  };
  for (const Case& c : {Case{f::suspension_scale, 0.0f, "invalid suspension vehicle scale"},
                        Case{f::suspension_scale, std::nanf(""), "nonfinite suspension vehicle input"},
                        Case{f::blend_input, INFINITY, "nonfinite suspension vehicle input"},
                        Case{f::inertia_by_speed[10], std::nanf(""), "nonfinite suspension vehicle input"},
                        Case{f::inertia[1], 0.0f, "invalid vehicle inertia"},
                        Case{f::inertia_by_speed[8], 10.0f, "invalid inertia speed intervals"}}) {
    si::Prefix p = falling_car();
    set(si::View(p), c.field, c.value);
    const si::Prefix before = p;
    const auto out = apply(p, ground, tick);
    ASSERT_FALSE(out);
    EXPECT_EQ(test::refusal(out), c.message);
    EXPECT_EQ(p, before);
  }
}

TEST(SuspensionVehicle, AWheelWithoutGroundKeepsTheMark) {
  si::Prefix p = free_wheels();
  const si::View image(p);
  set(image, si::wheel(2, wf::mechanics_token), 5u);
  test::FlatGround nothing;
  nothing.mechanics.reset();
  ASSERT_TRUE(apply(p, nothing, tick));
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(record(p, w, sf::current_ground), -1000.0f);
    EXPECT_EQ(record(p, w, sf::ground_speed), 0.0f);
    EXPECT_EQ(get(image, si::wheel(w, wf::mechanics_token)), 0u);
    EXPECT_EQ(get(image, si::wheel(w, wf::ground_flag)), 0u);
    EXPECT_EQ(get(image, si::suspension(w, sf::contact)), 0u);
    EXPECT_EQ(wheel(p, w, wf::load), 0.0f);
  }
  // A second step compares the mark with the mark, and still finds no approach.
  ASSERT_TRUE(apply(p, nothing, tick));
  EXPECT_EQ(record(p, 0, sf::previous_ground), -1000.0f);
  EXPECT_EQ(record(p, 0, sf::ground_speed), 0.0f);
}

TEST(SuspensionVehicle, SixteenWheelSubstepsInATick) {
  si::Prefix p = free_wheels();
  test::FlatGround nothing;
  nothing.mechanics.reset();
  ASSERT_TRUE(apply(p, nothing, tick));
  // The wheel falls under its own weight, one substep after another: travel gains h v each time.
  const auto fall = [](int n) {
    const float h = tick * (1.0f / static_cast<float>(n));
    float v = 0.0f, x = 0.0f;
    for (int k = 0; k < n; ++k) {
      v = v + h * -9.81f;
      x = x + h * v;
    }
    return x;
  };
  EXPECT_EQ(wheel(p, 0, wf::travel), fall(16));
  EXPECT_NE(fall(16), fall(15));  // 0.016 × 999.99994 is 16 in single precision, 15.99... in double
  EXPECT_EQ(wheel(p, 0, wf::travel_velocity), 16 * (tick / 16.0f) * -9.81f);
  // The body felt nothing of it.
  EXPECT_EQ(get(si::ConstView(p), f::velocity).y, 0.0f);
}

TEST(SuspensionVehicle, ADetachedWheelStaysAtTravelZero) {
  si::Prefix p = free_wheels();
  set(si::View(p), f::detached[1], std::uint8_t{7});
  test::FlatGround nothing;
  nothing.mechanics.reset();
  ASSERT_TRUE(apply(p, nothing, tick));
  EXPECT_EQ(get(si::ConstView(p), f::detached[1]), 1u);  // normalised
  EXPECT_EQ(wheel(p, 1, wf::travel), 0.0f);
  EXPECT_EQ(wheel(p, 1, wf::travel_velocity), 0.0f);
  EXPECT_LT(wheel(p, 0, wf::travel), 0.0f);
}

TEST(SuspensionVehicle, TheRebaseFollowsTheBodyBetweenSteps) {
  test::FlatGround nothing;
  nothing.mechanics.reset();
  si::Prefix fresh = free_wheels();
  ASSERT_TRUE(apply(fresh, nothing, tick));

  // The body was 0.01 lower at the last step: its mounts rose since, so the wheels hang lower.
  si::Prefix moved = free_wheels();
  const si::View image(moved);
  set(image, f::suspension_ready, std::uint8_t{1});
  set(image, f::previous_basis[3], get(image, f::position) - Vec4{0.0f, 0.01f, 0.0f, 0.0f});
  ASSERT_TRUE(apply(moved, nothing, tick));
  EXPECT_NEAR(wheel(moved, 0, wf::travel) - wheel(fresh, 0, wf::travel), -0.01f, 1e-6f);
}

TEST(SuspensionVehicle, AHitWithoutMechanicsIsRefused) {
  si::Prefix p = falling_car();
  const si::Prefix before = p;
  test::FlatGround bare;
  bare.mechanics->kind = contact_material::no_mechanics;
  const auto out = apply(p, bare, tick);
  ASSERT_FALSE(out);
  EXPECT_EQ(test::refusal(out), "missing prepared contact mechanics");
  EXPECT_EQ(p, before);
}

TEST(SuspensionVehicle, ASteepHitIsNoGround) {
  si::Prefix p = falling_car();
  test::FlatGround wall;
  wall.normal = Vec4{std::sin(1.2f), std::cos(1.2f), 0.0f, 0.0f};  // 69° from the up axis
  ASSERT_TRUE(apply(p, wall, tick));
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(record(p, w, sf::current_ground), -1000.0f);
    EXPECT_EQ(get(si::ConstView(p), si::wheel(w, wf::mechanics_token)), 0u);
  }
}

// Inertia by speed: e 1.5, f 1.2, g 2, h 0.8, f2 1.4, r2 3, h2 0.6, final factor 0.5.
si::Prefix shaped(float a, float b, float c, float speed) {
  si::Prefix p = test::suspended_prefix();
  const si::View image(p);
  const float table[11] = {1.5f, 1.2f, 2.0f, 0.8f, 1.4f, 3.0f, 0.6f, a, b, c, 0.5f};
  for (std::size_t k = 0; k < 11; ++k) set(image, f::inertia_by_speed[k], table[k]);
  set(image, f::speed, speed);
  return p;
}

TEST(AlternateInertia, AtTheSpeedBreakpoints) {
  const Inertia raw{1000.0f, 2000.0f, 500.0f};
  struct Case {
    float a, b, c, speed;
    Inertia expected;
  };
  // The ramp s runs from 0 at a to 1 at b, and is itself compared with the breakpoints.
  for (const Case& k : {
           Case{10, 20, 30, 0, {1000, 3000, 250}},     // s = 0 below a: (Ix, Iy e, Iz k)
           Case{10, 20, 30, 10, {1000, 3000, 250}},    // at a
           Case{10, 20, 30, 15, {1100, 4125, 225}},    // halfway, s still below a
           Case{10, 20, 30, 20, {1200, 6000, 200}},    // at b and beyond: s = 1
           Case{10, 20, 30, 30, {1200, 6000, 200}},
           Case{0.2f, 0.5f, 0.8f, 0.26f, {1040, 3360, 240}},    // s = a
           Case{0.2f, 0.5f, 0.8f, 0.35f, {1320, 5500, 180}},    // s = b
           Case{0.2f, 0.5f, 0.8f, 0.5f, {1680, 12000, 120}},    // s = 1, past c
       }) {
    const si::Prefix p = shaped(k.a, k.b, k.c, k.speed);
    const auto out = alternate_inertia(si::ConstView(p), raw);
    ASSERT_TRUE(out) << k.speed;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*out)[i], k.expected[i], k.expected[i] * 2e-6f) << k.speed;
  }
  EXPECT_EQ(test::refusal(alternate_inertia(si::ConstView(shaped(10, 10, 30, 0)), raw)),
            "invalid inertia speed intervals");
  EXPECT_EQ(test::refusal(alternate_inertia(si::ConstView(shaped(10, 30, 20, 0)), raw)),
            "invalid inertia speed intervals");
  si::Prefix negative = shaped(10, 20, 30, 0);
  set(si::View(negative), f::inertia_by_speed[0], -1.0f);
  EXPECT_EQ(test::refusal(alternate_inertia(si::ConstView(negative), raw)), "invalid alternate inertia");
}

}  // namespace
}  // namespace quor_world::suspension_vehicle
