#include "quor_tools/vehicle/body_impacts.hpp"

#include <gtest/gtest.h>

#include "quor_tools/vehicle/loose/loose_parts.hpp"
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

// Given the indices of every record that names a body, the index form gives the whole list's
// impacts, each still naming its place in the whole list; a record among the indices with the body
// on both sides, or on neither, is still no impact of it.
TEST(BodyImpacts, TheRecordsNamingABodyGiveTheWholeListsImpacts) {
  std::array<ContactRecord, 6> records{between(2, 3), between(1, 4), between(5, 6), between(4, 1),
                                       between(4, 4), between(3, 1)};
  set(records[3], cr::impulse, 500.0f);
  set(records[5], cr::depth, 0.5f);
  for (const std::uint32_t body : {1u, 3u, 4u, 7u}) {
    std::vector<std::uint32_t> naming;
    for (std::uint32_t k = 0; k < records.size(); ++k) {
      const auto a = records[k][cr::shape_a.word()];
      const auto b = records[k][cr::shape_b.word()];
      if (a == body || b == body) naming.push_back(k);
    }
    const auto whole = collect(records, body);
    std::vector<Impact> found{Impact{}};  // emptied first
    collect_into(records, naming, body, found);
    ASSERT_EQ(found.size(), whole.size()) << body;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(found[i].record, whole[i].record);
      EXPECT_EQ(found[i].second, whole[i].second);
      EXPECT_EQ(found[i].party, whole[i].party);
      EXPECT_EQ(found[i].strength, whole[i].strength);
      EXPECT_EQ(found[i].other, whole[i].other);
    }
  }
  std::vector<Impact> found;
  collect_into(records, std::vector<std::uint32_t>{4}, 4, found);
  EXPECT_TRUE(found.empty());
  collect_into(records, std::vector<std::uint32_t>{1, 3}, 1, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].record, 3u);
  EXPECT_EQ(found[1].strength, 500.0f);
}

// Two cars meeting nose to nose: car 1 at the origin facing +z, car 4 two car lengths on facing
// -z. The pair's one record points from side B (car 4) towards side A (car 1), so it pushes car 1
// back along -z and car 4 back along +z: each car's nose takes it as a push on its front, as a
// wall's would be. Judged by the record's own normal, the second car would be pulled forward
// and its nose would take nothing.
TEST(BodyImpacts, BothCarsOfAPairArePushedApartAndTakeTheHitOnTheirNose) {
  ContactRecord r = between(1, 4);
  set(r, cr::point, quor_world::Vec4{0, 0.5f, 2, 1});
  set(r, cr::normal, quor_world::Vec4{0, 0, -1, 0});
  const std::array<ContactRecord, 1> records{r};
  const auto first = collect(records, 1);
  const auto second = collect(records, 4);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(push(first[0]).z, -1.0f);
  EXPECT_EQ(push(second[0]).z, 1.0f);

  loose_parts::Config config;
  config.half_extent_x = 0.9f;
  config.half_extent_y = 0.7f;
  // Each car's frame: car 1's is the world's; car 4's is turned half round about y and 4 m on.
  const auto in_first = [](const quor_world::Vec4& v, float w) { return quor_world::Vec4{v.x, v.y, v.z, w}; };
  const auto in_second = [](const quor_world::Vec4& v, float w) {
    return quor_world::Vec4{-v.x, v.y, -(v.z - 4.0f * w), w};
  };
  for (const auto& [impact, frame] : {std::pair{first[0], +in_first}, std::pair{second[0], +in_second}}) {
    loose_parts::Measures m;
    loose_parts::classify(config, frame(impact.point, 1.0f), frame(push(impact), 0.0f), false, m, impact.strength);
    EXPECT_EQ(m[loose_parts::Zone::front_push], 900.0f) << impact.second;
  }
}

}  // namespace
}  // namespace quor_tools::body_impacts
