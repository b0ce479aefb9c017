/*
 * Checks the damage indicators on a standard car whose handling block is cleared, so that each
 * test sets only the damage it needs. The step functions are tried on and just past their bounds,
 * both directly and through the image. Other tests cover the combined front value, the suspension
 * mean, cars with fewer wheels, and the image size and wheel counts that yield nothing.
 */
#include "quor_world/damage/mechanical_damage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::mechanical_damage {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace hb = standard_image::handling_block;

// The test car (wheels 0 and 1 at z = +1.3, 2 and 3 at -1.3) with an undamaged handling block.
std::vector<std::uint32_t> car() {
  auto image = test::standard_image_words();
  // Clears 280 words from the start of the handling block, so damage set by the standard car
  // cannot leak into the expected values.
  std::fill(image.begin() + si::handling_base / 4, image.begin() + si::handling_base / 4 + 280, 0u);
  return image;
}

void set(std::vector<std::uint32_t>& image, si::HandlingField<float> field, float value) {
  set(si::View(image), si::in_image(field), value);
}

TEST(MechanicalDamage, AnUndamagedCarShowsNothing) {
  const auto out = indicators(car());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Indicators{});
}

TEST(MechanicalDamage, LevelsAtTheirEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The bounds are exclusive: 0.05 is still level 0 and 0.051 is 0.2. The two scales part in
  // between, as 0.41 is 0.7 on the first but 0.2 on the second.
  for (const auto& [x, a, b] : {std::tuple{0.05f, 0.0f, 0.0f}, std::tuple{0.051f, 0.2f, 0.0f},
                                std::tuple{0.3f, 0.2f, 0.0f}, std::tuple{0.31f, 0.2f, 0.2f},
                                std::tuple{0.4f, 0.2f, 0.2f}, std::tuple{0.41f, 0.7f, 0.2f},
                                std::tuple{0.65f, 0.7f, 0.2f}, std::tuple{0.66f, 0.7f, 0.7f},
                                std::tuple{0.75f, 0.7f, 0.7f}, std::tuple{0.8f, 1.0f, 0.7f},
                                std::tuple{0.81f, 1.0f, 1.0f}, std::tuple{nan, 0.0f, 0.0f}}) {
    EXPECT_EQ(level_a(x), a) << x;
    EXPECT_EQ(level_b(x), b) << x;
  }
  // Through the image: wheel 2's damage at 0.3, 0.31 and 0.81.
  for (const auto& [x, level] : {std::pair{0.3f, 0.0f}, std::pair{0.31f, 0.2f}, std::pair{0.81f, 1.0f}}) {
    auto image = car();
    set(image, hb::wheel_damage[2], x);
    const auto out = indicators(image);
    ASSERT_TRUE(out);
    // Wheel 2 has its raw damage in slot 4 + 2 and its level in slot 12 + 2.
    EXPECT_EQ(out->values[6], x);
    EXPECT_EQ(out->values[14], level) << x;
    // At 0.3 the raw value is shown, yet the car does not count as damaged because the flag
    // follows the levels.
    EXPECT_EQ(out->damaged, level > 0.0f) << x;
  }
}

TEST(MechanicalDamage, TheValues) {
  auto image = car();
  set(image, hb::engine_damage, 0.5f);
  set(image, hb::gearbox_damage, 0.02f);
  const float wheel[4] = {0.1f, 0.6f, 0.9f, 0.0f};
  const float suspension[4] = {0.4f, 0.2f, 1.0f, 0.2f};
  for (std::size_t k = 0; k < 4; ++k) {
    set(image, hb::wheel_damage[k], wheel[k]);
    set(image, hb::suspension_damage[k], suspension[k]);
  }
  const auto out = indicators(image);
  ASSERT_TRUE(out);
  // The front is wheels 0 and 1: the largest wheel damage 0.6, the largest suspension damage 0.4.
  const float front = 0.2f * 0.4f + 0.8f * 0.6f;
  // The front is 0.56 squared, 0.3136, at level 0.2; the mean suspension is 1.8 / 4 = 0.45, at
  // level 0.7. The gearbox's 0.02 stays below the first bound.
  const std::array<float, 16> expected{0.5f, 0.02f, front * front, (0.4f + 0.2f + 1.0f + 0.2f) / 4.0f,
                                       0.1f, 0.6f,  0.9f,          0.0f,
                                       level_a(0.5f), 0.0f, level_a(front * front), level_a(1.8f / 4.0f),
                                       0.0f, 0.2f, 1.0f, 0.0f};
  EXPECT_EQ(out->values, expected);
  EXPECT_TRUE(out->damaged);

  // Wheels at or behind the origin are never the front.
  for (std::size_t k = 0; k < 4; ++k) {
    set(si::View(image), si::wheel(k, si::wheel_field::rest_position), Vec4{0.8f, 0.0f, k < 2 ? 0.0f : -1.3f, 0.0f});
  }
  // The comparison is strict, so wheels at z = 0 do not count either and both maxima stay 0.
  EXPECT_EQ(indicators(image)->values[2], 0.0f);

  // With two wheels, only they count.
  set(si::View(image), f::wheel_count, 2u);
  const auto two = indicators(image);
  ASSERT_TRUE(two);
  // The mean divides by the car's own wheel count: (0.4 + 0.2) / 2 = 0.3. Wheel 2 still holds 0.9
  // in the image, but its slot stays 0.
  EXPECT_FLOAT_EQ(two->values[3], 0.3f);
  EXPECT_EQ(two->values[6], 0.0f);
  EXPECT_EQ(two->values[7], 0.0f);
}

TEST(MechanicalDamage, TheQueryLimit) {
  auto image = car();
  set(image, hb::wheel_damage[0], 0.9f);
  // The minimum size is inclusive: exactly this many words are enough, and one fewer gives
  // nothing.
  std::vector<std::uint32_t> least(image.begin(), image.begin() + least_words);
  EXPECT_TRUE(indicators(least));
  least.pop_back();
  EXPECT_FALSE(indicators(least));
  // These counts lie just outside the accepted 1 to 4.
  for (std::uint32_t count : {0u, 5u}) {
    set(si::View(image), f::wheel_count, count);
    EXPECT_FALSE(indicators(image)) << count;
  }
}

}  // namespace
}  // namespace quor_world::mechanical_damage
