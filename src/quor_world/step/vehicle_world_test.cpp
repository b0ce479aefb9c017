#include "quor_world/step/vehicle_world.hpp"

#include <gtest/gtest.h>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_world::vehicle_world {
namespace {

struct Call {
  std::size_t bodies = 0;
  std::uint64_t remaining = 0;
};

TEST(VehicleWorld, ProviderForwardsToTheTrackCallback) {
  std::vector<Call> calls;
  const auto corner = test::ground_contact(1, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.001f);
  Provider provider([&](std::span<const contact_groups::BodyRecord> bodies, std::uint64_t remaining)
                        -> Result<std::vector<contact_groups::ContactRecord>> {
    calls.push_back({bodies.size(), remaining});
    return std::vector<contact_groups::ContactRecord>{corner};
  });
  const auto world = test::world_of({test::box_record(test::BoxSettings{}, 0)}, 16);
  auto next = physical_world::advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &provider);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bodies, 1u);
  EXPECT_EQ(calls[0].remaining, 16u);
  EXPECT_EQ(next->count, 1u);
  // The record reaches the pool as the callback gave it, apart from what the frame fills in.
  EXPECT_EQ(next->world.groups.records[0][contact_groups::record::depth], corner[contact_groups::record::depth]);
}

TEST(VehicleWorld, CallbackErrorEndsTheAdvance) {
  Provider provider([](std::span<const contact_groups::BodyRecord>, std::uint64_t)
                        -> Result<std::vector<contact_groups::ContactRecord>> { return fail("track query failed"); });
  const auto world = test::world_of({test::box_record(test::BoxSettings{}, 0)}, 16);
  auto next = physical_world::advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &provider);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().text(), "track query failed");
}

}  // namespace
}  // namespace quor_world::vehicle_world
