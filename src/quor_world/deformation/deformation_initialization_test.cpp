/*
 * Checks the lattice layout alone and the full initialization built on it, with geometry simple
 * enough that node counts, means and edges can be worked out by hand. Case carries one complete
 * set of inputs, so a test changes only what it needs and calls run. The layout tests pass the
 * same fields straight to the layout and compare counts, origin and error texts. The
 * initialization tests read the stages of the output, and the last one hands a finished lattice to
 * the contact limit validation.
 */
#include "quor_world/deformation/deformation_initialization.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/callback/deformation_contact_limit.hpp"
#include "quor_world/deformation/lattice_region.hpp"

namespace quor_world {
namespace {

namespace lr = lattice_region;
namespace sr = deformation_initialization::strength_region;
using deformation_layout::Box;
using word_record::get;
using word_record::set;

// The defaults are accepted as they stand: a zeroed region, no bounds and no strength boxes. Both
// regions must have exactly their declared word counts, as the refusals below show.
struct Case {
  std::vector<std::uint32_t> region = std::vector<std::uint32_t>(lr::words_in_region, 0u);
  std::vector<Box> bounds;
  // Without bounds the extent runs from -1 to 1 on each axis, so the diagonal is sqrt(12), about
  // 3.464, and the first spacing tried is 0.3 × 3.464 × 1.001, about 1.040.
  deformation_layout::Parameters layout{0.0f, 0.3f, 1.001f, -1.0f, -1.0f, 1};
  std::vector<std::uint32_t> strength = std::vector<std::uint32_t>(sr::words_in_region, 0u);
  std::array<float, 2> limits{0.5f, 0.25f};

  // A zero hardness scale is refused, so a zeroed strength region would fail even without boxes.
  Case() {
    set(strength, sr::strength_scale, 1.0f);
    set(strength, sr::hardness_scale, 1.0f);
  }
  // An axis-aligned strength box.
  void add_box(Vec4 centre, Vec4 half, float strength_weight, float c1, float c2, float hardness) {
    // The stored count doubles as the index of the next free box and is raised only after the
    // fields are written. The count lies in the word right after room for 32 boxes, so callers
    // must stay within 32.
    const std::uint32_t b = get(strength, sr::box_count);
    set(strength, sr::box_field(b, sr::box::first_axis), Vec4{1, 0, 0, 0});
    set(strength, sr::box_field(b, sr::box::second_axis), Vec4{0, 1, 0, 0});
    set(strength, sr::box_field(b, sr::box::third_axis), Vec4{0, 0, 1, 0});
    set(strength, sr::box_field(b, sr::box::centre), Vec4{centre.x, centre.y, centre.z, 1.0f});
    for (std::size_t k = 0; k < 3; ++k) set(strength, sr::box_field(b, sr::box::half_extents[k]), half[k]);
    set(strength, sr::box_field(b, sr::box::strength), strength_weight);
    set(strength, sr::box_field(b, sr::box::coefficients[0]), c1);
    set(strength, sr::box_field(b, sr::box::coefficients[1]), c2);
    set(strength, sr::box_field(b, sr::box::hardness), hardness);
    set(strength, sr::box_count, b + 1);
  }
  Result<deformation_initialization::Output> run() const {
    // The two markers differ so that a test can tell where each lands: the first in value_a of the
    // prepared header, the second in rest_marker of the lattice.
    return deformation_initialization::calculate(region, bounds, layout, strength, limits, 0xAAAAu, 0xBBBBu);
  }
};

// Success gets a text of its own, so one string comparison covers both outcomes.
std::string error_of(const Result<deformation_initialization::Output>& r) { return r ? "accepted" : r.error().text(); }

TEST(DeformationLayout, DefaultExtentIsTheCubeFromMinusOneToOne) {
  const Case c;
  const auto out = deformation_layout::calculate(c.region, {}, 7u, c.layout);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->tries, 1u);
  const auto& r = out->region;
  const float s = get(r, lr::spacing);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(get(r, lr::node_counts[k]), 3u);  // 2 / s is just below 2
  EXPECT_GT(s, 1.0f);
  const Vec4 origin = get(r, lr::origin);
  // Three nodes span two spacings centred on 0, which puts the origin one spacing below it.
  EXPECT_FLOAT_EQ(origin.x, -s);
  EXPECT_FLOAT_EQ(origin.z, -s);
  EXPECT_EQ(origin.w, 0.0f);  // no bounds: the fourth value is 0
  // Node 26 is the last of 27, two steps from the origin on each axis; index 27 is past the end
  // and keeps the input's zero flag.
  EXPECT_EQ(get(r, lr::node_field(26, lr::node::rest)).x, origin.x + 2.0f * s);
  EXPECT_EQ(get(r, lr::node_flag(26)), 255u);
  EXPECT_EQ(get(r, lr::node_flag(27)), 0u);
  EXPECT_EQ(get(r, lr::rest_marker), 7u);
  EXPECT_EQ(get(r, lr::limits_armed), 1u);
  EXPECT_EQ(get(r, lr::impact_record), 0xFFFFFFFFu);
}

TEST(DeformationLayout, ExactlyFourHundredNodesAtTheFirstSpacingStops) {
  Case c;
  const std::vector<Box> bounds{Box{0, 0, 0, 0, 8.5f, 8.5f, 2.5f, 0}};
  // The diagonal is sqrt(150.75), about 12.278, so the spacing is about 1 after the first growth.
  // The counts are then 8 + 2, 8 + 2 and 2 + 2, and their product sits exactly on the limit, which
  // is inclusive.
  c.layout.ratio = 1.0f / (12.278029f * 1.001f);
  const auto out = deformation_layout::calculate(c.region, bounds, 0u, c.layout);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->tries, 1u);
  EXPECT_EQ(get(out->region, lr::node_counts[0]) * get(out->region, lr::node_counts[1]) *
                get(out->region, lr::node_counts[2]),
            400u);
  EXPECT_EQ(get(out->region, lr::origin).w, 1.0f);
}

