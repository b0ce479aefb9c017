/*
 * Drives the body impact calculation on a prepared car image and checks the image words, the
 * random state and the events it leaves. The helpers supply a valid baseline of parameters, impact
 * and event kinds, and each test varies the few inputs it is about. The velocity constants select
 * whether the handling cap applies, which lets the damage and timer tests keep it out of the way.
 * Expected damage is not spelled out as numbers but taken from a direct run of the collision
 * damage on a second, identical car.
 */
#include "quor_world/damage/body_impact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/damage/collision_damage.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::body_impact {
namespace {

using test::refusal;
namespace si = standard_image;
namespace f = standard_image::field;

// The random state handed in; getting it back unchanged shows that no random numbers were drawn.
constexpr std::uint32_t seed = 77u;

// The handling tests' car of 1200 kg with its collision damage on.
std::vector<std::uint32_t> car() { return test::handled_car().image; }

// Lets the tests read a float field straight from the vector that holds the image.
float get(const std::vector<std::uint32_t>& image, si::Field<float> field) { return get(si::ConstView(image), field); }

// With these values the handling cap runs from 0.1 (the floor) to 0.5 (floor + span), and a hit
// counts as slow below a squared speed of 25, that is a speed of 5.
Parameters parameters() {
  Parameters p;
  p.damage_multiplier = 2.0f;
  p.strong_impact = 0.75f;
  p.slow_speed = 25.0f;
  p.cap_slope = 0.5f;
  p.cap_span = 0.4f;
  p.cap_floor = 0.1f;
  return p;
}

// A hit on the car's nose (it stands at height 0.5).
Impact hit(float strength) {
  Impact impact;
  impact.point = {0.0f, 0.5f, 1.6f, 1.0f};
  // The signs are mixed and the components differ, so a swapped or unnegated one would show in the
  // events.
  impact.vector = {1.0f, -2.0f, 3.0f, 0.0f};
  impact.strength = strength;
  impact.spread = 0.05f;
  impact.first_tag = 11u;
  impact.second_tag = 22u;
  return impact;
}

// The kinds sit in slots 1 and 7 with empty slots around them; the events must come out packed, 5
// first and 9 second.
EventKinds two_kinds() {
  EventKinds kinds{};
  kinds[1] = 5u;
  kinds[7] = 9u;
  return kinds;
}

// These two lie on either side of the slow limit of 25 set in the parameters.
const Vec4 slow{1.0f, 0.0f, 2.0f, 0.0f};  // squared speed 5
const Vec4 fast{6.0f, 0.0f, 0.0f, 0.0f};  // squared speed 36

TEST(BodyImpact, NoStrengthWritesNothing) {
  // Both marks start nonzero because an impact with strength would clear them, so an unchanged
  // image proves the early return.
  auto image = car();
  set(si::View(image), f::impact_mark, 0xABCDu);
  set(si::View(image), f::impact_result, 0xFF00u);
  const auto before = image;
  const auto out = calculate_in_place(image, slow, hit(no_strength), 0, parameters(), two_kinds(), seed);
  ASSERT_TRUE(out) << refusal(out);
  EXPECT_EQ(out->random, seed);
  EXPECT_TRUE(out->events.empty());
  EXPECT_EQ(image, before);
  // The next float below it is an ordinary (and far too large) strength.
  EXPECT_EQ(refusal(calculate_in_place(image, slow, hit(std::nextafter(no_strength, 0.0f)), 0, parameters(),
                                       two_kinds(), seed)),
            "unsupported body impact context");
}

TEST(BodyImpact, ADamagingHitClearsTheMarksAndRecordsItsDamage) {
  auto image = car();
  set(si::View(image), f::impact_mark, 0xABCDu);
  set(si::View(image), f::impact_result, 0x12345678u);
  // 12 g of the car's mass, doubled by the multiplier.
  const float strength = test::car_mass * 6.0f;
  // The fast velocity keeps the handling cap from applying, and the empty kinds ask for no events.
  const auto out = calculate_in_place(image, fast, hit(strength), 0, parameters(), {}, seed);
  ASSERT_TRUE(out) << refusal(out);

  // The reference is the collision damage run directly on a fresh car, with the same point and
  // random state and with the strength already doubled as the multiplier would do.
  auto expected = car();
  const auto damage = collision_damage::calculate_in_place(si::View(expected), {hit(0.0f).point, strength * 2.0f, seed},
                                                           collision_damage::Side::collision);
  ASSERT_TRUE(damage);
  // Damage must really have been applied here, or the result byte expected below would be 0
  // instead of 1.
  ASSERT_TRUE(damage->applied);
  EXPECT_EQ(out->random, damage->random);
  EXPECT_EQ(get(si::ConstView(image), f::impact_mark), 0u);
  // From 0x12345678 the byte 0x56 is cleared and then set to 1 for applied damage; the other three
  // bytes must survive.
  EXPECT_EQ(get(si::ConstView(image), f::impact_result), 0x12340178u);
  // The damaged handling block is the collision damage's own.
  const auto block = [](const std::vector<std::uint32_t>& words) {
    // The base is a byte offset, so it is divided by 4 to index words. Only these 280 words are
    // compared, since the direct run does not touch the impact marks as the full calculation does.
    return std::vector<std::uint32_t>(words.begin() + si::handling_base / 4,
                                      words.begin() + si::handling_base / 4 + 280);
  };
  EXPECT_EQ(block(image), block(expected));

  // With the damage switched off the result byte is cleared and the generator does not move.
  auto off = car();
  set(si::View(off), f::impact_result, 0xFF00u);
  set(si::View(off), f::collision_damage_applies, std::uint8_t{0});
  // Switching off one of the two flags is enough to skip the damage step, though the impact itself
  // still succeeds.
  const auto quiet = calculate_in_place(off, fast, hit(strength), 0, parameters(), {}, seed);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->random, seed);
  EXPECT_EQ(get(si::ConstView(off), f::impact_result), 0u);
}

