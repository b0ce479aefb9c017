#include "quor_world/deformation/deformation_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "quor_world/deformation/frame_writes.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/lattice_fixture.hpp"
#include "quor_world/testing/recording_chain.hpp"
#include "quor_world/testing/world_test_util.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::deformation_world {
namespace {

namespace lr = lattice_region;
namespace si = standard_image;
namespace dcs = deformation_callback_state;
namespace record = contact_groups::record;
using physical_world::World;
using word_record::get;
using word_record::set;

using test::RecordingChain;

// A car image at rest whose lattice is one cell of spacing 1 around the box's centre.
std::vector<std::uint32_t> lattice_image() {
  std::vector<std::uint32_t> image(si::image_words, 0u);
  set(si::View(image), si::construction::rest_marker, std::int32_t{53824});
  test::one_cell(std::span(image).subspan(lr::image_word, lr::words_in_region), Vec4{-0.5f, -0.5f, -0.5f, 1.0f}, 1.0f,
                 2.0f);
  return image;
}

Registration registration(const RecordingChain& chain) {
  Registration r;
  r.image = lattice_image();
  set(r.parameters.limit, deformation_contact_limit::parameter::neutral, deformation_contact_limit::neutral_cap);
  r.parameters.frame[registration_parameters::frame::neutral.word()] = bits(deformation_contact_limit::neutral_cap);
  r.chain = &chain;
  return r;
}

// Shapes: 1 a car body, 2 the ground, 3 an excluded part of a car.
const std::vector<contact_groups::Shape> shapes{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}};

contact_groups::ContactRecord ground(std::uint32_t body, float x, float z, std::uint32_t shape = 1) {
  contact_groups::ContactRecord r = test::ground_contact(body, Vec4{x, -0.5f, z, 0.0f}, 0.0f);
  r[record::shape_a] = shape;
  r[record::shape_b] = 2;
  return r;
}

// Body `a` resting on body `b`, relative to a's centre.
contact_groups::ContactRecord on_top(std::uint32_t a, std::uint32_t b, float x, float z) {
  contact_groups::ContactRecord r = ground(a, x, z);
  r[record::flags] = 0x01000000u;
  r[record::body_b] = b;
  r[record::shape_b] = 1;
  return r;
}

// The world's geometry gives no contacts of its own: every contact is carried in.
class NoGeometry final : public grouped_physical_frame::GeometryProvider {
 public:
  [[nodiscard]] Result<void> contacts(std::span<const contact_groups::BodyRecord>, std::uint64_t,
                                      std::vector<contact_groups::ContactRecord>&) override {
    return {};
  }
};
NoGeometry no_geometry;

// One advance with the carried contacts; the world moves on when it succeeds.
Result<physical_world::Advanced> advance_carried(World& world, std::span<const contact_groups::ContactRecord> records,
                                                 std::uint64_t taken, std::span<Registration* const> regs) {
  auto next = physical_world::advance_with_deformation_counted(world, records, taken, shapes, &no_geometry, regs);
  if (next) world = next->world;
  return next;
}

// Box 0 on the ground, box 1 on box 0.
struct Stack {
  World world;
  std::vector<contact_groups::ContactRecord> records;
  std::uint64_t taken = 0;

  explicit Stack(std::size_t ground_contacts = 4, std::size_t excluded = 0) {
    test::BoxSettings lower;
    lower.position = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
    test::BoxSettings upper;
    upper.position = Vec4{0.0f, 1.5f, 0.0f, 1.0f};
    world = test::world_of({test::box_record(lower, 0), test::box_record(upper, 1)}, 256);
    records.assign(256, contact_groups::ContactRecord{});
    for (std::size_t i = 0; i < excluded; ++i) records[taken++] = ground(1, 0.0f, 0.0f, 3);
    for (std::size_t i = 0; i < ground_contacts; ++i) {
      records[taken++] = ground(1, i % 2 == 0 ? -0.5f : 0.5f, (i / 2) % 2 == 0 ? -0.5f : 0.5f);
    }
    for (float x : {-0.5f, 0.5f}) {
      for (float z : {-0.5f, 0.5f}) records[taken++] = on_top(2, 1, x, z);
    }
  }

  Result<physical_world::Advanced> advance(std::span<Registration* const> regs) {
    return advance_carried(world, records, taken, regs);
  }
};

