/*
 * Tests the JPAK index reader on archives built in memory, both by hand and by the fixture writer.
 * The hand-written one is the base for most refusals: one 32-bit word is patched at a time, and
 * the exact offset and message of the resulting error are compared. Other tests cover limits on
 * names, empty payloads and truncation at each length.
 */
#include "quor_formats/container/jpk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_formats::jpk {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::jpk;
using Buffer = std::vector<std::uint8_t>;

// An archive written field by field from the format's tables, independent of the writer: one
// entry "a.bin" with a 3-byte payload, distinct header and entry words.
Buffer hand_written() {
  // The offsets depend on each other: the name starts at 64, right after the 32-byte header and
  // one 32-byte entry, and its six bytes with the zero put the payload at 70. The total is 73
  // bytes, which the refusal and prefix tests rely on.
  ByteWriter w;
  w.text("JPAK").u32_le(0).u32_le(1);                       // 0: magic, variant, count
  w.u32_le(11).u32_le(12).u32_le(13).u32_le(14).u32_le(15); // 12: header words 1 to 5
  w.u32_le(64).u32_le(3).u32_le(70).u32_le(3);              // 32: name, declared, payload, length
  w.u32_le(21).u32_le(22).u32_le(23).u32_le(24);            // 48: entry words 1 to 4
  w.text("a.bin").u8(0);                                    // 64: name
  w.u8(7).u8(8).u8(9);                                      // 70: payload, to 73
  return std::move(w).take();
}

// Takes the bytes by value and returns a new buffer, so the caller's archive stays intact for the
// next case.
Buffer patched(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_le(offset, value);
  return std::move(w).take();
}

// An unexpected success is recorded as a test failure and gives a default Error, so that error()
// is not called on a result that holds a value.
Error error_of(const Buffer& bytes) {
  const auto result = inspect(bytes);
  EXPECT_FALSE(result);
  return result ? Error{} : result.error();
}

TEST(Jpk, InspectsTheHandWrittenArchive) {
  const Buffer bytes = hand_written();
  const auto index = inspect(bytes);
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ(index->count, 1u);
  EXPECT_EQ(index->header_words, (std::array<std::uint32_t, 5>{11, 12, 13, 14, 15}));
  ASSERT_EQ(index->entries.size(), 1u);
  const Entry& entry = index->entries[0];
  EXPECT_EQ(entry.name, "a.bin");
  // Equal text would also pass for a copy; comparing addresses shows that the name lies in the
  // archive itself, at offset 64.
  EXPECT_EQ(entry.name.data(), reinterpret_cast<const char*>(bytes.data() + 64)) << "names are views";
  EXPECT_EQ(entry.start, 70u);
  EXPECT_EQ(entry.end, 73u);
  EXPECT_EQ(entry.declared_size, 3u);
  EXPECT_EQ(entry.words, (std::array<std::uint32_t, 4>{21, 22, 23, 24}));
}

TEST(Jpk, InspectsWriterArchivesWithDuplicateNamesAndEmptyPayloads) {
  const Buffer bytes = writer::write(writer::Archive{
      {{"track.pssg", {1, 2, 3, 4}, {}, {}}, {"track.pssg", {5}, {}, 99}, {"empty", {}, {}, {}}}, {}});
  const auto index = inspect(bytes);
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_EQ(index->entries.size(), 3u);
  EXPECT_EQ(index->entries[0].name, "track.pssg");
  EXPECT_EQ(index->entries[1].name, "track.pssg") << "names need not be unique";
  EXPECT_EQ(index->entries[1].declared_size, 99u) << "the declared size is kept as written";
  EXPECT_EQ(index->entries[0].end - index->entries[0].start, 4u);
  // Reading the byte through the index shows that the second entry leads to its own payload,
  // although it shares its name with the first.
  EXPECT_EQ(bytes[index->entries[1].start], 5u);
  EXPECT_EQ(index->entries[2].start, index->entries[2].end);
}

TEST(Jpk, AnEmptyArchiveIsAValidIndex) {
  const Buffer bytes = writer::write({});
  // With no entries the table ends where the header does, at byte 32, and the file may stop there.
  ASSERT_EQ(bytes.size(), 32u);
  const auto index = inspect(bytes);
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_TRUE(index->entries.empty());
}

