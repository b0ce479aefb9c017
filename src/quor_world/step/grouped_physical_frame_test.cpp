#include "quor_world/step/grouped_physical_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The manager's carried values and the body and record words the frame takes only in one form:
// each fault alone refuses the frame, and the highest value a flag may hold does not.
TEST(GroupedPhysicalFrame, AManagerBodyOrRecordTheFrameDoesNotTakeIsRefused) {
  namespace record = contact_groups::record;
  const Output w = test::world_of({test::box_record(BoxSettings{}, 0)});
  contact_groups::Input in;
  in.bodies = w.groups.bodies;
  in.active_order = {0};
  in.records.assign(2, test::ground_contact(1, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f));
  const float inf = 3.4028235e38f * 2.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*spoil)(Manager&, contact_groups::Input&, float, float);
    bool refused;
  };
  const Case cases[] = {
      {"effective mass", [](Manager& m, contact_groups::Input&, float, float n) { m.effective[0].inverse_mass = n; }, true},
      {"effective inertia",
       [](Manager& m, contact_groups::Input&, float i, float) { m.effective[0].inverse_inertia.row[3].w = -i; }, true},
      {"linear pair", [](Manager& m, contact_groups::Input&, float, float n) { m.pairs[0].linear.x = n; }, true},
      {"angular pair", [](Manager& m, contact_groups::Input&, float i, float) { m.pairs[0].angular.w = i; }, true},
      {"largest finite pair",
       [](Manager& m, contact_groups::Input&, float, float) { m.pairs[0].angular.z = -3.4028235e38f; }, false},
      {"frame word", [](Manager&, contact_groups::Input& in, float, float) { in.bodies[0][body::frame_zero.word()] = 1u << 31; }, true},
      {"frame tail",
       [](Manager&, contact_groups::Input& in, float, float) { in.bodies[0][body::frame_zero_tail.word() + 2] = 0x100; }, true},
      {"touched", [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::touched, 2); }, true},
      {"torque flag",
       [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::has_torque, 2); }, true},
      {"force flag",
       [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::has_force, 0x80); }, true},
      {"wall guard",
       [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::wall_guard, 3); }, true},
      {"torque scaled",
       [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::torque_scaled, 2); }, true},
      {"pending", [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.bodies[0], body::pending, 4); }, true},
      {"every flag set",
       [](Manager&, contact_groups::Input& in, float, float) {
         for (const word_record::Byte f : {body::touched, body::has_torque, body::has_force, body::wall_guard,
                                           body::torque_scaled, body::pending}) {
           word_record::set(in.bodies[0], f, 1);
         }
       },
       false},
      {"reserved record flags",
       [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.records[1], record::flags_reserved, 1); },
       true},
      {"response", [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.records[1], record::response, 2); },
       true},
      {"response given", [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.records[0], record::response, 1); },
       false},
      {"group end", [](Manager&, contact_groups::Input& in, float, float) { word_record::set(in.records[0], record::group_end, 1); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager m = w.manager;
    contact_groups::Input spoiled = in;
    c.spoil(m, spoiled, inf, nan);
    auto r = calculate_tick_carried(spoiled, m, {}, contact_groups::Capacity{64, 0}, 0);
    if (c.refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "unsupported grouped physical manager");
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    }
  }
}