std::string error_of(const auto& r) { return r ? std::string("(accepted)") : r.error().text(); }

bool same(const Registration& a, const Registration& b) {
  return a.image == b.image && a.parameters == b.parameters && a.deformed_frames == b.deformed_frames &&
         a.deformation_total == b.deformation_total && a.seed == b.seed && a.seed_flag == b.seed_flag;
}

TEST(DeformingIslands, AHeldRegistrationIsRefused) {
  RecordingChain chain;
  for (bool group : {false, true}) {
    Stack stack;
    Registration reg = registration(chain);
    set(si::View(reg.image), si::construction::rest_marker, std::int32_t{0});
    Registration* alone[] = {&reg, nullptr};
    World w = stack.world;
    if (!group) {
      // Box 1 alone on the ground: its own island.
      stack.records.assign(256, contact_groups::ContactRecord{});
      stack.taken = 0;
      for (float x : {-0.5f, 0.5f}) stack.records[stack.taken++] = ground(1, x, 0.0f);
    }
    EXPECT_EQ(error_of(stack.advance(alone)), "invalid carried deformation registration") << group;
    EXPECT_TRUE(chain.calls.empty());
  }
}

TEST(DeformingIslands, TwoTouchingOwnersSwapOrderOnSuccessiveFrames) {
  RecordingChain chain;
  Stack stack;
  Registration lower = registration(chain);
  Registration upper = registration(chain);
  Registration* regs[] = {&lower, &upper};
  std::vector<std::uint32_t> first_owner;
  for (int frame = 0; frame < 4; ++frame) {
    chain.calls.clear();
    const auto next = stack.advance(regs);
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_EQ(chain.calls.size(), 2u) << frame;
    EXPECT_NE(chain.calls[0].owner, chain.calls[1].owner);
    first_owner.push_back(chain.calls[0].owner);
    EXPECT_EQ(lower.seed_flag, frame % 2 == 0 ? 1 : 0);
  }
  EXPECT_EQ(first_owner, (std::vector<std::uint32_t>{2, 1, 2, 1}));
  // Both images are back at rest; nothing deformed.
  for (const Registration* r : regs) {
    EXPECT_EQ(get(si::ConstView(r->image), si::construction::rest_marker), 53824);
    EXPECT_EQ(r->deformed_frames, 0u);
  }
}

TEST(DeformingIslands, OnlyTheFirstEightyEligibleContactsReachTheCallback) {
  RecordingChain chain;
  chain.response = 5.0f;
  // Five contacts on an excluded shape come first; they are passed over, not counted.
  Stack stack(100, 5);
  Registration lower = registration(chain);
  Registration* regs[] = {&lower, nullptr};
  const auto next = stack.advance(regs);
  ASSERT_TRUE(next) << next.error().text();
  ASSERT_EQ(chain.calls.size(), 1u);
  EXPECT_EQ(chain.calls[0].owner, 1u);
  EXPECT_EQ(chain.calls[0].contacts.size(), 80u);
  // The callback's responses were added to the impulses of the 80 it saw; the excluded contacts
  // and the 20 beyond the first 80 of the island's order keep their solved impulses.
  const auto& records = next->world.groups.records;
  std::size_t reached = 0;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < 105; ++k) {
    const bool answered = get(records[k], record::impulse) >= 5.0f;
    if (records[k][record::shape_a] == 3) {
      EXPECT_FALSE(answered) << k;
    } else {
      ++(answered ? reached : kept);
    }
  }
  EXPECT_EQ(reached, 80u);
  EXPECT_EQ(kept, 20u);
}

TEST(DeformingIslands, AnUnregisteredNeighbourIsARigidPeer) {
  RecordingChain chain;
  Stack stack;
  Registration lower = registration(chain);
  Registration* regs[] = {&lower, nullptr};
  const auto next = stack.advance(regs);
  ASSERT_TRUE(next) << next.error().text();
  ASSERT_EQ(chain.calls.size(), 1u);
  // The ground's four contacts first, then the four the upper box rests on, where the owner is
  // the contact's second body.
  const auto& contacts = chain.calls[0].contacts;
  ASSERT_EQ(contacts.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(contacts[i].kind, i < 4 ? 0u : 1u) << i;
    EXPECT_EQ(contacts[i].flipped, i >= 4) << i;
  }
  EXPECT_EQ(lower.seed_flag, 0);  // one owner: the order has nothing to alternate
}

