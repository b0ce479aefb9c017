#include "quor_world/step/physical_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_world/testing/world_test_util.hpp"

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

namespace quor_world::physical_world {
namespace {

using test::BoxSettings;
namespace body_word = contact_groups::body;

World two_boxes(std::size_t pool = 64) {
  BoxSettings far;
  far.position = Vec4{5.0f, 1.0f, 0.0f, 1.0f};
  return test::world_of({test::box_record(BoxSettings{}, 0), test::box_record(far, 1)}, pool);
}

std::string refusal(const World& world, std::uint64_t taken = 0, std::uint64_t prefix = 0) {
  auto next = advance_with_geometry(world, world.groups.records, taken, {}, prefix);
  return next ? std::string("accepted") : next.error().text();
}

TEST(PhysicalWorld, PoolLimit) {
  World w = two_boxes(10000);
  w.manager.rows.resize(40000);
  w.manager.row_capacity = 40000;
  EXPECT_EQ(refusal(w), "accepted");
  w.groups.records.resize(10001);
  EXPECT_EQ(refusal(w), "invalid completed physical world");
}

TEST(PhysicalWorld, CarriedWorldChecks) {
  struct Case {
    const char* name;
    void (*spoil)(World&);
    const char* message;
  };
  const Case cases[] = {
      {"frame records left", [](World& w) { w.frame_records = 1; }, "invalid completed physical world"},
      {"selector 2", [](World& w) { w.groups.header.selector = 2; }, "invalid completed physical world"},
      {"completion guard", [](World& w) { w.groups.bodies[1][261] |= 0x100u; }, "invalid completed physical world"},
      {"looping chain",
       [](World& w) { w.groups.bodies[1][body_word::active_next] = 1; }, "invalid carried world active chain"},
      {"link beyond the bodies",
       [](World& w) { w.groups.bodies[1][body_word::active_next] = 3; }, "invalid carried world active chain"},
      {"chain ends early",
       [](World& w) { w.groups.bodies[0][body_word::active_next] = 0; }, "inconsistent carried world heads"},
      {"other chain not empty", [](World& w) { w.groups.header.heads[1] = 2; }, "inconsistent carried world heads"},
      {"tail off the chain", [](World& w) { w.groups.header.tails[0] = 1; }, "inconsistent carried world heads"},
  };
  for (const auto& c : cases) {
    World w = two_boxes();
    c.spoil(w);
    EXPECT_EQ(refusal(w), c.message) << c.name;
  }
  const World w = two_boxes();
  EXPECT_EQ(refusal(w, 65), "invalid completed physical world");       // taken beyond the pool
  EXPECT_EQ(refusal(w, 1, 2), "invalid completed physical world");     // prefix beyond taken
  auto shorter = advance_with_pool(w, std::vector<ContactRecord>(63), 0, {});
  EXPECT_EQ(shorter.error().text(), "invalid completed physical world");  // list and pool differ
}

TEST(PhysicalWorld, ReadOnlyAdvanceLeavesTheWorldAlone) {
  World w = two_boxes();
  w.manager.delta = 0.0f;
  const World before = w;
  EXPECT_EQ(refusal(w), "invalid grouped tick delta");
  EXPECT_EQ(w.groups.bodies, before.groups.bodies);
}

TEST(PhysicalWorld, RefusedOwnedAdvanceGivesTheWorldBack) {
  World w = two_boxes();
  w.manager.delta = 0.3f;
  const auto bodies = w.groups.bodies;
  auto next = advance_owned(std::move(w), std::nullopt, 0, {}, 0, nullptr, {});
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().error.text(), "invalid grouped tick delta");
  EXPECT_EQ(next.error().world.groups.bodies, bodies);
  EXPECT_EQ(next.error().world.groups.records.size(), 64u);
  World chained = two_boxes();
  chained.groups.bodies[1][body_word::active_next] = 1;
  auto looped = advance_with_deformation_in(std::move(chained), 0, {}, nullptr, {});
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().error.text(), "invalid carried world active chain");
  EXPECT_EQ(looped.error().world.groups.bodies.size(), 2u);
}

