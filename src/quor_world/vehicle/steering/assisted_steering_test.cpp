#include "quor_world/vehicle/steering/assisted_steering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/testing/refusal.hpp"

namespace quor_world::assisted_steering {
namespace {

using steering_coefficients::Input;
using steering_coefficients::Output;
using test::refusal;

// A car with a track of 0, so that both steered wheels take the steering angle itself.
Input car(float steering, float speed) {
  Input in;
  in.steering = steering;
  in.speed = speed;
  in.a = 0;
  in.b = 1;
  in.lock = 0.6f;
  in.track = 0.0f;
  in.wheelbase = 2.6f;
  in.delta = 0.01f;
  for (std::size_t w = 0; w < 4; ++w) in.wheels[w].side = w % 2 == 0 ? 0.8f : -0.8f;
  return in;
}

// The plain response: no dead zone, linear, no feedback, blend by K P, rate 1.
Parameters plain() {
  Parameters p{};
  p[13] = 1.0f;
  p[19] = 1.0f;
  return p;
}

steering_feedback::Record at_rest() {
  steering_feedback::Record r;
  r.forward = {0.0f, 0.0f, 1.0f, 0.0f};
  r.lateral = {1.0f, 0.0f, 0.0f, 0.0f};
  return r;
}

float steered(const Input& in, const Parameters& p) {
  const auto out = calculate(in, p, at_rest(), {});
  EXPECT_TRUE(out) << refusal(out);
  return out ? std::atan2((*out)[0].heading_sin, (*out)[0].heading_cos) : 0.0f;
}

TEST(AssistedSteering, ThePlainResponseSteersLikeTheUnassisted) {
  const Input in = car(0.5f, 0.0f);
  const auto assisted = calculate(in, plain(), at_rest(), {});
  const auto unassisted = steering_coefficients::unassisted(in);
  ASSERT_TRUE(assisted && unassisted);
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ((*assisted)[w].heading_sin, (*unassisted)[w].heading_sin);
    EXPECT_EQ((*assisted)[w].applied_sin, (*unassisted)[w].applied_sin);
  }
}

TEST(AssistedSteering, ResponseCurveDeadZoneAndSpeedLock) {
  Parameters p = plain();
  p[1] = 1.0f;  // exponent 2
  EXPECT_NEAR(steered(car(0.5f, 0.0f), p), 0.25f * 0.6f, 1e-6f);
  p[1] = -1.0f;  // exponent 1/2
  EXPECT_NEAR(steered(car(-0.25f, 0.0f), p), -0.5f * 0.6f, 1e-6f);
  p = plain();
  p[0] = 0.5f;  // a dead zone of 0.495
  EXPECT_EQ(steered(car(0.4f, 0.0f), p), 0.0f);
  EXPECT_NEAR(steered(car(1.0f, 0.0f), p), 0.6f, 1e-6f);
  p = plain();
  p[5] = 10.0f;  // the lock falls as 10 / speed above 10
  EXPECT_NEAR(steered(car(1.0f, 20.0f), p), 0.3f, 1e-6f);
  p[2] = 0.3f;  // ... after narrowing towards 0.3 between 0 and 20
  p[3] = 0.0f;
  p[4] = 20.0f;
  EXPECT_NEAR(steered(car(1.0f, 20.0f), p), 0.15f, 1e-6f);
}

TEST(AssistedSteering, TheRateStepLimitsTheWheels) {
  Parameters p = plain();
  p[14] = 2.0f;
  p[15] = 2.0f;
  p[17] = 10.0f;
  p[18] = 1.0f;
  const auto out = calculate(car(1.0f, 0.0f), p, at_rest(), {0.1f, 0.1f, 0.0f, 0.0f});
  ASSERT_TRUE(out);
  // At most 2 × delta from the previous applied sine.
  EXPECT_FLOAT_EQ((*out)[0].heading_sin, 0.12f);
  p[14] = -1.0f;
  EXPECT_EQ(refusal(calculate(car(1.0f, 0.0f), p, at_rest(), {})), "nonfinite or negative assisted steering step");
}

TEST(AssistedSteering, RefusesBadParameters) {
  const auto refused = [](auto change) {
    Parameters p = plain();
    change(p);
    return refusal(calculate(car(0.2f, 5.0f), p, at_rest(), {}));
  };
  constexpr std::string_view invalid = "invalid assisted steering parameters";
  EXPECT_EQ(refused([](Parameters& p) { p[0] = 1.5f; }), invalid);
  EXPECT_EQ(refused([](Parameters& p) { p[19] = -1.0f; }), invalid);
  EXPECT_EQ(refused([](Parameters& p) { p[2] = 0.3f, p[3] = 20.0f, p[4] = 10.0f; }), invalid);
  EXPECT_EQ(refused([](Parameters& p) { p[10] = 0.5f, p[11] = 0.5f; }), invalid);
  EXPECT_EQ(refused([](Parameters& p) { p[14] = 1.0f, p[15] = 2.0f, p[16] = 10.0f, p[17] = 5.0f; }), invalid);
  EXPECT_EQ(refused([](Parameters& p) { p[6] = std::nanf(""); }), invalid);
  EXPECT_EQ(refused([](Parameters&) {}), "(no refusal)");
}

// The keyboard's set passes the parameter checks for any lock a car may have, and each check
// still refuses the set once it is edited to break it.
TEST(AssistedSteering, TheKeyboardSetPassesTheChecksAndEachEditBreaksOne) {
  const auto refused = [](float lock, auto change) {
    Parameters p = keyboard_parameters(lock);
    change(p);
    Input in = car(1.0f, 20.0f);
    in.lock = lock;
    return refusal(calculate(in, p, at_rest(), {}));
  };
  constexpr std::string_view invalid = "invalid assisted steering parameters";
  for (const float lock : {0.1f, 0.6f, 1.2f}) {
    SCOPED_TRACE(lock);
    EXPECT_EQ(refused(lock, [](Parameters&) {}), "(no refusal)");
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[0] = -0.1f; }), invalid);
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[19] = -1.0f; }), invalid);
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[4] = p[3] - 1.0f; }), invalid);
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[10] = 0.5f, p[11] = 0.5f; }), invalid);
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[17] = p[16] - 1.0f; }), invalid);
    EXPECT_EQ(refused(lock, [](Parameters& p) { p[7] = std::numeric_limits<float>::infinity(); }), invalid);
  }
}

// A full key reaches the lock at rest, narrowed towards 0.3 of it from 5 to 40 m/s and falling as
// 8 / speed above 8 m/s; a step of a second leaves the wheels' rate out of it.
TEST(AssistedSteering, TheKeyboardSetNarrowsTheLockWithSpeed) {
  const Parameters p = keyboard_parameters(0.6f);
  const auto full_key = [&](float speed) {
    Input in = car(1.0f, speed);
    in.delta = 1.0f;
    return steered(in, p);
  };
  EXPECT_NEAR(full_key(0.0f), 0.6f, 1e-6f);
  EXPECT_NEAR(full_key(10.0f), (0.6f - 0.42f * 5.0f / 35.0f) * 0.8f, 1e-6f);
  EXPECT_NEAR(full_key(40.0f), 0.18f * 0.2f, 1e-6f);
  // Between two steps a key moves the wheels' sine by 3 a second at rest.
  Input in = car(1.0f, 0.0f);
  const auto out = calculate(in, p, at_rest(), {});
  ASSERT_TRUE(out) << refusal(out);
  EXPECT_NEAR((*out)[0].applied_sin, 0.03f, 1e-6f);
}

}  // namespace
}  // namespace quor_world::assisted_steering
