#include "quor_world/step/physical_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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
  Result<void> contacts(std::span<const contact_groups::BodyRecord>, std::uint64_t remaining,
                        std::vector<ContactRecord>& out) override {
    out.insert(out.end(), remaining + extra, test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f));
    return {};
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

namespace quor_world::physical_world {
namespace {

// FNV-1a over every word the world carries to its next advance.
class StateHash {
 public:
  void word(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      value_ ^= (w >> (8 * i)) & 0xFFu;
      value_ *= 0x100000001B3ull;
    }
  }
  void number(std::uint64_t v) {
    word(static_cast<std::uint32_t>(v));
    word(static_cast<std::uint32_t>(v >> 32));
  }
  void real(float v) { word(bits(v)); }
  void vec(Vec4 v) {
    for (std::size_t i = 0; i < 4; ++i) real(v[i]);
  }
  template <std::size_t N>
  void words(const std::array<std::uint32_t, N>& a) {
    for (std::uint32_t w : a) word(w);
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

std::uint64_t state_hash(const World& w) {
  StateHash h;
  const auto& g = w.groups;
  for (const auto& b : g.bodies) h.words(b);
  for (const auto& r : g.records) h.words(r);
  for (const auto& joints : g.island_joints) {
    h.number(joints.size());
    for (std::uint32_t j : joints) h.word(j);
  }
  h.words(std::array<std::uint32_t, 7>{g.header.island_head, g.header.last_island, g.header.largest, g.header.incoming,
                                       g.header.dirty_head, g.header.selector, g.header.previous_selector});
  h.words(g.header.heads);
  h.words(g.header.tails);
  const auto& m = w.manager;
  for (const auto& row : m.rows) h.words(row);
  for (const auto& e : m.effective) {
    h.real(e.inverse_mass);
    for (const auto& row : e.inverse_inertia.row) h.vec(row);
  }
  for (const auto& p : m.pairs) {
    h.vec(p.linear);
    h.vec(p.angular);
  }
  h.number(m.material_pair ? m.material_pair->first + 1 : 0);
  h.number(m.material_pair ? m.material_pair->second + 1 : 0);
  for (float v : m.mixed_material) h.real(v);
  for (std::uint64_t s : m.segments) h.number(s);
  h.number(m.row_capacity);
  h.word(m.candidate_head);
  for (const auto& s : w.summaries) {
    h.words(std::array<std::uint32_t, 5>{s.head, s.members, s.records, s.stepped, s.correction_flag});
  }
  h.number(w.frame_records);
  return h.value();
}

// 200 boxes: most alone on the ground (resting, sliding, dropping; some may sleep, some never),
// and ten stacks of two (half of them never sleep) whose box-on-box contacts come in from outside
// each advance.
World golden_scene() {
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::uint32_t i = 0; i < 180; ++i) {
    test::BoxSettings s;
    const float x = 2.0f * static_cast<float>(i % 20);
    const float z = 2.0f * static_cast<float>(i / 20);
    switch (i % 4) {
      case 0: s.position = Vec4{x, 0.49f, z, 1.0f}; break;
      case 1: s.position = Vec4{x, 0.5f, z, 1.0f}; s.linear_velocity = Vec4{3.0f, -0.5f, 0.0f, 0.0f}; break;
      case 2: s.position = Vec4{x, 0.8f + 0.01f * static_cast<float>(i % 7), z, 1.0f}; break;
      default: s.position = Vec4{x, 0.5f, z, 1.0f}; s.linear_velocity = Vec4{0.0f, 0.0f, -1.5f, 0.0f}; break;
    }
    if (i % 3 == 0) s.sleep_time = 3.4028235e38f;
    bodies.push_back(test::box_record(s, i));
  }
  for (std::uint32_t k = 0; k < 10; ++k) {
    test::BoxSettings lower;
    lower.position = Vec4{2.0f * static_cast<float>(k), 0.5f, 30.0f, 1.0f};
    test::BoxSettings upper;
    upper.position = Vec4{2.0f * static_cast<float>(k) + 0.05f, 1.52f, 30.0f, 1.0f};
    if (k % 2 == 0) lower.sleep_time = upper.sleep_time = 3.4028235e38f;
    bodies.push_back(test::box_record(lower, 180 + 2 * k));
    bodies.push_back(test::box_record(upper, 181 + 2 * k));
  }
  return test::world_of(std::move(bodies), 1000);
}

// The carried contacts of the stacks whose upper box is awake, relative to the upper box's centre.
std::uint64_t stack_contacts(const World& w, std::vector<ContactRecord>& records) {
  std::uint64_t taken = 0;
  for (std::uint32_t k = 0; k < 10; ++k) {
    const std::uint32_t lower = 180 + 2 * k;
    const auto& up = w.groups.bodies[lower + 1];
    if (up[contact_groups::body::chain] == contact_groups::none) continue;
    const Vec4 top = word_record::get(w.groups.bodies[lower], contact_groups::body::centre_of_mass);
    const Vec4 centre = word_record::get(up, contact_groups::body::centre_of_mass);
    const float gap = (centre.y - 0.5f) - (top.y + 0.5f);
    for (float x : {-0.5f, 0.5f}) {
      for (float z : {-0.5f, 0.5f}) {
        ContactRecord r = test::ground_contact(lower + 2, Vec4{x, -0.5f, z, 0.0f}, -gap);
        r[contact_groups::record::flags] = 0x01000000u;  // side B is the lower box
        r[contact_groups::record::body_b] = lower + 1;
        records[taken++] = r;
      }
    }
  }
  return taken;
}

// `owned`: each advance consumes the world it is given, as the product's loop does.
std::uint64_t golden_run(std::size_t advances, bool owned) {
  World w = golden_scene();
  test::GroundPlane ground;
  std::vector<ContactRecord> records(w.groups.records.size());
  for (std::size_t i = 0; i < advances; ++i) {
    std::ranges::fill(records, ContactRecord{});
    const std::uint64_t taken = stack_contacts(w, records);
    if (owned) {
      auto next = advance_owned(std::move(w), records, taken, {}, taken, &ground, {});
      EXPECT_TRUE(next.has_value()) << next.error().error.text();
      if (!next) return 0;
      w = std::move(*next);
    } else {
      auto next = advance_with_deformation_counted(w, records, taken, {}, &ground, {});
      EXPECT_TRUE(next.has_value()) << next.error().text();
      if (!next) return 0;
      w = std::move(next->world);
    }
    ground.remaining.clear();
  }
  return state_hash(w);
}

// The whole carried state of a long run, pinned: any change to the order or the arithmetic of the
// advance shows here, however small.
TEST(PhysicalWorld, LongRunStateIsPinned) {
  for (const bool owned : {false, true}) EXPECT_EQ(golden_run(240, owned), 0x4481865AC26B32BDull) << owned;
}

// A read-only advance works with the arrays of the world it reads and hands them back. Whatever
// they held from one advance never shows in the next, read-only or in place.
TEST(PhysicalWorld, AWorldAdvancedAgainAndAgainAdvancesAlike) {
  test::GroundPlane ground;
  std::vector<ContactRecord> records;
  const auto advance = [&](const World& from, bool owned) -> std::uint64_t {
    records.assign(from.groups.records.size(), ContactRecord{});
    const std::uint64_t taken = stack_contacts(from, records);
    std::uint64_t hash = 0;
    if (owned) {
      auto next = advance_owned(from, records, taken, {}, taken, &ground, {});
      EXPECT_TRUE(next.has_value());
      if (next) hash = state_hash(*next);
    } else {
      auto next = advance_with_deformation_counted(from, records, taken, {}, &ground, {});
      EXPECT_TRUE(next.has_value());
      if (next) hash = state_hash(next->world);
    }
    ground.remaining.clear();
    return hash;
  };
  // Some islands asleep by now, most solved side by side, the stacks' among them.
  World w = golden_scene();
  for (int i = 0; i < 30; ++i) {
    records.assign(w.groups.records.size(), ContactRecord{});
    const std::uint64_t taken = stack_contacts(w, records);
    auto next = advance_owned(std::move(w), records, taken, {}, taken, &ground, {});
    ASSERT_TRUE(next.has_value());
    w = std::move(*next);
    ground.remaining.clear();
  }
  const World copy = w;  // starts without working arrays
  const std::uint64_t read_only = advance(copy, false);
  const std::uint64_t owned = advance(copy, true);
  EXPECT_NE(read_only, 0u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(advance(w, false), read_only) << k;
    EXPECT_EQ(advance(copy, false), read_only) << k;
  }
  // The world itself, consumed with the arrays the read-only advances handed back.
  records.assign(w.groups.records.size(), ContactRecord{});
  const std::uint64_t taken = stack_contacts(w, records);
  auto next = advance_owned(std::move(w), records, taken, {}, taken, &ground, {});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(state_hash(*next), owned);
}

// A read-only advance copies only the rows islands have reached and shares the rest of the table
// with the world it copied; it must leave the same table, row for row, as an advance in place,
// also while the islands grow into rows no island reached before.
TEST(PhysicalWorld, AReadOnlyAdvanceLeavesTheTableAnAdvanceInPlaceLeaves) {
  World start = golden_scene();
  // Rows no island has written yet are not blank, so a row taken from the wrong place shows.
  {
    std::vector<impact_step::CompactRow> rows(start.manager.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t w = 0; w < rows[i].size(); ++w) rows[i][w] = bits(0.25f * static_cast<float>((i + w) % 9));
    }
    start.manager.rows = row_table::RowTable(std::move(rows));
  }
  test::GroundPlane ground;
  std::vector<ContactRecord> records;
  World read_only = start;
  World in_place = std::move(start);
  // The world advanced in place owns its whole table from the start: it is the plain table the
  // shared one must match.
  static_cast<void>(in_place.manager.rows.whole());
  std::size_t reached_early = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    // The stacks' contacts come in only after a while: their islands grow from one box to two.
    records.assign(read_only.groups.records.size(), ContactRecord{});
    const std::uint64_t taken = i < 10 ? 0 : stack_contacts(read_only, records);
    auto copied = advance_with_deformation_counted(read_only, records, taken, {}, &ground, {});
    ASSERT_TRUE(copied.has_value()) << copied.error().text();
    ground.remaining.clear();
    auto consumed = advance_owned(std::move(in_place), records, taken, {}, taken, &ground, {});
    ASSERT_TRUE(consumed.has_value()) << consumed.error().error.text();
    ground.remaining.clear();
    read_only = std::move(copied->world);
    in_place = std::move(*consumed);
    ASSERT_EQ(read_only.manager.rows.size(), in_place.manager.rows.size());
    for (std::size_t r = 0; r < in_place.manager.rows.size(); ++r) {
      ASSERT_EQ(read_only.manager.rows[r], in_place.manager.rows[r]) << r;
    }
    EXPECT_EQ(state_hash(read_only), state_hash(in_place));
    if (i == 5) reached_early = read_only.manager.rows.own().size();
  }
  // The islands reached further once the stacks joined, and most of the table is still shared.
  EXPECT_GT(read_only.manager.rows.own().size(), reached_early);
  EXPECT_GT(read_only.manager.rows.shared_past(), 0u);
}

