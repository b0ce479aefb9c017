#include "quor_world/step/contact_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "quor_world/testing/world_test_util.hpp"

namespace quor_world::contact_groups {
namespace {

using test::BoxSettings;

// n awake boxes side by side, in active order 0..n-1, as a fresh frame input.
Input boxes(std::uint32_t n) {
  Input in;
  for (std::uint32_t i = 0; i < n; ++i) {
    BoxSettings s;
    s.position = Vec4{2.0f * static_cast<float>(i), 0.5f, 0.0f, 1.0f};
    in.bodies.push_back(test::box_record(s, i));
    in.active_order.push_back(i);
  }
  // Carried active links of chain 0.
  for (std::uint32_t i = 0; i < n; ++i) {
    in.bodies[i][body::active_next] = i + 1 < n ? i + 2 : 0;
    in.bodies[i][body::active_previous] = i;
  }
  return in;
}

ContactRecord pair_contact(std::uint32_t a, std::uint32_t b) {
  ContactRecord r = test::ground_contact(a, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
  r[record::flags] = 0x01000000u;  // side B is a body
  r[record::body_b] = b;
  return r;
}

const Capacity capacity{64, 0};

Result<Output> group(Input in, std::uint64_t prefix = 0) {
  std::uint32_t candidates = 0;
  return calculate_carried_owned(std::move(in), {}, capacity, prefix, candidates);
}

std::vector<std::uint32_t> solve_order(const Output& out) {
  std::vector<std::uint32_t> order;
  for (std::uint32_t h = out.header.last_island; h != 0; h = out.bodies[h - 1][body::solve_previous]) {
    order.push_back(h);
  }
  return order;
}

TEST(ContactGroups, LoneBodiesAreIslandsInActiveOrder) {
  Input in = boxes(3);
  const auto out = group(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(solve_order(*out), (std::vector<std::uint32_t>{1, 2, 3}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out->bodies[i][body::island_head], i + 1);
    EXPECT_EQ(out->bodies[i][body::member_count], 1u);
    EXPECT_EQ(out->bodies[i][body::island_index], 0u);
  }
  EXPECT_EQ(out->header.largest, 1u);
  EXPECT_EQ(out->header.incoming, 3u);
}

TEST(ContactGroups, SelectorFlipsAndTheOldChainEmpties) {
  const auto out = group(boxes(3));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->header.selector, 1u);
  EXPECT_EQ(out->header.previous_selector, 0u);
  EXPECT_EQ(out->header.heads[0], 0u);
  EXPECT_EQ(out->header.tails[0], 0u);
  EXPECT_NE(out->header.heads[1], 0u);
  for (const auto& b : out->bodies) EXPECT_EQ(b[body::chain], 1u);
  // Every awake body went on the dirty chain.
  std::size_t dirty = 0;
  for (std::uint32_t link = out->header.dirty_head; link != 0; link = out->bodies[link - 1][body::dirty_next]) ++dirty;
  EXPECT_EQ(dirty, 3u);
}

TEST(ContactGroups, TwoRecordsForOnePairMakeOneIsland) {
  Input in = boxes(3);
  in.records = {pair_contact(1, 3), pair_contact(3, 1)};
  const auto out = group(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const auto order = solve_order(*out);
  ASSERT_EQ(order.size(), 2u);
  const BodyRecord& head = out->bodies[out->bodies[0][body::island_head] - 1];
  EXPECT_EQ(out->bodies[2][body::island_head], out->bodies[0][body::island_head]);
  EXPECT_EQ(head[body::member_count], 2u);
  EXPECT_EQ(head[body::record_count], 2u);
  // The later record comes first in the island's chain.
  EXPECT_EQ(head[body::first_record], 2u);
  EXPECT_EQ(out->records[1][record::next], 1u);
  EXPECT_EQ(head[body::last_record], 1u);
  // Island indices and the response flag are filled in.
  EXPECT_EQ(out->records[0][record::index_a], out->bodies[0][body::island_index]);
  EXPECT_EQ(out->records[0][record::index_b], out->bodies[2][body::island_index]);
  EXPECT_EQ(byte_of(out->records[0][record::flags], 2), 1);
  EXPECT_EQ(out->header.largest, 2u);
}

TEST(ContactGroups, SleepingBodyJointedToAnAwakeOneJoinsItsIsland) {
  Input in = boxes(2);
  BodyRecord sleeper = test::box_record(BoxSettings{Vec4{0, 3, 0, 1}, {}, 0.5f, 3.4028235e38f, false}, 2);
  in.bodies.push_back(sleeper);
  WorldJoint j;
  j.body_a = 3;
  j.body_b = 2;
  WorldJoint off = j;
  off.disabled = 1;
  off.body_a = 1;
  in.joints = {j, off};
  const auto out = group(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->bodies[2][body::chain], 1u);  // woken into the grouping
  EXPECT_EQ(out->bodies[2][body::island_head], out->bodies[1][body::island_head]);
  EXPECT_NE(out->bodies[0][body::island_head], out->bodies[1][body::island_head]);  // disabled joint
  const std::uint32_t head = out->bodies[1][body::island_head];
  EXPECT_EQ(out->island_joints[head - 1], (std::vector<std::uint32_t>{0}));
}

TEST(ContactGroups, PrefixPointsBecomeWorldPoints) {
  Input in = boxes(1);
  in.records = {test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f)};
  const auto out = group(in, 1);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(load_vec(out->records[0], record::point), Vec4{0.5f, 0.0f, 0.5f, 1.0f}));
  in.records[0][record::point] = bits(3.4e38f);
  in.bodies[0][body::centre_of_mass] = bits(3.4e38f);
  EXPECT_EQ(group(in, 1).error().text(), "contact-group point overflow");
  EXPECT_EQ(group(boxes(1), 1).error().text(), "invalid external contact prefix");
}

// Only the first `prefix` records are offset, each by its own body A's centre, and an overflow
// in any of them refuses the grouping, after records that joined or before them.
TEST(ContactGroups, OnlyThePrefixIsOffset) {
  Input in = boxes(2);  // centres at x = 0 and x = 2, y = 0.5
  in.records = {pair_contact(2, 1), pair_contact(1, 2), pair_contact(2, 1)};
  for (auto& r : in.records) store_vec(r, record::point, Vec4{0.25f, -0.5f, 0.0f, 0.0f});
  const auto out = group(in, 2);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(bits_equal(load_vec(out->records[0], record::point), Vec4{2.25f, 0.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(bits_equal(load_vec(out->records[1], record::point), Vec4{0.25f, 0.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(bits_equal(load_vec(out->records[2], record::point), Vec4{0.25f, -0.5f, 0.0f, 0.0f}));
  for (const std::size_t at : {0, 1}) {
    Input spoilt = in;
    spoilt.records[at][record::point] = bits(3.4e38f);
    spoilt.bodies[spoilt.records[at][record::body_a] - 1][body::centre_of_mass] = bits(3.4e38f);
    EXPECT_EQ(group(spoilt, 2).error().text(), "contact-group point overflow") << at;
  }
  // Past the prefix the same values are carried as they are.
  Input past = in;
  past.records[2][record::point] = bits(3.4e38f);
  past.bodies[1][body::centre_of_mass] = bits(3.4e38f);
  ASSERT_TRUE(group(past, 1).has_value());
}

TEST(ContactGroups, Refusals) {
  struct Case {
    const char* name;
    void (*spoil)(Input&);
    const char* message;
  };
  const Case cases[] = {
      {"no bodies", [](Input& in) { in = Input{}; }, "invalid contact-group counts or selector"},
      {"selector 2", [](Input& in) { in.selector = 2; }, "invalid contact-group counts or selector"},
      {"repeated active body", [](Input& in) { in.active_order[1] = 0; }, "invalid contact-group active permutation"},
      {"world word 205", [](Input& in) { in.bodies[0][205] = 0; }, "unsupported contact-group body ownership"},
      {"asleep in the order", [](Input& in) { in.bodies[0][body::chain] = none; },
       "unsupported contact-group body ownership"},
      {"active links", [](Input& in) { in.bodies[0][body::active_next] = 0; }, "inconsistent carried active links"},
      {"foreign link", [](Input& in) { in.bodies[0][body::next_member] = 99; }, "foreign carried group link"},
      {"foreign link after a broken active link",
       [](Input& in) {
         in.bodies[0][body::active_next] = 0;
         in.bodies[1][body::candidate_previous] = 99;
       },
       "foreign carried group link"},
      {"broken active link after a foreign one",
       [](Input& in) {
         in.bodies[0][body::solve_previous] = 99;
         in.bodies[1][body::active_previous] = 0;
       },
       "foreign carried group link"},
      {"last active link", [](Input& in) { in.bodies[1][body::active_next] = 1; }, "inconsistent carried active links"},
      // Every body's ownership is checked before any carried link, whichever body comes first.
      {"an ownership fault after a foreign link",
       [](Input& in) {
         in.bodies[0][body::next_member] = 99;
         in.bodies[1][205] = 0;
       },
       "unsupported contact-group body ownership"},
      {"an ownership fault after a broken active link",
       [](Input& in) {
         in.bodies[0][body::active_next] = 0;
         in.bodies[1][body::chain] = none;
       },
       "unsupported contact-group body ownership"},
      // The capacity is checked before the links.
      {"more records than the capacity, and a foreign link",
       [](Input& in) {
         in.records.assign(capacity.capacity + 1, pair_contact(1, 2));
         in.bodies[1][body::candidate_next] = 99;
         in.bodies[0][body::active_previous] = 2;
       },
       "invalid carried contact capacity or dirty head"},
      // In an order other than the bodies' own, each body's links are those of its place in it.
      {"a reversed order whose links follow the bodies", [](Input& in) { in.active_order = {1, 0}; },
       "inconsistent carried active links"},
      {"a reversed order with a foreign link",
       [](Input& in) {
         in.active_order = {1, 0};
         in.bodies[0][body::first_record] = capacity.capacity + 1;
       },
       "foreign carried group link"},
      {"self contact", [](Input& in) { in.records = {pair_contact(1, 1)}; }, "unsupported contact-group impact record"},
      {"record tag", [](Input& in) { in.records = {pair_contact(1, 2)}; in.records[0][record::flags] = 0; },
       "unsupported contact-group impact record"},
      {"joint on itself", [](Input& in) { in.joints.resize(1); in.joints[0].body_a = in.joints[0].body_b = 1; },
       "unsupported contact-group joint"},
      {"dirty without chain", [](Input& in) { set_byte(in.bodies[0][body::flags], 2, 1); },
       "inconsistent carried dirty membership"},
      {"nonfinite normal",
       [](Input& in) {
         in.records = {pair_contact(1, 2)};
         in.records[0][record::normal.word() + 3] = 0x7FC00000u;
       },
       "unsupported contact-group impact record"},
  };
  for (const auto& c : cases) {
    Input in = boxes(2);
    c.spoil(in);
    const auto out = group(in);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().text(), c.message) << c.name;
  }
  // The reversed order with its links reversed too is taken.
  Input reversed = boxes(2);
  reversed.active_order = {1, 0};
  reversed.bodies[1][body::active_next] = 1;
  reversed.bodies[1][body::active_previous] = 0;
  reversed.bodies[0][body::active_next] = 0;
  reversed.bodies[0][body::active_previous] = 2;
  EXPECT_TRUE(group(reversed).has_value());
  // A body against itself is fine when side B is the fixed world, and so is any body B word up
  // to the last body, or a chain link to the last record of the pool.
  Input in = boxes(2);
  in.records = {test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f)};
  in.records[0][record::body_b] = 1;
  EXPECT_TRUE(group(in).has_value());
  in.records[0][record::body_b] = 2;
  in.records[0][record::next] = static_cast<std::uint32_t>(capacity.capacity);
  EXPECT_TRUE(group(in).has_value());
  in.records = {pair_contact(2, 1)};
  EXPECT_TRUE(group(in).has_value());
}

// A two-body record with one word changed: each change alone is refused.
TEST(ContactGroups, RecordRefusals) {
  const ContactRecord good = pair_contact(1, 2);
  const auto with_byte = [](std::uint32_t word, unsigned byte, std::uint8_t value) {
    set_byte(word, byte, value);
    return word;
  };
  struct Case {
    const char* name;
    std::size_t word;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"infinite point", record::point.word(), 0xFF800000u},
      {"no body A", record::body_a.word(), 0},
      {"body A beyond the world", record::body_a.word(), 3},
      {"body B beyond the world", record::body_b.word(), 3},
      {"no body B on a two-body contact", record::body_b.word(), 0},
      {"fixed byte 2", record::flags.word(), with_byte(good[record::flags], 0, 2)},
      {"fixed byte 0x81", record::flags.word(), with_byte(good[record::flags], 0, 0x81)},
      {"tag 0", record::flags.word(), with_byte(good[record::flags], 3, 0)},
      {"tag 2", record::flags.word(), with_byte(good[record::flags], 3, 2)},
      {"tag 0x81", record::flags.word(), with_byte(good[record::flags], 3, 0x81)},
      {"chain link beyond the pool", record::next.word(), static_cast<std::uint32_t>(capacity.capacity + 1)},
      {"shape beyond the list", record::shape_b.word(), 1},
      {"shape A beyond the list", record::shape_a.word(), 1},
      {"shape A the largest word", record::shape_a.word(), 0xFFFFFFFFu},
      {"shapes decide without shapes", record::shape_rule.word(), with_byte(good[record::shape_rule], 3, 1)},
      {"shape rule byte 2", record::shape_rule.word(), with_byte(good[record::shape_rule], 3, 2)},
  };
  Input in = boxes(2);
  in.records = {good};
  ASSERT_TRUE(group(in).has_value());
  // The spoilt record alone, and between good ones, as the last record or the first.
  for (const Case& c : cases) {
    for (const std::size_t at : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      in.records = {good, good, good};
      in.records.resize(at == 0 ? 1 : 3);
      in.records[at][c.word] = c.value;
      const auto out = group(in);
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().text(), "unsupported contact-group impact record");
    }
  }
}

// Each word of the point and normal is read whole: an exponent with every bit set is refused in
// any of them, whatever the sign and fraction, and the largest finite value is taken.
TEST(ContactGroups, EveryVectorWordIsCheckedForFiniteness) {
  const ContactRecord good = pair_contact(1, 2);
  for (std::size_t w = 0; w < record::vectors.count; ++w) {
    for (const std::uint32_t value : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu, 0x7F800001u}) {
      SCOPED_TRACE(testing::Message() << "word " << w << " value " << std::hex << value);
      Input in = boxes(2);
      in.records = {good, good};
      in.records[1][record::vectors.word() + w] = value;
      const auto out = group(in);
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().text(), "unsupported contact-group impact record");
      // Appended after a checked grouping, the record is refused the same way.
      in.records.resize(1);
      std::uint32_t words = 0;
      ASSERT_TRUE(validate_scope(in, 0, capacity, false, &words).has_value());
      in.records.push_back(good);
      in.records[1][record::vectors.word() + w] = value;
      EXPECT_EQ(validate_appended(in, 0, capacity, 1, words).error().text(), "unsupported contact-group impact record");
    }
    for (const std::uint32_t value : {0x7F7FFFFFu, 0xFF7FFFFFu, 0x00000001u, 0x80000000u}) {
      Input in = boxes(2);
      in.records = {good};
      in.records[0][record::vectors.word() + w] = value;
      EXPECT_TRUE(group(in).has_value()) << "word " << w << " value " << std::hex << value;
    }
  }
}

// Each island and chain link a carried body keeps is held to its own bound, whatever the others
// hold: the record links to the pool's capacity, the rest to the number of bodies. One past the
// bound is a foreign link; at the bound it is not (an active link that leaves the order is still
// refused, for the order). The words between the chain links are no links. Without a carried
// capacity every link must be 0.
TEST(ContactGroups, EachCarriedLinkIsHeldToItsOwnBound) {
  constexpr std::uint32_t n = 3;
  const word_record::Word links[] = {body::first_record, body::last_record, body::first_member, body::last_member,
                                     body::next_island,  body::previous_island, body::island_head, body::solve_previous,
                                     body::dirty_next,   body::dirty_previous, body::next_member, body::active_next,
                                     body::active_previous, body::candidate_next, body::candidate_previous,
                                     body::predecessor};
  for (const word_record::Word link : links) {
    const bool to_records = link.word() == body::first_record.word() || link.word() == body::last_record.word();
    const std::uint32_t bound = to_records ? static_cast<std::uint32_t>(capacity.capacity) : n;
    for (const std::uint32_t i : {0u, n - 1}) {
      SCOPED_TRACE(testing::Message() << "word " << link.word() << " of body " << i);
      Input past = boxes(n);
      past.bodies[i][link] = bound + 1;
      const auto refused = group(past);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().text(), "foreign carried group link");
      past.bodies[i][link] = 0xFFFFFFFFu;
      EXPECT_EQ(group(past).error().text(), "foreign carried group link");
      Input at = boxes(n);
      at.bodies[i][link] = bound;
      const auto held = group(at);
      if (!held) {
        EXPECT_NE(held.error().text(), "foreign carried group link");
      }
      // Without a carried capacity.
      Input fresh = boxes(n);
      for (BodyRecord& b : fresh.bodies) {
        for (const word_record::Word w : links) b[w] = 0;
      }
      const auto clear = calculate_with_geometry(fresh, {}, 0);
      ASSERT_TRUE(clear.has_value()) << clear.error().text();
      fresh.bodies[i][link] = 1;
      EXPECT_EQ(calculate_with_geometry(fresh, {}, 0).error().text(), "unsupported contact-group body ownership");
    }
  }
  for (const std::size_t between : {190, 196, 197, 199}) {
    Input in = boxes(n);
    for (BodyRecord& b : in.bodies) b[between] = 0xFFFFFFFFu;
    EXPECT_TRUE(group(in).has_value()) << "word " << between;
  }
}

// The words the frame needs clear are gathered from the appended records only on success.
TEST(ContactGroups, AppendedRecordsAddTheirStrayWordsWhenTaken) {
  Input in = boxes(2);
  in.records = {pair_contact(1, 2)};
  std::uint32_t words = 0;
  ASSERT_TRUE(validate_scope(in, 0, capacity, false, &words).has_value());
  ASSERT_EQ(words, 0u);
  ContactRecord stray = pair_contact(2, 1);
  set_byte(stray[record::flags], 1, 0x10);  // the reserved byte
  in.records.push_back(stray);
  ASSERT_TRUE(validate_appended(in, 0, capacity, 1, words).has_value());
  EXPECT_NE(words, 0u);
}

// A record whose bodies an earlier record or a merge already put in one island joins nothing;
// the island, its record chain and the new active chain are as the records made them.
TEST(ContactGroups, RecordsWithinAnIslandJoinNothing) {
  Input in = boxes(4);
  in.records = {pair_contact(1, 2), pair_contact(3, 4), pair_contact(2, 3), pair_contact(1, 4),
                test::ground_contact(4, Vec4{0, 0, 0, 1}, 0.0f)};
  const auto out = group(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(solve_order(*out), (std::vector<std::uint32_t>{1}));
  const BodyRecord& head = out->bodies[0];
  EXPECT_EQ(head[body::member_count], 4u);
  EXPECT_EQ(head[body::record_count], 5u);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t r = head[body::first_record]; r != 0 && chain.size() < 10; r = out->records[r - 1][record::next]) {
    chain.push_back(r);
  }
  EXPECT_EQ(chain, (std::vector<std::uint32_t>{5, 4, 3, 1, 2}));
  EXPECT_EQ(head[body::last_record], 2u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out->bodies[i][body::island_head], 1u);
    EXPECT_EQ(out->bodies[i][body::island_index], i);
    EXPECT_EQ(out->bodies[i][body::next_member], i + 1 < 4 ? i + 2 : 0);
  }
  // Every record, whichever island it first went to, takes its bodies' final indices.
  const std::uint32_t indices[][2] = {{0, 1}, {2, 3}, {1, 2}, {0, 3}, {3, none}};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(out->records[k][record::index_a], indices[k][0]) << k;
    EXPECT_EQ(out->records[k][record::index_b], indices[k][1]) << k;
    EXPECT_EQ(byte_of(out->records[k][record::flags], 2), 1) << k;
  }
  // The bodies went onto the new chain in the order the records first touched them.
  EXPECT_EQ(out->header.heads[1], 4u);
  EXPECT_EQ(out->header.tails[1], 1u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out->bodies[i][body::active_next], i);
    EXPECT_EQ(out->bodies[i][body::active_previous], i + 1 < 4 ? i + 2 : 0);
  }
}

