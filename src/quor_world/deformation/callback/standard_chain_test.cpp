#include "quor_world/deformation/callback/standard_chain.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/testing/lattice_fixture.hpp"

namespace quor_world {
namespace {

namespace dcs = deformation_callback_state;
namespace lr = lattice_region;
using word_record::get;

// The chain's parameter blocks: every limit value 1.5, the record's switch at `on`; no zone limit.
registration_parameters::Blocks blocks(std::uint32_t on) {
  registration_parameters::Blocks b;
  b.limit.fill(std::bit_cast<std::uint32_t>(1.5f));
  b.limit[(24 - 4) / 4] = std::bit_cast<std::uint32_t>(3.4028235e38f);
  b.limit[(96 - 4) / 4] = on;
  return b;
}

void hand(std::vector<dcs::HandedWord>& words, std::uint32_t byte, const Vec4& v) {
  for (std::uint32_t i = 0; i < 4; ++i) words.push_back({byte + 4 * i, std::bit_cast<std::uint32_t>(v[i])});
}

// One cell of side 1 at the origin, every node of strength 2 and free to move 0.5 each way, on a
// body falling at 2 m/s onto it; `load` pushes down on the cell's top face at its centre.
// The cell's lattice region, which the chain reads in place: every node's flag 200, the cell's
// eight nodes free to move 0.5 along each axis, its twelve edges of rest length 1.
std::span<const std::uint32_t> one_cell_lattice() {
  static const std::vector<std::uint32_t> region = [] {
    std::vector<std::uint32_t> r(lr::words_in_region, 0u);
    test::one_cell(r, Vec4{0, 0, 0, 1}, 1.0f, 2.0f);
    for (std::size_t k = 0; k < lr::max_nodes; ++k) {
      if (k < 8) word_record::set(r, lr::node_field(k, lr::node::coefficients), Vec4{0.5f, 0.5f, 0.5f, 0.0f});
      word_record::set(r, lr::node_flag(k), std::uint8_t{200});
    }
    const std::array<std::pair<std::uint16_t, std::uint16_t>, 12> edges{
        {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};
    for (std::size_t i = 0; i < edges.size(); ++i) {
      word_record::set(r, lr::edge_pair(i), std::uint32_t{edges[i].first} | (std::uint32_t{edges[i].second} << 16));
      word_record::set(r, lr::edge_rest(i), 1.0f);
    }
    word_record::set(r, lr::edge_count, static_cast<std::uint32_t>(edges.size()));
    return r;
  }();
  return region;
}

// One cell of side 1 at the origin, every node of strength 2 and free to move 0.5 each way, on a
// body falling at 2 m/s onto it; `load` pushes down on the cell's top face at its centre.
dcs::CallbackInput one_cell_hit(float load) {
  dcs::CallbackInput in;
  dcs::view_lattice(one_cell_lattice(), in);
  for (std::uint32_t i = 0; i < 3; ++i) in.image_words.push_back({50964 + 4 * i, 2u});
  in.image_words.push_back({50976, std::bit_cast<std::uint32_t>(1.0f)});
  hand(in.image_words, 50992, Vec4{0, 0, 0, 1});
  const Mat4 pose = Mat4::identity();
  for (std::uint32_t r = 0; r < 4; ++r) hand(in.body_words, 464 + 16 * r, pose[r]);
  hand(in.body_words, 544, Vec4{0, -2, 0, 0});
  in.body_words.push_back({1008, std::bit_cast<std::uint32_t>(100.0f)});
  impact_generation::Contact c;
  c.position = {0.5f, 1.0f, 0.5f, 1.0f};
  c.normal = {0.0f, -1.0f, 0.0f, 0.0f};
  c.load = load;
  c.active = true;
  in.contacts.push_back(c);
  in.time_step = 0.01f;
  in.generator = 7;
  in.owner = 1;
  return in;
}

TEST(StandardChain, AHardContactDentsTheCellAndReportsItsPushes) {
  const standard_chain::Standard chain(blocks(1));
  const auto report = chain.run(one_cell_hit(3.0f));
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_TRUE(report->deformation.has_value());
  ASSERT_TRUE(report->impact.has_value());
  ASSERT_TRUE(report->responses.has_value());
  EXPECT_EQ(report->responses->size(), 1u);
  EXPECT_GT(report->deformation->count, 0u);
  EXPECT_EQ(report->impact->value, report->deformation->count);
  // The top face gives way downwards, further than the bottom moves.
  float top = 0.0f;
  float bottom = 0.0f;
  for (std::size_t k = 0; k < 8; ++k) {
    const Vec4 rest = test::cell_corner(k, Vec4{0, 0, 0, 1}, 1.0f);
    const float dy = report->deformation->nodes.at(k).position.y - rest.y;
    (rest.y > 0.5f ? top : bottom) += dy / 4.0f;
  }
  EXPECT_LT(top, -1e-5f);
  EXPECT_LT(top, bottom);
  // The same contact gives the same dent.
  const auto again = chain.run(one_cell_hit(3.0f));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->deformation->nodes.at(6).position.y, report->deformation->nodes.at(6).position.y);
}

TEST(StandardChain, NothingDentsWithoutLoadOrWithTheSwitchOff) {
  for (const auto& [on, load] : {std::pair{1u, 0.0f}, std::pair{0u, 3.0f}}) {
    const standard_chain::Standard chain(blocks(on));
    const auto report = chain.run(one_cell_hit(load));
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_FALSE(report->deformation.has_value()) << on;
    EXPECT_FALSE(report->impact.has_value()) << on;
    // Every contact keeps its impulse for the solver.
    ASSERT_TRUE(report->responses.has_value());
    EXPECT_EQ(report->responses->size(), 1u);
  }
}

TEST(StandardChain, AnInvalidLatticeIsRefusedWithTheStageMessage) {
  const standard_chain::Standard chain(blocks(1));
  auto in = one_cell_hit(3.0f);
  in.image_words[0].value = 40u;  // 40 nodes along x cannot fit
  const auto report = chain.run(in);
  ASSERT_FALSE(report.has_value());
  EXPECT_FALSE(report.error().text().empty());
}

// Everything a report says, value for value.
void expect_same(const dcs::Report& kept, const dcs::Report& fresh, int step) {
  SCOPED_TRACE(step);
  EXPECT_EQ(kept.responses, fresh.responses);
  ASSERT_EQ(kept.impact.has_value(), fresh.impact.has_value());
  if (kept.impact) {
    EXPECT_EQ(kept.impact->value, fresh.impact->value);
    EXPECT_EQ(kept.impact->words, fresh.impact->words);
  }
  ASSERT_EQ(kept.deformation.has_value(), fresh.deformation.has_value());
  if (!kept.deformation) return;
  const auto& a = *kept.deformation;
  const auto& b = *fresh.deformation;
  EXPECT_EQ(a.node_bytes, b.node_bytes);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.state_byte, b.state_byte);
  EXPECT_EQ(a.word, b.word);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t k = 0; k < a.nodes.size(); ++k) {
    EXPECT_TRUE(bits_equal(a.nodes[k].position, b.nodes[k].position)) << k;
    EXPECT_TRUE(bits_equal(a.nodes[k].second, b.nodes[k].second)) << k;
  }
  EXPECT_EQ(a.edge_rest, b.edge_rest);
  EXPECT_EQ(a.lattice_scalars, b.lattice_scalars);
  EXPECT_EQ(a.lattice_word, b.lattice_word);
  EXPECT_EQ(a.state_low, b.state_low);
  EXPECT_EQ(a.pair, b.pair);
  EXPECT_EQ(a.last, b.last);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.generator, b.generator);
}

