/*
 * Tests the ornament reader against a 322-byte file built field by field, whose offsets are noted
 * beside each line. The same bytes serve the other tests, which cut them short, patch single words
 * or insert a byte, and then expect a particular error at a particular offset. The fixture writer
 * is compared with the hand-built bytes once, and the name length test then relies on it. A change
 * to the layout in hand_written therefore shifts the offsets in nearly all the tests.
 */
#include "quor_formats/scene/ornaments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/scene/ornaments_writer.hpp"
#include "quor_formats/testing/patch.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::ornaments {
namespace {

using Buffer = std::vector<std::uint8_t>;
using quor_formats::testing::with_f32_le;
using quor_formats::testing::with_u32_le;
namespace writer = quor_fixtures::ornaments;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Writes one 56-byte record: nine floats for unit axes, three for the position (x, 0, -x), then
// the two extra words. Only x and the extras differ between records, so a mix-up shows in the
// comparison.
void instance(quor_fixtures::ByteWriter& w, float x, std::uint32_t a, std::uint32_t b) {
  w.f32_le(1).f32_le(0).f32_le(0).f32_le(0).f32_le(1).f32_le(0).f32_le(0).f32_le(0).f32_le(1);
  w.f32_le(x).f32_le(0).f32_le(-x);
  w.u32_le(a).u32_le(b);
}

// "lamp" reserves 3 instances and stores 2, "cone" reserves and stores 1; byte by byte from the
// format's tables.
Buffer hand_written() {
  // The offsets follow from the sizes: two entries of 52 bytes after the 40-byte header end at
  // 144, three records of 56 bytes end at 312, and two names of five bytes with their NULs end at
  // 322.
  quor_fixtures::ByteWriter w;
  w.u32_le(0);                                                          // 0: zero
  w.f32_le(-5).f32_le(0).f32_le(-5).f32_le(5).f32_le(3).f32_le(5);      // 4: bounds
  w.u32_le(4).u32_le(40).u32_le(2);                                     // 28: total, table, prototypes
  w.u32_le(312);                                                        // 40: lamp: name
  w.f32_le(-1).f32_le(0).f32_le(-1).f32_le(1).f32_le(4).f32_le(1);      // 44: bounds
  w.u32_le(3).u32_le(0).u32_le(144).u32_le(2).u32_le(11).u32_le(0);     // 68: reserved, first, offset, stored, value, -
  w.u32_le(317);                                                        // 92: cone: name
  w.f32_le(0).f32_le(0).f32_le(0).f32_le(0.5f).f32_le(1).f32_le(0.5f);  // 96: bounds
  w.u32_le(1).u32_le(3).u32_le(256).u32_le(1).u32_le(12).u32_le(0);     // 120
  instance(w, 1, 5, 6);                                                 // 144
  instance(w, 2, 7, 8);                                                 // 200
  instance(w, 3, 9, 10);                                                // 256
  w.text("lamp").u8(0).text("cone").u8(0);                              // 312, to 322
  return std::move(w).take();
}

TEST(Ornaments, ReadsTheHandWrittenFile) {
  const Buffer bytes = hand_written();
  ASSERT_EQ(bytes.size(), 322u);
  const auto ornaments = read(bytes);
  ASSERT_TRUE(ornaments) << ornaments.error().text();
  EXPECT_EQ(ornaments->bounds, (Bounds{-5, 0, -5, 5, 3, 5}));
  EXPECT_EQ(ornaments->total, 4u);
  ASSERT_EQ(ornaments->prototypes.size(), 2u);
  const Prototype& lamp = ornaments->prototypes[0];
  EXPECT_EQ(lamp.name, "lamp");
  EXPECT_EQ(lamp.first, 0u);
  EXPECT_EQ(lamp.reserved, 3u);
  EXPECT_EQ(lamp.stored, 2u);
  EXPECT_EQ(lamp.value, 11u);
  ASSERT_EQ(lamp.instances.size(), 2u);
  // The four columns of the matrix are listed in turn, so the position 2, 0, -2 stands in the last
  // four values, before the closing 1.
  EXPECT_EQ(lamp.instances[1], (placement_table::Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, -2, 1}));
  EXPECT_EQ(lamp.extras, (std::vector<std::array<std::uint32_t, 2>>{{5, 6}, {7, 8}}));
  const Prototype& cone = ornaments->prototypes[1];
  EXPECT_EQ(cone.first, 3u);  // three past the lamp's first: its reserved count, not its stored one
  EXPECT_EQ(cone.extras, (std::vector<std::array<std::uint32_t, 2>>{{9, 10}}));