TEST(DeformationLayout, Refusals) {
  const Case c;
  const std::vector<Box> ok{Box{0, 0, 0, 0, 1, 1, 1, 0}};
  const auto error = [&](std::span<const Box> boxes, deformation_layout::Parameters p) {
    const auto r = deformation_layout::calculate(c.region, boxes, 0u, p);
    return r ? std::string("accepted") : r.error().text();
  };
  const std::string invalid = "invalid deformation layout input";
  EXPECT_EQ(error(std::vector<Box>(33, ok[0]), c.layout), invalid);
  auto p = c.layout;
  p.growth = 1.0f;
  EXPECT_EQ(error(ok, p), invalid);
  p = c.layout;
  p.extent_g = 0.0f;
  EXPECT_EQ(error(ok, p), invalid);
  EXPECT_EQ(error(std::vector<Box>{Box{0, 0, 0, 0, 1001, 1, 1, 0}}, c.layout), invalid);
  // Only an inverted x range falls back to the default extent. Here y runs from 2 down to 1, so
  // its extent is -1 and the box is refused.
  EXPECT_EQ(error(std::vector<Box>{Box{0, 2, 0, 0, 1, 1, 1, 0}}, c.layout), "invalid deformation layout extent");
  EXPECT_EQ(error(std::vector<Box>{Box{1, 1, 1, 0, 1, 1, 1, 0}}, c.layout), "degenerate deformation layout extent");
  EXPECT_EQ(error(ok, c.layout), "accepted");
}