TEST(DeformingIslands, AFailedGroupFrameLeavesBothRegistrationsAsTheyWere) {
  RecordingChain chain;
  chain.deformation = dcs::Deformation{};
  chain.deformation->count = 3;
  chain.deformation->generator = 99;
  chain.refuse_owner = 1;  // the second owner of the first frame
  Stack stack;
  Registration lower = registration(chain);
  Registration upper = registration(chain);
  lower.seed = upper.seed = 7;
  const Registration lower_before = lower;
  const Registration upper_before = upper;
  Registration* regs[] = {&lower, &upper};
  const World before = stack.world;
  EXPECT_EQ(error_of(stack.advance(regs)), "chain refused");
  ASSERT_EQ(chain.calls.size(), 2u);  // the first owner deformed before the second failed
  EXPECT_TRUE(same(lower, lower_before));
  EXPECT_TRUE(same(upper, upper_before));

  // The same frame with a callback that succeeds: both images come back deformed and counted.
  chain.refuse_owner.reset();
  const auto next = stack.advance(regs);
  ASSERT_TRUE(next) << next.error().text();
  for (const Registration* r : regs) {
    EXPECT_EQ(r->deformed_frames, 1u);
    EXPECT_EQ(r->deformation_total, 3u);
    EXPECT_EQ(get(si::ConstView(r->image), si::construction::rest_marker), 53824);
  }
  EXPECT_EQ(lower.seed, 99u);
}

TEST(DeformingIslands, GroupRefusals) {
  RecordingChain chain;
  Stack stack;
  Registration lower = registration(chain);
  Registration upper = registration(chain);
  Registration* regs[] = {&lower, &upper};
  upper.parameters.frame[registration_parameters::frame::neutral.word()] = 0;  // no longer agrees
  EXPECT_EQ(error_of(stack.advance(regs)), "invalid deforming group correspondence or aliased globals");
  upper.parameters = lower.parameters;
  // A contact without its second shape.
  stack.records[0][record::shape_b] = 0;
  EXPECT_EQ(error_of(stack.advance(regs)), "invalid deforming group correspondence or aliased globals");
  EXPECT_TRUE(chain.calls.empty());
}

// Box 1 alone on the ground.
struct Alone {
  World world;
  std::vector<contact_groups::ContactRecord> records;
  std::uint64_t taken = 0;

  explicit Alone(float sleep_time = 0.5f) {
    test::BoxSettings s;
    s.position = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
    s.sleep_time = sleep_time;
    world = test::world_of({test::box_record(s, 0)});
    records.assign(64, contact_groups::ContactRecord{});
    records[taken++] = ground(1, 0.0f, 0.0f, 3);  // excluded
    for (float x : {-0.5f, 0.5f}) {
      for (float z : {-0.5f, 0.5f}) records[taken++] = ground(1, x, z);
    }
  }
  Result<physical_world::Advanced> advance(Registration& reg) {
    Registration* regs[] = {&reg};
    return advance_carried(world, records, taken, regs);
  }
};

TEST(DeformingIslands, ABodyAloneDeformsIntoItsRegistration) {
  RecordingChain chain;
  Alone alone;
  Registration reg = registration(chain);
  reg.seed = 5;
  const auto image_before = reg.image;
  // Without a deformation nothing of the image changes and nothing is counted.
  auto next = alone.advance(reg);
  ASSERT_TRUE(next) << next.error().text();
  ASSERT_EQ(chain.calls.size(), 1u);
  EXPECT_EQ(chain.calls[0].contacts.size(), 4u);  // the excluded contact stays out
  EXPECT_EQ(reg.image, image_before);
  EXPECT_EQ(reg.deformed_frames, 0u);
  EXPECT_EQ(reg.seed, 5u);

  dcs::Deformation d;
  d.count = 2;
  d.generator = 1234;
  d.nodes = {{Vec4{-0.5f, -0.4f, -0.5f, 1.0f}, Vec4{0.0f, 0.1f, 0.0f, 0.0f}}};
  d.node_bytes[3] = 7;
  chain.deformation = d;
  next = alone.advance(reg);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(reg.deformed_frames, 1u);
  EXPECT_EQ(reg.deformation_total, 2u);
  EXPECT_EQ(reg.seed, 1234u);
  const std::span<const std::uint32_t> region(reg.image.data() + lr::image_word, lr::words_in_region);
  EXPECT_EQ(get(region, lr::node_field(0, lr::node::position)).y, -0.4f);
  EXPECT_EQ(get(region, lr::node_field(0, lr::node::second)).y, 0.1f);
  EXPECT_EQ(get(region, lr::node_flag(3)), 7);
  EXPECT_EQ(get(region, lr::node_field(1, lr::node::position)).x, 0.5f);  // beyond the report: kept
  EXPECT_EQ(get(si::ConstView(reg.image), si::construction::rest_marker), 53824);
}

