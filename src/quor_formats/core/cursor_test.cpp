/*
 * Tests the bounded cursor: sequential reads in both byte orders, refusals at the range end,
 * nested ranges and the overflow check beneath them. Reads share the cursor's position, so the
 * order of the expectations matters, and each expected value depends on the reads before it. The
 * last test reads back what the fixture writer produced.
 */
#include "quor_formats/core/cursor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_formats {
namespace {

TEST(Cursor, ReadsBothByteOrders) {
  const std::vector<std::uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x3f, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f};
  Cursor c(data);
  EXPECT_EQ(c.u16_be(), 0x1234);
  EXPECT_EQ(c.u16_le(), 0x7856);
  EXPECT_EQ(c.f32_be(), 1.0f);
  EXPECT_EQ(c.f32_le(), 1.0f);
  EXPECT_TRUE(c.at_end());
  // A fresh cursor starts at 0 again and takes the same twelve bytes as three words.
  Cursor again(data);
  EXPECT_EQ(again.u32_be(), 0x12345678u);
  EXPECT_EQ(again.i32_le(), 0x0000803f);
  EXPECT_EQ(again.u32_le(), 0x3f800000u);
}

TEST(Cursor, RefusesReadsPastTheEndAtTheFieldOffset) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  Cursor c(data);
  ASSERT_TRUE(c.u8());
  // Eight bytes are asked for at offset 1, where four remain.
  const auto wide = c.u64_le();
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), (Error{1, "range exceeds enclosing boundary"}));
  EXPECT_EQ(c.offset(), 1u) << "a failed read does not move the cursor";
  EXPECT_EQ(c.u32_le(), 0x05040302u);
  EXPECT_EQ(c.u8().error().offset, 5u);

  Cursor empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.u8().error(), (Error{0, "range exceeds enclosing boundary"}));
}

TEST(Cursor, SubRangesAreBoundedByTheirDeclaredEnd) {
  const std::vector<std::uint8_t> data = {0, 0, 0, 2, 0xaa, 0xbb, 0xcc};
  Cursor c(data);
  const auto length = c.u32_be();
  ASSERT_TRUE(length);
  auto inner = c.sub(*length);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->u8(), 0xaa);
  // The inner range covers bytes 4 and 5, so one byte is left. The 0xcc at 6 is in the buffer but
  // outside the range, and the error offset still counts from the start of the buffer.
  EXPECT_EQ(inner->u16_le().error(), (Error{5, "range exceeds enclosing boundary"}));
  EXPECT_EQ(c.offset(), 6u);
  // A declared length that overruns is refused at the first byte it covers.
  EXPECT_EQ(c.sub(2).error(), (Error{6, "range exceeds enclosing boundary"}));
  EXPECT_EQ(c.bytes(std::numeric_limits<std::uint64_t>::max()).error().offset, 6u);
  // The end itself is a valid position to seek to; one past it is not.
  EXPECT_TRUE(c.seek(7));
  EXPECT_FALSE(c.seek(8));
}

TEST(Cursor, CheckedEndCatchesOverflow) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(checked_end(4, 4, 8), 8u);
  EXPECT_FALSE(checked_end(4, 5, 8));
  // The sum would wrap to 2, but one byte is left before the end, so the length 4 is refused.
  EXPECT_FALSE(checked_end(max - 1, 4, max));
  // An offset past the end is refused even for a zero length, while an offset equal to the end is
  // accepted.
  EXPECT_FALSE(checked_end(9, 0, 8));
  EXPECT_EQ(checked_end(8, 0, 8), 8u);
}

TEST(Cursor, ReadsWhatTheByteWriterWrites) {
  quor_fixtures::ByteWriter w;
  w.u32_be(0xdeadbeef).u32_le(0xdeadbeef).f32_be(-2.5f).text("PSSG").u64_le(1).fill(2, 0xee);
  // Overwrites the first word, so the first read gives 7.
  w.patch_u32_be(0, 7);
  Cursor c(w.bytes());
  EXPECT_EQ(c.u32_be(), 7u);
  EXPECT_EQ(c.u32_le(), 0xdeadbeefu);
  EXPECT_EQ(c.f32_be(), -2.5f);
  EXPECT_EQ(c.text(4), "PSSG");
  EXPECT_EQ(c.u64_le(), 1u);
  EXPECT_EQ(c.u16_be(), 0xeeee);
  EXPECT_TRUE(c.at_end());
}

}  // namespace
}  // namespace quor_formats