// A predicted body whose published pose or world tensors leave the finite range refuses the
// frame, though its predicted pose is finite.
TEST(GroupedPhysicalFrame, APredictionThatCannotBePublishedIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    word_record::kinds::Vector field;
    Vec4 value;
  };
  const Case cases[] = {
      {"published origin", body::centre_offset, Vec4{3e38f, 0.0f, 0.0f, 0.0f}},
      {"world tensor", body::inertia.row(1), Vec4{0.0f, nan, 0.0f, 0.0f}},
      {"world inverse tensor", body::inverse_inertia.row(2), Vec4{0.0f, 0.0f, 3e38f * 2.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output w = test::world_of({test::box_record(BoxSettings{}, 0)});
    auto& b = w.groups.bodies[0];
    // Far out along -x, where an offset of the centre of mass along x overflows.
    word_record::set(b, body::centre_of_mass, Vec4{-3e38f, 1.0f, 0.0f, 1.0f});
    EXPECT_TRUE(physical_world::advance_with_pool(w, w.groups.records, 0, {}).has_value());
    word_record::set(b, c.field, c.value);
    auto next = physical_world::advance_with_pool(w, w.groups.records, 0, {});
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().text(), "physical pose exceeds finite range");
  }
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

// A provider that answers the same records every time.
class FixedProvider final : public GeometryProvider {
 public:
  std::vector<ContactRecord> records;
  [[nodiscard]] Result<void> contacts(std::span<const BodyRecord>, std::uint64_t, std::vector<ContactRecord>& out) override {
    out.insert(out.end(), records.begin(), records.end());
    return {};
  }
};

// A provider that answers predictions it worked out ahead, for a step of `delta`, from the bodies
// it was given, and notes each body it is asked about with the body as it stood.
class AheadProvider final : public GeometryProvider {
 public:
  std::vector<std::optional<BodyRecord>> ahead;
  std::vector<std::pair<std::size_t, BodyRecord>> asked;
  AheadProvider(const std::vector<BodyRecord>& bodies, std::initializer_list<std::size_t> which, float delta) {
    ahead.resize(bodies.size());
    for (std::size_t i : which) {
      ahead[i] = bodies[i];
      QUOR_ASSERT(predict_body(*ahead[i], delta).has_value());
    }
  }
  [[nodiscard]] Result<void> contacts(std::span<const BodyRecord>, std::uint64_t, std::vector<ContactRecord>&) override {
    return {};
  }
  [[nodiscard]] const BodyRecord* predicted(std::size_t body, const BodyRecord& before, float) override {
    asked.emplace_back(body, before);
    return ahead.at(body) ? &*ahead[body] : nullptr;
  }
};

// A prediction made ahead is the body's prediction exactly when the body holds, in every word the
// prediction reads or leaves alone, what the body it was made from held: each word of a spun,
// moving box changed in turn, the prediction is found to be the changed body's only where the
// word is one the prediction only writes (the world tensors, the old poses, the prediction move),
// and whenever it is found so, predicting the changed body gives it to the bit.
TEST(GroupedPhysicalFrame, APredictionIsFoundTheBodysExactlyWhereItReadsOrKeepsTheSameWords) {
  BoxSettings s;
  s.position = Vec4{1.5f, 2.0f, -3.0f, 1.0f};
  s.linear_velocity = Vec4{4.0f, -1.0f, 2.5f, 0.0f};
  BodyRecord before = test::box_record(s, 0);
  word_record::set(before, body::angular_velocity, Vec4{0.7f, -1.3f, 0.4f, 0.0f});
  word_record::set(before, body::prediction_move, Vec4{0.1f, 0.2f, 0.3f, 0.0f});
  const float delta = 1.0f / 60.0f;
  BodyRecord predicted = before;
  ASSERT_TRUE(predict_body(predicted, delta).has_value());
  EXPECT_TRUE(predicts_to(before, predicted));
  const auto only_written = [](std::size_t w) {
    const auto in = [&](std::size_t from, std::size_t to) { return w >= from && w < to; };
    return in(body::world_inertia.word(), body::world_inverse_inertia.word_end()) ||
           in(body::old_poses.word(), body::old_poses.word_end()) ||
           in(body::prediction_move.word(), body::prediction_move.word_end());
  };
  for (std::size_t w = 0; w < before.size(); ++w) {
    for (const std::uint32_t flip : {0x1u, 0x00400000u, 0x80000000u}) {
      BodyRecord changed = before;
      changed[w] ^= flip;
      const bool found = predicts_to(changed, predicted);
      EXPECT_EQ(found, only_written(w)) << w << " " << flip;
      if (!found) continue;
      BodyRecord again = changed;
      ASSERT_TRUE(predict_body(again, delta).has_value()) << w;
      EXPECT_EQ(again, predicted) << w << " " << flip;
    }
  }
}

// A body its provider predicted ahead takes that prediction instead of being predicted again:
// made with the frame's own prediction and step, the frame is the one without it to the bit; each
// awake body is asked about once, as it stands before its prediction, a sleeping one not at all;
// and what the provider answers is what the frame goes on with.
TEST(GroupedPhysicalFrame, ABodyPredictedAheadTakesThePrediction) {
  BoxSettings moving;
  moving.linear_velocity = Vec4{1.5f, 0.25f, -0.75f, 0.0f};
  BoxSettings asleep;
  asleep.awake = false;
  BoxSettings high;
  high.position = Vec4{4.0f, 3.0f, 0.0f, 1.0f};
  const Output w = test::world_of(
      {test::box_record(moving, 0), test::box_record(asleep, 1), test::box_record(high, 2)});
  contact_groups::Input in;
  in.bodies = w.groups.bodies;
  in.active_order = {0, 2};
  const auto capacity = std::optional(contact_groups::Capacity{64, 0});
  FixedProvider plain;
  auto expected = tick(in, w.manager, {}, capacity, 0, &plain, {});
  ASSERT_TRUE(expected.has_value()) << expected.error().text();

  for (const auto& which : {std::initializer_list<std::size_t>{0}, {2}, {0, 2}}) {
    AheadProvider provider(in.bodies, which, w.manager.delta);
    auto r = tick(in, w.manager, {}, capacity, 0, &provider, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->groups.bodies, expected->groups.bodies);
    EXPECT_EQ(r->groups.records, expected->groups.records);
    ASSERT_EQ(provider.asked.size(), 2u);
    EXPECT_EQ(provider.asked[0].first, 2u);
    EXPECT_EQ(provider.asked[0].second, in.bodies[2]);
    EXPECT_EQ(provider.asked[1].first, 0u);
    EXPECT_EQ(provider.asked[1].second, in.bodies[0]);
  }
  // Predicted for another step, the answer is still taken: the provider alone vouches for it.
  AheadProvider other(in.bodies, {0}, 2.0f * w.manager.delta);
  auto r = tick(in, w.manager, {}, capacity, 0, &other, {});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_NE(r->groups.bodies[0], expected->groups.bodies[0]);
  EXPECT_EQ(r->groups.bodies[2], expected->groups.bodies[2]);
}

// Faults in what the frame gathers before its grouping: the records the provider adds, carried
// records that touch a body still asleep, and the bodies a wake changes, refused as a check of the
// whole scope there would refuse them.
TEST(GroupedPhysicalFrame, WhatChangesBeforeTheGroupingIsChecked) {
  namespace record = contact_groups::record;
  struct Case {
    const char* name;
    std::vector<ContactRecord> added;    // by the provider
    std::vector<ContactRecord> carried;  // with the world
    std::uint64_t taken = 0;
    bool capacity = true;
    const char* message;
  };
  const ContactRecord good = test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f);
  ContactRecord untagged = good;
  untagged[record::flags] = 0x00000001u;
  ContactRecord foreign = good;
  foreign[record::body_a] = 3;
  ContactRecord endless = good;
  word_record::set(endless, record::normal, Vec4{0.0f, 3.4028235e38f * 2.0f, 0.0f, 0.0f});
  const ContactRecord on_sleeper = test::ground_contact(2, Vec4{0, 0, 0, 1}, 0.0f);
  ContactRecord reserved = good;
  word_record::set(reserved, record::flags_reserved, 1);
  ContactRecord ended_on_sleeper = on_sleeper;
  word_record::set(ended_on_sleeper, record::group_end, 1);
  const Case cases[] = {
      {"accepted", {good}, {good}, 1, true, "accepted"},
      {"added record untagged", {good, untagged}, {}, 0, true, "unsupported contact-group impact record"},
      {"added record on a body beyond the world", {foreign}, {good}, 1, true, "unsupported contact-group impact record"},
      {"added record not finite", {endless}, {}, 0, true, "unsupported contact-group impact record"},
      {"carried record past the taken ones on a sleeping body", {}, {good, on_sleeper}, 1, true,
       "unsupported contact-group impact record"},
      // The wake links the woken body into the active chain, which a world without a carried
      // capacity may not have.
      {"woken body linked without a capacity", {}, {on_sleeper}, 1, false, "unsupported contact-group body ownership"},
      // Words the frame needs clear, in a record the provider adds or one whose body a wake
      // changes: refused where the manager is checked, as in a carried record.
      {"added record with reserved flags", {good, reserved}, {good}, 1, true, "unsupported grouped physical manager"},
      {"added record bad after one with reserved flags", {reserved, untagged}, {}, 0, true,
       "unsupported contact-group impact record"},
      {"carried record ending a manifold wakes its body", {}, {ended_on_sleeper}, 1, true,
       "unsupported grouped physical manager"},
  };
  for (const Case& c : cases) {
    BoxSettings asleep;
    asleep.awake = false;
    Output w = test::world_of({test::box_record(BoxSettings{}, 0), test::box_record(asleep, 1)});
    contact_groups::Input in;
    in.bodies = w.groups.bodies;
    in.active_order = {0};
    in.records = c.carried;
    if (!c.capacity) {
      for (auto& b : in.bodies) {
        for (std::size_t k : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 188u, 189u, 191u, 192u, 193u, 194u, 195u, 198u}) b[k] = 0;
      }
    }
    FixedProvider provider;
    provider.records = c.added;
    const auto capacity = c.capacity ? std::optional(contact_groups::Capacity{64, 0}) : std::nullopt;
    auto r = tick(in, w.manager, {}, capacity, c.taken, c.capacity ? &provider : nullptr, {});
    EXPECT_EQ(r ? std::string("accepted") : r.error().text(), c.message) << c.name;
  }
}

