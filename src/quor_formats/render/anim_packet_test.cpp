/*
 * Checks `read`, `Reader` and `Packet::sample` against hand-written bytes and payloads from a
 * fixture writer. Refusals are compared as whole `Error` or `SampleError` values, so a changed
 * offset or reason fails as well as a missing refusal. Many expected offsets are spelled as sums
 * of field sizes, in the order the payload stores them. The helpers build channels and contexts,
 * which the tests then bend by editing the channel, the bytes or the native size.
 */
#include "quor_formats/render/anim_packet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_formats::anim_packet {

// Declared in the namespace of the error types, where argument-dependent lookup finds them; inside
// the unnamed namespace below GoogleTest would miss them.
void PrintTo(const SampleError& e, std::ostream* out) { *out << e.text(); }
void PrintTo(const Error& e, std::ostream* out) { *out << e.text(); }

namespace {

namespace anim = quor_fixtures::anim;
using Buffer = std::vector<std::uint8_t>;
using Kind = SampleError::Kind;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

Context s4(std::uint32_t native) { return {"NeAnimPacket_S4", "NeAnimPacketData_S4", native, 16}; }
Context l4(std::uint32_t native) { return {"NeAnimPacket_L4", "NeAnimPacketData_L4", native, 16}; }

// Each key is five floats, the time first and then x, y, z, w, unlike `Key`, which ends with the
// time.
anim::OrdinaryChannel rotation(std::vector<std::array<float, 5>> keys, std::string name = "hip") {
  return {std::move(name), "rotation_quaternion", std::move(keys)};
}
anim::OrdinaryChannel translation(std::vector<std::array<float, 5>> keys, std::string name = "root") {
  return {std::move(name), "translation", std::move(keys)};
}

std::expected<Packet, Error> read_l4(const anim::Ordinary& o) { return read(o.payload, l4(o.native_size)); }

TEST(AnimPacket, ReadsAHandWrittenTranslationPacket) {
  quor_fixtures::ByteWriter p;
  p.u32_be(1).u32_be(16);
  p.u32_be(4).text("root").u32_be(11).text("translation");
  p.u32_be(2).u32_be(36).u32_be(48);  // header 36; times at 36..44, values at 48..80
  p.f32_be(0).f32_be(1).f32_be(2).f32_be(3).f32_be(1);
  p.f32_be(2).f32_be(3).f32_be(2).f32_be(1).f32_be(1);
  const auto packet = read(p.bytes(), l4(80));
  ASSERT_TRUE(packet) << packet.error().text();
  EXPECT_FALSE(packet->rotation);
  EXPECT_EQ(packet->native_size, 80u);
  ASSERT_EQ(packet->channels.size(), 1u);
  const Channel4& c = packet->channels[0];
  EXPECT_EQ(c.name, "root");
  EXPECT_EQ(c.times_offset, 36u);
  EXPECT_EQ(c.values_offset, 48u);
  ASSERT_EQ(c.keys.size(), 2u);
  EXPECT_EQ(c.keys[1].time, 2.0f);
  EXPECT_EQ(c.keys[1].value, (std::array<float, 4>{3, 2, 1, 1}));
  // Halfway between times 0 and 2 both weights are 0.5, so x is 0.5 + 1.5 = 2. The two samples
  // outside the keys are held at the ends.
  EXPECT_EQ(packet->sample(0, 1.0f), (std::array<float, 4>{2, 2, 2, 1}));
  EXPECT_EQ(packet->sample(0, -3.0f), (std::array<float, 4>{1, 2, 3, 1}));
  EXPECT_EQ(packet->sample(0, 30.0f), (std::array<float, 4>{3, 2, 1, 1}));
  // One native size up is a tail the layout does not explain.
  EXPECT_EQ(read(p.bytes(), l4(96)).error(), (Error{p.size(), "native tail size"}));
}

TEST(AnimPacket, RefusesMismatchedFamiliesAndContexts) {
  // A rotation packet, so the last case passes the context checks and fails at the semantic: 8
  // bytes of count and alignment, 4 + 3 for "hip" and 4 + 19 for "rotation_quaternion" put the
  // cursor at 38. The native size 16'777'232 is a multiple of 16 but 16 over the limit.
  const auto o = anim::ordinary_payload({rotation({{0, 0, 0, 0, 1}})});
  const struct {
    Context context;
    Error error;
  } cases[] = {
      {{"NeAnimPacket_S4", "NeAnimPacketData_L4", o.native_size, 16}, {0, "unsupported or mismatched ordinary packet family"}},
      {{"NeAnimPacket_B1", "NeAnimPacketData_B1", o.native_size, 16}, {0, "unsupported or mismatched ordinary packet family"}},
      {{"NeAnimPacket_S4", "NeAnimPacketData_S4", o.native_size, 8}, {0, "parent native alignment"}},
      {{"NeAnimPacket_S4", "NeAnimPacketData_S4", 0, 16}, {0, "parent native alignment"}},
      {{"NeAnimPacket_S4", "NeAnimPacketData_S4", o.native_size + 4, 16}, {0, "parent native alignment"}},
      {{"NeAnimPacket_S4", "NeAnimPacketData_S4", 16'777'232, 16}, {0, "parent native alignment"}},
      {l4(o.native_size), {8 + 7 + 23, "family semantic mismatch"}},
  };
  for (const auto& c : cases) {
    const auto packet = read(o.payload, c.context);
    ASSERT_FALSE(packet) << c.error.reason;
    EXPECT_EQ(packet.error(), c.error) << packet.error().text();
  }
  EXPECT_TRUE(read(o.payload, s4(o.native_size)));
  EXPECT_EQ(read(Buffer(max_payload + 1), s4(16)).error(), (Error{0, "packet size limit"}));
}

TEST(AnimPacket, RefusesBadHeaders) {
  EXPECT_EQ(read(Buffer{}, l4(64)).error(), (Error{0, "truncated payload"}));
  EXPECT_EQ(read(Buffer{0, 0, 0, 1, 0, 0}, l4(64)).error(), (Error{4, "truncated payload"}));
  EXPECT_EQ(read(Buffer{0, 0, 0, 0, 0, 0, 0, 16}, l4(64)).error(), (Error{8, "channel count/alignment"}));
  EXPECT_EQ(read(Buffer{0, 0, 0, 1, 0, 0, 0, 8}, l4(64)).error(), (Error{8, "channel count/alignment"}));
  // The count 0x0201 is 513 channels, one over the limit.
  EXPECT_EQ(read(Buffer{0, 0, 2, 1, 0, 0, 0, 16}, l4(1 << 20)).error(), (Error{8, "channel count/alignment"}));
  // Two channels need a native header of 56 bytes.
  EXPECT_EQ(read(Buffer{0, 0, 0, 2, 0, 0, 0, 16}, l4(48)).error(), (Error{8, "native header escape"}));
}

TEST(AnimPacket, ChecksNames) {
  const Buffer long_name(257, 'a');
  // The length word follows the 8 bytes of count and alignment, hence offset 8. 256 characters is
  // the longest name accepted and 257 the first refused.
  auto o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}}, std::string(257, 'a'))});
  EXPECT_EQ(read_l4(o).error(), (Error{8, "name length"}));
  o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}}, std::string(256, 'a'))});
  EXPECT_TRUE(read_l4(o));
  o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}}, "")});
  EXPECT_EQ(read_l4(o).error(), (Error{8, "name length"}));
  // The escape ends before `p`, which is no hex digit. The byte 0xc3 lies at 8 + 4 + 1 = 13.
  o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}}, "h\xc3p")});
  EXPECT_EQ(read_l4(o).error(), (Error{13, "name ASCII"}));

  // The length promises 9 bytes and 2 follow. The refusal names offset 4, where the characters
  // start, while the cursor stays at 0.
  Buffer cut = {0, 0, 0, 9, 'a', 'b'};
  const Reader reader(cut);
  std::uint64_t cursor = 0;
  EXPECT_EQ(reader.text(cursor).error(), (Error{4, "truncated payload"}));
  EXPECT_EQ(cursor, 0u);
  cursor = 4;
  EXPECT_EQ(reader.text(cursor).error(), (Error{4, "truncated payload"}));
  // Four more bytes would wrap past the 64-bit maximum to a small offset; the checked addition
  // refuses before the comparison with the payload size.
  cursor = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(reader.text(cursor).error(), (Error{cursor, "range overflow"}));
}

