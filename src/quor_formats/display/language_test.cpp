/*
 * Checks the language reader with tables from three sources: one spelled out byte by byte, ones
 * produced by the fixture writer, and valid files with single fields patched. The first does not
 * depend on the writer, so a mistake common to writer and reader would still show. Many refusals
 * are compared with their exact offset, which ties these tests to the file layout: with empty hash
 * chunks the index tag stands at 24, and its entries start 12 bytes later.
 */
#include "quor_formats/display/language.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/display/language_writer.hpp"

namespace quor_formats::language {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::language;
using Buffer = std::vector<std::uint8_t>;

// A table written field by field from the format's tables, independent of the writer: one
// entry "k" -> "v", empty hash chunks.
Buffer hand_written() {
  ByteWriter w;
  w.text("LNGT").u32_be(66);                // 0: magic, 4: total size
  w.text("HSHS").u32_be(0);                 // 8
  w.text("HSHT").u32_be(2).u8(9).u8(9);     // 16: a body that is skipped unread
  w.text("SIDA").u32_be(8).u32_be(1);       // 26: index size, entry count
  w.u32_be(0).u32_be(0);                    // 38: entry 0
  w.text("SIDB").u32_be(2).text("k").u8(0); // 46
  w.text("LNGB").u32_be(2).text("v").u8(0); // 56, to 66
  return std::move(w).take();
}

// Takes its buffer by value, so the caller's table stays intact and calls can be nested to change
// two fields.
Buffer patched(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_be(offset, value);
  return std::move(w).take();
}

// An accepted table is recorded as a failure and gives a default Error, so the caller can go on to
// the next case without reading a missing error.
Error error_of(const Buffer& bytes) {
  const auto result = read(bytes);
  EXPECT_FALSE(result);
  return result ? Error{} : result.error();
}

TEST(Language, ReadsTheHandWrittenTable) {
  const Buffer bytes = hand_written();
  ASSERT_EQ(bytes.size(), 66u);
  const auto table = read(bytes);
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->texts.size(), 1u);
  EXPECT_EQ(table->get("k"), "v");
  // Lookups are exact: case matters, and the terminating zero is not part of the stored key.
  EXPECT_EQ(table->get("K"), std::nullopt);
  EXPECT_EQ(table->get(std::string_view("k\0", 2)), std::nullopt);
}

TEST(Language, ReadsWriterTablesAndKeepsTheFirstOfEachIdentifier) {
  const Buffer bytes = writer::write(writer::Table{{{"menu.start", "Start race"},
                                                     {"menu.quit", "Quit"},
                                                     {"menu.start", "Second start"},
                                                     {"empty", ""}},
                                                    {1, 2, 3},
                                                    {}});
  const auto table = read(bytes);
  ASSERT_TRUE(table) << table.error().text();
  // Four entries go in, and the repeated "menu.start" is dropped, not overwritten.
  EXPECT_EQ(table->texts.size(), 3u);
  EXPECT_EQ(table->get("menu.start"), "Start race");
  EXPECT_EQ(table->get("menu.quit"), "Quit");
  // An empty text is found, whereas the missing identifier below gives nullopt.
  EXPECT_EQ(table->get("empty"), "");
  EXPECT_EQ(table->get("missing"), std::nullopt);
}

TEST(Language, AnEmptyTableHasNoTexts) {
  const auto table = read(writer::write(writer::Table{}));
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_TRUE(table->texts.empty());
  EXPECT_EQ(table->get(""), std::nullopt);
}

TEST(Language, OffsetsMayPointIntoTheMiddleOfATextAndInvalidBytesAreReplaced) {
  writer::Layout layout;
  // The explicit lengths keep the embedded zeros, at which a plain literal conversion would stop.
  layout.identifiers = std::string("whole\0tail\0bad\0", 15);
  layout.texts = std::string("Start race\0caf\xC3\xA9\xFF\0", 18);
  // Text offset 6 lands inside "Start race" and reads "race" up to the same zero. Offset 11 is the
  // start of the next text, whose stray last byte becomes U+FFFD.
  layout.index = {{0, 0}, {6, 6}, {11, 11}};
  const auto table = read(writer::write(layout));
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->get("whole"), "Start race");
  EXPECT_EQ(table->get("tail"), "race");
  EXPECT_EQ(table->get("bad"), "caf\xC3\xA9\xEF\xBF\xBD");
}

TEST(Language, TextOffsetsAtAndBeyondTheBlobEnd) {
  // Entry 1 sits at p + 12 + 8 with p the "SIDA" offset; its text offset at + 4.
  writer::Layout layout;
  layout.identifiers = std::string("a\0b\0", 4);
  layout.texts = std::string("x\0", 2);
  const std::uint64_t p = 8 + 8 + 8;  // two empty hash chunks
  // The text blob has two bytes, so offset 2 is exactly its end: allowed as a position, but with
  // no zero left to find. Offset 3 below is outside.
  layout.index = {{0, 0}, {2, 2}};
  EXPECT_EQ(error_of(writer::write(layout)), (Error{p + 12 + 8 + 4, "unterminated language string"}));
  layout.index = {{0, 0}, {2, 3}};
  EXPECT_EQ(error_of(writer::write(layout)), (Error{p + 12 + 8 + 4, "language string offset outside its blob"}));
  // A bad identifier offset is reported at the start of the entry, 44 here, and a bad text offset
  // four bytes later at 48.
  layout.index = {{0, 0}, {5, 0}};
  EXPECT_EQ(error_of(writer::write(layout)), (Error{p + 12 + 8, "language string offset outside its blob"}));
  layout.texts = "x";  // the last text is cut: no zero byte before the end
  layout.index = {{0, 0}};
  EXPECT_EQ(error_of(writer::write(layout)), (Error{p + 12 + 4, "unterminated language string"}));
}