// Every word of a world a caller or a later advance can read, floats by their bits: the whole
// pool and row table, the manager's settings and carried solver state, the joints as the
// grouping leaves them.
std::vector<std::uint32_t> world_words(const World& w) {
  std::vector<std::uint32_t> out;
  const auto number = [&](std::uint64_t v) {
    out.push_back(static_cast<std::uint32_t>(v));
    out.push_back(static_cast<std::uint32_t>(v >> 32));
  };
  const auto real = [&](float v) { out.push_back(bits(v)); };
  const auto vec = [&](Vec4 v) {
    for (std::size_t i = 0; i < 4; ++i) real(v[i]);
  };
  const auto words = [&](const auto& a) { out.insert(out.end(), a.begin(), a.end()); };
  const auto& g = w.groups;
  number(g.bodies.size());
  for (const auto& b : g.bodies) words(b);
  number(g.records.size());
  for (const auto& r : g.records) words(r);
  number(g.joints.size());
  for (const auto& j : g.joints) {
    words(std::array<std::uint32_t, 7>{j.disabled, j.body_a, j.body_b, j.joint.external, j.joint.skip, j.joint.index_a,
                                       j.joint.index_b});
    number(j.world_body ? 1 : 0);
    if (j.world_body) words(*j.world_body);
  }
  number(g.island_joints.size());
  for (const auto& joints : g.island_joints) {
    number(joints.size());
    words(joints);
  }
  words(std::array<std::uint32_t, 7>{g.header.island_head, g.header.last_island, g.header.largest, g.header.incoming,
                                     g.header.dirty_head, g.header.selector, g.header.previous_selector});
  words(g.header.heads);
  words(g.header.tails);
  const auto& m = w.manager;
  number(m.correction ? 1 : 0);
  if (m.correction) {
    number(m.correction->iterations);
    for (float v : {m.correction->correction_compliance, m.correction->correction_rate, m.correction->allowed_penetration,
                    m.correction->correction_scale}) {
      real(v);
    }
  }
  number(m.material_pair ? m.material_pair->first + 1 : 0);
  number(m.material_pair ? m.material_pair->second + 1 : 0);
  number(m.materials.size());
  for (const auto& material : m.materials) {
    for (float v : material) real(v);
  }
  number(m.rows.size());
  for (const auto& row : m.rows) words(row);
  number(m.effective.size());
  for (const auto& e : m.effective) {
    real(e.inverse_mass);
    for (const auto& row : e.inverse_inertia.row) vec(row);
  }
  number(m.pairs.size());
  for (const auto& p : m.pairs) {
    vec(p.linear);
    vec(p.angular);
  }
  number(m.sleep_reference ? 1 : 0);
  if (m.sleep_reference) {
    vec(m.sleep_reference->point);
    real(m.sleep_reference->scale);
  }
  vec(m.gravity);
  number(m.row_capacity);
  number(m.iterations);
  for (std::uint64_t v : m.segments) number(v);
  for (float v : {m.delta, m.time_scale, m.response_rate, m.mass_scale, m.inverse_mass_scale, m.default_compliance,
                  m.default_bias_factor, m.penetration_allowance, m.response_limit, m.torque_scale, m.torque_normal_limit}) {
    real(v);
  }
  for (float v : m.mixed_material) real(v);
  out.push_back(m.candidate_head);
  number(w.summaries.size());
  for (const auto& s : w.summaries) {
    words(std::array<std::uint32_t, 5>{s.head, s.members, s.records, s.stepped, s.correction_flag});
  }
  number(w.frame_records);
  return out;
}