// A body word the frame needs clear refuses the frame where the manager is checked: every
// refusal the frame makes before that check still comes first.
TEST(GroupedPhysicalFrame, AWordTheFrameNeedsClearIsRefusedAfterTheChecksBeforeIt) {
  const Output w = test::world_of({test::box_record(BoxSettings{}, 0)});
  contact_groups::Input in;
  in.bodies = w.groups.bodies;
  in.active_order = {0};
  in.bodies[0][body::frame_zero.word()] = 1;
  const contact_groups::Capacity capacity{64, 0};
  FixedProvider none_added;

  auto r = tick(in, w.manager, {}, capacity, 0, &none_added, {});
  EXPECT_EQ(r.error().text(), "unsupported grouped physical manager");
  r = calculate_impl(in, w.manager, {}, capacity, 0, {});
  EXPECT_EQ(r.error().text(), "unsupported grouped physical manager");

  Manager slow = w.manager;
  slow.delta = 0.5f;
  r = tick(in, slow, {}, capacity, 0, &none_added, {});
  EXPECT_EQ(r.error().text(), "invalid grouped tick delta");

  FixedProvider flooding;
  flooding.records.assign(65, test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f));
  r = tick(in, w.manager, {}, capacity, 0, &flooding, {});
  EXPECT_EQ(r.error().text(), "geometry provider exceeded remaining capacity");

  deformation_world::Registration reg;
  deformation_world::Registration* two[] = {&reg, nullptr};
  r = tick(in, w.manager, {}, capacity, 0, &none_added, two);
  EXPECT_EQ(r.error().text(), "deformation registrations differ from owned bodies");
  r = calculate_impl(in, w.manager, {}, capacity, 0, two);
  EXPECT_EQ(r.error().text(), "deformation registrations differ from owned bodies");

  // With the word clear, the same frames are taken.
  in.bodies[0][body::frame_zero.word()] = 0;
  r = tick(in, w.manager, {}, capacity, 0, &none_added, {});
  EXPECT_TRUE(r.has_value()) << r.error().text();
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