TEST(DeformingIslands, AFrameHandsBackTheWordsItWroteOverWhenAsked) {
  // A body alone and two owners in one group work on their registrations' images themselves: the
  // first frame after the owner emptied its buffer leaves there its backup (the whole runs' words
  // as they stood before it and the log of the lattice words it changed), which `take_back` puts
  // back; a later frame's changes join that log (none here, where nothing dents).
  for (const bool group : {false, true}) {
    RecordingChain chain;
    Alone alone;
    Stack stack;
    Registration lower = registration(chain);
    Registration upper = registration(chain);
    std::vector<std::uint32_t> lower_replaced;
    std::vector<std::uint32_t> upper_replaced;
    lower.replaced = &lower_replaced;
    upper.replaced = &upper_replaced;
    Registration* both[] = {&lower, &upper};
    const auto advance = [&] { return group ? stack.advance(both).has_value() : alone.advance(lower).has_value(); };
    const auto kept_of = [](const std::vector<std::uint32_t>& image) {
      std::vector<std::uint32_t> kept;
      frame_writes::keep(image, kept);
      return kept;
    };
    const auto first = lower.image;
    const std::uint32_t* const first_words = lower.image.data();
    ASSERT_TRUE(advance()) << group;
    EXPECT_EQ(lower_replaced, kept_of(first)) << group;
    EXPECT_EQ(lower.image.data(), first_words) << group;
    EXPECT_EQ(upper_replaced.empty(), !group);
    const auto second_replaced = lower_replaced;
    ASSERT_TRUE(advance()) << group;
    EXPECT_EQ(lower_replaced, second_replaced) << group;

    // A failed frame hands nothing back.
    lower_replaced.clear();
    upper_replaced.clear();
    chain.respond = false;
    const auto kept = lower.image;
    EXPECT_FALSE(advance()) << group;
    EXPECT_TRUE(lower_replaced.empty()) << group;
    EXPECT_TRUE(upper_replaced.empty()) << group;
    EXPECT_EQ(lower.image, kept) << group;
    chain.respond = true;

    // Emptied, the buffer takes the next frame's: here the lattice before a dent, which the
    // owner takes back.
    dcs::Deformation d;
    d.count = 1;
    d.nodes = {{Vec4{-0.5f, -0.4f, -0.5f, 1.0f}, Vec4{}}};
    chain.deformation = d;
    ASSERT_TRUE(advance()) << group;
    EXPECT_EQ(lower.deformed_frames, 1u) << group;
    EXPECT_NE(lower.image, kept) << group;
    const auto whole = kept_of(kept);
    ASSERT_GT(lower_replaced.size(), whole.size()) << group;  // the dented node's words logged
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), lower_replaced.begin())) << group;
    auto taken_back = lower.image;
    take_back(lower_replaced, taken_back);
    EXPECT_EQ(taken_back, kept) << group;
    EXPECT_EQ(lower.image.data(), first_words) << group;
  }
}