// The index of the first word in which two worlds differ, or none when they are the same.
std::optional<std::size_t> first_difference(const World& a, const World& b) {
  const std::vector<std::uint32_t> x = world_words(a);
  const std::vector<std::uint32_t> y = world_words(b);
  const auto [at, _] = std::ranges::mismatch(x, y);
  if (at == x.end() && x.size() == y.size()) return std::nullopt;
  return static_cast<std::size_t>(at - x.begin());
}

// An advance of a world it may not consume makes its copy and advances it where the result holds
// it, with the working arrays of the world it copied: it must give the world, the count or the
// refusal an advance in place gives, leave the world it read as it was, and leave a world that the
// next advance, of either kind, takes on as it takes on the world advanced in place. Worlds with
// sleepers, stacks and a table part shared, a world's only box with none of its rows its own yet,
// and worlds refused before the frame, by the frame (jointed bodies among them) and for a
// deforming body. The consumed advance, which advances a copy in the same way, is held to the same.
TEST(PhysicalWorld, ACopiedAdvanceGivesTheWorldAnAdvanceInPlaceGives) {
  test::GroundPlane ground;
  struct Case {
    std::string name;
    World world;
    bool stacks = false;     // the stacks' carried contacts come in from outside
    bool deforming = false;  // body 1 registered to deform, with nothing bound to deform it
    std::string refusal;     // empty: accepted
  };
  std::vector<Case> cases;
  {
    // Sleepers, stacks, islands side by side, and rows reached in an earlier advance.
    World w = golden_scene();
    std::vector<ContactRecord> records;
    for (int i = 0; i < 30; ++i) {
      records.assign(w.groups.records.size(), ContactRecord{});
      const std::uint64_t taken = stack_contacts(w, records);
      auto next = advance_owned(std::move(w), records, taken, {}, taken, &ground, {});
      ASSERT_TRUE(next.has_value());
      w = std::move(*next);
      ground.remaining.clear();
    }
    std::size_t asleep = 0;
    for (const auto& b : w.groups.bodies) asleep += b[body_word::chain] == contact_groups::none ? 1 : 0;
    ASSERT_GT(asleep, 0u);
    ASSERT_GT(w.manager.rows.own().size(), 0u);
    cases.push_back({"sleepers and stacks", std::move(w), true, false, ""});
  }
  {
    // None of its rows its own: all are shared with the world it was copied from. They are not
    // blank, so a row taken from the wrong place shows.
    World w = test::world_of({test::box_record(BoxSettings{}, 0)}, 8);
    std::vector<impact_step::CompactRow> rows(w.manager.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t k = 0; k < rows[i].size(); ++k) rows[i][k] = bits(0.25f * static_cast<float>((i + k) % 9));
    }
    w.manager.rows = row_table::RowTable(std::move(rows));
    cases.push_back({"one box", std::move(w), false, false, ""});
  }
  {
    BoxSettings lower;
    lower.position = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
    BoxSettings upper;
    upper.position = Vec4{0.0f, 1.6f, 0.0f, 1.0f};
    BoxSettings asleep;
    asleep.position = Vec4{4.0f, 0.5f, 0.0f, 1.0f};
    asleep.awake = false;
    World w = test::world_of({test::box_record(lower, 0), test::box_record(upper, 1), test::box_record(asleep, 2)});
    contact_groups::WorldJoint j;
    j.body_a = 1;
    j.body_b = 2;
    contact_groups::WorldJoint fixed;
    fixed.joint.external = 1;
    fixed.body_a = 3;
    fixed.world_body = w.groups.bodies[0];
    w.groups.joints = {j, fixed};
    // The fixtures make no joint the solve takes: the grouping joins the jointed bodies and wakes
    // the sleeper, and the island's rows are refused.
    cases.push_back({"joints", std::move(w), false, false, "singular main contact normalization"});
  }
  {
    World w = test::world_of({test::box_record(BoxSettings{}, 0)});
    w.frame_records = 1;
    cases.push_back({"a frame's records not taken", std::move(w), false, false, "invalid completed physical world"});
  }
  {
    World w = test::world_of({test::box_record(BoxSettings{}, 0)});
    w.manager.pairs[0].linear = Vec4{std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f};
    cases.push_back({"a pair not finite", std::move(w), false, false, "unsupported grouped physical manager"});
  }
  cases.push_back({"deforming", test::world_of({test::box_record(BoxSettings{}, 0)}), false, true,
                   "invalid carried deformation registration"});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    deformation_world::Registration reg;
    deformation_world::Registration* regs[] = {&reg};
    const Registrations registrations = c.deforming ? Registrations(regs) : Registrations{};
    std::vector<ContactRecord> records(c.world.groups.records.size());
    const std::uint64_t taken = c.stacks ? stack_contacts(c.world, records) : 0;
    const World source = c.world;
    const std::vector<std::uint32_t> before = world_words(source);

    auto copied = advance_with_deformation_counted(source, records, taken, {}, &ground, registrations);
    ground.remaining.clear();
    auto in_place = advance_counted(std::move(c.world), records, taken, {}, taken, &ground, registrations);
    ground.remaining.clear();
    EXPECT_EQ(world_words(source), before);
    ASSERT_EQ(copied.has_value(), in_place.has_value());

    // The consumed form, given the caller's records or reading the world's own pool: the world or
    // the refusal an advance in place gives, the world given back word for word as it was passed
    // when refused, and on acceptance the consumed world's working arrays in the result, with
    // which its next advance goes on as the world advanced in place does.
    for (const bool own_pool : {false, true}) {
      SCOPED_TRACE(own_pool);
      const std::uint64_t given = own_pool ? 0 : taken;
      const auto pool = [&]() -> std::optional<std::vector<ContactRecord>> {
        if (own_pool) return std::nullopt;
        return records;
      };
      World consumed = source;
      const grouped_physical_frame::Scratch* arrays = &consumed.manager.working.get();
      auto plain = advance_counted(World(source), pool(), given, {}, given, &ground, registrations);
      ground.remaining.clear();
      auto owned = advance_owned(std::move(consumed), pool(), given, {}, given, &ground, registrations);
      ground.remaining.clear();
      ASSERT_EQ(owned.has_value(), plain.has_value());
      if (!owned) {
        EXPECT_EQ(owned.error().error.text(), plain.error().text());
        EXPECT_EQ(world_words(owned.error().world), before);
        continue;
      }
      EXPECT_EQ(first_difference(*owned, plain->world), std::nullopt);
      EXPECT_EQ(&owned->manager.working.get(), arrays);
      std::vector<ContactRecord> again(plain->world.groups.records.size());
      const std::uint64_t more = c.stacks ? stack_contacts(plain->world, again) : 0;
      auto expected = advance_counted(std::move(plain->world), again, more, {}, more, &ground, registrations);
      ground.remaining.clear();
      auto next = advance_owned(std::move(*owned), again, more, {}, more, &ground, registrations);
      ground.remaining.clear();
      ASSERT_TRUE(expected.has_value()) << expected.error().text();
      ASSERT_TRUE(next.has_value()) << next.error().error.text();
      EXPECT_EQ(first_difference(*next, expected->world), std::nullopt);
    }

    if (!copied) {
      EXPECT_EQ(copied.error().text(), c.refusal);
      EXPECT_EQ(in_place.error().text(), c.refusal);
      continue;
    }
    EXPECT_TRUE(c.refusal.empty());
    EXPECT_EQ(copied->count, in_place->count);
    EXPECT_EQ(first_difference(copied->world, in_place->world), std::nullopt);

    // The next advance of each: the copied world, read and consumed, against the one advanced in
    // place; the same world read again gives the same again, with the arrays it lent back.
    for (const bool consume : {false, true}) {
      SCOPED_TRACE(consume);
      std::vector<ContactRecord> again(in_place->world.groups.records.size());
      const std::uint64_t more = c.stacks ? stack_contacts(in_place->world, again) : 0;
      auto expected = advance_counted(World(in_place->world), again, more, {}, more, &ground, registrations);
      ground.remaining.clear();
      ASSERT_TRUE(expected.has_value()) << expected.error().text();
      auto next = consume ? advance_counted(World(copied->world), again, more, {}, more, &ground, registrations)
                          : advance_with_deformation_counted(copied->world, again, more, {}, &ground, registrations);
      ground.remaining.clear();
      ASSERT_TRUE(next.has_value()) << next.error().text();
      EXPECT_EQ(next->count, expected->count);
      EXPECT_EQ(first_difference(next->world, expected->world), std::nullopt);
    }
    auto repeated = advance_with_deformation_counted(source, records, taken, {}, &ground, registrations);
    ground.remaining.clear();
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(first_difference(repeated->world, in_place->world), std::nullopt);
  }
}

}  // namespace
}  // namespace quor_world::physical_world