TEST(BodyImpact, StrongImpactAboveTheMassOnly) {
  // A strength equal to the mass leaves the timer at 0.2, while the next float above it raises the
  // timer to 0.75. In the last case the impact is strong enough, but a timer of 0.9 is already
  // higher and must not be lowered.
  for (const auto& [strength, start, expected] :
       {std::tuple{test::car_mass, 0.2f, 0.2f}, std::tuple{std::nextafter(test::car_mass, 1e9f), 0.2f, 0.75f},
        std::tuple{test::car_mass * 2.0f, 0.9f, 0.9f}}) {
    auto image = car();
    set(si::View(image), f::rest_hold_timer, start);
    ASSERT_TRUE(calculate_in_place(image, fast, hit(strength), 0, parameters(), {}, seed));
    EXPECT_EQ(get(image, f::rest_hold_timer), expected) << strength << " " << start;
  }
}

TEST(BodyImpact, SlowHitsCapTheHandlingValue) {
  // Used only for the expected value; the calculation reads the inverse mass from the image.
  const float inverse = 1.0f / test::car_mass;
  struct Case {
    Vec4 velocity;
    float start;
    float strength;
    float expected;
  };
  const float half = test::car_mass;  // slope × strength × inverse mass = 0.5
  // In the third case the share is 1 - 0.5 = 0.5 and the cap 0.1 + 0.4 * 0.5 = 0.3. At three times
  // the mass 1 - 1.5 is negative and clamps to 0, which leaves the floor of 0.1. The cap only
  // lowers a value, so a start of 0.2 under a cap of 0.3 stays.
  const Case cases[] = {
      {fast, 1.0f, half, 1.0f},                             // too fast: untouched
      {{5.0f, 0.0f, 0.0f, 0.0f}, 1.0f, half, 1.0f},         // exactly the limit is not below it
      {slow, 1.0f, half, 0.1f + 0.4f * (1.0f - 0.5f * half * inverse)},
      {slow, 0.2f, half, 0.2f},                             // already under the cap
      {slow, 1.0f, test::car_mass * 3.0f, 0.1f},            // beyond 1: the floor
      {slow, -0.5f, test::car_mass * 3.0f, 0.0f},           // a negative value becomes 0 at most
      {slow, 1.0f, 0.0f, 0.5f},                             // no strength share: floor + span
  };
  for (const Case& c : cases) {
    auto image = car();
    set(si::View(image), f::suspension_scale, c.start);
    const auto out = calculate_in_place(image, c.velocity, hit(c.strength), 0, parameters(), {}, seed);
    ASSERT_TRUE(out) << refusal(out);
    // A few units in the last place are tolerated, because the expected value is computed with its
    // own inverse mass and order of rounding.
    EXPECT_FLOAT_EQ(get(image, f::suspension_scale), c.expected) << c.start << " " << c.strength;
  }
}

TEST(BodyImpact, TheSecondBodySeesTheVectorNegatedInItsEventsOnly) {
  const float strength = test::car_mass * 6.0f;
  auto first = car();
  auto second = car();
  const auto a = calculate_in_place(first, fast, hit(strength), 0, parameters(), two_kinds(), seed);
  const auto b = calculate_in_place(second, fast, hit(strength), 1, parameters(), two_kinds(), seed);
  ASSERT_TRUE(a && b);
  // The side changes only the reported vector, so both images and both random states must agree.
  EXPECT_EQ(first, second);
  EXPECT_EQ(a->random, b->random);
  ASSERT_EQ(a->events.size(), 2u);
  ASSERT_EQ(b->events.size(), 2u);
  // The strength in the event is the impact's own, not the one doubled for the damage.
  const Event expected{1u,        5u,          11u,         bits(0.0f), bits(0.5f), bits(1.6f),     bits(1.0f),
                       bits(1.0f), bits(-2.0f), bits(3.0f), bits(0.0f), 22u,        bits(strength), bits(0.05f)};
  EXPECT_EQ(a->events[0], expected);
  // Word 1 of an event is its kind; this one comes from slot 7.
  EXPECT_EQ(a->events[1][1], 9u);
  Event negated = expected;
  negated[7] = bits(-1.0f);
  negated[8] = bits(2.0f);
  negated[9] = bits(-3.0f);
  // Events compare as integers, so the -0 that comes from negating a w of 0 has to be written out:
  // +0 would not match.
  negated[10] = bits(-0.0f);
  EXPECT_EQ(b->events[0], negated);
}