TEST(DeformingIslands, FramesKeepTheirWordsInTheRoomTheOwnerLends) {
  // With a room lent, a body alone and two owners in one group give the same images frame for
  // frame as without one. Each frame works on the image itself and keeps the words it may write
  // in the room; the first frame's are handed back in the room's own buffer.
  for (const bool group : {false, true}) {
    RecordingChain chain;
    Alone alone;
    Alone alone_twin;
    Stack stack;
    Stack stack_twin;
    Registration lower = registration(chain);
    Registration upper = registration(chain);
    Registration lower_twin = registration(chain);
    Registration upper_twin = registration(chain);
    std::vector<std::uint32_t> replaced;
    std::vector<std::uint32_t> room;
    room.reserve(frame_writes::words);
    const std::uint32_t* const lent = room.data();
    lower.replaced = &replaced;
    lower.room = &room;
    Registration* both[] = {&lower, &upper};
    Registration* both_twin[] = {&lower_twin, &upper_twin};
    const auto advance = [&] {
      const std::string ran = group ? error_of(stack.advance(both)) : error_of(alone.advance(lower));
      const std::string twin = group ? error_of(stack_twin.advance(both_twin)) : error_of(alone_twin.advance(lower_twin));
      EXPECT_EQ(ran, twin) << group;
      EXPECT_EQ(ran, "(accepted)") << group;
      return ran == "(accepted)";
    };
    const std::uint32_t* const first_words = lower.image.data();
    ASSERT_TRUE(advance()) << group;
    EXPECT_EQ(lower.image, lower_twin.image) << group;
    EXPECT_EQ(lower.image.data(), first_words) << group;
    EXPECT_EQ(replaced.data(), lent) << group;
    EXPECT_EQ(room.capacity(), 0u) << group;
    // The owner takes its room back, as the shared world does at a tick's end; the next frames keep
    // their words there and hand nothing back while the first's are still held.
    room.swap(replaced);
    replaced.assign(3, 0u);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(advance()) << group;
      EXPECT_EQ(lower.image, lower_twin.image) << group;
      EXPECT_EQ(room.data(), lent) << group;
      EXPECT_EQ(room.size(), frame_writes::kept_words) << group;
      EXPECT_EQ(replaced.size(), 3u) << group;
      EXPECT_EQ(lower.image.data(), first_words) << group;
    }
    EXPECT_EQ(lower.deformed_frames, lower_twin.deformed_frames) << group;
    EXPECT_EQ(upper.image, upper_twin.image) << group;

    // A failed frame keeps the registration's image.
    chain.respond = false;
    const auto kept = lower.image;
    EXPECT_FALSE(group ? stack.advance(both).has_value() : alone.advance(lower).has_value()) << group;
    EXPECT_EQ(lower.image, kept) << group;
    EXPECT_EQ(room.data(), lent) << group;
  }
}

// A chain that writes every kind of word a frame's deformation and impact write, with values
// that change from call to call, and refuses when told.
class DentingChain final : public dcs::Chain {
 public:
  mutable std::uint32_t calls = 0;
  bool refuse = false;

  Result<dcs::Report> run(const dcs::CallbackInput& in) const override {
    ++calls;
    if (refuse) return fail("chain refused");
    const float t = static_cast<float>(calls);
    dcs::Report r;
    r.responses = std::vector<float>(in.contacts.size(), 0.25f * t);
    dcs::Impact impact;
    impact.value = 100 + calls;
    for (std::size_t i = 0; i < impact.words.size(); ++i) impact.words[i] = 1000 * calls + static_cast<std::uint32_t>(i);
    r.impact = impact;
    dcs::Deformation d;
    for (std::size_t k = 0; k < lr::max_nodes; ++k) d.node_bytes[k] = static_cast<std::uint8_t>((k + calls) % 5);
    d.state = static_cast<std::int32_t>(calls);
    d.state_byte = static_cast<std::uint8_t>(calls + 1);
    d.word = 77 * calls;
    for (std::size_t k = 0; k < lr::max_nodes; ++k) {
      const float x = 0.001f * static_cast<float>(k) + t;
      d.nodes.push_back({Vec4{x, -x, x, 1.0f}, Vec4{t, 0.5f * t, x, 0.0f}});
    }
    for (std::size_t i = 0; i < lr::max_edges; ++i) d.edge_rest.push_back(t + 0.01f * static_cast<float>(i));
    d.lattice_scalars = {bits(1.0f + t), 2 * calls, 3 * calls, 4 * calls};
    d.lattice_word = 5 * calls;
    d.state_low = static_cast<std::uint8_t>(calls + 2);
    d.pair = {6 * calls, 7 * calls};
    d.last = 8 * calls;
    d.count = 1;
    d.generator = in.generator + 1;
    r.deformation = d;
    return r;
  }
};