// A stored row is refused for what a later island reads of it in its checks, word by word, and
// for nothing else: the words it writes before it reads them may hold anything, as may the
// indices and the carried words, whose bits can look like a non-finite float.
TEST(GroupedPhysicalFrame, AStoredIslandIsFiniteInTheWordsALaterIslandChecks) {
  namespace w = compact_row;
  const auto checked = [](std::size_t word) {
    return (word >= w::linear_b.word() && word < w::bias.word()) || (word >= w::target.word() && word < w::body_a.word()) ||
           word == w::scale.word() || word == w::diagonal.word();
  };
  std::vector<impact_step::CompactRow> rows(3);
  for (auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = bits(0.25f * static_cast<float>(k));
  }
  const std::vector<impact_step::VelocityPair> pairs(2, {Vec4{1, 2, 3, 0}, Vec4{-1, 0, 1, 0}});
  // Two-body rows only, both halves of which are the island's.
  const physical_response::SegmentEnds two_body{3, 3, 3, 3};
  const auto finite_store = [&](std::span<const impact_step::CompactRow> stored,
                                std::span<const impact_step::VelocityPair> given) {
    return grouped_physical_frame::finite_store(stored, two_body, given);
  };
  ASSERT_TRUE(finite_store(rows, pairs));
  // An infinity, a quiet NaN and all bits set (an index of none), in each row of a short table.
  for (const std::uint32_t fault : {0x7f800000u, 0xffc00001u, 0xffffffffu}) {
    for (std::size_t at = 0; at < rows.size(); ++at) {
      for (std::size_t word = 0; word < w::record_words; ++word) {
        std::vector<impact_step::CompactRow> changed = rows;
        changed[at][word] = fault;
        EXPECT_EQ(finite_store(changed, pairs), !checked(word)) << "row " << at << " word " << word;
      }
    }
  }
  // Every lane of every pair is checked; an island without rows checks only its pairs.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      std::vector<impact_step::VelocityPair> changed = pairs;
      Vec4& v = lane < 4 ? changed[i].linear : changed[i].angular;
      v[lane % 4] = std::numeric_limits<float>::quiet_NaN();
      EXPECT_FALSE(finite_store(rows, changed)) << "pair " << i << " lane " << lane;
      EXPECT_FALSE(finite_store({}, changed));
    }
  }
  EXPECT_TRUE(finite_store({}, {}));
  // The largest finite values and the smallest subnormal pass.
  std::vector<impact_step::CompactRow> extreme = rows;
  for (std::size_t word = 0; word < w::record_words; ++word) extreme[1][word] = word % 2 == 0 ? 0x7f7fffffu : 0x80000001u;
  EXPECT_TRUE(finite_store(extreme, pairs));

  // Body B's half of a one-body row is not the island's to store, and is not tested, in every
  // one-body segment (rows past the last segment count as one-body rows).
  const auto in_b_half = [](std::size_t word) {
    return (word >= w::linear_b.word() && word < w::response_linear_a.word()) ||
           (word >= w::response_linear_b.word() && word < w::bias.word());
  };
  const physical_response::SegmentEnds segments[] = {{0, 3, 3, 3}, {1, 2, 2, 3}, {0, 1, 2, 2}, {1, 1, 1, 1}};
  for (const physical_response::SegmentEnds& ends : segments) {
    for (std::size_t at = 0; at < rows.size(); ++at) {
      const bool one_body = (at >= ends[0] && at < ends[1]) || at >= ends[2];
      for (std::size_t word = 0; word < w::record_words; ++word) {
        SCOPED_TRACE(testing::Message() << "ends " << ends[0] << " " << ends[1] << " " << ends[2] << " row " << at
                                        << " word " << word);
        std::vector<impact_step::CompactRow> stored = rows;
        stored[at][word] = 0x7f800000u;
        const bool tested = checked(word) && !(one_body && in_b_half(word));
        EXPECT_EQ(grouped_physical_frame::finite_store(stored, ends, pairs), !tested);
      }
    }
  }
}

