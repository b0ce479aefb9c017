/*
 * Checks the contact cap and the row preparation built on it against values worked out by hand on
 * a one-cell lattice. Each test builds a Scene, changes the few words its case is about and calls
 * in through Scene::limit, the lookup or the preparation. A call writes to the scene's region and
 * cache, so cases that must not affect one another use a scene or cache of their own. Expected
 * numbers follow from the scene's mass 100, strength 2, speed 0.5 and flat lookup table.
 */
#include "quor_world/deformation/callback/deformation_contact_limit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_world/deformation/deformation_preparation.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/testing/lattice_fixture.hpp"

namespace quor_world {
namespace {

namespace cl = deformation_contact_limit;
namespace lr = lattice_region;
namespace br = body_record;
using word_record::get;
using word_record::set;

// A one-cell lattice of spacing 1 with every node of strength 2, limits armed; a body of mass 100
// turning about z at 1 rad/s at the identity pose; a static contact at the cell's centre pushing
// up with a solved impulse of 3.
struct Scene {
  std::vector<std::uint32_t> region = std::vector<std::uint32_t>(lr::words_in_region, 0u);
  br::Record body{};
  cl::Parameters parameters{};
  cl::Row row{};
  // Lives as long as the scene, so a second limit() on one scene meets the verdict of the first.
  cl::Cache cache;