TEST(PhysicalWorld, CarriedRecordsAndTheCount) {
  World w = two_boxes();
  // Both boxes resting on the ground; box 1's contacts come from outside, relative to its centre.
  for (auto& b : w.groups.bodies) store_f32(b, 113, 0.5f), store_f32(b, 129, 0.5f);
  std::vector<ContactRecord> records(64);
  records[0] = test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f);
  records[1] = test::ground_contact(1, Vec4{-0.5f, -0.5f, -0.5f, 0.0f}, 0.0f);
  records[2] = test::ground_contact(2, Vec4{5.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
  records[40][7] = 0x5A5Au;
  GroundPlane ground;
  auto next = advance_with_deformation_counted(w, records, 3, {}, &ground, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  // The carried three and the provider's four corners of each box.
  EXPECT_EQ(next->count, 3u + 8u);
  EXPECT_EQ(ground.remaining, (std::vector<std::uint64_t>{61}));
  EXPECT_EQ(next->world.groups.records.size(), 64u);
  EXPECT_EQ(next->world.groups.records[40][7], 0x5A5Au);  // beyond the count: untouched
  EXPECT_EQ(next->world.frame_records, 0u);
  EXPECT_TRUE(bits_equal(load_vec(next->world.groups.records[0], 20), Vec4{0.5f, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(next->world.summaries.size(), 2u);
}

class Greedy final : public GeometryProvider {
 public:
  std::size_t extra = 0;
  Result<std::vector<ContactRecord>> contacts(std::span<const contact_groups::BodyRecord>,
                                              std::uint64_t remaining) override {
    return std::vector<ContactRecord>(remaining + extra, test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f));
  }
};

TEST(PhysicalWorld, ProviderCapacityEdge) {
  const World w = two_boxes(8);
  Greedy exact;
  auto next = advance_with_geometry_provider_counted(w, w.groups.records, 0, {}, &exact);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->count, 8u);
  Greedy over;
  over.extra = 1;
  EXPECT_EQ(advance_with_geometry_provider_counted(w, w.groups.records, 0, {}, &over).error().text(),
            "geometry provider exceeded remaining capacity");
}

TEST(PhysicalWorld, AllAsleepAdvancesWithoutIslands) {
  BoxSettings asleep;
  asleep.awake = false;
  World w = test::world_of({test::box_record(asleep, 0)});
  const Mat4 pose = load_mat(w.groups.bodies[0], 100);
  auto next = advance_with_pool(w, w.groups.records, 0, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_TRUE(next->summaries.empty());
  EXPECT_TRUE(bits_equal(load_mat(next->groups.bodies[0], 100), pose));
  // A carried contact on the sleeper wakes it.
  std::vector<ContactRecord> records(64);
  records[0] = test::ground_contact(1, Vec4{0, 0.5f, 0, 1}, 0.0f);
  next = advance_with_geometry(w, records, 1, {}, 0);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->summaries.size(), 1u);
  EXPECT_NE(next->groups.bodies[0][body_word::chain], contact_groups::none);
}

TEST(PhysicalWorld, NeverSleepingBodyStaysAwake) {
  BoxSettings restless;
  restless.sleep_time = 3.4028235e38f;
  restless.position = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
  World w = test::world_of({test::box_record(restless, 0)});
  GroundPlane ground;
  for (int i = 0; i < 120; ++i) {
    auto next = advance_with_geometry_provider_counted(w, w.groups.records, 0, {}, &ground);
    ASSERT_TRUE(next.has_value()) << next.error().text();
    w = std::move(next->world);
  }
  EXPECT_NE(w.groups.bodies[0][body_word::chain], contact_groups::none);
}

}  // namespace
}  // namespace quor_world::physical_world

namespace quor_world::physical_world {
namespace {

// Two boxes stacked on the ground: the ground under the lower one from the provider, the contacts
// between them carried in from outside each advance, relative to the upper box's centre.
TEST(PhysicalWorld, StackedBoxesShareOneIslandAndSettle) {
  test::BoxSettings lower;
  lower.position = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
  test::BoxSettings upper;
  upper.position = Vec4{0.0f, 1.5f, 0.0f, 1.0f};
  World w = test::world_of({test::box_record(lower, 0), test::box_record(upper, 1)});
  test::GroundPlane ground;
  bool shared = false;
  for (int i = 0; i < 300; ++i) {
    std::vector<ContactRecord> records(w.groups.records.size());
    std::uint64_t taken = 0;
    if (w.groups.bodies[1][contact_groups::body::chain] != contact_groups::none) {
      const float gap = (load_f32(w.groups.bodies[1], 113) - 0.5f) - (load_f32(w.groups.bodies[0], 113) + 0.5f);
      for (float x : {-0.5f, 0.5f}) {
        for (float z : {-0.5f, 0.5f}) {
          ContactRecord r = test::ground_contact(2, Vec4{x, -0.5f, z, 0.0f}, -gap);
          r[contact_groups::record::flags] = 0x01000000u;  // side B is the lower box
          r[contact_groups::record::body_b] = 1;
          records[taken++] = r;
        }
      }
    }
    auto next = advance_with_deformation_counted(w, records, taken, {}, &ground, {});
    ASSERT_TRUE(next.has_value()) << next.error().text();
    w = std::move(next->world);
    for (const auto& s : w.summaries) shared = shared || s.members == 2;
  }
  EXPECT_TRUE(shared);
  for (const auto& b : w.groups.bodies) {
    EXPECT_LT(std::sqrt(length_squared(load_vec(b, 136))), 1e-3f);
    EXPECT_NEAR(load_f32(b, 112), 0.0f, 5e-3f);  // a few millimetres of slip while settling
    EXPECT_NEAR(load_f32(b, 114), 0.0f, 5e-3f);
  }
  EXPECT_NEAR(load_f32(w.groups.bodies[0], 113), 0.5f, 0.015f);
  EXPECT_NEAR(load_f32(w.groups.bodies[1], 113), 1.5f, 0.03f);
  EXPECT_EQ(w.groups.bodies[1][contact_groups::body::chain], contact_groups::none);
}

}  // namespace
}  // namespace quor_world::physical_world
