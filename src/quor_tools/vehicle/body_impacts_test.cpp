#include "quor_tools/vehicle/body_impacts.hpp"

#include <gtest/gtest.h>

#include "quor_world/step/contact_record.hpp"

namespace quor_tools::body_impacts {
namespace {

namespace cr = quor_world::contact_record;
using quor_world::word_record::set;
using ContactRecord = quor_world::contact_groups::ContactRecord;

// A contact between bodies 1 and 4 (shape ids), linked as bodies 1 and 2 of the world, with its
// two per-side words 0.25 (side A) and 0.75 (side B) and an applied impulse of 900.
ContactRecord between(std::uint32_t a, std::uint32_t b) {
  ContactRecord r{};
  set(r, cr::body_a, 1u);
  set(r, cr::body_b, 2u);
  set(r, cr::shape_a, a);
  set(r, cr::shape_b, b);
  set(r, cr::depth, 0.25f);
  set(r, cr::limit, 0.75f);
  set(r, cr::impulse, 900.0f);
  set(r, cr::point, quor_world::Vec4{1, 2, 3, 1});
  set(r, cr::normal, quor_world::Vec4{0, 1, 0, 0});
  return r;
}

TEST(BodyImpacts, EachSideTakesItsOwnValueAndTheImpulseAsItsStrength) {
  const std::array<ContactRecord, 3> records{between(1, 4), between(4, 1), between(4, 4)};
  const auto first = collect(records, 1);
  ASSERT_EQ(first.size(), 2u);
  // Side A of record 0: word 12; side B of record 1: word 13. The links (words 1 and 2) are not
  // read as strengths.
  EXPECT_EQ(first[0].record, 0u);
  EXPECT_FALSE(first[0].second);
  EXPECT_EQ(first[0].party, 0.25f);
  EXPECT_EQ(first[0].other, 4u);
  EXPECT_EQ(first[1].record, 1u);
  EXPECT_TRUE(first[1].second);
  EXPECT_EQ(first[1].party, 0.75f);
  for (const Impact& i : first) EXPECT_EQ(i.strength, 900.0f);
  // A record with the body on both sides, or on neither, is no impact of it.
  EXPECT_EQ(collect(records, 4).size(), 2u);
  EXPECT_TRUE(collect(records, 7).empty());

  const auto world = world_impact(first[1], 0.016f);
  EXPECT_EQ(world.strength, 900.0f);
  EXPECT_EQ(world.spread, 0.016f);
  EXPECT_EQ(world.first_tag, 0u);
  EXPECT_EQ(world.second_tag, quor_world::bits(0.75f));
}

}  // namespace
}  // namespace quor_tools::body_impacts