TEST(DeformationInitialization, WithoutStrengthBoxesOnlyTheClosingEdgesRemain) {
  const Case c;
  const auto out = c.run();
  ASSERT_TRUE(out) << out.error().text();
  const auto& r = out->lattice;
  const float s = get(r, lr::spacing);
  // The closing edges join index 399 to itself even though this lattice has only 27 nodes, so
  // edge_count is three higher than the number of edges between neighbours.
  EXPECT_EQ(get(r, lr::edge_count), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(get(r, lr::edge_pair(i)), 399u | (399u << 16));
    EXPECT_EQ(get(r, lr::edge_rest(i)), 0.2f * s);
  }
  for (std::size_t k = 0; k < 27; ++k) {
    EXPECT_EQ(get(r, lr::node_field(k, lr::node::strength)), 0.0f);
    EXPECT_TRUE(bits_equal(get(r, lr::node_field(k, lr::node::position)), get(r, lr::node_field(k, lr::node::rest))));
  }
  // The header of the three stages.
  EXPECT_EQ(get(out->prepared, lr::value_a), 0xAAAAu);
  EXPECT_EQ(get(out->prepared, lr::spacing), 1.0f);
  EXPECT_EQ(get(out->prepared, lr::peer_factors[0]), 0.5f);
  EXPECT_EQ(get(out->prepared, lr::peer_factors[1]), 0.25f);
  // The layout leaves all ones here and the finished lattice holds 0, so a later stage has to
  // replace the value.
  EXPECT_EQ(get(out->laid_out, lr::impact_record), 0xFFFFFFFFu);
  EXPECT_EQ(get(r, lr::impact_record), 0u);
  EXPECT_EQ(get(r, lr::rest_marker), 0xBBBBu);
  EXPECT_EQ(get(r, lr::built), 1u);
  EXPECT_EQ(get(r, lr::initialised), 1u);
  EXPECT_EQ(get(r, lr::in_use), 1u);
}

TEST(DeformationInitialization, NodesTakeOverlapWeightedMeansOfTheBoxes) {
  Case c;
  c.bounds = {Box{0, 0, 0, 0, 1, 1, 1, 0}};
  c.layout.ratio = 0.6f;  // one cell a little over 1 across
  // Two boxes, each holding one half of the cell.
  c.add_box(Vec4{0, 0.5f, 0.5f, 0}, Vec4{0.5f, 1, 1, 0}, 2.0f, 1.0f, 0.0f, 1.0f);
  // The boxes meet at x = 0.5 without overlapping: the first covers x from -0.5 to 0.5, the second
  // from 0.5 to 1.5.
  c.add_box(Vec4{1, 0.5f, 0.5f, 0}, Vec4{0.5f, 1, 1, 0}, 4.0f, 0.5f, 1.0f, 3.0f);
  const auto out = c.run();
  ASSERT_TRUE(out) << out.error().text();
  const auto& r = out->lattice;
  // The spacing is 0.6 × sqrt(3) × 1.001, about 1.040. An extent of 1 holds no whole spacing, so
  // each axis gets 0 + 2 nodes.
  for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(get(r, lr::node_counts[k]), 2u);
  const float s = get(r, lr::spacing);
  // The cell spans 1.04 around the box centre 0.5, so it sits half in each strength box.
  const float half = 0.5f - get(r, lr::origin).x;
  EXPECT_NEAR(half, s / 2.0f, 1e-6f);
  for (std::size_t k = 0; k < 8; ++k) {
    const Vec4 co = get(r, lr::node_field(k, lr::node::coefficients));
    // The mean strength is (2 + 4) / 2 × the overlap share (both halves, 1.0 of the cell
    // inside y and z, whose boxes reach 1.5).
    EXPECT_NEAR(co.x, 3.0f, 1e-3f) << k;
    // The coefficients are weighted by box strength as well as overlap. The hardness is not: the
    // plain mean of 1 and 3 is the 2 expected below, while strength weighting would give 7.
    EXPECT_NEAR(co.y, (2.0f * 1.0f + 4.0f * 0.5f) / 2.0f, 1e-3f) << k;
    EXPECT_NEAR(co.z, 4.0f / 2.0f, 1e-3f) << k;
    EXPECT_EQ(co.w, 1.0f);
    EXPECT_NEAR(get(r, lr::node_field(k, lr::node::strength)), 2.0f, 1e-3f) << k;
  }
  // All twelve cell edges survive, with the spacing as rest length.
  EXPECT_EQ(get(r, lr::edge_count), 15u);
  // The lower node index sits in the low 16 bits. Since x varies fastest, the neighbours of node 0
  // along x, y and z are 1, 2 and 4.
  EXPECT_EQ(get(r, lr::edge_pair(0)), 0u | (1u << 16));
  EXPECT_EQ(get(r, lr::edge_pair(1)), 0u | (2u << 16));
  EXPECT_EQ(get(r, lr::edge_pair(2)), 0u | (4u << 16));
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(get(r, lr::edge_rest(i)), s, 1e-5f) << i;
}