TEST(AnimPacket, ChecksKeyCountsAndSpans) {
  auto o = anim::ordinary_payload({translation({})});
  // Count and alignment 8, "root" 4 + 4, "translation" 4 + 11, key count 4: 35 in all.
  const std::uint64_t after_count = 8 + 8 + 15 + 4;
  EXPECT_EQ(read_l4(o).error(), (Error{after_count, "key count limit"}));

  // Times inside the header, misaligned times and values.
  const struct {
    std::uint32_t times;
    std::uint32_t values;
    std::string_view reason;
  } spans[] = {
      {32, 48, "native span alignment/header overlap"},
      {38, 48, "native span alignment/header overlap"},
      {36, 40, "native span alignment/header overlap"},
      {36, 4096, "native span escape"},
      {4096, 48, "native span escape"},
  };
  for (const auto& s : spans) {
    // One key needs 4 bytes of times and 16 of values, so offsets 36 and 48 would suit a 64-byte
    // image; each case moves one of them out of place.
    auto channel = translation({{0, 0, 0, 0, 0}});
    channel.times_offset = s.times;
    channel.values_offset = s.values;
    o = anim::ordinary_payload({channel});
    EXPECT_EQ(read(o.payload, l4(64)).error(), (Error{after_count + 8, s.reason})) << s.times << " " << s.values;
  }

  o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}})});
  // Leaves 39 of the 40 key bytes. The refusal points to the start of the keys, not to the missing
  // byte.
  o.payload.resize(o.payload.size() - 1);
  EXPECT_EQ(read_l4(o).error(), (Error{after_count + 8, "truncated payload"}));
  o = anim::ordinary_payload({translation({{0, 0, 0, 0, 0}})});
  o.payload.push_back(0);
  EXPECT_EQ(read_l4(o).error(), (Error{o.payload.size() - 1, "trailing serialized bytes"}));
}