namespace quor_world::physical_world {
namespace {

using test::BoxSettings;

// What makes one box's solve fail: a vector of its record past what a box is built with.
struct Spoiled {
  word_record::kinds::Vector field;
  Vec4 value;
};

// `count` boxes resting on a 2 m grid; box `bad` (if below `count`) spoiled.
World grid(std::size_t count, std::size_t bad, const Spoiled& spoiled) {
  namespace body = contact_groups::body;
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::size_t i = 0; i < count; ++i) {
    BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{2.0f * static_cast<float>(i % 20), 0.49f, 2.0f * static_cast<float>(i / 20), 1.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
    if (i != bad) continue;
    contact_groups::BodyRecord& b = bodies.back();
    word_record::set(b, spoiled.field, spoiled.value);
    if (spoiled.field.word() == body::force.word()) word_record::set(b, body::has_force, 1);
    if (spoiled.field.word() == body::torque.word()) word_record::set(b, body::has_torque, 1);
  }
  return test::world_of(std::move(bodies), 4 * count + 4);
}

std::string advanced(const World& world) {
  test::GroundPlane ground;
  auto next = advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &ground);
  return next ? std::string("accepted") : next.error().text();
}

// Islands are solved side by side, but an island that fails among islands that solve makes the
// advance fail as it fails by itself, wherever it stands among them.
TEST(PhysicalWorld, AFailingIslandAmongOthersFailsAsItDoesAlone) {
  namespace body = contact_groups::body;
  const Spoiled cases[] = {
      {body::force, Vec4{0.0f, -3e38f, 0.0f, 0.0f}},            // its kernel's velocities leave the range
      {body::torque, Vec4{3e38f, 0.0f, 3e38f, 0.0f}},           // its response refuses the bodies
      {body::angular_velocity, Vec4{1e30f, 0.0f, 1e30f, 0.0f}},  // its prediction fails
  };
  for (const Spoiled& spoiled : cases) {
    SCOPED_TRACE(spoiled.field.word());
    SCOPED_TRACE(spoiled.value.y);
    const std::string alone = advanced(grid(1, 0, spoiled));
    EXPECT_NE(alone, "accepted");
    for (const std::size_t bad : {0u, 3u, 11u, 19u}) {
      EXPECT_EQ(advanced(grid(20, bad, spoiled)), alone) << bad;
    }
  }
}

}  // namespace
}  // namespace quor_world::physical_world