// The table's rows known finite end at the first row with a word an island reads where it lies
// not finite, and at nothing else: the words the contact rows write, the impulse (theirs too),
// the indices and the carried words may hold anything; rows outside the range are not looked at.
TEST(GroupedPhysicalFrame, TheRowsKnownFiniteEndAtTheFirstWordAnIslandReadsInTheTable) {
  namespace w = compact_row;
  const auto read = [](std::size_t word) {
    return (word >= w::linear_b.word() && word < w::bias.word()) || word == w::target.word() || word == w::batch_sum.word() ||
           word == w::softness.word() || word == w::scale.word() || word == w::diagonal.word();
  };
  std::vector<impact_step::CompactRow> table(6);
  for (auto& row : table) {
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = bits(0.25f * static_cast<float>(k));
  }
  ASSERT_EQ(finite_rows(table, 0, table.size()), table.size());
  for (const std::uint32_t fault : {0x7f800000u, 0xffc00001u, 0xffffffffu}) {
    for (std::size_t at = 0; at < table.size(); ++at) {
      for (std::size_t word = 0; word < w::record_words; ++word) {
        SCOPED_TRACE(testing::Message() << "fault " << fault << " row " << at << " word " << word);
        std::vector<impact_step::CompactRow> changed = table;
        changed[at][word] = fault;
        EXPECT_EQ(finite_rows(changed, 0, table.size()), read(word) ? at : table.size());
        // From a row past the fault, and up to the fault's row, it is not seen.
        EXPECT_EQ(finite_rows(changed, at + 1, table.size()), table.size());
        EXPECT_EQ(finite_rows(changed, 0, at), at);
      }
    }
  }
  // A range past the table ends with it; an empty one ends where it starts.
  EXPECT_EQ(finite_rows(table, 2, 100), table.size());
  EXPECT_EQ(finite_rows(table, 3, 3), 3u);
  EXPECT_EQ(finite_rows({}, 0, 8), 0u);
  // The largest finite values and the smallest subnormal pass.
  std::vector<impact_step::CompactRow> extreme = table;
  for (std::size_t word = 0; word < w::record_words; ++word) {
    extreme[4][word] = word % 2 == 0 ? 0x7f7fffffu : 0x80000001u;
  }
  EXPECT_EQ(finite_rows(extreme, 0, table.size()), table.size());
}