TEST(AnimPacket, ChecksKeysAsRead) {
  // The 12 bytes are the key count and the two offsets, followed by three keys of 20 bytes: 103.
  // The bad key is the second, yet the offset is the end of all three.
  const std::uint64_t keys_end = 8 + 8 + 15 + 12 + 3 * 20;
  const struct {
    std::array<float, 5> bad;
    std::string_view reason;
  } cases[] = {
      {{1.5f, nan, 0, 0, 0}, "nonfinite key"},
      {{inf, 0, 0, 0, 0}, "nonfinite key"},
      {{0.5f, 0, 0, 0, 0}, "nonmonotonic time"},
  };
  for (const auto& c : cases) {
    const auto o = anim::ordinary_payload({translation({{1, 0, 0, 0, 0}, c.bad, {2, 0, 0, 0, 0}})});
    EXPECT_EQ(read_l4(o).error(), (Error{keys_end, c.reason}));
  }
  const auto negative = anim::ordinary_payload({translation({{-1, 0, 0, 0, 0}})});
  EXPECT_EQ(read_l4(negative).error(), (Error{8 + 8 + 15 + 12 + 20, "nonmonotonic time"}));

  // Equal times pass the read, and the sampling refuses them.
  const auto equal = anim::ordinary_payload({translation({{1, 0, 0, 0, 0}, {1, 1, 1, 1, 1}})});
  const auto packet = read_l4(equal);
  ASSERT_TRUE(packet) << packet.error().text();
  const auto sample = packet->sample(0, 1.0f);
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), (SampleError{Kind::NotStrictlyIncreasing, 1}));
  EXPECT_EQ(sample.error().text(), "NotStrictlyIncreasing { right: 1 }");
}

