/*
 * Checks the tree placement reader against a 192-byte file built field by field, then against
 * files from the fixture writer. Most refusal cases patch one word of the hand-built file and
 * expect the exact offset and message, so the byte positions noted in hand_written are what the
 * patches rely on. Changing that layout means recomputing the patched offsets and the expected
 * errors. Larger files from the writer cover several prototypes and the name length limit.
 */
#include "quor_formats/scene/tree_placements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"
#include "quor_formats/testing/patch.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::tree_placements {
namespace {

using Buffer = std::vector<std::uint8_t>;
using quor_formats::testing::with_f32_le;
using quor_formats::testing::with_u32_le;
namespace writer = quor_fixtures::tree_placements;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One prototype "oak" with two instances, byte by byte from the format's tables.
Buffer hand_written() {
  // The positions add up as 36 header bytes, 48 for the entry, 2 * 52 for the instances and 4 for
  // the name: 36 + 48 = 84, 84 + 104 = 188, 188 + 4 = 192.
  quor_fixtures::ByteWriter w;
  w.f32_le(-10).f32_le(0).f32_le(-10).f32_le(10).f32_le(20).f32_le(10);  // 0: bounds
  w.u32_le(2).u32_le(36).u32_le(1);                                      // 24: total, table, prototypes
  w.u32_le(188);                                                         // 36: entry: name offset
  w.f32_le(-1).f32_le(0).f32_le(-1).f32_le(1).f32_le(8).f32_le(1);       // 40: bounds
  w.u32_le(2).u32_le(0).u32_le(84).u32_le(2).u32_le(7);                  // 64: count, first, offset, count, value
  for (const float x : {1.0f, 3.0f}) {                                   // 84, 136: instances
    // An identity rotation in nine floats, followed by the position in three.
    w.f32_le(1).f32_le(0).f32_le(0).f32_le(0).f32_le(1).f32_le(0).f32_le(0).f32_le(0).f32_le(1);
    w.f32_le(x).f32_le(0).f32_le(x + 1);
    w.f32_le(x == 1.0f ? 0.5f : nan);  // the 13th value is not checked
  }
  w.text("oak").u8(0);  // 188: names, to 192
  return std::move(w).take();
}

// The bounds are fixed and do not grow with the instances; the reader does not compare placements
// with bounds, so such a file is still accepted.
writer::File one_prototype(std::size_t instances) {
  writer::Prototype p{"oak", {-1, 0, -1, 1, 8, 1}, 7, {}};
  for (std::size_t k = 0; k < instances; ++k) p.instances.push_back(writer::placed(static_cast<float>(k), 0, 0));
  return {{-10, 0, -10, 10, 20, 10}, {p}};
}

TEST(TreePlacements, ReadsTheHandWrittenFile) {
  const Buffer bytes = hand_written();
  ASSERT_EQ(bytes.size(), 192u);
  const auto placements = read(bytes);
  ASSERT_TRUE(placements) << placements.error().text();
  EXPECT_EQ(placements->bounds, (Bounds{-10, 0, -10, 10, 20, 10}));
  EXPECT_EQ(placements->total, 2u);
  ASSERT_EQ(placements->prototypes.size(), 1u);
  const Prototype& oak = placements->prototypes[0];
  EXPECT_EQ(oak.name, "oak");
  EXPECT_EQ(oak.bounds, (Bounds{-1, 0, -1, 1, 8, 1}));
  EXPECT_EQ(oak.first, 0u);
  EXPECT_EQ(oak.value, 7u);
  ASSERT_EQ(oak.instances.size(), 2u);
  // The twelve stored floats become sixteen: each group of three is followed by 0, the last by 1,
  // which puts the position 1, 0, 2 at indices 12 to 14.
  EXPECT_EQ(oak.instances[0].transform, (placement_table::Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 2, 1}));
  EXPECT_EQ(oak.instances[0].value, 0.5f);
  EXPECT_EQ(oak.instances[1].transform[12], 3.0f);
  // NaN never equals itself, so the value needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(oak.instances[1].value));