namespace quor_world::physical_world {
namespace {

// Every island clears and fills its rows before it reads them, and that writes body A's half of
// the Jacobian and the bias, compliance and bounds of every row: whatever the row table holds
// there never reaches the next island, so the islands solved side by side test only the other
// words of what each of them stored before the next is stored. Spoiled in every row, a word the
// islands write first gives the advance the clean table gives; a word they read as they find it
// is refused, by the first island alone and among others alike.
TEST(PhysicalWorld, OnlyTheRowWordsAnIslandReadsAsItFindsThemCanRefuseIt) {
  namespace w = compact_row;
  struct Case {
    std::size_t word;
    bool read;  // as the table has it
  };
  const Case cases[] = {
      {w::linear_a.word(), false},          {w::angular_a.word() + 2, false},  {w::bias.word(), false},
      {w::compliance.word(), false},        {w::lower.word(), false},          {w::upper.word(), false},
      {w::linear_b.word() + 1, true},       {w::response_linear_a.word(), true}, {w::response_angular_b.word() + 3, true},
      {w::target.word(), true},             {w::batch_sum.word(), true},       {w::softness.word(), true},
      {w::scale.word(), true},              {w::diagonal.word(), true},
  };
  const auto bodies_after = [](const World& world) -> std::optional<std::uint64_t> {
    GroundPlane ground;
    auto next = advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &ground);
    if (!next) return std::nullopt;
    StateHash h;
    for (const auto& b : next->world.groups.bodies) h.words(b);
    for (const auto& p : next->world.manager.pairs) {
      h.vec(p.linear);
      h.vec(p.angular);
    }
    return h.value();
  };
  for (const std::size_t count : {1u, 20u}) {
    const World clean = grid(count, count, Spoiled{contact_groups::body::force, Vec4{}});
    const std::optional<std::uint64_t> expected = bodies_after(clean);
    ASSERT_TRUE(expected.has_value());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.word);
      World spoiled = clean;
      for (auto& row : spoiled.manager.rows.whole()) row[c.word] = bits(std::numeric_limits<float>::infinity());
      if (c.read) {
        World first = grid(1, 1, Spoiled{contact_groups::body::force, Vec4{}});
        for (auto& row : first.manager.rows.whole()) row[c.word] = bits(std::numeric_limits<float>::infinity());
        const std::string refused = advanced(first);
        EXPECT_NE(refused, "accepted");
        EXPECT_EQ(advanced(spoiled), refused) << count;
      } else {
        EXPECT_EQ(bodies_after(spoiled), expected) << count;
      }
    }
  }
}


