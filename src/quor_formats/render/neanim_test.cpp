/*
 * Builds small packages in memory, reads them back and checks the resolved sets, the sampled
 * values and the exact errors. Most parser tests go through one_packet, which wraps a payload in a
 * single set and clip so that its channels or its error reach the result of read_sets. The
 * sampling and duration tests construct Keys and Clip directly and need no package. Expected error
 * offsets are written as sums of field sizes, so a change to the payload layout or to the order of
 * checks shows up there.
 */
#include "quor_formats/render/neanim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/core/bytes.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::neanim {
namespace {

namespace anim = quor_fixtures::anim;
namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;

struct Read {
  Buffer bytes;
  std::expected<std::vector<AnimSet>, Error> sets;
};

// Keeps the buffer beside the result, as the result is owned anyway.
Read read(std::vector<writer::Element> nodes) {
  // The result starts as a blank error, so a tree that fails to parse leaves sets without a value
  // instead of an empty list that looks like success.
  Read r{writer::write({"PSSGDATABASE", {}, std::move(nodes), std::nullopt}), std::unexpected(Error{})};
  const auto tree = pssg::read_tree(r.bytes);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns one.
  EXPECT_TRUE(tree) << tree.error().text();
  if (tree) r.sets = read_sets(*tree);
  return r;
}

// The set has to name the clip and the clip the packet; otherwise the channels would be parsed but
// appear in no result.
Read one_packet(std::string family, Buffer payload) {
  return read({anim::set("s", {"c"}), anim::clip("c", {"p"}), anim::packet(std::move(family), "p", std::move(payload))});
}

// The reference points into r, so r must outlive it and must not be reassigned while it is in use.
const Keys& only_keys(const Read& r) {
  EXPECT_TRUE(r.sets) << r.sets.error().text();
  return r.sets->at(0).clips.at(0).channels.at(0).keys;
}

// Both controls equal the value, so the curve leaves and reaches keys flat. Between key(0, 1) and
// key(2, 3) the value at time 1 is (1 + 3 * 1 + 3 * 3 + 3) / 8 = 2.
std::array<float, 6> key(float time, float value) { return {time, value, value, 0, value, 0}; }

TEST(NeAnim, ResolvesSetsClipsAndPacketsInOrder) {
  // References run both ways here: "curve" comes before the clip that names it, "keyed" after, and
  // the set precedes both of its clips.
  const auto r = read({
      anim::packet("B1", "curve", anim::b1_payload({{"arm[y]", "rot", {key(0, 1), key(2, 3)}}})),
      anim::set("driver", {"wave", "idle"}),
      anim::clip("wave", {"curve", "keyed"}),
      anim::clip("idle", {"keyed"}),
      anim::packet("L4_KA", "keyed", anim::l4_ka_payload({{{"hand", "pos"}, {"head", "pos"}}, {0, 1}, {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{0, 0, 0, 0}, {1, 1, 1, 1}}}})),
  });
  ASSERT_TRUE(r.sets) << r.sets.error().text();
  ASSERT_EQ(r.sets->size(), 1u);
  const AnimSet& set = r.sets->front();
  EXPECT_EQ(set.id, "driver");
  ASSERT_EQ(set.clips.size(), 2u);
  EXPECT_EQ(set.clips[0].id, "wave");
  EXPECT_EQ(set.clips[1].id, "idle");
  const auto& wave = set.clips[0].channels;
  ASSERT_EQ(wave.size(), 3u);
  EXPECT_EQ(wave[0].target, "arm");
  EXPECT_EQ(wave[0].name, "rot");
  EXPECT_EQ(std::get<Keys::Curve>(wave[0].keys.form).component, 1);
  EXPECT_EQ(wave[1].target, "hand");
  EXPECT_EQ(wave[2].target, "head");
  // The rows of the payload are keys and the columns channels, so "head" takes the second entry of
  // each row.
  EXPECT_EQ(wave[2].keys.sample(0), (Value4{5, 6, 7, 8}));
  EXPECT_EQ(wave[2].keys.sample(1), (Value4{1, 1, 1, 1}));
  // "keyed" is shared with the first clip, so its two channels must still be there after the first
  // copy.
  EXPECT_EQ(set.clips[1].channels.size(), 2u);
}