// One work area and report kept across runs that dent, do not, fail and dent again: each run
// gives what a run from nothing gives, nothing of an earlier run carried over.
TEST(StandardChain, AKeptWorkAreaGivesEachRunWhatAFreshRunGives) {
  const standard_chain::Standard on(blocks(1));
  const standard_chain::Standard off(blocks(0));
  dcs::ChainWork work;
  dcs::Report report;
  const auto two_contacts = [] {
    auto in = one_cell_hit(5.0f);
    auto second = in.contacts.front();
    second.position = {0.2f, 1.0f, 0.8f, 1.0f};
    second.load = 2.0f;
    in.contacts.push_back(second);
    in.generator = 11;
    return in;
  };
  auto invalid = one_cell_hit(3.0f);
  invalid.image_words[0].value = 40u;
  struct Step {
    const standard_chain::Standard* chain;
    dcs::CallbackInput input;
  };
  const std::vector<Step> steps{{&on, one_cell_hit(3.0f)}, {&on, one_cell_hit(0.0f)}, {&on, two_contacts()},
                                {&off, one_cell_hit(3.0f)}, {&on, invalid},           {&on, one_cell_hit(1.0f)},
                                {&on, two_contacts()},      {&on, one_cell_hit(3.0f)}};
  // A work area that took its room up front gives the same runs.
  dcs::Work reserved;
  reserved.reserve();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto fresh = steps[i].chain->run(steps[i].input);
    const auto kept = steps[i].chain->run_into(steps[i].input, report, work);
    const auto roomy = steps[i].chain->run_into(steps[i].input, reserved.report, reserved.chain);
    ASSERT_EQ(kept.has_value(), fresh.has_value()) << i;
    ASSERT_EQ(roomy.has_value(), fresh.has_value()) << i;
    if (!fresh) {
      EXPECT_EQ(kept.error().text(), fresh.error().text());
      EXPECT_EQ(roomy.error().text(), fresh.error().text());
      continue;
    }
    expect_same(report, *fresh, static_cast<int>(i));
    expect_same(reserved.report, *fresh, static_cast<int>(i));
  }
}

}  // namespace
}  // namespace quor_world