  writer::File file{
      {-5, 0, -5, 5, 3, 5},
      {{"lamp", {-1, 0, -1, 1, 4, 1}, 3, 11, {}}, {"cone", {0, 0, 0, 0.5f, 1, 0.5f}, std::nullopt, 12, {}}}};
  // Mirrors instance() above, with a + 1 as the second extra word, to match the pairs 5 and 6, 7
  // and 8, 9 and 10.
  const auto at = [](float x, std::uint32_t a) {
    return writer::Instance{{1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, -x}, {a, a + 1}};
  };
  file.prototypes[0].instances = {at(1, 5), at(2, 7)};
  file.prototypes[1].instances = {at(3, 9)};
  // The cone gives no reserved count to the writer, and the bytes still match, so the writer puts
  // in the number of stored instances, 1.
  EXPECT_EQ(writer::write(file), bytes);

  // The entries' last four bytes are not read; prototype bounds are not checked for inversion.
  EXPECT_TRUE(read(with_u32_le(bytes, 88, 0xDEADBEEF)));
  // Offset 96 is the cone's minimum x; 9 lies above its maximum of 0.5.
  EXPECT_TRUE(read(with_f32_le(bytes, 96, 9)));
}

TEST(Ornaments, KeepsTheStringPoolForTextsAtFileOffsets) {
  const auto ornaments = read(hand_written()).value();
  EXPECT_EQ(ornaments.pool_at, 312u);
  // The length is given because the literal contains NULs and would otherwise end after "lamp".
  EXPECT_EQ(ornaments.pool, std::string("lamp\0cone\0", 10));
  EXPECT_EQ(ornaments.pool_text(312), "lamp");
  // An offset may point into the middle of a name; the text runs from there to the next NUL.
  EXPECT_EQ(ornaments.pool_text(314), "mp");
  EXPECT_EQ(ornaments.pool_text(317), "cone");
  // Byte 321 is the last NUL, so it is inside the pool but its text is empty.
  EXPECT_EQ(ornaments.pool_text(321), "");
  // Outside the pool: before it (the lamp's class word of 11 points into the header) or past it.
  EXPECT_EQ(ornaments.pool_text(ornaments.prototypes[0].value), "");
  EXPECT_EQ(ornaments.pool_text(322), "");
  // The largest offset checks that the bounds test does not wrap around.
  EXPECT_EQ(ornaments.pool_text(std::numeric_limits<std::uint64_t>::max()), "");
}

TEST(Ornaments, EveryPrefixIsRefused) {
  const Buffer bytes = hand_written();
  // Cuts after the table are caught through the names: up to 312 bytes the name table lies outside
  // the file, from 313 to 316 "lamp" has no NUL, at 317 the cone's name offset equals the length,
  // and from 318 on "cone" has no NUL.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read(std::span(bytes).first(n))) << n;
  }
  EXPECT_EQ(read(std::span(bytes).first(3)).error(), (Error{0, range_exceeded}));
  EXPECT_EQ(read(std::span(bytes).first(35)).error(), (Error{32, range_exceeded}));
  EXPECT_EQ(read(std::span(bytes).first(39)).error(), (Error{36, range_exceeded}));
  // The table needs 144 bytes, and the error is at its start, 40.
  EXPECT_EQ(read(std::span(bytes).first(100)).error(), (Error{40, range_exceeded}));
}