// The bytes are spelled out field by field, which checks the layout independently of b1_payload.
// The 0xee filler and the 9s sit in places the reader skips or ignores; using one of them would
// change the samples.
TEST(NeAnim, ReadsAHandWrittenCurvePayload) {
  quor_fixtures::ByteWriter p;
  p.u32_be(1).u32_be(0xdeadbeef);  // one channel, a word nobody reads
  p.u32_be(6).text("bone[z]").u32_be(0);
  p.u32_be(2).fill(8, 0xee);
  for (const float v : {0.0f, 4.0f, 0.0f, 9.0f, 4.0f, 9.0f, 1.0f, 8.0f, 8.0f, 9.0f, 0.0f, 9.0f}) p.f32_be(v);
  // The length field said 6 for "bone[z]": the last byte belongs to the next field.
  auto r = one_packet("B1", p.bytes());
  // The leftover ']' becomes the top byte of the name length, making it 0x5d000000, far more than
  // the payload holds.
  EXPECT_FALSE(r.sets);

  quor_fixtures::ByteWriter q;
  q.u32_be(1).u32_be(0);
  q.u32_be(7).text("bone[z]").u32_be(0);
  q.u32_be(2).fill(8, 0xee);
  for (const float v : {0.0f, 4.0f, 0.0f, 9.0f, 4.0f, 9.0f, 1.0f, 8.0f, 8.0f, 9.0f, 0.0f, 9.0f}) q.f32_be(v);
  r = one_packet("B1", q.bytes());
  const Keys& keys = only_keys(r);
  EXPECT_EQ(r.sets->at(0).clips[0].channels[0].target, "bone");
  EXPECT_EQ(r.sets->at(0).clips[0].channels[0].name, "");
  EXPECT_EQ(keys.sample(0.0f), (Value4{0, 0, 4, 0}));
  EXPECT_EQ(keys.sample(1.0f), (Value4{0, 0, 8, 0}));
  // Halfway: 4/8 + 4 x 3/8 + 8 x 3/8 + 8/8.
  EXPECT_FLOAT_EQ(keys.sample(0.5f)[2], 0.5f + 1.5f + 3.0f + 1.0f);
}

TEST(NeAnim, SamplesLinearKeysBeforeBetweenAndAfter) {
  const Keys keys{Keys::Linear{{0, 1}, {{0, 10, -4, 1}, {4, 20, 4, 1}}}};
  // A quarter of the way: 0 + 4 / 4, 10 + 10 / 4 and -4 + 8 / 4. These are exact in binary, so
  // plain equality works.
  EXPECT_EQ(keys.sample(0.25f), (Value4{1, 12.5f, -2, 1}));
  EXPECT_EQ(keys.sample(-1.0f), (Value4{0, 10, -4, 1}));
  EXPECT_EQ(keys.sample(5.0f), (Value4{4, 20, 4, 1}));
  EXPECT_EQ(keys.sample(1.0f), (Value4{4, 20, 4, 1}));
  EXPECT_EQ(keys.sample(std::numeric_limits<float>::quiet_NaN()), (Value4{0, 10, -4, 1}));
}

TEST(NeAnim, EqualKeyTimesDoNotDivideByZero) {
  const Keys linear{Keys::Linear{{0, 1, 1, 2}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {5, 5, 5, 5}, {7, 7, 7, 7}}}};
  // Three keys are at or before 1, so the segment starts at the second of the equal keys, with u =
  // 0. The equal pair itself is never used as a segment.
  EXPECT_EQ(linear.sample(1.0f), (Value4{5, 5, 5, 5}));
  EXPECT_EQ(linear.sample(1.5f), (Value4{6, 6, 6, 6}));
  // Times that are not sorted: the search lands between keys whose times run backwards.
  const Keys backwards{Keys::Linear{{0, 3, 2}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}}};
  // The search tries 3, then 0, and stops at p = 1. The segment is therefore 0 to 3, and the last
  // key is not looked at.
  EXPECT_FLOAT_EQ(backwards.sample(2.5f)[0], 2.5f / 3.0f);
  const Keys curve{Keys::Curve{{key(1, 3), key(1, 7)}, 0}};
  // Both keys are at or before 1, so this is the clamp to the last key, not an interpolation.
  EXPECT_EQ(curve.sample(1.0f), (Value4{7, 0, 0, 0}));
  EXPECT_EQ(curve.sample(0.0f), (Value4{3, 0, 0, 0}));
}

TEST(NeAnim, SamplesCurvesExactlyAtKeys) {
  // The controls are far from the values, so a weight that is not exactly zero at a key would
  // show.
  const Keys curve{Keys::Curve{{{0, 1, 0, 0, 5, 0}, {1, 2, -7, 0, 9, 0}, {3, -1, 4, 0, 0, 0}}, 2}};
  EXPECT_EQ(curve.sample(0.0f), (Value4{0, 0, 1, 0}));
  EXPECT_EQ(curve.sample(1.0f), (Value4{0, 0, 2, 0}));  // u = 0 at the start of the second segment
  EXPECT_EQ(curve.sample(3.0f), (Value4{0, 0, -1, 0}));
  EXPECT_EQ(curve.sample(-2.0f), (Value4{0, 0, 1, 0}));
  EXPECT_EQ(curve.sample(9.0f), (Value4{0, 0, -1, 0}));
  // A default Keys holds the first alternative of the variant, a curve without keys.
  EXPECT_EQ(Keys{}.sample(1.0f), (Value4{}));
}