// A provider that answers from a script, one answer a call (the last one again once the script
// runs out), and keeps what each call was given.
class Scripted final : public GeometryProvider {
 public:
  struct Answer {
    std::vector<std::uint32_t> touched;  // one record against the ground for each body listed
    std::size_t removed = 0;             // records taken off the end of the list before appending
    const char* failure = nullptr;       // returned after appending
  };
  struct Call {
    std::uint64_t remaining = 0;
    std::vector<ContactRecord> held;  // the list as the call found it
  };
  std::vector<Answer> answers;
  std::vector<Call> calls;

  Result<void> contacts(std::span<const contact_groups::BodyRecord>, std::uint64_t remaining,
                        std::vector<ContactRecord>& out) override {
    calls.push_back({remaining, out});
    const Answer& a = answers[std::min(calls.size(), answers.size()) - 1];
    out.resize(out.size() - a.removed);
    for (std::uint32_t b : a.touched) out.push_back(test::ground_contact(b, Vec4{0.0f, 0.5f, 0.0f, 1.0f}, 0.0f));
    if (a.failure != nullptr) return fail(a.failure);
    return {};
  }
};

// Two carried records, relative to box 1's centre, in a pool of eight whose other records are
// marked, so that what the advance leaves behind the frame's records can be told apart.
std::vector<ContactRecord> marked_pool() {
  std::vector<ContactRecord> pool(8);
  pool[0] = test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f);
  pool[1] = test::ground_contact(1, Vec4{-0.5f, -0.5f, -0.5f, 0.0f}, 0.0f);
  for (std::uint32_t k = 2; k < pool.size(); ++k) pool[k][7] = 0xA000u + k;
  return pool;
}