// Boxes resting side by side read the table's stale words where they lie. A stale word that is not
// finite, in a row the islands reach, refuses the advance as it refuses a box by itself, whose
// island reads the table with every check; in a row past them it changes nothing, though the
// rows known finite end there. Spoiled before the first island or left for a later flush to
// meet, after islands stored into the table.
TEST(GroupedPhysicalFrame, AStaleWordNotFiniteIsRefusedSideBySideAsByItself) {
  namespace w = compact_row;
  const auto advance = [](std::size_t count, std::size_t row, std::size_t word, std::uint32_t fault) {
    std::vector<BodyRecord> bodies;
    for (std::uint32_t i = 0; i < count; ++i) {
      BoxSettings s;
      s.sleep_time = 3.4028235e38f;
      s.position = Vec4{3.0f * static_cast<float>(i), 0.49f, 0.0f, 1.0f};
      s.linear_velocity = Vec4{0.25f, 0.0f, 0.0f, 0.0f};
      bodies.push_back(test::box_record(s, i));
    }
    Output world = test::world_of(std::move(bodies), 8);
    world.manager.rows.whole()[row][word] = fault;
    test::GroundPlane ground;
    return physical_world::advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &ground);
  };
  const auto unspoiled = advance(40, 0, w::carried.word(), 0);
  ASSERT_TRUE(unspoiled.has_value()) << unspoiled.error().text();
  // A box on the ground makes a manifold of four contacts: seven rows.
  constexpr std::size_t reached = 7;
  const std::size_t words[] = {w::linear_b.word(),          w::angular_b.word() + 3, w::response_linear_a.word() + 1,
                               w::response_angular_b.word() + 2, w::target.word(),        w::batch_sum.word(),
                               w::softness.word(),           w::scale.word(),         w::diagonal.word()};
  for (const std::uint32_t fault : {0x7f800000u, 0x7fc00000u}) {
    for (const std::size_t row : {std::size_t{0}, std::size_t{3}, reached - 1, reached, std::size_t{20}}) {
      for (const std::size_t word : words) {
        SCOPED_TRACE(testing::Message() << "fault " << fault << " row " << row << " word " << word);
        const auto alone = advance(1, row, word, fault);
        const auto side_by_side = advance(40, row, word, fault);
        ASSERT_EQ(side_by_side.has_value(), alone.has_value());
        if (!alone) {
          EXPECT_LT(row, reached);
          EXPECT_EQ(side_by_side.error().text(), alone.error().text());
        } else {
          EXPECT_GE(row, reached);
          EXPECT_EQ(side_by_side->world.groups.bodies, unspoiled->world.groups.bodies);
        }
      }
    }
  }
}

// Each island that touches the world is judged far from the sleep reference by its own bodies'
// wake distances, whichever island's input or slot it was packed into before: sliding boxes on
// the ground, past their (zero) sleep time, near, far and near again are solved, lie distant and
// are solved, in every order.
TEST(GroupedPhysicalFrame, EachIslandTakesItsOwnWakeDistances) {
  struct Box {
    float x;
    float wake_distance;  // the box lies sqrt(x² + 0.25) from the reference
    std::uint32_t status;
  };
  const Box near{0.0f, 1.0f, impact_frame::island_solved};
  const Box far{10.0f, 5.0f, impact_frame::distant};
  const Box near_again{20.0f, 30.0f, impact_frame::island_solved};
  for (const std::vector<Box>& boxes : {std::vector<Box>{near, far, near_again}, std::vector<Box>{far, near, far},
                                        std::vector<Box>{near_again, far, far, near, near_again}}) {
    std::vector<BodyRecord> records;
    for (const Box& b : boxes) {
      BoxSettings s;
      s.position = Vec4{b.x, 0.5f, 0.0f, 1.0f};
      s.linear_velocity = Vec4{1.0f, 0.0f, 0.0f, 0.0f};  // too fast to rest
      s.sleep_time = 0.0f;
      s.wake_distance = b.wake_distance;
      records.push_back(test::box_record(s, static_cast<std::uint32_t>(records.size())));
    }
    Output w = test::world_of(std::move(records));
    w.manager.gravity = Vec4{};
    w.manager.sleep_reference = SleepReference{Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 1.0f};
    contact_groups::Input in;
    in.bodies = w.groups.bodies;
    for (std::uint32_t i = 0; i < boxes.size(); ++i) in.active_order.push_back(i);
    test::GroundPlane ground;
    auto next = tick(in, w.manager, {}, contact_groups::Capacity{64, 0}, 0, &ground, {});
    ASSERT_TRUE(next.has_value()) << next.error().text();
    ASSERT_EQ(next->summaries.size(), boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const BodyRecord& b = next->groups.bodies[i];
      EXPECT_EQ(b[body::sleep_status], boxes[i].status) << "box " << i << " of " << boxes.size();
      EXPECT_EQ(b[body::chain] == none, boxes[i].status == impact_frame::distant) << "box " << i;
    }
  }
}

}  // namespace
}  // namespace quor_world::grouped_physical_frame

