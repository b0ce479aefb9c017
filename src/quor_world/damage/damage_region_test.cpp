#include "quor_world/damage/damage_region.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"

namespace quor_world::damage_region {
namespace {

using test::refusal;

// A box of half-extents 1 around (0, 0, 2) with a falloff radius of 0.5, hit plainly: neither
// chance, so the damage is strength × gain × fraction × falloff.
Input region(Vec4 point) {
  Input in;
  in.level = 0.1f;
  in.point = point;
  in.fraction = 0.5f;
  in.gain = 2.0f;
  in.strength = 0.4f;
  in.centre = {0.0f, 0.0f, 2.0f, 1.0f};
  in.half_extents = {1.0f, 1.0f, 1.0f};
  in.radius = 0.5f;
  in.first_multiplier = 1.5f;
  in.second_multiplier = 1.25f;
  in.random = 42u;
  in.enabled = 1;
  return in;
}

TEST(DamageRegion, DistanceFromTheBoxDecidesTheShare) {
  // Inside: the full share, whatever the radius, and a draw.
  for (const float radius : {0.0f, 0.5f}) {
    Input inside = region({0.9f, -0.9f, 2.9f, 1.0f});
    inside.radius = radius;
    const auto hit = calculate(inside);
    ASSERT_TRUE(hit) << refusal(hit);
    EXPECT_FLOAT_EQ(hit->level, 0.1f + 0.4f * 2.0f * 0.5f);
    EXPECT_EQ(hit->random, damage_random::next(42u));
  }
  // Half way out along x: half the share.
  EXPECT_FLOAT_EQ(calculate(region({1.25f, 0.0f, 2.0f, 1.0f}))->level, 0.1f + 0.4f * 0.5f);
  // Past z alone, beyond a corner, and exactly at the radius: untouched, no draw.
  for (const Vec4 p : {Vec4{0.0f, 0.0f, 3.5f, 1.0f}, Vec4{1.4f, 1.4f, 2.0f, 1.0f}, Vec4{0.0f, -1.5f, 2.0f, 1.0f}}) {
    const auto missed = calculate(region(p));
    EXPECT_EQ(missed->level, 0.1f);
    EXPECT_EQ(missed->random, 42u);
  }
}

TEST(DamageRegion, TheDrawPicksTheMultiplierAndTheLevelStopsAtOne) {
  const float draw = damage_random::unit(damage_random::next(42u));
  Input major = region({0.0f, 0.0f, 2.0f, 1.0f});
  major.first_chance = 1.0f;
  EXPECT_FLOAT_EQ(calculate(major)->level, 0.1f + 0.4f * 1.5f);
  Input minor = region({0.0f, 0.0f, 2.0f, 1.0f});
  minor.second_chance = 1.0f;
  EXPECT_FLOAT_EQ(calculate(minor)->level, 0.1f + 0.4f * 1.25f);
  Input plain = region({0.0f, 0.0f, 2.0f, 1.0f});
  plain.first_chance = draw;  // not above the draw, and the second chance adds nothing
  EXPECT_FLOAT_EQ(calculate(plain)->level, 0.5f);

  Input full = region({0.0f, 0.0f, 2.0f, 1.0f});
  full.level = 1.5f;
  EXPECT_EQ(calculate(full)->level, 1.0f);
  full.level = 0.99f;
  full.gain = 1000.0f;
  EXPECT_EQ(calculate(full)->level, 1.0f);
}

TEST(DamageRegion, DisabledAndOutOfRange) {
  Input off = region({0.0f, 0.0f, 2.0f, 1.0f});
  off.enabled = 0;
  EXPECT_EQ(calculate(off)->level, 0.1f);
  EXPECT_EQ(calculate(off)->random, 42u);
  const auto refused = [](auto change) {
    Input in = region({0.0f, 0.0f, 2.0f, 1.0f});
    change(in);
    return refusal(calculate(in));
  };
  constexpr std::string_view unsupported = "unsupported localized damage inputs";
  EXPECT_EQ(refused([](Input& in) { in.level = 1.6f; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.point.w = 0.0f; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.point.x = 10001.0f; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.half_extents[2] = 101.0f; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.shape = 0.5f; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.enabled = 2; }), unsupported);
  EXPECT_EQ(refused([](Input& in) { in.first_chance = std::nanf(""); }), unsupported);
}

}  // namespace
}  // namespace quor_world::damage_region