TEST(Ornaments, RefusesEachCorruptionAtItsOffset) {
  const Buffer good = hand_written();
  // Several cases rely on which check comes first. Raising the cone's stored count alone stops at
  // the comparison with reserved, so the case that runs into the names raises both: 256 + 2 * 56 =
  // 368 is past 312. A bad float is reported at the start of its run, so byte 244 gives 200. Six
  // prototypes would need 40 + 6 * 52 = 352 bytes, more than the file has.
  const struct {
    const char* what;
    Buffer bytes;
    Error error;
  } cases[] = {
      {"first word", with_u32_le(good, 0, 1), {0, "unsupported ornament header"}},
      {"table offset", with_u32_le(good, 32, 36), {0, "unsupported ornament header"}},
      {"header bound not finite", with_f32_le(good, 24, nan), {4, "nonfinite ornament value"}},
      {"no prototypes", with_u32_le(good, 36, 0), {28, "ornament count limit exceeded"}},
      {"too many prototypes", with_u32_le(good, 36, 100'001), {28, "ornament count limit exceeded"}},
      {"total above bound", with_u32_le(good, 28, 1'000'001), {28, "ornament count limit exceeded"}},
      {"table past the end", with_u32_le(good, 36, 6), {40, range_exceeded}},
      {"names inside the table", with_u32_le(good, 92, 100), {40, "ornament name table outside file"}},
      {"name offset past the end", with_u32_le(good, 92, 322), {92, "ornament name offset invalid"}},
      {"duplicate name", with_u32_le(good, 92, 312), {312, "ornament name empty or duplicated"}},
      {"prototype bound not finite", with_f32_le(good, 100, nan), {96, "nonfinite ornament value"}},
      {"first index", with_u32_le(good, 124, 2), {92, "ornament ranges not contiguous or exceed total"}},
      {"stored above reserved", with_u32_le(good, 132, 2), {92, "ornament ranges not contiguous or exceed total"}},
      {"instance offset", with_u32_le(good, 128, 200), {92, "ornament ranges not contiguous or exceed total"}},
      {"overflow", with_u32_le(good, 120, 0xFFFFFFFF), {92, "ornament instance count overflow"}},
      {"instances into the names", with_u32_le(with_u32_le(good, 120, 2), 132, 2), {256, range_exceeded}},
      {"instance float not finite", with_f32_le(good, 200 + 44, nan), {200, "nonfinite ornament value"}},
      {"total differs", with_u32_le(good, 28, 5), {28, "ornament totals do not match table boundaries"}},
      {"unterminated name", with_u32_le(good, 318, 0x656e6f63), {317, "ornament name lacks bounded terminator"}},
  };
  for (const auto& c : cases) {
    const auto result = read(c.bytes);
    // Stops before error() is called on a result that holds a value.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(Ornaments, NameTableOneByteLateLeavesAGap) {
  Buffer bytes = hand_written();
  // The extra byte sits between the last record and the names, and both name offsets are moved up
  // by one to match. The entries then read without error, but the records end at 312 and the names
  // start at 313, which only the final comparison notices.
  bytes.insert(bytes.begin() + 312, 0xAA);
  bytes = with_u32_le(with_u32_le(bytes, 40, 313), 92, 318);
  EXPECT_EQ(read(bytes).error(), (Error{28, "ornament totals do not match table boundaries"}));
}

TEST(Ornaments, NamesUpTo4096Bytes) {
  writer::File file{{0, 0, 0, 1, 1, 1}, {{std::string(4096, 'n'), {0, 0, 0, 1, 1, 1}, std::nullopt, 0, {}}}};
  ASSERT_TRUE(read(writer::write(file)));
  file.prototypes[0].name += 'n';
  // With 4097 characters the NUL is byte 4098, just outside the 4097-byte window that is searched.
  // There is one entry and no instance, so the name starts right after the table, at 92.
  EXPECT_EQ(read(writer::write(file)).error(), (Error{40 + 52, "ornament name lacks bounded terminator"}));
}

}  // namespace
}  // namespace quor_formats::ornaments