  Scene() {
    test::one_cell(region, Vec4{0, 0, 0, 1}, 1.0f, 2.0f);
    set(region, lr::limits_armed, std::uint8_t{1});
    set(region, lr::peer_factors[0], 0.5f);
    set(region, lr::peer_factors[1], 0.25f);
    set(region, lr::lookup_source, bits(1.0f));
    set(body, br::mass, 100.0f);
    set(body, br::angular_velocity, Vec4{0, 0, 1, 0});
    set(body, br::published_pose, Mat4::identity());
    set(parameters, cl::parameter::neutral, cl::neutral_cap);
    set(parameters, cl::parameter::threshold_scale, 1.0f);
    set(parameters, cl::parameter::cap_gain, 1.0f);
    set(parameters, cl::parameter::lookup_scale, 1.0f);
    // A flat table makes the lookup give 2 at any speed, so the expected ratios do not hang on
    // interpolation.
    for (std::size_t i = 0; i < 16; ++i) set(parameters, cl::parameter::lookup_table[i], 2.0f);
    set(row, cl::row::static_world, std::uint8_t{1});
    set(row, cl::row::point, Vec4{0.5f, 0.5f, 0.5f, 1});
    set(row, cl::row::normal, Vec4{0, 1, 0, 0});
    set(row, cl::row::impulse, 3.0f);
    set(row, cl::row::cap, cl::neutral_cap);
  }
  // The default side is side 0 of a static contact with no peer. The row goes in as const and the
  // capped one comes back in the result, while region and cache are changed in place.
  Result<cl::Limited> limit(const cl::Side& side = {}) {
    return cl::calculate_side_in(region, cache, body, Vec4{0, 0, 0, 1}, row, parameters, side);
  }
};

std::string error_of(const Result<cl::Limited>& r) { return r ? "accepted" : r.error().text(); }

TEST(DeformationContactLimit, StaticContactIsCappedByTheLocalStrength) {
  Scene s;
  // The turn alone moves the point: (0, 0, 1) × (0.5, 0.5, 0.5) = (-0.5, 0.5, 0), which along the
  // normal (0, 1, 0) is an approach speed of 0.5.
  const auto out = s.limit();
  ASSERT_TRUE(out) << out.error().text();
  // Strength 2 everywhere: cap 100 / 2 = 50; the lookup's 2 makes the ratio 25 and the side's
  // cap 3 × 25.
  EXPECT_EQ(get(out->row, cl::row::ratios[0]), 25.0f);
  EXPECT_EQ(out->cap, 75.0);
  // The approach speed 0.5 entered the history and the lookup maximum.
  EXPECT_EQ(get(s.region, lr::history[0]), 0.5f);
  EXPECT_EQ(get(s.region, lr::lookup_maximum), 2.0f);
  EXPECT_EQ(get(s.region, lr::lookup_speed), 0.5f);
  EXPECT_EQ(get(s.region, lr::lookup_copy), bits(1.0f));
}

TEST(DeformationContactLimit, LimitsOffOrNotArmedLeaveTheNeutralCap) {
  for (int c = 0; c < 3; ++c) {
    // Each way of switching the limits off gets a new scene, because a call leaves its history in
    // the region.
    Scene s;
    if (c == 0) set(s.parameters, cl::parameter::flags, std::uint8_t{1});
    if (c == 1) set(s.region, lr::limits_armed, std::uint8_t{0});
    if (c == 2) set(s.region, lr::limits_held, std::uint8_t{1});
    const auto out = s.limit();
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(get(out->row, cl::row::ratios[0]), cl::neutral_cap) << c;
    EXPECT_EQ(out->cap, double{cl::neutral_cap}) << c;
    EXPECT_EQ(get(out->row, cl::row::cap), cl::neutral_cap) << c;
    EXPECT_EQ(get(s.region, lr::history[0]), 0.5f) << c;  // the history is kept all the same
  }
  // Below the quadrant's threshold: no limit either.
  Scene low;
  set(low.region, lr::thresholds[0], 1.0f);
  EXPECT_EQ(low.limit()->cap, double{cl::neutral_cap});
}

TEST(DeformationContactLimit, FarFromEveryNodeTheNearestStrongNodeDecides) {
  Scene s;
  // With strength left on node 7 alone, a finite cap at a point outside the unit cell can come
  // from no other node.
  for (std::size_t k = 0; k < 7; ++k) set(s.region, lr::node_field(k, lr::node::strength), 0.0f);
  set(s.region, lr::node_field(7, lr::node::strength), 4.0f);
  set(s.row, cl::row::point, Vec4{5, 5, 5, 1});
  const auto out = s.limit();
  ASSERT_TRUE(out) << out.error().text();
  // cap 100 / 4 = 25 over the lookup maximum 2.
  EXPECT_EQ(get(out->row, cl::row::ratios[0]), 12.5f);
}

TEST(DeformationContactLimit, ADeformingPeerScalesTheRatioAndFlagsTheRow) {
  // A row counts as static when it is flagged so or has no second body, so both words must change
  // to make a two-body contact.
  Scene s;
  set(s.row, cl::row::static_world, std::uint8_t{0});
  set(s.row, cl::row::second_body, 1u);
  br::Record peer{};
  set(peer, br::mass, 50.0f);
  cl::Side side{peer, Vec4{0, 0, 0, 1}, cl::PeerKind::deforming, false};
  auto out = s.limit(side);
  ASSERT_TRUE(out) << out.error().text();
  // Half the static ratio of 25; the rigid case below gives a quarter of it. The scene's peer
  // factors are 0.5 and 0.25.
  EXPECT_EQ(get(out->row, cl::row::ratios[0]), 12.5f);
  EXPECT_EQ(get(out->row, cl::row::solver_flag), 1u);
  EXPECT_EQ(get(out->row, cl::row::second_body), 0u);
  side.peer_kind = cl::PeerKind::rigid;
  side.second = true;
  Scene r;
  set(r.row, cl::row::static_world, std::uint8_t{0});
  set(r.row, cl::row::second_body, 1u);
  out = r.limit(side);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(get(out->row, cl::row::ratios[1]), 6.25f);
  EXPECT_EQ(get(out->row, cl::row::solver_flag), 0u);

  Scene lonely;
  EXPECT_EQ(error_of(lonely.limit(cl::Side{std::nullopt, {}, cl::PeerKind::none, true})),
            "second-body deformation side requires a peer");
  Scene missing;
  set(missing.row, cl::row::static_world, std::uint8_t{0});
  set(missing.row, cl::row::second_body, 1u);
  EXPECT_EQ(error_of(missing.limit()), "invalid deformation contact peer");
}

TEST(DeformationContactLimit, LookupClampsAtBothEnds) {
  cl::Parameters p{};
  set(p, cl::parameter::lookup_scale, 2.0f);
  // Entry i holds i and the scale is 2, so a result is twice the table position: 30 is entry 15,
  // and a scaled speed of 15 with steps of 10 falls at 1.5, giving 3.
  for (std::size_t i = 0; i < 16; ++i) set(p, cl::parameter::lookup_table[i], float(i));
  EXPECT_EQ(cl::lookup(p, -1.0f).first, 0.0);
  EXPECT_EQ(cl::lookup(p, -1.0f).second, 2.0f);
  // The first speed whose scaled value reaches 150 takes the last entry.
  float speed = 67.0f;
  while (speed * 2.232f < 150.0f) speed = std::nextafter(speed, 100.0f);
  EXPECT_EQ(cl::lookup(p, speed).first, 30.0);
  // One float lower is still between entries 14 and 15, which pins the clamp to the exact speed.
  EXPECT_LT(cl::lookup(p, std::nextafter(speed, 0.0f)).first, 30.0);
  // Halfway between entries 1 and 2.
  EXPECT_NEAR(cl::lookup(p, 15.0f / 2.232f).first, 3.0, 1e-5);
}

TEST(DeformationContactLimit, ValidationAndItsCache) {
  const std::string invalid = "invalid static deformation contact limit";
  // The first four cases each put one word out of its range and expect the same message: the
  // neutral cap, a table entry, the history index and the mass.
  Scene s;
  set(s.parameters, cl::parameter::neutral, 1.0f);
  EXPECT_EQ(error_of(s.limit()), invalid);
  Scene t;
  set(t.parameters, cl::parameter::lookup_table[3], 2e6f);
  EXPECT_EQ(error_of(t.limit()), invalid);
  Scene u;
  set(u.region, lr::history_index, 10u);
  EXPECT_EQ(error_of(u.limit()), invalid);
  Scene v;
  set(v.body, br::mass, 0.0f);
  EXPECT_EQ(error_of(v.limit()), invalid);

  Scene grid;
  set(grid.region, lr::node_counts[1], 1u);
  EXPECT_EQ(error_of(grid.limit()), "invalid contact limit grid");
  // The verdict stays for the frame, even once the lattice is mended.
  set(grid.region, lr::node_counts[1], 2u);
  EXPECT_EQ(error_of(grid.limit()), "invalid contact limit grid");
  Scene nodes;
  set(nodes.region, lr::node_field(5, lr::node::strength), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(error_of(nodes.limit()), "invalid contact limit nodes");
}

TEST(DeformationPreparation, CapsEveryOpenRowWithinItsBudget) {
  Scene s;
  std::vector<cl::Row> rows(4, s.row);
  set(rows[1], cl::row::owner_token, 1u);  // passed over
  set(rows[2], cl::row::cap, 10.0f);       // already lower than the limit
  // Rows are capped in place. Row 2 keeps its 10 because min(10, 75) = 10, and the index of 4
  // counts the passed-over row too.
  auto out = deformation_preparation::calculate_in(s.region, s.cache, s.body, Vec4{0, 0, 0, 1}, rows, {}, s.parameters);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->complete);
  EXPECT_EQ(out->index, 4u);
  EXPECT_EQ(get(rows[0], cl::row::cap), 75.0f);
  EXPECT_EQ(get(rows[0], cl::row::ratios[1]), cl::neutral_cap);
  EXPECT_EQ(get(rows[1], cl::row::cap), cl::neutral_cap);
  EXPECT_EQ(get(rows[2], cl::row::cap), 10.0f);

  Scene b;
  std::vector<cl::Row> few(3, b.row);
  // These bounds skip one row and allow one to be capped, which leaves the third of three rows
  // undone and complete false.
  out = deformation_preparation::calculate_in(b.region, b.cache, b.body, Vec4{0, 0, 0, 1}, few, {0, 1, 1}, b.parameters);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(out->complete);
  EXPECT_EQ(out->index, 2u);  // skipped row 0, capped row 1, stopped at row 2
  EXPECT_EQ(get(few[0], cl::row::cap), cl::neutral_cap);
  EXPECT_EQ(get(few[1], cl::row::cap), 75.0f);
}

TEST(DeformationPreparation, Refusals) {
  Scene s;
  const auto error = [&](std::vector<cl::Row> rows, deformation_preparation::Bounds b = {}) {
    // A fresh cache for each call keeps a verdict from one case out of the next.
    cl::Cache cache;
    const auto e = deformation_preparation::check(s.region, cache, s.body, Vec4{0, 0, 0, 1}, rows, b, s.parameters);
    return e ? e->text() : std::string("accepted");
  };
  const std::string bounds = "invalid deformation preparation bounds";
  EXPECT_EQ(error(std::vector<cl::Row>(10001, s.row)), bounds);
  EXPECT_EQ(error({s.row}, {2, 10, 0}), bounds);
  EXPECT_EQ(error({s.row}, {0, 10001, 0}), bounds);
  auto token = s.row;
  set(token, cl::row::owner_token, 2u);
  EXPECT_EQ(error({token}), "invalid preparation owner token");
  // Infinity is refused, whereas the largest finite float in the plain row is accepted below.
  auto cap = s.row;
  set(cap, cl::row::cap, std::numeric_limits<float>::infinity());
  EXPECT_EQ(error({cap}), "invalid preparation existing cap");
  EXPECT_EQ(error({s.row}), "accepted");
}

}  // namespace
}  // namespace quor_world