  // The writer lays out the same bytes (but for the 13th values, which it writes as given).
  writer::File file{{-10, 0, -10, 10, 20, 10}, {{"oak", {-1, 0, -1, 1, 8, 1}, 7, {}}}};
  file.prototypes[0].instances = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 2}, 0.5f},
                                  {{1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 4}, nan}};
  // Comparing bytes instead of parsed values lets the NaN take part, and ties the writer to a
  // layout that was not produced by the writer itself.
  EXPECT_EQ(writer::write(file), bytes);
}

TEST(TreePlacements, EveryPrefixIsRefused) {
  const Buffer bytes = hand_written();
  // Even the prefix of 191 bytes must fail, since it only lacks the NUL that ends the name.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read(std::span(bytes).first(n))) << n;
  }
  // Each length stops inside a different part: 23 in the bounds, 27 in the total, 30 before the
  // prototype count at 32, and 60 in the entry table, which needs 36 + 48 = 84 bytes.
  EXPECT_EQ(read(std::span(bytes).first(23)).error(), (Error{0, range_exceeded}));
  EXPECT_EQ(read(std::span(bytes).first(27)).error(), (Error{24, range_exceeded}));
  EXPECT_EQ(read(std::span(bytes).first(30)).error(), (Error{32, range_exceeded}));
  EXPECT_EQ(read(std::span(bytes).first(60)).error(), (Error{36, range_exceeded}));
}

