/*
 * Exercises the deformation step that runs around the contact solver, for a lone body and for a
 * group of owners, against a chain that records its calls and gives back canned answers. In the
 * fullest path, prepare works out caps and writes them into the rows and the solver's input, the
 * solver's output is then made up by hand, and solved hands contacts to the chain and adds its
 * response to their impulses. The last test goes one layer down and checks what the chain's report
 * changes in the held image and which inputs are refused. The tests share a fixture whose numbers
 * are small enough to follow by hand, and contexts view some of its data, so the fixture has to
 * outlive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_world/deformation/callback/callback_fields.hpp"
#include "quor_world/deformation/deforming_group_frame.hpp"
#include "quor_world/deformation/deforming_physical_frame.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/testing/lattice_fixture.hpp"
#include "quor_world/testing/recording_chain.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world {
namespace {

namespace lr = lattice_region;
namespace br = body_record;
namespace cl = deformation_contact_limit;
namespace rec = contact_record;
namespace si = standard_image;
using word_record::get;
using word_record::set;

// A strength region of zeros, which the frames' contexts view.
const std::vector<std::uint32_t> zero_strength(1045, 0u);

// A held image whose lattice is one cell of spacing 1 with every node of strength 2 and the
// limits armed; a body of mass 100 turning about z at 1 rad/s; limit parameters that cap a
// static contact at the cell's centre with impulse 3 at 75.
struct Frame {
  std::vector<std::uint32_t> image = std::vector<std::uint32_t>(si::image_words, 0u);
  br::Record body{};
  registration_parameters::Blocks parameters;
  // Rows number these from 1, so shape 3 is the last entry. It alone has a 1 in its last field,
  // and its contacts are the ones kept back from the chain.
  std::vector<contact_groups::Shape> shapes{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}};
  test::RecordingChain chain;

  Frame() {
    // The region is a window into the image, so what is set through it below lands in the image
    // that tests copy into their contexts.
    std::span<std::uint32_t> region(image.data() + lr::image_word, lr::words_in_region);
    test::one_cell(region, Vec4{0, 0, 0, 1}, 1.0f, 2.0f);
    set(region, lr::limits_armed, std::uint8_t{1});
    set(region, lr::lookup_source, bits(1.0f));
    set(body, br::mass, 100.0f);
    set(body, br::angular_velocity, Vec4{0, 0, 1, 0});
    set(body, br::published_pose, Mat4::identity());
    // The callback state refuses a body whose marker is 0, as the refusals in the last test show.
    body[br::marker] = 448;
    auto& p = parameters.limit;
    set(p, cl::parameter::neutral, cl::neutral_cap);
    set(p, cl::parameter::threshold_scale, 1.0f);
    set(p, cl::parameter::cap_gain, 1.0f);
    set(p, cl::parameter::lookup_scale, 1.0f);
    // With one value throughout, the cap does not depend on which table entry a contact picks.
    for (std::size_t i = 0; i < 16; ++i) set(p, cl::parameter::lookup_table[i], 2.0f);
  }

  // A static contact of body 0 at the cell's centre on shape `shape` against the ground.
  cl::Row row(std::uint32_t shape) const {
    // What is not set below stays zero, including the body numbers and the second body, so the row
    // refers to body index 0 and has no partner.
    cl::Row r{};
    set(r, cl::row::static_world, std::uint8_t{1});
    set(r, cl::row::point, Vec4{0.5f, 0.5f, 0.5f, 1});
    set(r, cl::row::normal, Vec4{0, 1, 0, 0});
    set(r, cl::row::impulse, 3.0f);
    set(r, cl::row::cap, cl::neutral_cap);
    r[rec::shape_a] = shape;
    r[rec::shape_b] = 2;
    return r;
  }

  // The solver's side of the frame: `n` contacts that each took an impulse of 3.
  static impact_step::Input step(std::size_t n) {
    impact_step::Input s;
    s.contacts.resize(n);
    return s;
  }
  // The limit field holds the impulse taken once the solver has run, where prepare used it for the
  // cap. A response of 1 therefore shows up as 3 + 1 = 4, and a contact that was not handed on
  // still reads 3.
  static impact_frame::Output solved(std::size_t n, std::size_t bodies) {
    impact_frame::Output out;
    out.step.contacts.resize(n);
    for (auto& c : out.step.contacts) c.limit = 3.0f;
    out.step.bodies.resize(bodies);
    out.bodies.resize(bodies);
    return out;
  }
};

TEST(DeformingFrames, AnExcludedShapeIsCappedButNeverHandedOn) {
  // Alone in its island.
  {
    Frame f;
    deforming_physical_frame::Context c;
    c.image = f.image;
    c.strength = zero_strength;
    c.body = f.body;
    // Row 0 is on an ordinary shape and row 1 on the excluded one. Both must get the cap of 75,
    // but just row 0 may reach the chain.
    c.rows = {f.row(1), f.row(3)};
    c.shapes = f.shapes;
    c.parameters = f.parameters;
    c.chain = &f.chain;
    impact_step::Input step = Frame::step(2);
    ASSERT_TRUE(c.prepare(step, {}));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(get(c.rows[k], cl::row::cap), 75.0f) << k;
      EXPECT_EQ(step.contacts[k].limit, 75.0f) << k;
    }
    // This output is built from scratch and does not carry over the caps prepare wrote into step.
    impact_frame::Output out = Frame::solved(2, 1);
    f.chain.response = 1.0f;
    ASSERT_TRUE(c.solved(out, {}));
    ASSERT_EQ(f.chain.calls.size(), 1u);
    EXPECT_EQ(f.chain.calls[0].contacts.size(), 1u);
    EXPECT_EQ(out.step.contacts[0].limit, 4.0f);  // the callback's response on top
    EXPECT_EQ(out.step.contacts[1].limit, 3.0f);
    EXPECT_TRUE(c.solved_ran);
    // Running the pass and deforming are reported separately: the chain was called, but it was
    // given no deformation to report.
    EXPECT_EQ(c.deformed, 0);
  }
  // In a group, as the only owner beside a rigid body.
  {
    // A new fixture brings a new chain, so the call count below starts from zero.
    Frame f;
    deforming_group_frame::Context c;
    deforming_group_frame::Owner o;
    o.image = f.image;
    o.strength = zero_strength;
    o.body = f.body;
    o.parameters = f.parameters;
    o.chain = &f.chain;
    c.owners.push_back(std::move(o));
    c.bodies = {f.body, f.body};
    c.rows = {f.row(3), f.row(1)};
    c.shapes = f.shapes;
    impact_step::Input step = Frame::step(2);
    ASSERT_TRUE(c.prepare(step, {}));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(step.contacts[k].limit, 75.0f) << k;
      EXPECT_EQ(get(c.rows[k], cl::row::ratios[1]), cl::neutral_cap) << k;  // static: no second side
    }
    // An image moved out for the calculation and not put back would have size 0 here.
    EXPECT_EQ(c.owners[0].image.size(), si::image_words);  // back in its owner
    impact_frame::Output out = Frame::solved(2, 2);
    ASSERT_TRUE(c.solved(out, {}));
    ASSERT_EQ(f.chain.calls.size(), 1u);
    EXPECT_EQ(f.chain.calls[0].contacts.size(), 1u);
    // The chain sees owners numbered from 1, so body index 0 arrives as 1.
    EXPECT_EQ(f.chain.calls[0].owner, 1u);
  }
}

TEST(DeformingFrames, OwnerOrderAndContactSelection) {
  deforming_group_frame::Context c;
  for (std::uint32_t j : {0u, 1u}) {
    deforming_group_frame::Owner o;
    o.body_index = j;
    c.owners.push_back(std::move(o));
  }
  // Body numbers count from 1 and indexes from 0, so each is stored in its own field.
  const auto two_body = [](std::uint32_t a, std::uint32_t b) {
    cl::Row r{};
    r[rec::body_a] = a + 1;
    r[rec::body_b] = b + 1;
    r[rec::index_a] = a;
    r[rec::index_b] = b;
    return r;
  };
  // The second index stays 0 here, which is also a real body's index. The static flag has to keep
  // that side from being taken for body 0.
  const auto fixed = [](std::uint32_t a) {
    cl::Row r{};
    set(r, cl::row::static_world, std::uint8_t{1});
    r[rec::index_a] = a;
    return r;
  };
  c.rows = {two_body(1, 0), fixed(1), two_body(0, 2), fixed(0)};
  // Static contacts decide first: body 1's, then body 0's.
  EXPECT_EQ(c.order(), (std::vector<std::size_t>{1, 0}));
  // Pairs are row and side. For body 0 the static row 3 comes first, then the two-body rows in row
  // order: row 0, where it is the second side, and row 2, where it is the first. Row 1 is absent
  // although its unused second index is 0.
  const auto zero = deforming_group_frame::Context::selection(c.rows, 0);
  EXPECT_EQ(zero, (std::vector<deforming_group_frame::Selected>{{3, 0}, {0, 1}, {2, 0}}));
  // Without static contacts the two-body ones name their first body first.
  c.rows = {two_body(1, 0)};
  EXPECT_EQ(c.order(), (std::vector<std::size_t>{1, 0}));
  c.rows = {two_body(2, 3)};
  EXPECT_TRUE(c.order().empty());  // owners in no contact are not processed
}

// Two owners that touch each other: body 0 lies on the ground with 100 contacts, more than a
// callback takes, and body 1 sits on it.
TEST(DeformingFrames, ABodyAloneTouchingMuchAtOnceHandsOnEightyContactsAndCountsTheRest) {
  Frame f;
  f.chain.response = 1.0f;
  deforming_physical_frame::Context c;
  c.image = f.image;
  c.strength = zero_strength;
  c.body = f.body;
  for (int k = 0; k < 100; ++k) c.rows.push_back(f.row(1));
  c.shapes = f.shapes;
  c.parameters = f.parameters;
  c.chain = &f.chain;
  // No prepare comes before this solved call, so the rows still hold the values the fixture gave
  // them.
  impact_frame::Output out = Frame::solved(100, 1);
  const auto solved = c.solved(out, {});
  ASSERT_TRUE(solved) << solved.error().text();
  ASSERT_EQ(f.chain.calls.size(), 1u);
  EXPECT_EQ(f.chain.calls[0].contacts.size(), 80u);
  // 100 contacts less the 80 handed on leaves 20, which are counted instead of failing the call.
  EXPECT_EQ(c.unhanded, 20u);
  EXPECT_TRUE(c.solved_ran);
  // Indexes 79 and 80 sit on either side of the cut: the last contact answered and the first left
  // alone.
  EXPECT_EQ(out.step.contacts[79].limit, 4.0f);
  EXPECT_EQ(out.step.contacts[80].limit, 3.0f);
  EXPECT_EQ(out.step.contacts[99].limit, 3.0f);
}

TEST(DeformingFrames, TwoOwnersTakeTurnsAndACallbackTakesEightyContacts) {
  Frame f;
  f.chain.response = 1.0f;
  deforming_group_frame::Context c;
  for (std::uint32_t j : {0u, 1u}) {
    deforming_group_frame::Owner o;
    o.image = f.image;
    o.strength = zero_strength;
    o.body = f.body;
    o.parameters = f.parameters;
    o.body_index = j;
    // Both owners report to one chain, so its call list shows the order in which they took their
    // turns.
    o.chain = &f.chain;
    c.owners.push_back(std::move(o));
  }
  c.bodies = {f.body, f.body};
  c.shapes = f.shapes;
  for (int k = 0; k < 100; ++k) c.rows.push_back(f.row(1));
  // Row 100 joins the two owners: body 0 on the first side and body 1 on the second, with the
  // static flag cleared so that both sides count.
  cl::Row touching = f.row(1);
  set(touching, cl::row::static_world, std::uint8_t{0});
  touching[rec::body_a] = 1;
  touching[rec::body_b] = 2;
  touching[rec::index_a] = 0;
  touching[rec::index_b] = 1;
  touching[rec::shape_b] = 1;
  c.rows.push_back(touching);
  const std::size_t n = c.rows.size();

  std::vector<std::uint32_t> turns;
  // The context is kept across both frames because the turn order depends on what it remembers
  // from the frame before.
  for (int frame = 0; frame < 2; ++frame) {
    f.chain.calls.clear();
    // solved changes the limits in place, so reusing the output would add the response to contact
    // 79 twice and give 5.
    impact_frame::Output out = Frame::solved(n, 2);
    ASSERT_TRUE(c.solved(out, {})) << frame;
    ASSERT_EQ(f.chain.calls.size(), 2u) << frame;
    for (const auto& call : f.chain.calls) {
      turns.push_back(call.owner);
      // Owner 1 has 101 contacts and is cut to 80, while owner 2 has just the one between the
      // bodies.
      EXPECT_EQ(call.contacts.size(), call.owner == 1 ? 80u : 1u) << frame;
    }
    // The first 80 ground contacts were handed on and answered; the other 20 keep their impulse.
    EXPECT_EQ(out.step.contacts[79].limit, 4.0f) << frame;
    EXPECT_EQ(out.step.contacts[80].limit, 3.0f) << frame;
    EXPECT_EQ(out.step.contacts[99].limit, 3.0f) << frame;
  }
  // Owner 2 goes first in the first frame and owner 1 in the second, so neither keeps the
  // advantage of acting first.
  EXPECT_EQ(turns, (std::vector<std::uint32_t>{2, 1, 1, 2}));
}

TEST(DeformingFrames, TheCallbackStateWritesBackWhatTheChainReports) {
  namespace dcs = deformation_callback_state;
  Frame f;
  f.image[si::construction::rest_marker.offset / 4] = 0;  // held
  std::vector<std::uint32_t> strength(1045, 0u);
  dcs::Impact impact;
  impact.value = 17;
  impact.words[7] = 8;
  f.chain.impact = impact;
  dcs::Deformation d;
  d.state = 0x01020304;
  // This overlaps the lowest byte of the state above. Written second it turns 0x01020304 into
  // 0x01020355; written first it would be lost.
  d.state_low = 0x55;
  d.edge_rest = {0.25f};
  d.count = 4;
  d.generator = 77;
  f.chain.deformation = d;
  f.chain.response = 2.0f;
  std::span<std::uint32_t> region(f.image.data() + lr::image_word, lr::words_in_region);
  set(region, lr::edge_count, 1u);
  // The offset is in bytes, so this is word 54. The value is a marker that must turn up in the
  // first word of the body block copy.
  f.image[216 / 4] = 0xABCDu;
  // The image goes in as a copy, because the refusals below start again from the fixture's own.
  auto out = dcs::calculate(std::vector<std::uint32_t>(f.image), strength, f.body, {f.row(1)}, 0.016f, 5, &f.chain);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(f.chain.calls[0].generator, 5u);
  const si::ConstView image(out->image);
  EXPECT_EQ(get(image, dcs::field::impact_flag), 1);
  EXPECT_EQ(get(image, dcs::field::impact_value), 17u);
  EXPECT_EQ(get(image, dcs::field::impact_words[7]), 8u);
  // The i32 first, then its low byte again.
  EXPECT_EQ(get(image, dcs::field::callback_state), 0x01020355);
  EXPECT_EQ(get(image, dcs::field::body_block_copy[0]), 0xABCDu);
  EXPECT_EQ(get(std::span<const std::uint32_t>(out->image).subspan(lr::image_word, lr::words_in_region),
                lr::edge_rest(0)),
            0.25f);
  EXPECT_EQ(out->deformed, 1);
  EXPECT_EQ(out->count, 4u);
  // The chain was handed generator 5 and reported 77, and it is the reported one that comes out.
  EXPECT_EQ(out->generator, 77u);
  // The row's own impulse of 3 plus the response of 2.
  EXPECT_EQ(get(out->rows[0], cl::row::impulse), 5.0f);

  // Refusals.
  const auto refused = [&](auto change) {
    dcs::SharedInput in;
    in.image = f.image;
    in.strength = strength;
    in.body = f.body;
    in.rows = {f.row(1)};
    in.roles = {dcs::Role{}};
    in.row_indexes = {0};
    in.consumption.contacts = {response_consumption::Contact{1, 1, 0, 2, 1, 3.0f, 0}};
    in.owner = 1;
    in.time_step = 0.016f;
    in.chain = &f.chain;
    change(in);
    const auto r = dcs::calculate_shared(std::move(in));
    return r ? std::string("(accepted)") : r.error().text();
  };
  // Shows the unchanged input passes; without this the refusals below would prove little.
  EXPECT_EQ(refused([](dcs::SharedInput&) {}), "(accepted)");
  EXPECT_EQ(refused([](dcs::SharedInput& in) { in.roles.clear(); }), "invalid shared bulk deformation roles");
  EXPECT_EQ(refused([](dcs::SharedInput& in) { in.body[br::marker] = 0; }), "invalid owned bulk deformation roles");
  EXPECT_EQ(refused([](dcs::SharedInput& in) { in.image[si::construction::rest_marker.offset / 4] = 53824; }),
            "invalid owned bulk deformation roles");
  EXPECT_EQ(refused([](dcs::SharedInput& in) { in.strength = in.strength.first(1043); }), "invalid owned bulk deformation roles");
  EXPECT_EQ(refused([](dcs::SharedInput& in) {
              in.image[lr::image_word + lr::edge_count.word()] = 1201;
            }),
            "invalid bulk deformation edge count");
  // This changes the chain and not the input, so it would last into later calls if it were not set
  // back afterwards.
  EXPECT_EQ(refused([&](dcs::SharedInput&) { f.chain.respond = false; }), "bulk callback omitted consumption");
  f.chain.respond = true;
  cl::Row second = f.row(1);
  set(second, cl::row::second_body, 2u);
  EXPECT_EQ(dcs::calculate(std::vector<std::uint32_t>(f.image), strength, f.body, {second}, 0.016f, 5, &f.chain).error().text(),
            "invalid owned bulk deformation roles");

  std::vector<std::uint32_t> small(4, 0u);
  // Four words have indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_TRUE(dcs::v(small, 3));
  EXPECT_FALSE(dcs::v(small, 4));
  // Byte 6 is in word 6 / 4 = 1 at position 6 % 4 = 2, so 0x7F is shifted up by 16 bits.
  ASSERT_TRUE(dcs::set_byte(small, 6, 0x7F));
  EXPECT_EQ(small[1], 0x007F0000u);
  // Four words are 16 bytes, so byte 16 is just past the end and the write is refused.
  EXPECT_FALSE(dcs::set_byte(small, 16, 1));
}

}  // namespace
}  // namespace quor_world