TEST(DeformingIslands, AGroupFrameWorksOnItsOwnersImagesAndPutsAFailedOneBack) {
  // Two owners stacked, dented every frame, over a run of frames: each works on its
  // registration's own buffer and gives, frame by frame, the images a twin gives whose images are
  // fresh copies before every frame and who lends no room; what the first frame hands back puts
  // the image back as it was. A frame that fails after the first owner's callback wrote (the
  // second owner's chain refuses) leaves both images bit for bit as before, as does a frame
  // thrown through. Every run of the words a frame may write is written by some frame, so none
  // could be left out of the backup.
  DentingChain lower_chain;
  DentingChain upper_chain;
  DentingChain lower_twin_chain;
  DentingChain upper_twin_chain;
  const auto made = [](const DentingChain& chain) {
    Registration r;
    r.image = lattice_image();
    // The body block, which the callback copies beside its own words.
    for (std::size_t i = 0; i < 8; ++i) set(si::View(r.image), dcs::field::body_block[i], static_cast<std::uint32_t>(i + 1));
    set(r.parameters.limit, deformation_contact_limit::parameter::neutral, deformation_contact_limit::neutral_cap);
    r.parameters.frame[registration_parameters::frame::neutral.word()] = bits(deformation_contact_limit::neutral_cap);
    r.chain = &chain;
    return r;
  };
  Registration lower = made(lower_chain);
  Registration upper = made(upper_chain);
  Registration lower_twin = made(lower_twin_chain);
  Registration upper_twin = made(upper_twin_chain);
  std::vector<std::uint32_t> lower_replaced;
  std::vector<std::uint32_t> upper_replaced;
  std::vector<std::uint32_t> lower_room;
  std::vector<std::uint32_t> upper_room;
  lower.replaced = &lower_replaced;
  upper.replaced = &upper_replaced;
  lower.room = &lower_room;
  upper.room = &upper_room;
  Registration* both[] = {&lower, &upper};
  Registration* both_twin[] = {&lower_twin, &upper_twin};
  Stack stack;
  Stack twin;
  const std::uint32_t* const lower_words = lower.image.data();
  const std::uint32_t* const upper_words = upper.image.data();
  constexpr auto pieces = frame_writes::extents();
  std::vector<bool> written(pieces.size(), false);
  std::size_t failed_after_a_callback = 0;

  for (int frame = 0; frame < 12; ++frame) {
    // The owner empties the hand-back before each tick and takes its room back after it.
    lower_replaced.clear();
    upper_replaced.clear();
    if (frame % 3 == 2) {
      // Fails once the other owner's callback has run, or before, as the owner order alternates.
      const auto lower_before = lower.image;
      const auto upper_before = upper.image;
      const std::uint32_t lower_calls = lower_chain.calls;
      upper_chain.refuse = true;
      EXPECT_FALSE(stack.advance(both).has_value()) << frame;
      upper_chain.refuse = false;
      if (lower_chain.calls > lower_calls) ++failed_after_a_callback;
      EXPECT_EQ(lower.image, lower_before) << frame;
      EXPECT_EQ(upper.image, upper_before) << frame;
      EXPECT_TRUE(lower_replaced.empty() && upper_replaced.empty()) << frame;
      EXPECT_EQ(lower.deformed_frames, lower_twin.deformed_frames) << frame;
      // The same frame refused the other way round.
      lower_chain.refuse = true;
      EXPECT_FALSE(stack.advance(both).has_value()) << frame;
      lower_chain.refuse = false;
      EXPECT_EQ(lower.image, lower_before) << frame;
      EXPECT_EQ(upper.image, upper_before) << frame;
      // The chains' call counts feed their values: the twin's calls catch up.
      lower_twin_chain.calls = lower_chain.calls;
      upper_twin_chain.calls = upper_chain.calls;
    }
    const auto lower_before = lower.image;
    const auto upper_before = upper.image;
    lower_twin.image = std::vector<std::uint32_t>(lower_twin.image);
    upper_twin.image = std::vector<std::uint32_t>(upper_twin.image);
    const std::string ran = error_of(stack.advance(both));
    ASSERT_EQ(ran, error_of(twin.advance(both_twin))) << frame;
    ASSERT_EQ(ran, "(accepted)") << frame;
    EXPECT_EQ(lower.image, lower_twin.image) << frame;
    EXPECT_EQ(upper.image, upper_twin.image) << frame;
    EXPECT_TRUE(same(lower, lower_twin) && same(upper, upper_twin)) << frame;
    EXPECT_EQ(lower.image.data(), lower_words) << frame;
    EXPECT_EQ(upper.image.data(), upper_words) << frame;
    EXPECT_GT(lower.deformed_frames, 0u);
    for (const auto& [image, before, handed] :
         {std::tuple{&lower.image, &lower_before, &lower_replaced}, std::tuple{&upper.image, &upper_before, &upper_replaced}}) {
      ASSERT_TRUE(frame_writes::holds_backup(*handed)) << frame;
      auto back = *image;
      take_back(*handed, back);
      EXPECT_EQ(back, *before) << frame;
      // Only the words a frame may write changed, each of them kept whole or logged.
      for (std::size_t w = 0; w < image->size(); ++w) {
        if ((*image)[w] == (*before)[w]) continue;
        const auto piece = std::find_if(pieces.begin(), pieces.end(),
                                        [&](const word_record::Extent& e) { return 4 * w >= e.begin && 4 * w < e.end; });
        ASSERT_NE(piece, pieces.end()) << frame << " word " << w;
        written[static_cast<std::size_t>(piece - pieces.begin())] = true;
      }
    }
    if (lower_room.capacity() == 0) lower_room.swap(lower_replaced);
    if (upper_room.capacity() == 0) upper_room.swap(upper_replaced);
  }
  EXPECT_GT(failed_after_a_callback, 0u);
  EXPECT_EQ(stack.world.groups.bodies, twin.world.groups.bodies);

  // Each run holds a word some frame wrote.
  std::size_t at = 0;
  for (const frame_writes::Run& r : frame_writes::runs) {
    EXPECT_TRUE(std::any_of(written.begin() + static_cast<std::ptrdiff_t>(at),
                            written.begin() + static_cast<std::ptrdiff_t>(at + r.count), [](bool b) { return b; }))
        << "run from byte " << r.begin;
    at += r.count;
  }

  // Thrown through: the images go back as they were.
  class Throwing final : public dcs::Chain {
   public:
    Result<dcs::Report> run(const dcs::CallbackInput&) const override { throw std::runtime_error("thrown"); }
  } throwing;
  lower_replaced.clear();
  upper_replaced.clear();
  const auto lower_before = lower.image;
  const auto upper_before = upper.image;
  upper.chain = &throwing;
  for (int k = 0; k < 2; ++k) {
    EXPECT_THROW((void)stack.advance(both), std::runtime_error);
    EXPECT_EQ(lower.image, lower_before);
    EXPECT_EQ(upper.image, upper_before);
    std::swap(lower.chain, upper.chain);
  }
}