TEST(DeformationInitialization, Refusals) {
  const std::string invalid = "invalid deformation initialization input";
  Case c;
  // The layout accepts this thin bar, growing the spacing to about 0.17, where 100 × 2 × 2 nodes
  // fit. The refusal therefore comes from the initialization's own limit on dimensions.
  c.bounds = {Box{0, 0, 0, 0, 17, 0.01f, 0.01f, 0}};
  c.layout.ratio = 0.005f;
  EXPECT_EQ(error_of(c.run()), "unsupported initialization dimensions");

  // Each case breaks a single input, so each refusal can be traced to one rule.
  std::vector<Case> bad(6);
  set(bad[0].region, lr::edge_count, 3u);
  set(bad[1].strength, sr::box_count, 33u);
  bad[2].limits[1] = 101.0f;
  set(bad[3].strength, sr::hardness_scale, 0.0f);
  bad[4].region.pop_back();
  bad[5].strength.push_back(0u);
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(error_of(bad[i].run()), invalid) << i;

  Case box;
  // The box is accepted first, which ties the refusals below to the one field changed: spare must
  // be 0 and the centre's fourth value must be 1.
  box.add_box(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0}, 1, 1, 1, 1);
  EXPECT_EQ(error_of(box.run()), "accepted");
  set(box.strength, sr::box_field(0, sr::box::spare), 1u);
  EXPECT_EQ(error_of(box.run()), "invalid deformation strength box");
  set(box.strength, sr::box_field(0, sr::box::spare), 0u);
  set(box.strength, sr::box_field(0, sr::box::centre), Vec4{0, 0, 0, 0});
  EXPECT_EQ(error_of(box.run()), "invalid deformation strength box");
}

}  // namespace
}  // namespace quor_world

namespace quor_world {
namespace {

// A built lattice is what the contact limits read: its grid passes their checks as it stands.
TEST(DeformationInitialization, ABuiltLatticeFeedsTheContactLimits) {
  Case c;
  c.bounds = {Box{0, 0, 0, 0, 1, 1, 1, 0}};
  c.layout.ratio = 0.6f;
  // This box covers -0.5 to 1.5 on each axis and so contains the whole cell, which spans about
  // -0.02 to 1.02.
  c.add_box(Vec4{0.5f, 0.5f, 0.5f, 0}, Vec4{1, 1, 1, 0}, 2.0f, 1.0f, 1.0f, 1.0f);
  const auto out = c.run();
  ASSERT_TRUE(out) << out.error().text();
  deformation_contact_limit::Cache cache;
  body_record::Record body{};
  set(body, body_record::mass, 10.0f);
  deformation_contact_limit::Parameters p{};
  set(p, deformation_contact_limit::parameter::neutral, deformation_contact_limit::neutral_cap);
  const auto count =
      deformation_contact_limit::validate_cached(out->lattice, cache, body, Vec4{0, 0, 0, 1}, {}, p);
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 8u);
}

}  // namespace
}  // namespace quor_world