TEST(TreePlacements, RefusesEachCorruptionAtItsOffset) {
  const Buffer good = hand_written();
  // The reported offset is often the start of the record instead of the patched word: the float at
  // 136 + 40 is reported at 136. Raising the count to 3 needs both copies patched, or the
  // comparison of the two would fail first; the run would then end at 84 + 3 * 52 = 240, past the
  // names at 188. Four prototypes would need 36 + 4 * 48 = 228 bytes of the 192. A total of 3
  // passes the header check and is found only after all runs are counted.
  const struct {
    const char* what;
    Buffer bytes;
    Error error;
  } cases[] = {
      {"header bound not finite", with_f32_le(good, 16, nan), {0, "nonfinite tree placement value"}},
      {"header bounds inverted", with_f32_le(good, 8, 11), {0, "inverted tree bounds"}},
      {"table offset", with_u32_le(good, 28, 40), {24, "unsupported tree placement header/counts"}},
      {"total above bound", with_u32_le(good, 24, 1'000'001), {24, "unsupported tree placement header/counts"}},
      {"no prototypes", with_u32_le(good, 32, 0), {24, "unsupported tree placement header/counts"}},
      {"too many prototypes", with_u32_le(good, 32, 100'001), {24, "unsupported tree placement header/counts"}},
      {"table past the end", with_u32_le(good, 32, 4), {36, range_exceeded}},
      {"names inside the table", with_u32_le(good, 36, 80), {36, "tree name table outside file"}},
      {"names past the end", with_u32_le(good, 36, 192), {36, "tree name table outside file"}},
      {"prototype bound not finite",
       with_f32_le(good, 44, std::numeric_limits<float>::infinity()),
       {40, "nonfinite tree placement value"}},
      {"prototype bounds inverted", with_f32_le(good, 60, -2), {40, "inverted tree bounds"}},
      {"first index", with_u32_le(good, 68, 1), {36, "tree instance ranges not contiguous or stored count differs"}},
      {"counts differ", with_u32_le(good, 76, 1), {36, "tree instance ranges not contiguous or stored count differs"}},
      {"instance offset",
       with_u32_le(good, 72, 88),
       {36, "tree instance ranges not contiguous or stored count differs"}},
      {"instances into the names", with_u32_le(with_u32_le(good, 64, 3), 76, 3), {84, range_exceeded}},
      {"instance float not finite", with_f32_le(good, 136 + 40, nan), {136, "nonfinite tree placement value"}},
      {"total differs", with_u32_le(good, 24, 3), {24, "tree totals differ from table boundaries"}},
      {"empty name", with_u32_le(good, 188, 0), {188, "tree name empty or duplicated"}},
      {"unterminated name", with_u32_le(good, 188, 0x6b616f6f), {188, "tree name lacks bounded terminator"}},
  };
  for (const auto& c : cases) {
    const auto result = read(c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(TreePlacements, NameTableOneByteLateLeavesAGap) {
  // A spare byte between the last instance and the names.
  Buffer bytes = hand_written();
  // The names move to 189 and the entry is patched to follow them, so every earlier check passes.
  // The run still ends at 188, and only the final comparison sees the difference.
  bytes.insert(bytes.begin() + 188, 0xAA);
  bytes = with_u32_le(bytes, 36, 189);
  EXPECT_EQ(read(bytes).error(), (Error{24, "tree totals differ from table boundaries"}));
}

TEST(TreePlacements, PrototypesFollowEachOther) {
  writer::File file = one_prototype(2);
  file.prototypes.push_back({"pine", {0, 0, 0, 1, 12, 1}, 9, {writer::placed(5, 0, 5, 1.0f, 2.0f)}});
  // A prototype without instances is valid: its first index is 3, equal to the total, and its run
  // is empty.
  file.prototypes.push_back({"birch", {0, 0, 0, 1, 6, 1}, 0, {}});
  const Buffer bytes = writer::write(file);
  const auto placements = read(bytes);
  ASSERT_TRUE(placements) << placements.error().text();
  EXPECT_EQ(placements->total, 3u);
  ASSERT_EQ(placements->prototypes.size(), 3u);
  EXPECT_EQ(placements->prototypes[1].name, "pine");
  EXPECT_EQ(placements->prototypes[1].first, 2u);
  EXPECT_EQ(placements->prototypes[1].instances[0].value, 2.0f);
  // The fourth argument given to placed is an angle in radians, which shows up as a cosine in the
  // matrix; the fifth is the 13th value.
  EXPECT_FLOAT_EQ(placements->prototypes[1].instances[0].transform[0], std::cos(1.0f));
  EXPECT_EQ(placements->prototypes[2].first, 3u);
  EXPECT_TRUE(placements->prototypes[2].instances.empty());

  // The second entry: its name offset after the table's end, the same name, an overflowing count.
  constexpr std::size_t second = 36 + 48;
  const std::size_t length = bytes.size();
  // An offset equal to the file's length is already outside, and is reported at the entry.
  EXPECT_EQ(read(with_u32_le(bytes, second, static_cast<std::uint32_t>(length))).error(),
            (Error{second, "tree name offset outside table"}));
  // Both entries now share one name offset, so the duplicate is reported at the name itself, not
  // at the entry.
  const std::uint32_t first_name = placement_table::word(bytes, 36);
  EXPECT_EQ(read(with_u32_le(bytes, second, first_name)).error(), (Error{first_name, "tree name empty or duplicated"}));
  // Both count copies must change together to get past their comparison. The index is 2 by then,
  // and 2 + 0xFFFFFFFF no longer fits in 32 bits; this is caught before the run's end is checked
  // against the file.
  const Buffer huge = with_u32_le(with_u32_le(bytes, second + 28, 0xFFFFFFFF), second + 40, 0xFFFFFFFF);
  EXPECT_EQ(read(huge).error(), (Error{second, "tree instance total overflow"}));
}

TEST(TreePlacements, NamesUpTo4096Bytes) {
  writer::File file = one_prototype(1);
  // The limit counts the name without its NUL: 4096 bytes pass and 4097 are refused at 136, where
  // the names start after one entry and one instance.
  file.prototypes[0].name = std::string(4096, 'n');
  const auto longest = read(writer::write(file));
  ASSERT_TRUE(longest) << longest.error().text();
  EXPECT_EQ(longest->prototypes[0].name.size(), 4096u);
  file.prototypes[0].name += 'n';
  const Buffer bytes = writer::write(file);
  EXPECT_EQ(read(bytes).error(), (Error{36 + 48 + 52, "tree name lacks bounded terminator"}));
}

}  // namespace
}  // namespace quor_formats::tree_placements