TEST(AnimPacket, RefusesOverlappingSpansAndLooseTails) {
  auto a = translation({{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}, "a");
  auto b = translation({{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}, "b");
  // Header 56: times 56..64 and 64..72, values 80..112 and 96..128 (16 bytes shared).
  a.times_offset = 56;
  b.times_offset = 64;
  a.values_offset = 80;
  b.values_offset = 96;
  auto o = anim::ordinary_payload({a, b});
  EXPECT_EQ(read_l4(o).error(), (Error{o.payload.size(), "overlapping native spans"}));
  // Now the values of `b` start where those of `a` end, 80..112 and 112..144, and touching spans
  // are accepted.
  b.values_offset = 112;
  o = anim::ordinary_payload({a, b});
  ASSERT_TRUE(read_l4(o)) << read_l4(o).error().text();
  EXPECT_EQ(o.native_size, 144u);
  EXPECT_EQ(read(o.payload, l4(160)).error(), (Error{o.payload.size(), "native tail size"}));
  // A time span may not overlap a value span either.
  a.times_offset = 112;
  // The times of `a` are now 112..120, inside the values of `b` at 112..144.
  o = anim::ordinary_payload({a, b});
  EXPECT_EQ(read(o.payload, l4(144)).error(), (Error{o.payload.size(), "overlapping native spans"}));
}

TEST(AnimPacket, SlerpsRotations) {
  // The sine and cosine of 45 degrees are equal, so (0, h, 0, h) is a turn of 90 degrees about y.
  // Halfway is 45 degrees, with half-angle pi/8.
  const float h = std::sin(std::numbers::pi_v<float> / 4);
  const auto o = anim::ordinary_payload({rotation({{0, 0, 0, 0, 1}, {1, 0, h, 0, h}}), rotation({{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}})});
  const auto packet = read(o.payload, s4(o.native_size));
  ASSERT_TRUE(packet) << packet.error().text();
  const auto half = packet->sample(0, 0.5f);
  ASSERT_TRUE(half) << half.error().text();
  const double eighth = std::numbers::pi / 8;
  EXPECT_NEAR((*half)[0], 0.0, 1e-6);
  EXPECT_NEAR((*half)[1], std::sin(eighth), 1e-6);
  EXPECT_NEAR((*half)[2], 0.0, 1e-6);
  EXPECT_NEAR((*half)[3], std::cos(eighth), 1e-6);
  // Exact comparison works at the ends: with u = 0 or 1 one weight is sin(theta) / sin(theta) = 1
  // and the other is 0.
  EXPECT_EQ(packet->sample(0, -1.0f), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(packet->sample(0, 2.0f), (std::array<float, 4>{0, h, 0, h}));
  // Identical quaternions: linear weights give the same quaternion back.
  EXPECT_EQ(packet->sample(1, 0.3f), (std::array<float, 4>{0, 0, 0, 1}));
}

TEST(AnimPacket, ReportsEachSamplingFailure) {
  // Filled by hand, since `read` would refuse an empty channel, a nonfinite value or a negative
  // time.
  Packet p;
  p.rotation = true;
  EXPECT_EQ(p.sample(0, 0).error(), (SampleError{Kind::MissingChannel}));
  p.channels.push_back({});
  EXPECT_EQ(p.sample(0, 0).error(), (SampleError{Kind::EmptyChannel}));
  p.channels[0].keys = {{{0, 0, 0, 1}, 0}, {{0, 0, 0, 1}, 1}};
  EXPECT_EQ(p.sample(0, nan).error(), (SampleError{Kind::NonFiniteCoordinate}));
  EXPECT_EQ(p.sample(0, inf).error(), (SampleError{Kind::NonFiniteCoordinate}));
  p.channels[0].keys[1].value[2] = inf;
  EXPECT_EQ(p.sample(0, 0).error(), (SampleError{Kind::NonFiniteKey, 1}));
  EXPECT_EQ(p.sample(0, 0).error().text(), "NonFiniteKey { index: 1 }");
  // Their difference of 6e38 exceeds the float maximum of about 3.4e38.
  p.channels[0].keys = {{{0, 0, 0, 1}, -3e38f}, {{0, 0, 0, 1}, 3e38f}};
  EXPECT_EQ(p.sample(0, 0).error(), (SampleError{Kind::NonFiniteSpan, 1}));
  p.channels[0].keys = {{{0, 0, 0, 1}, 0}, {{0, 0, 0, 1}, 1e-38f}};
  // 3e38 / 1e-38 overflows, and the fraction is checked before it is clamped, so this time is
  // refused and not held at the last key.
  EXPECT_EQ(p.sample(0, 3e38f).error(), (SampleError{Kind::NonFiniteFraction}));
  p.channels[0].keys = {{{2, 0, 0, 0}, 0}, {{-2, 0, 0, 0}, 1}};
  EXPECT_EQ(p.sample(0, 0.5f).error(), (SampleError{Kind::AcosDomain}));
  p.channels[0].keys = {{{3e38f, 0, 0, 0}, 0}, {{3e38f, 0, 0, 0}, 1}};
  EXPECT_EQ(p.sample(0, 0.5f).error(), (SampleError{Kind::NonFiniteDot}));
  p.rotation = false;
  // Halved before they are added, the values give 1.5e38 - 1.5e38 = 0; with `rotation` set the dot
  // product would overflow.
  p.channels[0].keys = {{{3e38f, 0, 0, 0}, 0}, {{-3e38f, 0, 0, 0}, 1}};
  EXPECT_TRUE(p.sample(0, 0.5f));
  // The added keys all have time 0, but the count is checked before the scan that would notice.
  p.channels[0].keys.resize(max_channel_keys + 1);
  EXPECT_EQ(p.sample(0, 0).error(), (SampleError{Kind::TooManyKeys}));
  EXPECT_EQ((SampleError{Kind::SphericalArithmetic}).text(), "SphericalArithmetic");
  EXPECT_EQ((Error{0x1c, "name ASCII"}).text(), "at payload 0x1c: name ASCII");
}

}  // namespace
}  // namespace quor_formats::anim_packet
