#include "quor_world/body/impact_body.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/core/spawn.hpp"

namespace quor_world::impact_body {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A 2,000 kg body at rest, lying along world x, that took an impact of 10 against a threshold of 5
// over a span of 10: t = 0.5, and the mass halves the kick.
Body sample() {
  Body b;
  b.pose = Mat4::identity();
  b.contact_point = Vec4{1, 0, 0, 1};
  b.centre_of_mass = Vec4{0, 0, 0, 1};
  b.local_axis = Vec4{1, 0, 0, 0};
  b.linear_velocity = Vec4{0, 0.25f, 0, 0};
  b.impacts = {1, 10, 3, 0, 0, 0, 0, 0, 0, 2};
  b.carried = 0.75f;
  b.mass = 2000.0f;
  b.gain = 4.0f;
  b.span = 10.0f;
  b.threshold = 5.0f;
  b.speed_limit = 1.0f;
  b.seed = 1;
  return b;
}

void expect_unchanged(const Output& out, const Body& b) {
  EXPECT_TRUE(bits_equal(out.angular_velocity, b.angular_velocity));
  EXPECT_TRUE(bits_equal(out.linear_velocity, b.linear_velocity));
  EXPECT_EQ(out.impacts, b.impacts);
  EXPECT_EQ(bits(out.carried), bits(b.carried));
  EXPECT_EQ(out.seed, b.seed);
}

TEST(ImpactBody, KicksAboutTheHorizontalAxis) {
  const Body b = sample();
  const auto out = calculate(b);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // The seed advances once: 1 × 214013 + 2531011.
  EXPECT_EQ(out->seed, 2745024u);
  // Kick axis z (across the local x axis), strength 1.5 × 4 × 0.5 × 0.5 with no wobble.
  EXPECT_NEAR(out->angular_velocity.z, 1.5f, 1e-6f);
  EXPECT_EQ(out->angular_velocity.x, 0.0f);
  EXPECT_EQ(out->angular_velocity.y, 0.0f);
  // The contact point at arm x keeps its velocity: the spin adds 1.5 along y there.
  EXPECT_NEAR(out->linear_velocity.y, 0.25f - 1.5f, 1e-6f);
  EXPECT_EQ(out->impacts, (std::array<float, 10>{}));
  EXPECT_EQ(out->carried, 0.0f);
}

TEST(ImpactBody, SeedUpdateWrapsAndTiltsTheAxis) {
  Body b = sample();
  b.seed = 0xFFFFFFFFu;
  b.wobble = 1.0f;
  const auto out = calculate(b);
  ASSERT_TRUE(out.has_value());
  const std::uint32_t seed = static_cast<std::uint32_t>((0xFFFFFFFFull * 214013ull + 2531011ull) & 0xFFFFFFFFull);
  EXPECT_EQ(out->seed, seed);
  // The tilt byte of the new seed sets the y part of the kick direction.
  const float tilt = ((static_cast<float>((seed >> 16) & 0xFF) - 127.5f) * 1.0f) * 0.00784313772f;
  ASSERT_NE(tilt, 0.0f);
  const Vec4 w = out->angular_velocity;
  EXPECT_NEAR(length_squared(w), 1.5f * 1.5f, 1e-5f);
  EXPECT_NEAR(w.y / w.z, tilt, 1e-5f);
}

TEST(ImpactBody, FastOrLightlyHitBodiesAreLeftAlone) {
  Body b = sample();
  b.linear_velocity = Vec4{0, 0.6f, 0.8f, 0};
  // The speed as the estimate with one refinement gives it, just below 1.
  const float q = length_squared(b.linear_velocity);
  const float c = spawn::reference_seed(0, q);
  const float a = q * c;
  const float speed = a + (a * 0.5f) * (1.0f - a * c);
  b.speed_limit = speed;  // at the limit
  auto out = calculate(b);
  ASSERT_TRUE(out.has_value());
  expect_unchanged(*out, b);
  b.speed_limit = std::nextafter(speed, 2.0f);  // just above it
  out = calculate(b);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->seed, 2745024u);

  b = sample();
  b.threshold = 10.0f;  // t = 0
  out = calculate(b);
  ASSERT_TRUE(out.has_value());
  expect_unchanged(*out, b);
}

TEST(ImpactBody, VerticalAxisGivesNoKick) {
  Body b = sample();
  b.local_axis = Vec4{0, 1, 0, 0};
  const auto out = calculate(b);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(out->angular_velocity, b.angular_velocity));
  EXPECT_TRUE(bits_equal(out->linear_velocity, b.linear_velocity));
  EXPECT_EQ(out->impacts, (std::array<float, 10>{}));
  EXPECT_EQ(out->carried, 0.0f);
  EXPECT_EQ(out->seed, b.seed);
}

TEST(ImpactBody, AlreadySpinningOnlyLosesItsHistory) {
  Body b = sample();
  b.angular_velocity = Vec4{0, 0, 1, 0};  // above half the strength of 1.5 about the kick axis
  const auto out = calculate(b);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(out->angular_velocity, b.angular_velocity));
  EXPECT_TRUE(bits_equal(out->linear_velocity, b.linear_velocity));
  EXPECT_EQ(out->impacts, (std::array<float, 10>{}));
  EXPECT_EQ(out->seed, 2745024u);
}

TEST(ImpactBody, UprightBodiesGetTheSmallerFactor) {
  Body b = sample();
  b.pose[0] = Vec4{0.6f, 0.8f, 0, 0};  // the local axis points 0.6 along world x
  const auto out = calculate(b);
  ASSERT_TRUE(out.has_value());
  EXPECT_NEAR(out->angular_velocity.z, 1.0f, 1e-6f);
}

TEST(ImpactBody, Refusals) {
  const auto refused = [](auto&& spoil) {
    Body b = sample();
    spoil(b);
    const auto error = validate(b);
    EXPECT_EQ(calculate(b).has_value(), !error.has_value());
    return error ? error->text() : std::string("accepted");
  };
  const std::string message = "invalid collision body input";
  EXPECT_EQ(refused([](Body&) {}), "accepted");
  EXPECT_EQ(refused([](Body& b) { b.mass = 0.0f; }), message);
  EXPECT_EQ(refused([](Body& b) { b.span = -0.0f; }), message);
  EXPECT_EQ(refused([](Body& b) { b.pose[3][3] = nan; }), message);
  EXPECT_EQ(refused([](Body& b) { b.impacts[9] = nan; }), message);
  EXPECT_EQ(refused([](Body& b) { b.carried = nan; }), message);
  EXPECT_EQ(refused([](Body& b) { b.speed_limit = std::numeric_limits<float>::infinity(); }), message);

  Body b = sample();
  b.mass = 1e-3f;
  b.gain = 1e30f;
  b.contact_point = Vec4{1e10f, 0, 0, 1};
  EXPECT_EQ(calculate(b).error().text(), "nonfinite collision body result");
}

}  // namespace
}  // namespace quor_world::impact_body
