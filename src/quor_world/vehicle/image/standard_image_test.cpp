/*
 * Checks the addressing rules that code working on the car's image relies on, first on small word
 * arrays laid out by hand and then on a full fixture image. A view takes byte offsets over 32-bit
 * words, so most cases write through one side, view or raw words, and read back through the other.
 * The later cases tie the record offset helpers to absolute byte positions and check that the
 * event list stops at its capacity.
 */
#include "quor_world/vehicle/image/standard_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_events.hpp"

namespace quor_world::standard_image {
namespace {

// The image's fields go through the world's one set of layout proofs, on bytes and alignments.
TEST(StandardImage, FieldsAreProvedByTheWorldsLayoutChecks) {
  using word_record::disjoint;
  using word_record::extents;
  using word_record::fits_bytes;
  // The three fields cover bytes 8 to 11, 12 to 13 and 14 to 15, so they touch without sharing a
  // byte and fit a 16-byte block exactly.
  constexpr Field<float> level{8};
  constexpr Field<std::uint16_t> half{12};
  constexpr Range<std::uint8_t, 2> flags{14};
  static_assert(disjoint(extents(level, half, flags)) && fits_bytes(extents(level, half, flags), 16));
  EXPECT_FALSE(fits_bytes(extents(level, half, flags), 15));     // the flags end at byte 16
  EXPECT_FALSE(fits_bytes(extents(Field<float>{6}), 64));        // a float off its word
  EXPECT_FALSE(fits_bytes(extents(Field<std::uint16_t>{13}), 64));  // a half-word on an odd byte
  EXPECT_FALSE(disjoint(extents(half, Range<float, 2>{8})));    // the second float is the half-word's word
  EXPECT_TRUE(disjoint(extents(flags[1], flags[0], level)));     // in any order
}

// A state word reads and writes as its enum, stored as the enum's value.
TEST(StandardImage, StateWordsReadAsTheirEnums) {
  std::array<std::uint32_t, 2> words{};
  const View view(words);
  set(view, Field<PublicationStage>{4}, PublicationStage::standard);
  // Byte offset 4 is the second word; the first stays free for the read in the other direction
  // below.
  EXPECT_EQ(words[1], 2u);
  words[0] = 1;
  EXPECT_EQ(get(view, Field<PublicationMode>{0}), PublicationMode::alternate);
}

TEST(StandardImage, FieldsAreLittleEndianAtByteOffsets) {
  std::array<std::uint32_t, 4> words{0x44332211u, 0x88776655u, 0u, 0u};
  const BasicView<std::uint32_t, ImageBlock> view(words);
  EXPECT_EQ(get(view, Field<std::uint8_t>{0}), 0x11);
  EXPECT_EQ(get(view, Field<std::uint8_t>{3}), 0x44);
  // Bytes 2 and 3 hold 0x33 and 0x44, and the lower address is the low half: 0x4433.
  EXPECT_EQ(get(view, Field<std::uint16_t>{2}), 0x4433);
  EXPECT_EQ(get(view, Field<std::uint16_t>{4}), 0x6655);
  EXPECT_EQ(get(view, Field<std::int32_t>{4}), static_cast<std::int32_t>(0x88776655u));
  set(view, Field<std::uint8_t>{5}, std::uint8_t{0xAB});
  // Byte 5 is bits 8 to 15 of the second word, so only 0x66 changes and its three neighbours
  // survive.
  EXPECT_EQ(words[1], 0x8877AB55u);
  set(view, Field<std::uint16_t>{6}, std::uint16_t{0x1234});
  EXPECT_EQ(words[1], 0x1234AB55u);
  set(view, Field<float>{8}, 1.5f);
  EXPECT_EQ(words[2], bits(1.5f));
  set(view, Field<std::int32_t>{12}, -1);
  EXPECT_EQ(words[3], 0xFFFFFFFFu);
  set(view, Field<Vec4>{0}, Vec4{1.0f, 2.0f, 3.0f, 4.0f});
  // This write covers all four words, so it has to come after the checks on single words.
  EXPECT_TRUE(bits_equal(get(view, Field<Vec4>{0}), Vec4{1.0f, 2.0f, 3.0f, 4.0f}));
}

TEST(StandardImage, OffsetsFromDataAreCheckedNotTrusted) {
  std::array<std::uint32_t, 2> words{1u, 2u};
  const BasicView<std::uint32_t, ImageBlock> view(words);
  EXPECT_EQ(load<std::uint32_t>(view, 4), 2u);
  EXPECT_EQ(load<std::uint32_t>(view, 8), std::nullopt);  // past the end
  EXPECT_EQ(load<std::uint32_t>(view, 2), std::nullopt);  // misaligned
  EXPECT_EQ(load<std::uint16_t>(view, 6), 0u);
  EXPECT_EQ(load<std::uint16_t>(view, 7), std::nullopt);
  EXPECT_EQ(load<std::uint8_t>(view, 7), 0u);
  EXPECT_EQ(load<Vec4>(view, 0), std::nullopt);  // 16 bytes do not fit in 8
  // The offset is 2^64 - 4, a multiple of 4, so alignment alone does not reject it. Adding the
  // 4-byte width would wrap to 0, and a bounds check written as offset plus width would let it
  // through.
  EXPECT_EQ(load<float>(view, std::numeric_limits<std::uint64_t>::max() - 3), std::nullopt);
  EXPECT_FALSE(store<std::uint8_t>(view, 8, 1));
  EXPECT_TRUE(store<std::uint8_t>(view, 7, 9));
  // Byte 7 is the top byte of the second word: 9 lands there, the low 2 stays, and the refused
  // store at 8 left no trace.
  EXPECT_EQ(words[1], 0x09000002u);
}

TEST(StandardImage, FinitenessIsTheExponentField) {
  // In order: a large finite value, positive infinity, the smallest subnormal and a NaN.
  std::array<std::uint32_t, 4> words{bits(3e38f), 0x7F800000u, 0x00000001u, 0xFFC00000u};
  const ConstView view(words);
  EXPECT_TRUE(finite(view, Field<float>{0}));
  EXPECT_FALSE(finite(view, Field<float>{4}));
  EXPECT_TRUE(finite(view, Field<float>{8}));  // a subnormal is finite
  EXPECT_FALSE(finite(view, Field<float>{12}));
  EXPECT_TRUE(all_finite(view, Field<float>{0}, Field<float>{8}));
  // The range covers the second and third words, and the infinity in the second is enough to fail
  // the whole call.
  EXPECT_FALSE(all_finite(view, Field<float>{0}, Range<float, 2>{4}));
  EXPECT_FALSE(finite(view, Field<Vec4>{0}));
}

TEST(StandardImage, TheFixtureIsAFullImageWithItsPrefixInTheRecord) {
  const std::vector<std::uint32_t> words = test::standard_image_words();
  // A fatal check, because the comparison below reads as many words from this vector as the prefix
  // holds.
  ASSERT_EQ(words.size(), image_words);
  const vehicle_force::Frame frame = test::standard_frame();
  EXPECT_TRUE(std::equal(frame.prefix.begin(), frame.prefix.end(), words.begin()));
  EXPECT_EQ(get(frame.image(), field::wheel_count), 4u);
  // 6544 + 3 * 336 = 7552.
  EXPECT_EQ(wheel_record(3), 7552u);
  EXPECT_EQ(wheel(2, wheel_field::radius).offset, 7216u + 224u);
  // The link sits at 360 in its record, written here as 64 + 296 from the axis: 992 + 3 * 368 +
  // 360 = 2456.
  EXPECT_EQ(suspension(3, suspension_field::wheel_link).offset, 1056u + 3u * 368u + 296u);
}

TEST(VehicleEvents, AppendWhileThereIsRoom) {
  vehicle_force::Frame frame = test::standard_frame();
  for (std::uint32_t code = 0; code < 4; ++code) EXPECT_TRUE(vehicle_events::append(frame.image(), code + 1));
  EXPECT_FALSE(vehicle_events::append(frame.image(), 9));
  EXPECT_EQ(get(frame.image(), field::event_count), 4u);
  // The last slot still holds code 4, so the refused 9 overwrote nothing.
  EXPECT_EQ(get(frame.image(), field::events[3]), 4u);
}

}  // namespace
}  // namespace quor_world::standard_image
