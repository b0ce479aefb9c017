/*
 * Checks that Provider is a plain pass-through between the world advance and a track callback.
 * Both tests run a real advance on a world with one box: the first follows the arguments in and
 * the appended record out, the second follows an error back to the caller.
 */
#include "quor_world/step/vehicle_world.hpp"

#include <gtest/gtest.h>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_world::vehicle_world {
namespace {

struct Call {
  std::size_t bodies = 0;
  std::uint64_t remaining = 0;
  std::vector<contact_groups::ContactRecord> held;  // the frame's list as the callback found it
};

TEST(VehicleWorld, ProviderForwardsToTheTrackCallback) {
  std::vector<Call> calls;
  const auto corner = test::ground_contact(1, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.001f);
  Provider provider([&](std::span<const contact_groups::BodyRecord> bodies, std::uint64_t remaining,
                        std::vector<contact_groups::ContactRecord>& out) -> Result<void> {
    // The list is copied before the corner is appended, so held shows only what the frame passed
    // in.
    calls.push_back({bodies.size(), remaining, out});
    out.push_back(corner);
    return {};
  });
  const auto world = test::world_of({test::box_record(test::BoxSettings{}, 0)}, 16);
  // One carried record: the callback appends behind it, into the frame's own list.
  std::vector<contact_groups::ContactRecord> pool = world.groups.records;
  // Only this first entry counts as carried, because the advance is told 1; the rest of the pool
  // is spare room.
  pool[0] = test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.002f);
  auto next = physical_world::advance_with_geometry_provider_counted(world, pool, 1, {}, &provider);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  // Stops the test if the callback never ran, as calls[0] would then not exist.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bodies, 1u);
  // Room for 16 records less the one carried leaves 15.
  EXPECT_EQ(calls[0].remaining, 15u);
  EXPECT_EQ(calls[0].held, std::vector<contact_groups::ContactRecord>(pool.begin(), pool.begin() + 1));
  // One carried record and one appended by the callback.
  EXPECT_EQ(next->count, 2u);
  // The records reach the pool as they were given, apart from what the frame fills in.
  EXPECT_EQ(next->world.groups.records[0][contact_groups::record::depth], pool[0][contact_groups::record::depth]);
  EXPECT_EQ(next->world.groups.records[1][contact_groups::record::depth], corner[contact_groups::record::depth]);
}

TEST(VehicleWorld, CallbackErrorEndsTheAdvance) {
  Provider provider([](std::span<const contact_groups::BodyRecord>, std::uint64_t,
                       std::vector<contact_groups::ContactRecord>&) -> Result<void> { return fail("track query failed"); });
  const auto world = test::world_of({test::box_record(test::BoxSettings{}, 0)}, 16);
  // Nothing is carried here, and the callback is still expected to run and fail.
  auto next = physical_world::advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &provider);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().text(), "track query failed");
}

}  // namespace
}  // namespace quor_world::vehicle_world