namespace quor_world::grouped_physical_frame {
namespace {

// Every island is packed into the one frame input, whether it is then solved side by side or by
// itself: boxes resting on the ground wait side by side, and a box in the air, with no contact,
// stops in its preparation and is solved by itself after them. Interleaved in any order, each box
// ends bit for bit as it ends in a world of its own.
TEST(GroupedPhysicalFrame, IslandsSolvedSideBySideAndAloneEndAsEachByItself) {
  // Box `place` of the row, body `index` of its world.
  const auto box = [](bool resting, std::size_t place, std::uint32_t index) {
    BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{3.0f * static_cast<float>(place), resting ? 0.49f : 5.0f, 0.0f, 1.0f};
    s.linear_velocity = Vec4{0.25f, resting ? 0.0f : -1.0f, 0.0f, 0.0f};
    return test::box_record(s, index);
  };
  const auto advance = [](std::vector<BodyRecord> bodies) -> std::vector<BodyRecord> {
    const std::size_t count = bodies.size();
    Output w = test::world_of(std::move(bodies), 4 * count + 4);
    test::GroundPlane ground;
    auto next = physical_world::advance_with_geometry_provider_counted(w, w.groups.records, 0, {}, &ground);
    EXPECT_TRUE(next.has_value()) << next.error().text();
    if (!next) return {};
    EXPECT_EQ(next->world.summaries.size(), count);
    return next->world.groups.bodies;
  };
  // What the frame writes of a body: its poses, velocities, forces and contact impulse, and the
  // sleep timer.
  const auto same = [](const BodyRecord& a, const BodyRecord& b) {
    for (std::size_t at = body::physical_pose.word(); at < body::old_physical_pose.word(); ++at) {
      if (a[at] != b[at]) return false;
    }
    return a[body::sleep_timer.word()] == b[body::sleep_timer.word()];
  };
  const std::string orders[] = {"rar", "arrra", "rrrrrrrrrrrrrrrrrarrrr", "aaarrarrrrrrrrrrrrrrrrrrrrrrrrrrrrrrar"};
  for (const std::string& order : orders) {
    SCOPED_TRACE(order);
    std::vector<BodyRecord> bodies;
    for (const char c : order) bodies.push_back(box(c == 'r', bodies.size(), static_cast<std::uint32_t>(bodies.size())));
    const std::vector<BodyRecord> together = advance(bodies);
    ASSERT_EQ(together.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The box by itself keeps its place, so that its pose and contacts are those it has among
      // the others.
      const std::vector<BodyRecord> by_itself = advance({box(order[i] == 'r', i, 0)});
      ASSERT_EQ(by_itself.size(), 1u);
      EXPECT_TRUE(same(together[i], by_itself[0])) << "box " << i;
    }
  }
}

}  // namespace
}  // namespace quor_world::grouped_physical_frame

namespace quor_world::grouped_physical_frame {
namespace {

// The plane y = 0 under unit boxes, as test::GroundPlane, but with at most `corners[i]` contacts
// for box i: boxes whose islands are laid out in rows of different lengths.
class CutGround final : public GeometryProvider {
 public:
  explicit CutGround(std::vector<std::size_t> corners) : corners_(std::move(corners)) {}

  [[nodiscard]] Result<void> contacts(std::span<const BodyRecord> bodies, std::uint64_t,
                                      std::vector<ContactRecord>& out) override {
    for (std::uint32_t i = 0; i < bodies.size(); ++i) {
      const Mat4 pose = load_mat(bodies[i], body::published_pose.word());
      std::size_t made = 0;
      for (const float x : {-0.5f, 0.5f}) {
        for (const float z : {-0.5f, 0.5f}) {
          const Vec4 corner = (pose[0] * x + pose[1] * -0.5f) + (pose[2] * z + pose[3]);
          if (corner.y < 0.005f && made < corners_[i]) {
            out.push_back(test::ground_contact(i + 1, corner, -corner.y));
            ++made;
          }
        }
      }
    }
    return {};
  }

