/*
 * Checks single substeps against values worked out by hand, and the coupling matrices against
 * rigid-body formulas. The step tests start from a shared fixture in which nothing touches a stop
 * or the ground, and each test changes just the fields that bring its case about. Many comparisons
 * are exact, so the expected expressions follow the order of the float operations in the step.
 */
#include "quor_world/vehicle/wheel/wheel_step.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace quor_world::wheel_step {
namespace {

constexpr float h = 0.001f;
const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};

// Four idle wheels with zero stiffness, centred between stops at -0.1 and 0.1. The matrices are
// diagonal, so an impulse at one wheel leaves the others alone until a test fills in more entries.
struct Wheels {
  std::array<Record, 4> wheels{};
  wheel_coupling::Matrix spring{};
  wheel_coupling::Matrix contact{};
  std::array<std::uint8_t, 4> detached{};

  Wheels() {
    for (std::size_t i = 0; i < 4; ++i) {
      Record& r = wheels[i];
      r.axis = up;
      r.lower_stop = -0.1f;
      r.upper_stop = 0.1f;
      r.ground = -1000.0f;  // no ground
      spring[i][i] = 0.001f;
      contact[i][i] = 0.002f;
    }
  }
  Result<std::array<Record, 4>> step(float weight = 1.0f) const {
    return step_detached(wheels, spring, contact, detached, 1.0f, h, weight);
  }
};

TEST(WheelStep, AWheelAtItsLowerStopMovingDownTakesAStopImpulse) {
  Wheels s;
  s.wheels[0].travel = -0.1f;
  s.wheels[0].velocity = -1.0f;
  auto out = s.step(0.5f);
  ASSERT_TRUE(out) << out.error().text();
  const Record& r = (*out)[0];
  // The velocity becomes -1.00981 before the stop is tested, and the travel of about -0.10101 lies
  // below it; p is then about -29.41.
  const float moving = -1.0f + h * -9.81f;  // gravity along the axis
  const float p = moving / (0.001f + inverse_wheel_mass);
  EXPECT_EQ(r.travel, -0.1f);
  EXPECT_EQ(r.velocity, 0.0f);
  EXPECT_EQ(r.stop_impulse, p);
  EXPECT_EQ(r.stop_impulse_weighted, 0.5f * p);
  // The wheel pushes the body down through the stop, so the hub speed turns negative, about
  // -0.029.
  EXPECT_EQ(r.hub_speed, p * 0.001f);
  EXPECT_EQ(r.contact, 0);
  // The others fall freely: no stop, no ground.
  EXPECT_EQ((*out)[1].stop_impulse, 0.0f);
  EXPECT_EQ((*out)[1].velocity, h * -9.81f);
}

TEST(WheelStep, AGroundAboveTheUpperStopPutsTheWheelOnTheGround) {
  Wheels s;
  Record& r = s.wheels[2];
  r.travel = 0.0999f;
  r.velocity = 1.0f;
  // The wheel moves to about 0.1009, is put back to 0.1 and stopped, and is then lifted to the
  // ground, which has itself risen to 0.201 in this substep.
  r.ground = 0.2f;
  r.ground_speed = 1.0f;
  auto out = s.step();
  ASSERT_TRUE(out);
  const Record& o = (*out)[2];
  EXPECT_GT(o.stop_impulse, 0.0f);  // it hit the upper stop first
  EXPECT_EQ(o.contact, 1);
  EXPECT_GT(o.travel, 0.2f);  // and then stands on the ground, above the stop
  EXPECT_EQ(o.travel, o.ground);
  EXPECT_GT(o.contact_impulse, 0.0f);
  EXPECT_EQ(o.contact_impulse, o.contact_impulse_weighted);
  // The stop raised the hub speed to about 0.029, so the approach is 0.971 and the impulse 0.971 /
  // 0.0353, about 27.5; the ground speed falls to about 0.945.
  EXPECT_FLOAT_EQ(o.ground_speed, 1.0f - o.contact_impulse * 0.002f);
}

TEST(WheelStep, ADetachedWheelStaysAtTravelZeroWhileTheOthersMove) {
  Wheels s;
  for (std::size_t i = 0; i < 4; ++i) {
    s.wheels[i].travel = 0.05f;
    s.wheels[i].velocity = 0.5f;
    s.wheels[i].spring.stiffness = 1000.0f;
    // With every entry filled, each spring impulse reaches all four hubs.
    for (std::size_t j = 0; j < 4; ++j) s.spring[i][j] = 0.001f;
  }
  s.detached[1] = 1;
  auto out = s.step();
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[1].travel, 0.0f);
  EXPECT_EQ((*out)[1].velocity, 0.0f);
  EXPECT_NE((*out)[0].travel, 0.05f);
  // Without wheel 1's spring the others see three springs through the body, not four.
  Wheels attached = s;
  // The reference keeps wheel 1 attached but gives it no stiffness, travel or velocity, so equal
  // hub speeds show that detaching takes away its spring impulse and nothing else.
  attached.detached[1] = 0;
  attached.wheels[1].travel = 0.0f;
  attached.wheels[1].velocity = 0.0f;
  attached.wheels[1].spring.stiffness = 0.0f;
  auto same = attached.step();
  ASSERT_TRUE(same);
  EXPECT_EQ((*out)[0].hub_speed, (*same)[0].hub_speed);
}