TEST(BodyImpact, Refusals) {
  // Each case spoils one input of an otherwise valid call. The lambdas capture nothing, so they
  // convert to the plain function pointer, and each names the type of only those arguments it
  // needs.
  struct Case {
    const char* what;
    void (*change)(std::vector<std::uint32_t>&, Vec4&, Impact&, std::uint32_t&, Parameters&);
  };
  const Case cases[] = {
      {"side", [](auto&, auto&, auto&, std::uint32_t& side, auto&) { side = 2; }},
      {"deforming", [](auto& image, auto&, auto&, auto&, auto&) { set(si::View(image), f::deforming_frame, 1u); }},
      {"guard", [](auto& image, auto&, auto&, auto&, auto&) { set(si::View(image), f::impact_guard, std::uint8_t{1}); }},
      {"2^25", [](auto& image, auto&, auto&, auto&, auto&) {
         set(si::View(image), f::collision_damage_enabled, std::uint8_t{2});
       }},
      {"applies", [](auto& image, auto&, auto&, auto&, auto&) {
         set(si::View(image), f::collision_damage_applies, std::uint8_t{2});
       }},
      {"w", [](auto&, auto&, Impact& i, auto&, auto&) { i.point.w = 0.5f; }},
      {"point", [](auto&, auto&, Impact& i, auto&, auto&) { i.point.x = std::numeric_limits<float>::infinity(); }},
      {"vector", [](auto&, auto&, Impact& i, auto&, auto&) { i.vector.y = -1000.5f; }},
      {"strength", [](auto&, auto&, Impact& i, auto&, auto&) { i.strength = -1.0f; }},
      {"strength nan", [](auto&, auto&, Impact& i, auto&, auto&) { i.strength = std::numeric_limits<float>::quiet_NaN(); }},
      {"spread", [](auto&, auto&, Impact& i, auto&, auto&) { i.spread = 0.11f; }},
      {"parameter", [](auto&, auto&, auto&, auto&, Parameters& p) { p.cap_floor = 1000.5f; }},
      {"slow speed", [](auto&, auto&, auto&, auto&, Parameters& p) { p.slow_speed = 2e9f; }},
      {"mass", [](auto& image, auto&, auto&, auto&, auto&) { set(si::View(image), f::mass, -1.0f); }},
      {"inverse mass", [](auto& image, auto&, auto&, auto&, auto&) { set(si::View(image), f::inverse_mass, 1001.0f); }},
      {"744", [](auto& image, auto&, auto&, auto&, auto&) { set(si::View(image), f::rest_hold_timer, -1000.5f); }},
      {"976 nan", [](auto& image, auto&, auto&, auto&, auto&) {
         set(si::View(image), f::suspension_scale, std::numeric_limits<float>::quiet_NaN());
       }},
      {"velocity", [](auto&, Vec4& v, auto&, auto&, auto&) { v.w = 10000.5f; }},
  };
  for (const Case& c : cases) {
    auto image = car();
    // A slow car and a strength of six times its mass would reach the timer and the handling cap
    // if the call were accepted, so the unchanged image below is a real test.
    Vec4 velocity = slow;
    Impact impact = hit(test::car_mass * 6.0f);
    std::uint32_t side = 0;
    Parameters p = parameters();
    c.change(image, velocity, impact, side, p);
    // Copied after the case's change, so that only writes made by the call count as a difference.
    const auto before = image;
    EXPECT_EQ(refusal(calculate_in_place(image, velocity, impact, side, p, two_kinds(), seed)),
              "unsupported body impact context")
        << c.what;
    EXPECT_EQ(image, before) << c.what;
  }
  // A wrong image length, and the collision damage's own refusal passed on.
  std::vector<std::uint32_t> shorter(si::image_words - 1, 0u);
  // One word short of a full image: the length check refuses it before any field is read.
  EXPECT_EQ(refusal(calculate_in_place(shorter, slow, hit(1.0f), 0, parameters(), {}, seed)),
            "unsupported body impact context");
  auto image = car();
  set(si::View(image), f::wheel_count, 3u);
  // A wheel count of 3 passes the body impact's own checks, so the different text shows that the
  // collision damage refused and that its error came through unaltered.
  EXPECT_EQ(refusal(calculate_in_place(image, slow, hit(1.0f), 0, parameters(), {}, seed)),
            "unsupported collision damage owner");
}

}  // namespace
}  // namespace quor_world::body_impact