TEST(NeAnim, ClipDurationIsTheLongestChannel) {
  Clip clip{"c", {}};
  EXPECT_EQ(clip.duration(), 0.0f);
  clip.channels.push_back({"a", "", Keys{Keys::Linear{{0, 2.0f}, {{}, {}}}}});
  clip.channels.push_back({"b", "", Keys{Keys::Curve{{key(0, 0), key(3.5f, 0)}, 0}}});
  // The last key time of this channel is NaN and must not displace 3.5.
  clip.channels.push_back({"c", "", Keys{Keys::Linear{{std::numeric_limits<float>::quiet_NaN()}, {{}}}}});
  EXPECT_EQ(clip.duration(), 3.5f);
}

TEST(NeAnim, RefusesBadCurvePayloads) {
  const struct {
    const char* what;
    Buffer payload;
    Error error;
  } cases[] = {
      {"empty", {}, {0, range_exceeded}},
      {"no second word", {0, 0, 0, 1}, {4, range_exceeded}},
      {"too many channels", anim::b1_payload({}), {0, ""}},  // replaced below
      {"[w]", anim::b1_payload({{"arm[w]", "n", {key(0, 0)}}}), {8 + 10 + 5 + 4 + 8 + 24, "NeAnim B1 target lacks a component"}},
      {"no suffix", anim::b1_payload({{"x]", "n", {key(0, 0)}}}), {8 + 6 + 5 + 4 + 8 + 24, "NeAnim B1 target lacks a component"}},
      {"no keys", anim::b1_payload({{"arm[x]", "n", {}}}), {8 + 10 + 5 + 4 + 8, "NeAnim B1 key count exceeds the payload"}},
  };
  // Taken by copy, since the table is const and one case is patched below.
  for (auto c : cases) {
    if (std::string_view(c.what) == "too many channels") {
      c.payload[3] = 0x01;
      c.payload[2] = 0x10;  // 4097
      c.error = {0, "NeAnim B1 channel count exceeds bound"};
    }
    const auto r = one_packet("B1", c.payload);
    ASSERT_FALSE(r.sets) << c.what;
    EXPECT_EQ(r.sets.error(), c.error) << c.what << ": " << r.sets.error().text();
  }

  Buffer cut = anim::b1_payload({{"arm[x]", "n", {key(0, 0), key(1, 0)}}});
  cut.pop_back();
  auto r = one_packet("B1", cut);
  // Two keys need 48 bytes and the payload still has 82, so the early size check passes. The read
  // of the keys fails instead, at the offset where they start.
  EXPECT_EQ(r.sets.error(), (Error{8 + 10 + 5 + 4 + 8, range_exceeded}));
  Buffer longer = anim::b1_payload({{"arm[x]", "n", {key(0, 0)}}});
  longer.push_back(0);
  r = one_packet("B1", longer);
  EXPECT_EQ(r.sets.error(), (Error{longer.size() - 1, "NeAnim packet has trailing bytes"}));
}

TEST(NeAnim, RefusesBadKeyedPayloads) {
  auto r = one_packet("L4_KA", Buffer(19, 0));
  // Both counts fit in 19 bytes, but the 12 bytes to skip after them do not.
  EXPECT_EQ(r.sets.error(), (Error{8, range_exceeded}));
  r = one_packet("L4_KA", anim::l4_ka_payload({{{"a", "b"}}, {}, {}}));
  EXPECT_EQ(r.sets.error(), (Error{0, "NeAnim channel without keys"}));
  // One channel, 2 keys need 32 value bytes; the payload holds less.
  r = one_packet("L4_KA", anim::l4_ka_payload({{{"a", "b"}}, {0, 1}, {}}));
  // The offset is 20 for the header, 5 for each of the two names and 8 for two times. The coarse
  // check needs only 32 bytes and passes.
  EXPECT_EQ(r.sets.error(), (Error{38, range_exceeded}));  // the counts fit, the values do not
  Buffer counts(20, 0);
  counts[3] = 1;  // one channel, two keys: 32 bytes of values cannot fit in 20
  counts[7] = 2;
  r = one_packet("L4_KA", counts);
  EXPECT_EQ(r.sets.error(), (Error{0, "NeAnim L4_KA counts exceed the payload"}));
  counts[7] = 0;
  counts[5] = 1;
  counts[7] = 1;  // 65,537 keys
  // 65,537 keys of 16 bytes need 1,048,592 bytes. With more than that present, only the key limit
  // can refuse the payload.
  counts.resize(2'000'000);
  r = one_packet("L4_KA", counts);
  EXPECT_EQ(r.sets.error(), (Error{0, "NeAnim L4_KA counts exceed the payload"}));
  // One time but two rows of values: the second row of 16 bytes is left over.
  r = one_packet("L4_KA", anim::l4_ka_payload({{{"a", "b"}}, {0}, {{{1, 2, 3, 4}}, {{0, 0, 0, 0}}}}));
  EXPECT_EQ(r.sets.error().message, "NeAnim packet has trailing bytes");
  // No channels and no keys is an empty packet.
  r = one_packet("L4_KA", anim::l4_ka_payload({}));
  ASSERT_TRUE(r.sets) << r.sets.error().text();
  EXPECT_TRUE(r.sets->at(0).clips[0].channels.empty());
}

