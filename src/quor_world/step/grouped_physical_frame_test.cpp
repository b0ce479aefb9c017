#include "quor_world/step/grouped_physical_frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_world::grouped_physical_frame {
namespace {

using test::BoxSettings;
namespace body = contact_groups::body;
using contact_groups::none;

Output sleeping_candidate(float wake_distance) {
  BoxSettings s;
  s.awake = false;
  s.wake_distance = wake_distance;
  Output w = test::world_of({test::box_record(s, 0)});
  contact_groups::set_byte(w.groups.bodies[0][body::flags], 3, 1);
  w.manager.candidate_head = 1;
  w.manager.sleep_reference = SleepReference{Vec4{3.0f, 1.0f, 0.0f, 1.0f}, 1.0f};
  return w;
}

TEST(GroupedPhysicalFrame, CandidateWakesExactlyAtItsWakeDistance) {
  const Output at = sleeping_candidate(3.0f);  // squared: 9 = |P - c|²
  auto next = physical_world::advance_with_pool(at, at.groups.records, 0, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->groups.bodies[0][body::chain], next->groups.header.selector);
  EXPECT_EQ(next->manager.candidate_head, 0u);
  EXPECT_EQ(contact_groups::byte_of(next->groups.bodies[0][body::flags], 3), 0);
  // Woken from rest and solved in the same frame: gravity has acted.
  EXPECT_LT(load_f32(next->groups.bodies[0], 137), 0.0f);

  const Output beyond = sleeping_candidate(2.99f);
  next = physical_world::advance_with_pool(beyond, beyond.groups.records, 0, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->groups.bodies[0][body::chain], none);
  EXPECT_EQ(next->manager.candidate_head, 1u);
}

TEST(GroupedPhysicalFrame, OnlyAwakeBodyFallsAsleepAndNothingIsPredicted) {
  BoxSettings s;
  s.sleep_time = 0.0f;
  s.linear_velocity = Vec4{};
  Output w = test::world_of({test::box_record(s, 0)});
  w.manager.gravity = Vec4{};
  auto next = physical_world::advance_with_pool(w, w.groups.records, 0, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->groups.bodies[0][body::chain], none);
  EXPECT_EQ(next->groups.header.heads[next->groups.header.selector], 0u);
  EXPECT_EQ(next->groups.bodies[0][body::sleep_status], 1u);
  const auto before = next->groups.bodies;
  auto again = physical_world::advance_with_pool(*next, next->groups.records, 0, {});
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_TRUE(again->summaries.empty());
  EXPECT_TRUE(bits_equal(load_mat(again->groups.bodies[0], 100), load_mat(before[0], 100)));
}

TEST(GroupedPhysicalFrame, PublicWake) {
  BoxSettings s;
  s.awake = false;
  Output w = test::world_of({test::box_record(BoxSettings{}, 0), test::box_record(s, 1)});
  const auto awake_before = w.groups;
  wake(w, 0);  // already awake: nothing changes
  EXPECT_EQ(w.groups.bodies, awake_before.bodies);
  EXPECT_EQ(w.groups.header, awake_before.header);
  wake(w, 1);
  EXPECT_EQ(w.groups.header.heads[0], 2u);
  EXPECT_EQ(w.groups.header.tails[0], 1u);
  EXPECT_EQ(w.groups.bodies[1][body::active_next], 1u);
  EXPECT_EQ(w.groups.bodies[0][body::active_previous], 2u);
  EXPECT_EQ(w.groups.bodies[1][body::chain], 0u);
  auto next = physical_world::advance_with_pool(w, w.groups.records, 0, {});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->summaries.size(), 2u);
}

TEST(GroupedPhysicalFrame, DeformingIslandNeedsACarriedRegistration) {
  Output w = test::world_of({test::box_record(BoxSettings{}, 0)});
  deformation_world::Registration reg;
  deformation_world::Registration* regs[] = {&reg};
  test::GroundPlane ground;
  auto next = physical_world::advance_with_deformation_counted(w, w.groups.records, 0, {}, &ground, regs);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().text(), "invalid carried deformation registration");
  deformation_world::Registration* two[] = {&reg, nullptr};
  next = physical_world::advance_with_deformation_counted(w, w.groups.records, 0, {}, &ground, two);
  EXPECT_EQ(next.error().text(), "deformation registrations differ from owned bodies");
}

TEST(GroupedPhysicalFrame, FrameRefusals) {
  Output w = test::world_of({test::box_record(BoxSettings{}, 0)});
  contact_groups::Input in;
  in.bodies = w.groups.bodies;
  in.active_order = {0};
  // Without a capacity record the bodies carry no links.
  for (std::size_t k : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 188u, 189u, 191u, 192u, 193u, 194u, 195u, 198u}) {
    in.bodies[0][k] = 0;
  }
  test::GroundPlane ground;
  auto r = tick(in, w.manager, {}, std::nullopt, 0, &ground, {});
  EXPECT_EQ(r.error().text(), "geometry provider requires retained capacity");
  in.records.resize(3, test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f));
  r = tick(in, w.manager, {}, contact_groups::Capacity{2, 0}, 0, &ground, {});
  EXPECT_EQ(r.error().text(), "invalid carried contact capacity or dirty head");
  Manager tight = w.manager;
  tight.row_capacity = 11;  // below 4 × 3 records
  r = calculate_tick_carried(in, tight, {}, contact_groups::Capacity{64, 0}, 0);
  EXPECT_EQ(r.error().text(), "unsupported grouped physical manager");
  r = calculate_tick_carried(in, w.manager, {}, contact_groups::Capacity{64, 0}, 4);
  EXPECT_EQ(r.error().text(), "invalid external contact prefix");
  Manager slow = w.manager;
  slow.delta = -0.0f;
  r = calculate_tick_carried(in, slow, {}, contact_groups::Capacity{64, 0}, 0);
  EXPECT_EQ(r.error().text(), "invalid grouped tick delta");
}

TEST(GroupedPhysicalFrame, Helpers) {
  const Output w = test::world_of({test::box_record(BoxSettings{}, 0), test::box_record(BoxSettings{}, 1)});
  EXPECT_EQ(chain(1, w.groups.bodies, body::active_next), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_FALSE(m(w.groups.bodies[0], 250).has_value());
  ASSERT_TRUE(m(w.groups.bodies[0], 249).has_value());
  std::vector<BodyRecord> bodies = w.groups.bodies;
  bodies[1][body::chain] = none;
  const std::vector<ContactRecord> records = {test::ground_contact(2, Vec4{0, 0, 0, 1}, 0.0f),
                                              test::ground_contact(2, Vec4{0, 0, 0, 1}, 0.0f),
                                              test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f)};
  EXPECT_EQ(asleep_in(bodies, records), (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace quor_world::grouped_physical_frame