// However the records join bodies into islands and merge islands, every member's island index
// is its place in its island's member chain, whatever index it carried in.
TEST(ContactGroups, IslandIndicesArePlacesInTheMemberChain) {
  const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> cases = {
      {},
      {{1, 2}, {3, 4}, {5, 6}, {2, 3}, {4, 5}},
      {{1, 2}, {3, 4}, {1, 3}},
      {{2, 1}, {3, 1}, {4, 3}, {6, 5}, {5, 4}},
      {{1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 1}},
      {{6, 5}, {4, 3}, {2, 1}, {1, 6}, {3, 5}},
      {{1, 2}, {3, 4}, {5, 6}, {3, 1}, {6, 4}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    Input in = boxes(6);
    for (auto& b : in.bodies) b[body::island_index] = 7;
    for (const auto& [a, b] : cases[c]) in.records.push_back(pair_contact(a, b));
    const auto out = group(in);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    std::size_t members = 0;
    for (std::uint32_t h = out->header.island_head; h != 0; h = out->bodies[h - 1][body::next_island]) {
      std::uint32_t place = 0;
      for (std::uint32_t m = out->bodies[h - 1][body::first_member]; m != 0 && place < 6;
           m = out->bodies[m - 1][body::next_member]) {
        EXPECT_EQ(out->bodies[m - 1][body::island_index], place) << "body " << m;
        EXPECT_EQ(out->bodies[m - 1][body::island_head], h) << "body " << m;
        ++place;
      }
      EXPECT_EQ(out->bodies[h - 1][body::member_count], place);
      members += place;
    }
    EXPECT_EQ(members, 6u);
    for (const auto& r : out->records) {
      EXPECT_EQ(r[record::index_a], out->bodies[r[record::body_a] - 1][body::island_index]);
      EXPECT_EQ(r[record::index_b], out->bodies[r[record::body_b] - 1][body::island_index]);
    }
  }
}

// A record is taken only when the bodies it touches are awake, side B's only when it is a body.
TEST(ContactGroups, RecordsTouchAwakeBodiesOnly) {
  // Box 2 asleep: off the active order, its chain word cleared.
  Input in = boxes(2);
  in.active_order = {0};
  in.bodies[0][body::active_next] = 0;
  in.bodies[1][body::active_next] = in.bodies[1][body::active_previous] = 0;
  in.bodies[1][body::chain] = none;
  for (const auto& [name, record, taken] :
       {std::tuple{"asleep A", pair_contact(2, 1), false}, std::tuple{"asleep B", pair_contact(1, 2), false},
        std::tuple{"asleep B word on a fixed side", test::ground_contact(1, Vec4{0, 0, 0, 1}, 0.0f), true}}) {
    SCOPED_TRACE(name);
    Input with = in;
    with.records = {record};
    with.records[0][record::body_b] = 2;
    const auto out = group(with);
    if (taken) {
      EXPECT_TRUE(out.has_value()) << out.error().text();
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().text(), "unsupported contact-group impact record");
    }
  }
}

