/*
 * Runs one sample record of 28 words through the typed accessors, the raw word view and the layout
 * checks. The field constants are shared by the tests and fill the record without gaps, except in
 * word 2, where only the lowest and highest byte are named. Values written through one access path
 * are read back through another or from the plain array, so a wrong offset or shift shows up.
 */
#include "quor_world/core/word_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <cstdint>

namespace quor_world::word_record {
namespace {

constexpr Word link{at_word(0)};
constexpr Float mass{at_word(1)};
constexpr Byte low{at_word(2, 0)};
constexpr Byte high{at_word(2, 3)};
constexpr Vector velocity{at_word(3)};
// A matrix takes sixteen words, here 7 to 22, so the next field starts at word 23.
constexpr Matrix pose{at_word(7)};
constexpr Floats<3> damping{at_word(23)};
constexpr Words<2> tail{at_word(26)};

TEST(WordRecord, FieldsReadAndWriteTheirWordsAsTheirType) {
  std::array<std::uint32_t, 28> r{};
  // A filler other than zero tells an untouched word from one that was written with 0.
  r.fill(0xCDCDCDCDu);
  set(r, link, 7u);
  set(r, mass, -0.0f);
  set(r, velocity, Vec4{1.0f, 2.0f, 3.0f, 0.0f});
  Mat4 m = Mat4::identity();
  m[3] = Vec4{4.0f, 5.0f, 6.0f, 1.0f};
  set(r, pose, m);
  set(r, damping[2], 0.5f);

  EXPECT_EQ(r[0], 7u);
  EXPECT_EQ(r[1], 0x80000000u);  // float bits, sign of -0 kept
  EXPECT_EQ(get(r, link), 7u);
  EXPECT_TRUE(bits_equal(get(r, velocity), Vec4{1.0f, 2.0f, 3.0f, 0.0f}));
  EXPECT_TRUE(bits_equal(get(r, pose), m));
  EXPECT_TRUE(bits_equal(get(r, pose.row(3)), m[3]));
  EXPECT_EQ(get(r, pose.element(3, 1)), 5.0f);
  EXPECT_EQ(get(r, damping[2]), 0.5f);
  EXPECT_EQ(r[25], bits(0.5f));
  EXPECT_EQ(r[23], 0xCDCDCDCDu);  // neighbours untouched
  EXPECT_EQ(r[26], 0xCDCDCDCDu);
}

TEST(WordRecord, BytesLeaveTheRestOfTheirWord) {
  std::array<std::uint32_t, 28> r{};
  r[2] = 0x11223344u;
  EXPECT_EQ(get(r, low), 0x44);
  EXPECT_EQ(get(r, high), 0x11);
  set(r, high, 0x01);
  set(r, low, 0x00);
  // Only the outer bytes change: 0x11 becomes 0x01 and 0x44 becomes 0x00, while 0x22 and 0x33
  // stay.
  EXPECT_EQ(r[2], 0x01223300u);
}

TEST(WordRecord, WordsViewTheRawBitsOfAField) {
  std::array<std::uint32_t, 28> r{};
  for (std::uint32_t& w : words(r, tail)) w = 9;
  EXPECT_EQ(r[26], 9u);
  EXPECT_EQ(r[27], 9u);
  // Through a const record the same call yields read-only words.
  const auto& read = r;
  EXPECT_EQ(words(read, velocity).size(), 4u);
  EXPECT_EQ(words(read, tail).front(), 9u);
  const std::span<const std::uint32_t> view(r);
  EXPECT_EQ(get(view, tail[1]), 9u);
}

TEST(WordRecord, AWordKindIsAByteAddressedFieldOnWholeWords) {
  static_assert(std::same_as<Float, Field<float>> && std::same_as<Floats<3>, Range<float, 3>>);
  static_assert(mass.offset == 4 && high.offset == 11 && high.word() == 2 && high.byte() == 3);
  // Element (3, 1) lies 16 * 3 + 4 * 1 = 52 bytes, or 13 words, into the pose.
  static_assert(pose.element(3, 1).offset == 4 * (7 + 13) && damping.word_end() == 26);
  std::array<std::uint32_t, 28> r{};
  set(r, high, std::uint8_t{0x7F});
  set(r, velocity.lane(1), 2.0f);
  // A view reads the same bytes under their offsets, and a field converts to its word.
  const BasicView<const std::uint32_t> view{std::span<const std::uint32_t>(r)};
  EXPECT_EQ(get(view, Field<std::uint8_t>{11}), 0x7F);
  // Byte 11 is the high byte of the half-word at 10, so 0x7F appears there shifted up by 8.
  EXPECT_EQ(get(view, Field<std::uint16_t>{10}), 0x7F00);
  EXPECT_EQ(get(view, Field<float>{16}), 2.0f);
  EXPECT_EQ(r[high], 0x7F000000u);
  EXPECT_EQ(load<std::uint32_t>(view, 8), 0x7F000000u);
  EXPECT_EQ(load<std::uint32_t>(view, 9), std::nullopt);  // misaligned
}

TEST(WordRecord, LayoutChecksFindOverlapsAndOverflow) {
  // Checked as constant expressions, because layout headers prove their records at compile time.
  static_assert(disjoint(extents(link, mass, low, high, velocity, pose, damping, tail)));
  static_assert(fits(extents(link, mass, low, high, velocity, pose, damping, tail), 28));
  EXPECT_FALSE(fits(extents(link, tail), 27));            // the tail needs word 27
  EXPECT_FALSE(disjoint(extents(velocity, Float{at_word(6)})));  // word 6 is the velocity's w
  EXPECT_FALSE(disjoint(extents(pose, velocity.lane(3), Vector{at_word(22)})));  // the pose ends at word 22
  EXPECT_FALSE(disjoint(extents(low, Word{at_word(2)})));        // a byte and its whole word
  EXPECT_TRUE(disjoint(extents(low, high, Byte{at_word(2, 1)})));  // different bytes of one word
}

}  // namespace
}  // namespace quor_world::word_record