 private:
  std::vector<std::size_t> corners_;
};

// Boxes resting side by side, their islands laid out alike or not (as many contacts each, or
// fewer, or none), leave the row table word for word as the same boxes solved one after another,
// each in a world of its own that takes the manager the one before it left, in the frame's solve
// order. Each island's window is merged only where no island after it wrote.
TEST(GroupedPhysicalFrame, IslandsSideBySideLeaveTheTableAsSolvedOneAfterAnother) {
  // Box `place` of the row, body `index` of its world.
  const auto box = [](std::size_t place, std::uint32_t index) {
    BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{3.0f * static_cast<float>(place), 0.49f, 0.0f, 1.0f};
    s.linear_velocity = Vec4{0.25f, 0.0f, 0.0f, 0.0f};
    return test::box_record(s, index);
  };
  const std::vector<std::size_t> cases[] = {
      {4, 4, 2, 4, 4},
      {1, 4, 4, 4},
      {4, 4, 4, 3},
      {2, 4, 2, 4, 3, 3, 1},
      {4, 0, 4, 2, 4},
      // Two flushes: sixteen islands side by side, then the rest.
      {4, 4, 4, 4, 2, 4, 4, 4, 4, 4, 4, 4, 4, 1, 4, 4, 4, 3, 4, 4},
  };
  for (const std::vector<std::size_t>& corners : cases) {
    testing::Message contacts;
    for (const std::size_t c : corners) contacts << c << ' ';
    SCOPED_TRACE(contacts);
    std::vector<BodyRecord> bodies;
    for (std::size_t i = 0; i < corners.size(); ++i) bodies.push_back(box(i, static_cast<std::uint32_t>(i)));
    Output together = test::world_of(std::move(bodies), 4 * corners.size() + 4);
    CutGround ground(corners);
    auto next = physical_world::advance_with_geometry_provider_counted(together, together.groups.records, 0, {},
                                                                         &ground);
    ASSERT_TRUE(next.has_value()) << next.error().text();
    ASSERT_EQ(next->world.summaries.size(), corners.size());

    std::optional<Manager> carried;
    for (const Summary& island : next->world.summaries) {
      const std::size_t i = island.head - 1;
      Output alone = test::world_of({box(i, 0)}, 4 * corners.size() + 4);
      if (carried) alone.manager = std::move(*carried);
      CutGround own({corners[i]});
      auto solved = physical_world::advance_with_geometry_provider_counted(alone, alone.groups.records, 0, {}, &own);
      ASSERT_TRUE(solved.has_value()) << solved.error().text();
      carried = std::move(solved->world.manager);
    }
    ASSERT_TRUE(carried.has_value());
    const row_table::RowTable& want = carried->rows;
    const row_table::RowTable& got = next->world.manager.rows;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], want[r]) << "row " << r;
  }
}

}  // namespace
}  // namespace quor_world::grouped_physical_frame

namespace quor_world::grouped_physical_frame {
namespace {

// The islands waiting side by side share the room for the world's contacts: the k-th slot has
// room for a k-th of them, and each island takes the free slot with the least room that holds it.
// A pool the islands fill, one large island after many small ones (or before them), is solved
// without a slot growing: the slots' rooms after the advance are still the shares they were made
// with. Seated by place alone, a large island in a late place would grow its slot.
TEST(GroupedPhysicalFrame, IslandsSideBySideFitTheSharesOfTheWorldsContacts) {
  const auto box = [](std::size_t place) {
    BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{3.0f * static_cast<float>(place), 0.49f, 0.0f, 1.0f};
    s.linear_velocity = Vec4{0.25f, 0.0f, 0.0f, 0.0f};
    return test::box_record(s, static_cast<std::uint32_t>(place));
  };
  std::vector<std::size_t> small_first(16, 1);
  small_first.push_back(4);
  std::vector<std::size_t> large_first{4};
  large_first.insert(large_first.end(), 16, 1);
  const std::vector<std::size_t> cases[] = {
      small_first,
      large_first,
      {1, 2, 1, 1, 3, 1, 1, 1, 4, 1, 1, 1, 1, 1},
  };
  for (const std::vector<std::size_t>& corners : cases) {
    testing::Message contacts;
    for (const std::size_t c : corners) contacts << c << ' ';
    SCOPED_TRACE(contacts);
    std::size_t pool = 0;
    std::vector<BodyRecord> bodies;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      bodies.push_back(box(i));
      pool += corners[i];
    }
    Output w = test::world_of(std::move(bodies), pool);
    CutGround ground(corners);
    // Advanced in place, so that the world keeps the arrays its advance worked in.
    auto next = physical_world::advance_owned(std::move(w), std::nullopt, 0, {}, 0, &ground, {});
    ASSERT_TRUE(next.has_value()) << next.error().error.text();
    ASSERT_EQ(next->summaries.size(), corners.size());
    Scratch& kept = next->manager.working.get();
    ASSERT_EQ(kept.slots.size(), 20u);
    std::vector<std::size_t> rooms;
    for (const Slot& slot : kept.slots) rooms.push_back(slot.working.island.records.capacity());
    std::sort(rooms.begin(), rooms.end(), std::greater<>());
    const std::size_t all = rooms.front();
    EXPECT_GE(all, pool);
    for (std::size_t k = 0; k < rooms.size(); ++k) EXPECT_EQ(rooms[k], (all + k) / (k + 1)) << "share " << k;
  }
}

}  // namespace
}  // namespace quor_world::grouped_physical_frame