// The carried dirty chain: every flagged body on it once, each linked back to the one before.
TEST(ContactGroups, CarriedDirtyChain) {
  // Of three boxes the first two flagged dirty and chained 2 -> 1 from the head.
  const auto chained = [] {
    Input in = boxes(3);
    for (std::uint32_t i = 0; i < 2; ++i) set_byte(in.bodies[i][body::flags], 2, 1);
    in.bodies[1][body::dirty_next] = 1;
    in.bodies[0][body::dirty_previous] = 2;
    return in;
  };
  struct Case {
    const char* name;
    void (*spoil)(Input&);
    const char* message;  // none: accepted
  };
  const Case cases[] = {
      {"whole chain", [](Input&) {}, nullptr},
      {"loop", [](Input& in) { in.bodies[0][body::dirty_next] = 2; }, "invalid carried dirty chain"},
      // An awake body's links are checked against the body count first.
      {"link past the bodies", [](Input& in) { in.bodies[0][body::dirty_next] = 4; }, "foreign carried group link"},
      {"unflagged member", [](Input& in) { set_byte(in.bodies[0][body::flags], 2, 0); }, "invalid carried dirty chain"},
      {"wrong back link", [](Input& in) { in.bodies[0][body::dirty_previous] = 0; }, "invalid carried dirty chain"},
      {"flagged body off the chain",
       [](Input& in) {
         in.bodies[1][body::dirty_next] = 0;
         in.bodies[0][body::dirty_previous] = 0;
       },
       "inconsistent carried dirty membership"},
      {"third body flagged off the chain", [](Input& in) { set_byte(in.bodies[2][body::flags], 2, 1); },
       "inconsistent carried dirty membership"},
      {"unflagged body linked forward", [](Input& in) { in.bodies[2][body::dirty_next] = 1; },
       "inconsistent carried dirty membership"},
      {"unflagged body linked back", [](Input& in) { in.bodies[2][body::dirty_previous] = 2; },
       "inconsistent carried dirty membership"},
      {"unflagged body linked and a broken chain",
       [](Input& in) {
         in.bodies[2][body::dirty_next] = 1;
         in.bodies[0][body::dirty_previous] = 3;
       },
       "invalid carried dirty chain"},
      {"chain through the third body",
       [](Input& in) {
         set_byte(in.bodies[2][body::flags], 2, 1);
         in.bodies[0][body::dirty_next] = 3;
         in.bodies[2][body::dirty_previous] = 1;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = chained();
    c.spoil(in);
    std::uint32_t candidates = 0;
    const auto out = calculate_carried_owned(std::move(in), {}, Capacity{64, 2}, 0, candidates);
    EXPECT_EQ(out ? std::string("accepted") : out.error().text(), c.message != nullptr ? c.message : "accepted");
  }
}

// The bodies go onto the new chain in the order something first moved them: the records' bodies
// as the records come, then the others in the active order; the old chain is left empty.
TEST(ContactGroups, TheNewChainTakesBodiesAsTheyAreFirstMoved) {
  for (const std::uint32_t selector : {0u, 1u}) {
    SCOPED_TRACE(selector);
    Input in = boxes(5);
    in.selector = selector;
    for (auto& b : in.bodies) b[body::chain] = selector;
    in.active_order = {1, 0, 4, 3, 2};
    for (std::size_t k = 0; k < in.active_order.size(); ++k) {
      BodyRecord& b = in.bodies[in.active_order[k]];
      b[body::active_next] = k + 1 < in.active_order.size() ? in.active_order[k + 1] + 1 : 0;
      b[body::active_previous] = k > 0 ? in.active_order[k - 1] + 1 : 0;
    }
    in.records = {test::ground_contact(4, Vec4{0, 0, 0, 1}, 0.0f), pair_contact(2, 4)};
    const auto out = group(in);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    const std::uint32_t next = 1 - selector;
    EXPECT_EQ(out->header.heads[selector], 0u);
    EXPECT_EQ(out->header.tails[selector], 0u);
    // Moved: 4, 2, then 1, 5, 3 of the order; each went to the front.
    const std::vector<std::uint32_t> expected{3, 5, 1, 2, 4};
    EXPECT_EQ(out->header.heads[next], expected.front());
    EXPECT_EQ(out->header.tails[next], expected.back());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const BodyRecord& b = out->bodies[expected[k] - 1];
      EXPECT_EQ(b[body::chain], next);
      EXPECT_EQ(b[body::active_next], k + 1 < expected.size() ? expected[k + 1] : 0) << expected[k];
      EXPECT_EQ(b[body::active_previous], k > 0 ? expected[k - 1] : 0) << expected[k];
    }
  }
}

TEST(ContactGroups, ShapesDecideTheResponseByte) {
  Input in = boxes(2);
  const Shape shapes[] = {{0, 2, 0x01, 0x00}, {0, 2, 0x00, 0x06}, {0, 4, 0, 0}};
  ContactRecord r = pair_contact(1, 2);
  r[record::shape_rule] = 0x01000000u;
  r[record::shape_a] = 1;
  r[record::shape_b] = 2;
  in.records = {r};
  std::uint32_t candidates = 0;
  auto out = calculate_carried_owned(in, shapes, capacity, 0, candidates);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(byte_of(out->records[0][record::flags], 2), 0);  // same group, no shared mask bit
  in.records[0][record::shape_b] = 3;
  out = calculate_carried_owned(in, shapes, capacity, 0, candidates);
  EXPECT_EQ(byte_of(out->records[0][record::flags], 2), 1);  // different groups
  // The shapes decide only when the record names both of them.
  for (const auto& [a, b, taken] : {std::tuple{1u, 0u, false}, std::tuple{0u, 2u, false}, std::tuple{3u, 3u, true}}) {
    in.records[0][record::shape_a] = a;
    in.records[0][record::shape_b] = b;
    out = calculate_carried_owned(in, shapes, capacity, 0, candidates);
    EXPECT_EQ(out.has_value(), taken) << a << " " << b;
  }
  // Past the list, either of them.
  for (const auto& [a, b] : {std::pair{4u, 1u}, std::pair{1u, 4u}}) {
    in.records[0][record::shape_a] = a;
    in.records[0][record::shape_b] = b;
    out = calculate_carried_owned(in, shapes, capacity, 0, candidates);
    EXPECT_EQ(out.error().text(), "unsupported contact-group impact record") << a << " " << b;
  }
}

// A world's only joint joins as any of several does: two awake bodies into one island, a fixed
// joint into its body's island list, a sleeping body woken into its awake partner's island.
TEST(ContactGroups, AWorldsOnlyJointJoins) {
  struct Case {
    const char* name;
    bool fixed;
    bool sleeper;
  };
  for (const Case c : {Case{"two awake bodies", false, false}, Case{"fixed", true, false}, Case{"a sleeper", false, true}}) {
    Input in = boxes(2);
    if (c.sleeper) {
      in.bodies.push_back(test::box_record(BoxSettings{Vec4{0, 3, 0, 1}, {}, 0.5f, 3.4028235e38f, false}, 2));
    }
    WorldJoint j;
    j.body_a = c.sleeper ? 3 : 1;
    j.body_b = c.fixed ? 0 : 2;
    if (c.fixed) {
      j.joint.external = 1;
      j.world_body = in.bodies[1];
    }
    in.joints = {j};
    const auto out = group(in);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text();
    const std::uint32_t head = out->bodies[j.body_a - 1][body::island_head];
    ASSERT_NE(head, 0u) << c.name;
    EXPECT_EQ(out->island_joints[head - 1], (std::vector<std::uint32_t>{0})) << c.name;
    if (!c.fixed) {
      EXPECT_EQ(out->bodies[j.body_b - 1][body::island_head], head) << c.name;
      EXPECT_EQ(out->bodies[head - 1][body::member_count], 2u) << c.name;
    }
    if (c.sleeper) {
      EXPECT_EQ(out->bodies[2][body::chain], 1u) << c.name;  // woken into the grouping
    }
  }
}

// A grouping made in an output that holds an earlier frame's grouping (more bodies, records and
// joints, island joint lists filled) is the grouping made afresh: every part is replaced, and the
// joint lists whose storage it reuses keep nothing of what they held.
TEST(ContactGroups, AGroupingMadeInAnEarlierOneIsTheGroupingMadeAfresh) {
  const auto jointed = [] {
    Input in = boxes(4);
    in.records = {pair_contact(1, 2), pair_contact(4, 3)};
    WorldJoint j;
    j.body_a = 3;
    j.body_b = 1;
    WorldJoint fixed;
    fixed.joint.external = 1;
    fixed.body_a = 4;
    fixed.world_body = in.bodies[0];
    in.joints = {j, fixed};
    return in;
  };
  const auto one = [] {
    Input in = boxes(1);
    in.records = {test::ground_contact(1, Vec4{0.5f, -0.5f, 0.5f, 0.0f}, 0.0f),
                  test::ground_contact(1, Vec4{-0.5f, -0.5f, 0.5f, 0.0f}, 0.0f)};
    return in;
  };
  const auto pair = [] {
    Input in = boxes(3);
    in.records = {pair_contact(1, 3), pair_contact(3, 1)};
    return in;
  };
  const auto overflow = [one] {
    Input in = one();
    in.records[1][record::point] = bits(3.4e38f);
    in.bodies[0][body::centre_of_mass] = bits(3.4e38f);
    return in;
  };
  struct Case {
    const char* name;
    Input in;
    std::uint64_t prefix;
  };
  const Case cases[] = {{"one box on the ground", one(), 2}, {"a pair", pair(), 0}, {"joints", jointed(), 0},
                        {"an overflow", overflow(), 2}};
  for (const Case& c : cases) {
    Input fresh_in = c.in;
    std::uint32_t fresh_candidates = 0;
    const auto fresh = build(fresh_in, {}, 0, c.prefix, fresh_candidates);

    // The earlier grouping: the jointed world's, whose joint lists are filled.
    Input earlier_in = jointed();
    std::uint32_t earlier_candidates = 0;
    Output into = *build(earlier_in, {}, 0, 0, earlier_candidates);
    ASSERT_TRUE(std::ranges::any_of(into.island_joints, [](const auto& list) { return !list.empty(); }));
    into.header.largest = 77;
    Input reused_in = c.in;
    std::uint32_t reused_candidates = 0;
    const auto made = build_into(reused_in, {}, 0, c.prefix, reused_candidates, into);

    ASSERT_EQ(made.has_value(), fresh.has_value()) << c.name;
    if (!fresh) {
      EXPECT_EQ(made.error().text(), fresh.error().text()) << c.name;
      continue;
    }
    EXPECT_EQ(into.bodies, fresh->bodies) << c.name;
    EXPECT_EQ(into.records, fresh->records) << c.name;
    EXPECT_EQ(into.island_joints, fresh->island_joints) << c.name;
    EXPECT_EQ(into.header, fresh->header) << c.name;
    ASSERT_EQ(into.joints.size(), fresh->joints.size()) << c.name;
    for (std::size_t k = 0; k < into.joints.size(); ++k) {
      EXPECT_EQ(into.joints[k].joint.index_a, fresh->joints[k].joint.index_a) << c.name;
      EXPECT_EQ(into.joints[k].joint.index_b, fresh->joints[k].joint.index_b) << c.name;
    }
    EXPECT_EQ(reused_in.active_order, fresh_in.active_order) << c.name;
    EXPECT_EQ(reused_candidates, fresh_candidates) << c.name;
  }
}

}  // namespace
}  // namespace quor_world::contact_groups
