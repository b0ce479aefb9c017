/*
 * Exercises the fixed-width loaders on small arrays, first for byte order and then for range
 * checks. Both tests share one six-byte buffer, so the expected values and refusal offsets follow
 * from its contents and length.
 */
#include "quor_formats/core/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "quor_formats/testing/print.hpp"

namespace quor_formats {
namespace {

// The bytes all differ, so a swapped order changes the result. The 0x80 at index 4 sets the sign
// bit of the big-endian 16-bit value there.
constexpr std::array<std::uint8_t, 6> buffer{0x01, 0x02, 0x03, 0x04, 0x80, 0x3f};

TEST(Bytes, TheNameGivesTheByteOrder) {
  EXPECT_EQ(load_u8(buffer, 4), 0x80);
  EXPECT_EQ(load_u16_le(buffer, 0), 0x0201);
  EXPECT_EQ(load_u16_be(buffer, 0), 0x0102);
  EXPECT_EQ(load_u32_le(buffer, 0), 0x04030201u);
  EXPECT_EQ(load_u32_be(buffer, 0), 0x01020304u);
  EXPECT_EQ(load_i16_be(buffer, 4), static_cast<std::int16_t>(0x803f));
  EXPECT_EQ(load_i32_le(std::array<std::uint8_t, 4>{0xfe, 0xff, 0xff, 0xff}, 0), -2);
  // Bytes 2 to 5 are 03 04 80 3f, which read little-endian give the word 0x3f800403.
  EXPECT_EQ(load_f32_le(buffer, 2), std::bit_cast<float>(0x3f800403u));
  EXPECT_EQ(load_f32_be(std::array<std::uint8_t, 4>{0x3f, 0x80, 0, 0}, 0), 1.0f);
  EXPECT_EQ(load_u64_be(std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 1, 2}, 0), 0x0102u);
  EXPECT_EQ(load_u24_be(buffer, 1), 0x020304u);
  EXPECT_EQ(load_u24_be(buffer, 3), 0x04803fu);  // the high byte of the word stays clear
}

TEST(Bytes, ALoadPastTheEndIsRefusedAtTheOffsetAsked) {
  EXPECT_EQ(load_u16_le(buffer, 4), 0x3f80);  // the last two bytes, exactly at the end
  EXPECT_EQ(load_u16_le(buffer, 5).error(), (Error{5, range_exceeded}));
  EXPECT_EQ(load_u32_be(buffer, 3).error(), (Error{3, range_exceeded}));
  EXPECT_EQ(load_u8(buffer, 6).error(), (Error{6, range_exceeded}));
  // Adding the four bytes of a u32 would wrap to 2, which a plain comparison with the size 6 would
  // accept.
  const auto huge = std::numeric_limits<std::uint64_t>::max() - 1;  // offset + size would wrap
  EXPECT_EQ(load_u32_le(buffer, huge).error(), (Error{huge, range_exceeded}));
  EXPECT_EQ(load_u8(Bytes{}, 0).error(), (Error{0, range_exceeded}));
  EXPECT_EQ(load_u24_be(buffer, 4).error(), (Error{4, range_exceeded}));
  EXPECT_EQ(load_u24_be(buffer, huge).error(), (Error{huge, range_exceeded}));
}

}  // namespace
}  // namespace quor_formats