TEST(NeAnim, RefusesOtherFamiliesAndMissingNames) {
  const Buffer s4 = {0, 0, 0, 0};
  auto r = one_packet("S4", s4);
  EXPECT_EQ(r.sets.error(), (Error{0, "unsupported NeAnim packet typeid"}));

  r = read({anim::set("s", {"nowhere"})});
  ASSERT_FALSE(r.sets);
  EXPECT_EQ(r.sets.error().message, "NeAnimSet names a missing clip");

  // A clip naming a missing packet is an error only once a set names the clip.
  r = read({anim::clip("lonely", {"gone"})});
  ASSERT_TRUE(r.sets);
  EXPECT_TRUE(r.sets->empty());
  r = read({anim::set("s", {"lonely"}), anim::clip("lonely", {"gone"})});
  ASSERT_FALSE(r.sets);
  EXPECT_EQ(r.sets.error().message, "NeAnimClip names a missing packet");
}

TEST(NeAnim, LaterClipsAndPacketsReplaceEarlierOnes) {
  const auto r = read({
      anim::clip("c", {"old"}),
      anim::clip("c", {"p"}),
      anim::packet("L4_KA", "p", anim::l4_ka_payload({{{"first", ""}}, {0}, {{{1, 1, 1, 1}}}})),
      anim::packet("L4_KA", "p", anim::l4_ka_payload({{{"second", ""}}, {0}, {{{2, 2, 2, 2}}}})),
      anim::set("s", {"c"}),
  });
  ASSERT_TRUE(r.sets) << r.sets.error().text();
  // The first "c" names a packet that does not exist. Success shows that it was replaced before
  // references were resolved.
  EXPECT_EQ(r.sets->at(0).clips[0].channels.at(0).target, "second");
}

TEST(NeAnim, ConvertsInvalidTextLossily) {
  const auto r = read({anim::set("s\xff", {"c"}), anim::clip("c", {"p"}),
                       anim::packet("B1", "p", anim::b1_payload({{"a\xc3[x]", "n", {key(0, 0)}}}))});
  ASSERT_TRUE(r.sets) << r.sets.error().text();
  EXPECT_EQ(r.sets->at(0).id, "s\xef\xbf\xbd");
  // The component is cut off the raw bytes before conversion, so the stray lead byte 0xc3 in front
  // of the bracket does not affect it and becomes one replacement character.
  EXPECT_EQ(r.sets->at(0).clips[0].channels[0].target, "a\xef\xbf\xbd");
}

TEST(NeAnim, CapsTheKeysCopiedIntoClips) {
  // One packet of 100,000 keys named 168 times asks for 16.8 million keys: refused before
  // anything is copied. Named twice, it is read.
  anim::CurveChannel channel{"a[x]", "n", std::vector<std::array<float, 6>>(100'000, key(0, 0))};
  const Buffer payload = anim::b1_payload({channel});
  // 168 * 100,000 = 16,800,000 is just over the limit of 16,777,216; 167 would give 16,700,000 and
  // pass.
  auto r = read({anim::set("s", std::vector<std::string>(168, "c")), anim::clip("c", {"p"}), anim::packet("B1", "p", payload)});
  ASSERT_FALSE(r.sets);
  EXPECT_EQ(r.sets.error().message, "NeAnim sets exceed the key limit");
  r = read({anim::set("s", {"c", "c"}), anim::clip("c", {"p"}), anim::packet("B1", "p", payload)});
  ASSERT_TRUE(r.sets) << r.sets.error().text();
  EXPECT_EQ(r.sets->at(0).clips.size(), 2u);
}

}  // namespace
}  // namespace quor_formats::neanim