// The provider may append up to the room the pool has left and no more; it finds the carried
// records in the list and must leave them, and a failure of its own is the advance's. The
// read-only and the in-place advance answer alike.
TEST(PhysicalWorld, TheProviderAppendsWithinTheRoomLeft) {
  struct Case {
    const char* name;
    Scripted::Answer answer;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"nothing", {}, nullptr},
      {"exactly the room", {{1, 1, 2, 2, 1, 2}}, nullptr},
      {"one more than the room", {{1, 1, 2, 2, 1, 2, 1}}, "geometry provider exceeded remaining capacity"},
      {"a carried record removed", {{}, 1}, "geometry provider exceeded remaining capacity"},
      {"both carried records removed", {{1}, 2}, "geometry provider exceeded remaining capacity"},
      {"a failure after appending", {{1, 2, 1}, 0, "track lost"}, "track lost"},
      {"a failure with the list overfull", {{1, 1, 2, 2, 1, 2, 1, 1}, 0, "track lost"}, "track lost"},
  };
  const World w = two_boxes(8);
  const std::vector<ContactRecord> pool = marked_pool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted read_only;
    read_only.answers = {c.answer};
    auto copied = advance_with_geometry_provider_counted(w, pool, 2, {}, &read_only);
    Scripted in_place;
    in_place.answers = {c.answer};
    auto owned = advance_owned(w, pool, 2, {}, 2, &in_place, {});
    for (const Scripted* p : {&read_only, &in_place}) {
      ASSERT_EQ(p->calls.size(), 1u);
      EXPECT_EQ(p->calls[0].remaining, 6u);
      EXPECT_EQ(p->calls[0].held, std::vector<ContactRecord>(pool.begin(), pool.begin() + 2));
    }
    if (c.message != nullptr) {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().text(), c.message);
      ASSERT_FALSE(owned.has_value());
      EXPECT_EQ(owned.error().error.text(), c.message);
      EXPECT_EQ(state_hash(owned.error().world), state_hash(w));  // given back as it was
      continue;
    }
    ASSERT_TRUE(copied.has_value()) << copied.error().text();
    ASSERT_TRUE(owned.has_value()) << owned.error().error.text();
    const std::size_t count = 2 + c.answer.touched.size();
    EXPECT_EQ(copied->count, count);
    const auto& records = copied->world.groups.records;
    ASSERT_EQ(records.size(), pool.size());
    EXPECT_TRUE(std::equal(records.begin() + static_cast<std::ptrdiff_t>(count), records.end(),
                           pool.begin() + static_cast<std::ptrdiff_t>(count)));
    EXPECT_EQ(state_hash(*owned), state_hash(copied->world));
  }
}

// A provider's contacts that touch a sleeping body wake it, and the provider is asked again with
// the list as it was before its first answer; contacts of the second answer that touch a body
// still asleep are dropped, the others kept in their order.
TEST(PhysicalWorld, AWakeAsksTheProviderAgain) {
  BoxSettings second;
  second.position = Vec4{3.0f, 1.0f, 0.0f, 1.0f};
  second.awake = false;
  BoxSettings third = second;
  third.position = Vec4{6.0f, 1.0f, 0.0f, 1.0f};
  World w = test::world_of({test::box_record(BoxSettings{}, 0), test::box_record(second, 1), test::box_record(third, 2)},
                           16);
  std::vector<ContactRecord> pool(16);
  pool[0] = test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f);
  for (std::uint32_t k = 1; k < pool.size(); ++k) pool[k][7] = 0xA000u + k;
  const auto asleep = [](const World& world, std::size_t b) {
    return world.groups.bodies[b][body_word::chain] == contact_groups::none;
  };
  ASSERT_TRUE(asleep(w, 1) && asleep(w, 2));

  struct Case {
    const char* name;
    std::vector<Scripted::Answer> answers;
    std::size_t calls;
    std::vector<std::uint32_t> kept;  // bodies of the provider's records the frame keeps, in order
    bool second_awake;
    const char* message;
  };
  const Case cases[] = {
      {"no sleeper touched", {{{1, 1}}}, 1, {1, 1}, false, nullptr},
      {"a sleeper woken", {{{1, 2}}, {{3, 2, 1, 3, 2}}}, 2, {2, 1, 2}, true, nullptr},
      {"the second answer over the room", {{{2}}, {{std::vector<std::uint32_t>(16, 1)}}}, 2, {}, true,
       "geometry provider exceeded remaining capacity"},
      {"the second answer failing", {{{2}}, {{1}, 0, "track lost"}}, 2, {}, true, "track lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted provider;
    provider.answers = c.answers;
    auto next = advance_counted(w, pool, 1, {}, 1, &provider, {});
    ASSERT_EQ(provider.calls.size(), c.calls);
    for (const auto& call : provider.calls) {
      EXPECT_EQ(call.remaining, 15u);
      EXPECT_EQ(call.held, std::vector<ContactRecord>(pool.begin(), pool.begin() + 1));
    }
    if (c.message != nullptr) {
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().text(), c.message);
      continue;
    }
    ASSERT_TRUE(next.has_value()) << next.error().text();
    const auto& records = next->world.groups.records;
    ASSERT_EQ(next->count, 1 + c.kept.size());
    for (std::size_t k = 0; k < c.kept.size(); ++k) EXPECT_EQ(records[1 + k][contact_groups::record::body_a], c.kept[k]);
    for (std::size_t k = next->count; k < records.size(); ++k) EXPECT_EQ(records[k][7], 0xA000u + k);
    EXPECT_FALSE(asleep(next->world, 0));
    EXPECT_EQ(asleep(next->world, 1), !c.second_awake);
    EXPECT_TRUE(asleep(next->world, 2));
  }
}