TEST(Jpk, NamesUpTo4096BytesWithTheirZeroByte) {
  EXPECT_TRUE(inspect(writer::write(writer::Archive{{{std::string(4096, 'n'), {1}, {}, {}}}, {}})));
  // The name starts at 64, so the scan covers bytes 64 to 4160. With 4096 characters the zero byte
  // is at 4160 and is found; with 4097 it is at 4161, one past the scan.
  const Buffer longer = writer::write(writer::Archive{{{std::string(4097, 'n'), {1}, {}, {}}}, {}});
  EXPECT_EQ(error_of(longer), (Error{64, "entry name exceeds 4096 bytes or is not NUL terminated"}));
  // A name whose bytes run to the end of the archive without a zero byte.
  ByteWriter w;
  // The fills complete the 32-byte header and the 32-byte entry, so the name starts at 64 and the
  // file ends at 67.
  w.text("JPAK").u32_le(0).u32_le(1).fill(20);
  w.u32_le(64).u32_le(0).u32_le(0).u32_le(0).fill(16);
  w.text("abc");
  EXPECT_EQ(error_of(std::move(w).take()), (Error{64, "entry name exceeds 4096 bytes or is not NUL terminated"}));
}

TEST(Jpk, Refusals) {
  const Buffer good = hand_written();
  struct Case {
    const char* what;
    Buffer bytes;
    Error error;
  };
  // Offsets 4 and 8 are the variant and the count; 32, 40 and 44 are the entry's name offset,
  // payload offset and payload length. A payload that runs too far is reported at its start: 70 +
  // 4 = 74 passes the end at 73, yet the error names 70. In the last case a 32-bit sum would wrap
  // to 69 and seem to fit, so the end must be computed in 64 bits.
  const Case cases[] = {
      {"magic", patched(good, 0, 0), {0, "expected JPAK magic"}},
      {"variant 1", patched(good, 4, 1), {4, "unsupported JPAK header variant"}},
      {"count above the limit", patched(good, 8, 100'001), {8, "entry table cannot fit file or exceeds inspector limit"}},
      {"table beyond the file", patched(good, 8, 2), {8, "entry table cannot fit file or exceeds inspector limit"}},
      {"name in the table", patched(good, 32, 63), {63, "entry name overlaps header or table"}},
      {"name in the header", patched(good, 32, 0), {0, "entry name overlaps header or table"}},
      {"name beyond the file", patched(good, 32, 74), {74, "entry name offset exceeds file"}},
      {"name at the end", patched(good, 32, 73), {73, "entry name exceeds 4096 bytes or is not NUL terminated"}},
      {"payload in the table", patched(good, 40, 40), {40, "entry payload overlaps header or table"}},
      {"payload past the end", patched(good, 44, 4), {70, range_exceeded}},
      {"payload offset past the end", patched(good, 40, 74), {74, range_exceeded}},
      {"payload length overflows", patched(good, 44, 0xffffffffu), {70, range_exceeded}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
}

TEST(Jpk, EmptyPayloadsMayStandAnywhereUpToTheEnd) {
  const Buffer good = patched(hand_written(), 44, 0);
  // These are an offset in the header, one in the table and the very end of the file; 74 is the
  // first offset refused.
  for (std::uint32_t offset : {0u, 40u, 73u}) {
    const auto index = inspect(patched(good, 40, offset));
    ASSERT_TRUE(index) << offset << " " << index.error().text();
    EXPECT_EQ(index->entries[0].start, offset);
    EXPECT_EQ(index->entries[0].end, offset);
  }
  EXPECT_EQ(error_of(patched(good, 40, 74)), (Error{74, range_exceeded}));
}

TEST(Jpk, EveryPrefixOfAValidArchiveIsRefused) {
  const Buffer good = hand_written();
  // From 32 to 63 bytes the table does not fit, from 64 to 69 the name has no zero byte, and from
  // 70 to 72 the payload is cut short.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Buffer prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const auto result = inspect(prefix);
    ASSERT_FALSE(result) << n;
    // Header fields are reported at the field that could not be read.
    if (n < 32) {
      // The magic is checked as a whole, so fewer than 4 bytes report 0. After it the offset is
      // rounded down to a word: 10 bytes end inside the count, which is reported at 8.
      EXPECT_EQ(result.error(), (Error{n < 4 ? 0 : n / 4 * 4, range_exceeded})) << n;
    }
  }
}

}  // namespace
}  // namespace quor_formats::jpk
