#include "quor_world/physical_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_world/world_test_util.hpp"

namespace quor_world::physical_world {
namespace {

using test::BoxSettings;
using test::GroundPlane;
namespace body_word = contact_groups::body;

struct Drop {
  World world;
  std::size_t slept_at = 0;  // advance after which the box was first asleep
  float max_speed_after_rest = 0.0f;
};

Drop drop_box() {
  Drop d{test::world_of({test::box_record(BoxSettings{}, 0)})};
  GroundPlane ground;
  for (std::size_t i = 0; i < 600; ++i) {
    auto next = advance_with_geometry_provider_counted(d.world, d.world.groups.records, 0, {}, &ground);
    EXPECT_TRUE(next.has_value()) << next.error().text();
    if (!next) break;
    d.world = std::move(next->world);
    if (d.slept_at == 0 && d.world.groups.bodies[0][body_word::chain] == contact_groups::none) d.slept_at = i + 1;
  }
  return d;
}

TEST(PhysicalWorld, DroppedBoxComesToRestAndSleeps) {
  const Drop d = drop_box();
  const auto& b = d.world.groups.bodies[0];
  const Vec4 v = load_vec(b, 136);
  const Vec4 w = load_vec(b, 132);
  EXPECT_LT(std::sqrt(length_squared(v)), 1e-3f);
  EXPECT_LT(std::sqrt(length_squared(w)), 1e-3f);
  // Resting on its face: the centre half a metre up, sunk no deeper than the allowance.
  const Vec4 c = load_vec(b, 112);
  EXPECT_GT(c.y, 0.5f - 0.01f - 0.005f);
  EXPECT_LT(c.y, 0.5f + 0.005f);
  EXPECT_NEAR(c.x, 0.0f, 1e-3f);
  EXPECT_NEAR(c.z, 0.0f, 1e-3f);
  // Asleep, and not before it could have rested for its sleep time after landing (~0.32 s).
  EXPECT_EQ(b[body_word::chain], contact_groups::none);
  ASSERT_GT(d.slept_at, 0u);
  EXPECT_GT(d.slept_at, static_cast<std::size_t>((0.32f + 0.5f) * 60.0f));
  EXPECT_EQ(d.world.groups.header.heads, (std::array<std::uint32_t, 2>{0, 0}));
}

TEST(PhysicalWorld, DropRepeatsBitForBit) {
  const Drop a = drop_box();
  const Drop b = drop_box();
  EXPECT_EQ(a.world.groups.bodies, b.world.groups.bodies);
  EXPECT_EQ(a.slept_at, b.slept_at);
}

}  // namespace
}  // namespace quor_world::physical_world