// Every body keeps its predecessor in the active order the frame started with: the bodies a
// sleep reference woke stand in front of that order, those a carried or provided contact woke do
// not belong to it, and a body outside it (asleep, woken by a contact, or the order's first) has
// none, whatever it held before.
TEST(PhysicalWorld, EachBodyKeepsItsPredecessorInTheOrderTheFrameStartedWith) {
  // Five boxes far apart, 1 and 4 (0-based 2 and 4) asleep; box 2 is a sleeping candidate.
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::uint32_t i = 0; i < 5; ++i) {
    BoxSettings s;
    s.position = Vec4{4.0f * static_cast<float>(i), 1.0f, 0.0f, 1.0f};
    s.awake = i != 2 && i != 4;
    s.wake_distance = 1.0f;
    bodies.push_back(test::box_record(s, i));
  }
  World start = test::world_of(std::move(bodies), 16);
  for (auto& b : start.groups.bodies) b[body_word::predecessor] = 5;  // stale, yet in range
  contact_groups::set_byte(start.groups.bodies[2][body_word::flags], 3, 1);
  start.manager.candidate_head = 3;

  struct Case {
    const char* name;
    bool reference_near;                     // the sleep reference wakes box 2
    std::optional<std::uint32_t> carried;    // a carried contact on this body (link)
    std::vector<std::uint32_t> provided;     // provided contacts on these bodies (links)
    std::array<std::uint32_t, 5> expected;
  };
  const Case cases[] = {
      {"none woken", false, std::nullopt, {}, {0, 1, 0, 2, 0}},
      {"woken by a carried contact", false, 3, {}, {0, 1, 0, 2, 0}},
      {"woken by a provided contact", false, std::nullopt, {5}, {0, 1, 0, 2, 0}},
      {"woken by both contacts", false, 3, {5, 1}, {0, 1, 0, 2, 0}},
      {"woken by the sleep reference", true, std::nullopt, {}, {3, 1, 0, 2, 0}},
      {"by the reference, then a contact", true, std::nullopt, {5}, {3, 1, 0, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w = start;
    const Vec4 far{100.0f, 1.0f, 0.0f, 1.0f};
    const Vec4 near{8.0f, 1.0f, 0.0f, 1.0f};
    w.manager.sleep_reference = grouped_physical_frame::SleepReference{c.reference_near ? near : far, 1.0f};
    std::vector<ContactRecord> pool(16);
    const std::uint64_t taken = c.carried ? 1 : 0;
    if (c.carried) pool[0] = test::ground_contact(*c.carried, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f);
    Scripted read_only;
    read_only.answers = {{c.provided}};
    auto copied = advance_with_geometry_provider_counted(w, pool, taken, {}, &read_only);
    ASSERT_TRUE(copied.has_value()) << copied.error().text();
    Scripted in_place;
    in_place.answers = {{c.provided}};
    auto next = advance_counted(std::move(w), pool, taken, {}, taken, &in_place, {});
    ASSERT_TRUE(next.has_value()) << next.error().text();
    for (const World* world : {&copied->world, &next->world}) {
      for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(world->groups.bodies[i][body_word::predecessor], c.expected[i]) << "body " << i;
      }
    }
    EXPECT_EQ(state_hash(next->world), state_hash(copied->world));
  }
}

// Advancing where it lies, again and again, the world's pool is the frame's records followed by
// the rest of the pool as it was, whether the frame wrote more records than lie behind them or
// fewer, and the same world as the read-only advance gives.
TEST(PhysicalWorld, ThePoolKeepsItsTailBehindTheFramesRecords) {
  World w = two_boxes(8);
  for (std::uint32_t k = 0; k < 8; ++k) w.groups.records[k][7] = 0xB000u + k;
  const std::size_t counts[] = {6, 2, 7, 0, 8, 1, 4, 4, 5, 3};
  for (const std::size_t count : counts) {
    SCOPED_TRACE(count);
    Scripted provider;
    provider.answers = {{std::vector<std::uint32_t>(count, 1)}};
    const std::vector<ContactRecord> before = w.groups.records;
    auto copied = advance_with_geometry_provider_counted(w, w.groups.records, 0, {}, &provider);
    ASSERT_TRUE(copied.has_value()) << copied.error().text();
    auto next = advance_counted(std::move(w), std::nullopt, 0, {}, 0, &provider, {});
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_EQ(next->count, count);
    const auto& records = next->world.groups.records;
    ASSERT_EQ(records.size(), before.size());
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(records[k][contact_groups::record::body_a], 1u);
    EXPECT_TRUE(std::equal(records.begin() + static_cast<std::ptrdiff_t>(count), records.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(count)));
    EXPECT_EQ(state_hash(next->world), state_hash(copied->world));
    w = std::move(next->world);
  }
}

}  // namespace
}  // namespace quor_world::physical_world