TEST(DeformingIslands, ABodyAloneWorksOnItsImageAndPutsAFailedFrameBack) {
  // A body alone on the ground, dented every frame: it works on its registration's own buffer,
  // gives the images of a twin whose image is a fresh copy before every frame, and what its first
  // frame hands back puts the image back; a frame whose chain refuses (after the contact limits
  // wrote) or throws leaves the image bit for bit as it was.
  DentingChain chain;
  DentingChain twin_chain;
  const RecordingChain unused;
  Registration reg = registration(unused);
  reg.chain = &chain;
  Registration twin = reg;
  twin.chain = &twin_chain;
  std::vector<std::uint32_t> replaced;
  std::vector<std::uint32_t> room;
  reg.replaced = &replaced;
  reg.room = &room;
  Alone alone;
  Alone alone_twin;
  const std::uint32_t* const words = reg.image.data();
  for (int frame = 0; frame < 8; ++frame) {
    replaced.clear();
    if (frame % 2 == 1) {
      const auto before = reg.image;
      chain.refuse = true;
      EXPECT_FALSE(alone.advance(reg).has_value()) << frame;
      chain.refuse = false;
      EXPECT_EQ(reg.image, before) << frame;
      EXPECT_TRUE(replaced.empty()) << frame;
      twin_chain.calls = chain.calls;
    }
    const auto before = reg.image;
    twin.image = std::vector<std::uint32_t>(twin.image);
    const std::string ran = error_of(alone.advance(reg));
    ASSERT_EQ(ran, error_of(alone_twin.advance(twin))) << frame;
    ASSERT_EQ(ran, "(accepted)") << frame;
    EXPECT_TRUE(same(reg, twin)) << frame;
    EXPECT_NE(reg.image, before) << frame;
    EXPECT_EQ(reg.image.data(), words) << frame;
    auto back = reg.image;
    take_back(replaced, back);
    EXPECT_EQ(back, before) << frame;
    if (room.capacity() == 0) room.swap(replaced);
  }
  // Two good frames in one tick: the second's changes join what the first handed back, so the
  // owner still takes the image back to before both.
  replaced.clear();
  const auto before_both = reg.image;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(error_of(alone.advance(reg)), "(accepted)") << frame;
    ASSERT_EQ(error_of(alone_twin.advance(twin)), "(accepted)") << frame;
    EXPECT_TRUE(same(reg, twin)) << frame;
  }
  auto back = reg.image;
  take_back(replaced, back);
  EXPECT_EQ(back, before_both);
  if (room.capacity() == 0) room.swap(replaced);
  class Throwing final : public dcs::Chain {
   public:
    Result<dcs::Report> run(const dcs::CallbackInput&) const override { throw std::runtime_error("thrown"); }
  } throwing;
  const auto before = reg.image;
  reg.chain = &throwing;
  EXPECT_THROW((void)alone.advance(reg), std::runtime_error);
  EXPECT_EQ(reg.image, before);
}

