#include "quor_world/damage/collision_damage.hpp"

#include <gtest/gtest.h>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::collision_damage {
namespace {

using test::refusal;
namespace si = standard_image;
namespace f = standard_image::field;
namespace hb = standard_image::handling_block;

float level(const std::vector<std::uint32_t>& image, si::HandlingField<float> field) {
  return get(si::ConstView(image), si::in_image(field));
}

// The car of the handling tests, with a turbo box around the front of the car and a gearbox box
// at its middle.
std::vector<std::uint32_t> car() {
  std::vector<std::uint32_t> image = test::handled_car().image;
  const si::View view(image);
  for (const auto& [region, centre] : {std::pair{hb::turbo_region, Vec4{0.0f, 0.0f, 1.5f, 1.0f}},
                                      std::pair{hb::gearbox_region, Vec4{0.0f, 0.0f, 0.0f, 1.0f}}}) {
    set(view, si::in_image(hb::region_centre(region)), centre);
    for (std::size_t a = 0; a < 3; ++a) set(view, si::in_image(hb::region_half_extents(region)[a]), 0.5f);
    set(view, si::in_image(hb::region_shape(region)), 1.0f);
    set(view, si::in_image(hb::region_enable(region)), 1.0f);
  }
  return image;
}

// A world point at (x, y, z) of the car, which stands at height 0.5.
Impact at(float x, float y, float z, float strength) { return {{x, y + 0.5f, z, 1.0f}, strength, 99u}; }

TEST(CollisionDamage, AnImpactDamagesTheRegionsItReaches) {
  const auto image = car();
  // 12 g against the car's collision range of 1 to 20 g: 0.6 of the cap, on the front turbo box.
  const auto hit = calculate_with_queries(image, at(0.0f, 0.0f, 1.6f, 1200.0f * 12.0f), Side::collision, std::nullopt);
  ASSERT_TRUE(hit) << refusal(hit);
  EXPECT_TRUE(hit->applied);
  EXPECT_FLOAT_EQ(level(hit->image, hb::turbo_damage), 0.6f);
  EXPECT_EQ(hit->random, damage_random::next(99u));
  // The turbo's loss shows in the power at once: 0.3 × (0.6 - 0.2) / 0.8.
  EXPECT_FLOAT_EQ(level(hit->image, hb::power_output), 1.0f - 0.3f * 0.5f);
  // The gearbox is hit only just after a gear change.
  EXPECT_EQ(level(hit->image, hb::gearbox_damage), 0.0f);
  auto shifting = image;
  set(si::View(shifting), si::in_image(hb::gear_window_timer), 0.3f);
  const auto during = calculate_with_queries(shifting, at(0.0f, 0.0f, 0.2f, 1200.0f * 12.0f), Side::collision,
                                             std::nullopt);
  EXPECT_FLOAT_EQ(level(during->image, hb::gearbox_damage), 0.6f);

  // A landing does not reach the turbo.
  const auto landing = calculate_with_queries(image, at(0.0f, 0.0f, 1.6f, 1200.0f * 12.0f), Side::landing,
                                              std::nullopt);
  ASSERT_TRUE(landing);
  EXPECT_TRUE(landing->applied);
  EXPECT_EQ(level(landing->image, hb::turbo_damage), 0.0f);
}

TEST(CollisionDamage, BelowTheThresholdNothingChanges) {
  auto image = car();
  const auto before = image;
  const auto out = calculate_in_place(si::View(image), at(0.0f, 0.0f, 1.6f, 1200.0f * 1.0f), Side::collision);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->applied);
  EXPECT_EQ(out->random, 99u);
  EXPECT_EQ(image, before);
}

TEST(CollisionDamage, Refusals) {
  auto image = car();
  const auto before = image;
  Impact impact = at(0.0f, 0.0f, 1.6f, 1200.0f * 12.0f);
  impact.point.w = 0.0f;
  EXPECT_EQ(refusal(calculate_in_place(si::View(image), impact, Side::collision)), "invalid collision damage framing");
  set(si::View(image), si::in_image(hb::collision_max), 0.0f);
  EXPECT_EQ(refusal(calculate_in_place(si::View(image), at(0, 0, 1.6f, 20000.0f), Side::collision)),
            "invalid active collision damage divisor");
  image = car();
  set(si::View(image), si::in_image(hb::region_enable(hb::exhaust_region)), 2.0f);
  const auto copy = image;
  EXPECT_EQ(refusal(calculate_in_place(si::View(image), at(0, 0, 1.6f, 20000.0f), Side::collision)),
            "invalid collision damage region enable");
  EXPECT_EQ(image, copy);
  image = car();
  set(si::View(image), si::in_image(hb::wear_scales[0]), 2000.0f);
  EXPECT_EQ(refusal(check(si::ConstView(image), at(0, 0, 0, 1.0f), Side::landing)), "unsupported collision damage gain");
  image = car();
  set(si::View(image), f::mass, 0.0f);
  EXPECT_EQ(refusal(check(si::ConstView(image), at(0, 0, 0, 1.0f), Side::landing)), "unsupported collision damage owner");
  EXPECT_EQ(refusal(check(si::ConstView(before), at(0, 0, 0, -1.0f), Side::landing)),
            "unsupported collision damage threshold");
}

}  // namespace
}  // namespace quor_world::collision_damage