TEST(Language, TextsCopiedOutAreBounded) {
  // Every entry may name the same long text, so a file of a few hundred kilobytes could ask for
  // gigabytes of copies; the reader refuses once 64 MiB have been taken out.
  writer::Layout layout;
  layout.identifiers = std::string("a\0", 2);
  layout.texts = std::string(70'000, 'x') + '\0';
  layout.index.assign(1'000, {0, 0});
  const std::uint64_t p = 24;
  // Each entry costs 70,001 bytes, one for "a" and 70,000 for the text. 67,108,864 / 70,001 rounds
  // down to 958, so entries 0 to 957 fit and entry 958 goes over. Its offset is 24 + 12 + 8 * 958
  // = 7,700.
  const std::uint64_t refused = 64ull * 1024 * 1024 / 70'001;  // the first entry past the bound
  EXPECT_EQ(error_of(writer::write(layout)), (Error{p + 12 + 8 * refused, "language texts exceed inspector limit"}));
  // Keeps 958 entries, the largest number under the bound. All share one identifier, so the limit
  // counts bytes processed, not texts kept.
  layout.index.resize(refused);
  EXPECT_TRUE(read(writer::write(layout)));
}

TEST(Language, FramingRefusals) {
  const Buffer good = writer::write(writer::Table{{{"k", "v"}}, {}, {}});
  // The size field of this copy is patched to match in the table below; otherwise the size check
  // would refuse it before the trailing byte is noticed.
  Buffer longer = good;
  longer.push_back(0);
  struct Case {
    const char* what;
    Buffer bytes;
    Error error;
  };
  const std::uint64_t p = 24;
  // Where two checks could catch a fault, the paired patches get past the first: 1,000,001 entries
  // with 8,000,008 bytes agree and fail on the limit alone, and 1,000 entries with 8,000 bytes
  // agree but run past the file. The SIDB tag is at p + 20 because the single entry takes 8 bytes
  // after the 12-byte index header.
  const Case cases[] = {
      {"bad magic", patched(good, 0, 0x4C4E4754u + 1), {0, "expected LNGT language header"}},
      {"size too small", patched(good, 4, static_cast<std::uint32_t>(good.size() - 1)), {4, "language size mismatch"}},
      {"extra byte", patched(longer, 4, static_cast<std::uint32_t>(longer.size())), {good.size(), "trailing bytes after LNGB"}},
      {"HSHT first", patched(good, 8, 0x48534854u), {8, "unexpected language chunk tag"}},
      {"hash body overruns", patched(good, 12, 0x10000u), {16, range_exceeded}},
      {"no SIDA", patched(good, p, 0x53494442u), {p, "expected SIDA string index"}},
      {"size not 8N", patched(good, p + 4, 16), {p, "SIDA count and size disagree"}},
      {"count above the limit", patched(patched(good, p + 8, 1'000'001), p + 4, 8'000'008),
       {p, "SIDA count and size disagree"}},
      {"entries overrun", patched(patched(good, p + 8, 1'000), p + 4, 8'000), {p + 12, range_exceeded}},
      {"SIDB tag", patched(good, p + 20, 0x4C4E4742u), {p + 20, "unexpected language chunk tag"}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
}

TEST(Language, EveryPrefixOfAValidFileIsRefused) {
  const Buffer good = writer::write(writer::Table{{{"menu.start", "Start"}, {"menu.quit", "Quit"}}, {7}, {8, 9}});
  ASSERT_TRUE(read(good));
  // Below 4 bytes the magic is incomplete and the error is at 0; from 4 to 7 the size field cannot
  // be read and it is at 4. Longer prefixes no longer match the stored total.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Buffer prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const auto result = read(prefix);
    ASSERT_FALSE(result) << n;
    if (n < 8) {
      EXPECT_EQ(result.error().offset, n < 4 ? 0u : 4u) << n;
    }
  }
  EXPECT_EQ(read({}).error(), (Error{0, range_exceeded}));
}

TEST(Language, ChunkReportsEachFieldItCannotRead) {
  ByteWriter w;
  // The two leading bytes move the chunk off zero, so the offsets must be absolute. The tag is at
  // 2, the length at 6 and the body at 10, where two of the three promised bytes exist.
  w.fill(2).text("SIDB").u32_be(3).text("ab");
  const Buffer bytes = std::move(w).take();
  // A limit of 3 cuts the tag, 6 and 9 cut the length, and 13 gets as far as the short body.
  for (std::size_t n : {3u, 6u, 9u, 13u}) {
    Cursor cursor(bytes, 2, n);
    const auto body = chunk(cursor, "SIDB");
    ASSERT_FALSE(body) << n;
    const std::uint64_t expected = n < 6 ? 2 : n < 10 ? 6 : 10;
    EXPECT_EQ(body.error(), (Error{expected, range_exceeded})) << n;
    EXPECT_EQ(cursor.offset(), 2u) << "a refused chunk leaves the cursor";
  }
}

}  // namespace
}  // namespace quor_formats::language