TEST(WheelStep, RefusesBadStopsAndInputs) {
  Wheels crossed;
  crossed.wheels[3].lower_stop = 0.2f;
  EXPECT_EQ(crossed.step().error().message, "invalid supported wheel travel bounds");
  Wheels far;
  // The limit is exclusive: 99 itself is refused, on either side.
  far.wheels[0].upper_stop = 99.0f;
  EXPECT_EQ(far.step().error().message, "invalid supported wheel travel bounds");
  Wheels low;
  low.wheels[0].lower_stop = -99.0f;
  EXPECT_EQ(low.step().error().message, "invalid supported wheel travel bounds");
  Wheels nan;
  nan.contact[1][2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(nan.step().error().message, "invalid wheel step inputs");
  Wheels weight;
  EXPECT_EQ(weight.step(std::numeric_limits<float>::infinity()).error().message, "invalid wheel step inputs");
  Wheels delta;
  // A zero substep passes the step's own checks; the message comes from suspension::impulses and
  // is handed on unchanged.
  EXPECT_EQ(step_detached(delta.wheels, delta.spring, delta.contact, delta.detached, 1.0f, 0.0f, 1.0f).error().message,
            "solver delta must be positive and at most 0.25 seconds");
  Wheels singular;
  // Cancels the wheel's inverse mass to exactly zero. The high velocity is needed too, since the
  // response is examined only once a stop is hit: 1000 over 0.001 s moves the wheel by about 1.
  singular.spring[0][0] = -inverse_wheel_mass;
  singular.wheels[0].velocity = 1000.0f;
  EXPECT_EQ(singular.step().error().message, "singular wheel travel-stop response");
  Wheels beyond;
  beyond.wheels[0].ground = 150.0f;  // the ground would carry the wheel out of the envelope
  EXPECT_EQ(beyond.step().error().message, "wheel step exceeds supported finite envelope");
}

TEST(WheelCoupling, MeasuresTheBodysResponseAtEveryWheel) {
  dynamics::MassView body{Pose::identity(), 1000.0f, 1000.0f, 1200.0f, 400.0f};
  body.pose[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const dynamics::MotionView motion{Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}};
  std::array<wheel_coupling::Wheel, 4> wheels{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Even wheels sit at positive x and the first two at positive z, so the products of
    // coordinates in the formulas below take both signs.
    wheels[i].hub = Vec4{i % 2 == 0 ? 0.8f : -0.8f, -0.3f, i < 2 ? 1.3f : -1.3f, 1.0f};
    wheels[i].axis = up;
    wheels[i].normal = Vec4{0.6f, 0.8f, 0.0f, 0.0f};
  }
  auto coupling = wheel_coupling::prepare(body, motion, wheels);
  ASSERT_TRUE(coupling) << coupling.error().text();
  for (std::size_t j = 0; j < 4; ++j) {
    // The body moves at 1 along y without turning, so every hub has that same axial speed.
    EXPECT_FLOAT_EQ(coupling->hub_speeds[j], 1.0f);
    for (std::size_t i = 0; i < 4; ++i) {
      const Vec4& rj = wheels[j].hub;
      const Vec4& ri = wheels[i].hub;
      // An impulse along y at r_j turns the body about x and z; the hub at r_i moves along y by
      // 1/m + x_j x_i / Izz + z_j z_i / Ixx and sideways by -x_j y_i / Izz.
      EXPECT_NEAR(coupling->spring[j][i], 1.0f / 1000.0f + rj.x * ri.x / 400.0f + rj.z * ri.z / 1000.0f, 2e-6f);
      // Only the sideways motion counts, weighted by the normal's x part and divided by its part
      // along the axis: for wheel 0 on itself 0.6 * 0.0006 / 0.8 = 0.00045.
      EXPECT_NEAR(coupling->contact[j][i], 0.6f * (-rj.x * ri.y / 400.0f) / 0.8f, 2e-6f);
    }
  }

  // A normal at right angles to the axis makes that divisor zero.
  wheels[2].normal = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(wheel_coupling::prepare(body, motion, wheels).error().message, "singular wheel coupling projection");
  // Each fault is undone before the next one is set, so that every refusal has a single cause.
  wheels[2].normal = up;
  body.mass = 0.0f;
  EXPECT_EQ(wheel_coupling::prepare(body, motion, wheels).error().message, "invalid wheel coupling inputs");
  body.mass = 1000.0f;
  wheels[1].hub.x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(wheel_coupling::prepare(body, motion, wheels).error().message, "invalid wheel coupling inputs");
}

}  // namespace
}  // namespace quor_world::wheel_step