TEST(DeformingIslands, AFrameWithoutContactsWorksOnTheImageItself) {
  // A body alone that touches nothing only reads its image: its frames work on the registration's
  // own buffer rather than a copy, replace nothing, hand nothing back and leave the lent room alone.
  RecordingChain chain;
  Alone alone;
  alone.taken = 0;
  Registration reg = registration(chain);
  reg.seed = 5;
  std::vector<std::uint32_t> replaced;
  std::vector<std::uint32_t> room;
  room.reserve(reg.image.size());
  const std::uint32_t* const lent = room.data();
  reg.replaced = &replaced;
  reg.room = &room;
  const auto before = reg.image;
  const std::uint32_t* const words = reg.image.data();
  for (int frame = 0; frame < 3; ++frame) {
    const auto next = alone.advance(reg);
    ASSERT_TRUE(next) << frame << " " << next.error().text();
    EXPECT_EQ(reg.image.data(), words) << frame;
    EXPECT_EQ(reg.image, before) << frame;
    EXPECT_TRUE(replaced.empty()) << frame;
    EXPECT_EQ(room.data(), lent) << frame;
    EXPECT_EQ(reg.seed, 5u) << frame;
    EXPECT_EQ(reg.deformed_frames, 0u) << frame;
  }
  EXPECT_TRUE(chain.calls.empty());

  // Refused, the frame leaves the image as it was, at rest in its own buffer.
  set(reg.parameters.limit, deformation_contact_limit::parameter::neutral, 0.5f);
  EXPECT_FALSE(alone.advance(reg).has_value());
  EXPECT_EQ(reg.image.data(), words);
  EXPECT_EQ(reg.image, before);
  EXPECT_EQ(get(si::ConstView(reg.image), si::construction::rest_marker), 53824);
  EXPECT_TRUE(replaced.empty());

  // Touching the ground again, the frame keeps the words it may write in the room and hands them
  // back, still in its own buffer.
  set(reg.parameters.limit, deformation_contact_limit::parameter::neutral, deformation_contact_limit::neutral_cap);
  Alone touching;
  const auto next = touching.advance(reg);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(reg.image.data(), words);
  EXPECT_EQ(replaced.data(), lent);
  EXPECT_EQ(replaced.size(), frame_writes::kept_words);
}

TEST(DeformingIslands, AnIslandAtRestRunsNoCallback) {
  RecordingChain chain;
  Alone alone(0.0f);
  alone.world.manager.gravity = Vec4{};
  Registration reg = registration(chain);
  const auto next = alone.advance(reg);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE(chain.calls.empty());
  EXPECT_EQ(get(si::ConstView(reg.image), si::construction::rest_marker), 53824);
}

TEST(DeformingIslands, AFailedFrameOfABodyAloneKeepsItsImage) {
  RecordingChain chain;
  chain.respond = false;  // no responses: nothing consumed
  Alone alone;
  Registration reg = registration(chain);
  const Registration before = reg;
  EXPECT_EQ(error_of(alone.advance(reg)), "bulk callback omitted consumption");
  EXPECT_TRUE(same(reg, before));
  // The next frame starts from the same image and may succeed.
  chain.respond = true;
  EXPECT_TRUE(alone.advance(reg));
  // A chain that was never bound fails the frame the same way.
  reg.chain = nullptr;
  EXPECT_EQ(error_of(alone.advance(reg)), "body deformation callback is not bound");
  EXPECT_EQ(get(si::ConstView(reg.image), si::construction::rest_marker), 53824);
}

}  // namespace
}  // namespace quor_world::deformation_world
