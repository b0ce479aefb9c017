#include "quor_formats/render/etc2.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quor_formats::etc2 {
namespace {

Block flat(Pixel p) {
  Block b{};
  b.fill(p);
  return b;
}

std::uint64_t word_of(std::span<const std::uint8_t> bytes) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) w = w << 8 | bytes[i];
  return w;
}

// Block words written by hand from the standard's layouts, with the pixels they decode to.
TEST(Etc2Decode, EveryModeOfHandWrittenWords) {
  struct Case {
    const char* what;
    std::uint64_t word;
    Mode mode;
    std::vector<std::pair<std::size_t, Pixel>> pixels;
  };
  const Case cases[] = {
      // Red 15 and green 15 in 4 bits, tables 0 and 7, left and right halves, every selector +small.
      {"individual", 0xF00F001C00000000, Mode::individual,
       {{0, {255, 2, 2, 255}}, {5, {255, 2, 2, 255}}, {2, {47, 255, 47, 255}}, {15, {47, 255, 47, 255}}}},
      // (16, 0, 31) with deltas (+3, 0, -4), tables 1 and 2, top and bottom halves; pixel 0 takes
      // -large, the rest +small.
      {"differential", 0x8300FC2B00010001, Mode::differential,
       {{0, {115, 0, 238, 255}}, {1, {137, 5, 255, 255}}, {15, {165, 9, 231, 255}}}},
      // Red alone, blue with distance 11; the first row's selectors 0, 1, 2, 3.
      {"t", 0xFB0000F611001010, Mode::t,
       {{0, {255, 0, 0, 255}}, {1, {11, 11, 255, 255}}, {2, {0, 0, 255, 255}}, {3, {0, 0, 244, 255}}, {4, {255, 0, 0, 255}}}},
      // (8, 4, 2) and (1, 2, 3) in 4 bits, stored larger first: distance index 5, 32.
      {"h", 0x4205091E11001010, Mode::h,
       {{0, {168, 100, 66, 255}}, {1, {104, 36, 2, 255}}, {2, {49, 66, 83, 255}}, {3, {0, 2, 19, 255}}}},
      // O (32, 64, 16), H (63, 0, 0), V (0, 127, 63).
      {"planar", 0x4100147F00001FFF, Mode::planar,
       {{0, {130, 129, 65, 255}}, {1, {161, 97, 49, 255}}, {4, {98, 161, 113, 255}}, {15, {126, 127, 159, 255}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_of(c.word), c.mode) << c.what;
    const Block decoded = decode_rgb(c.word);
    for (const auto& [i, p] : c.pixels) EXPECT_EQ(decoded[i], p) << c.what << " pixel " << i;
  }
}

TEST(Etc2Encode, FlatBlocksArePlanarAndReturnedAfterTheFirstStage) {
  // Colours the planar fields hold exactly, and one they do not.
  for (const Pixel p : {Pixel{130, 129, 65, 255}, Pixel{0, 0, 0, 255}, Pixel{255, 255, 255, 255}}) {
    const Block block = flat(p);
    const std::uint64_t word = encode_rgb(block);
    EXPECT_EQ(mode_of(word), Mode::planar);
    EXPECT_EQ(word, planar(block).word);
    EXPECT_EQ(rgb_error(block, decode_rgb(word)), 0u);
  }
  // Grey 128 quantises to (130, 129, 130) in planar: 9 a pixel, 144 in all, above the early exit,
  // so the ETC1 stage is tried and wins with less.
  const Block grey = flat({128, 128, 128, 255});
  EXPECT_EQ(planar(grey).error, 144u);
  const std::uint64_t word = encode_rgb(grey);
  EXPECT_LE(rgb_error(grey, decode_rgb(word)), best_etc1(grey).error);
  EXPECT_LT(rgb_error(grey, decode_rgb(word)), 144u);
}

TEST(Etc2Encode, ASharpTwoColourBlockReachesTOrH) {
  // A checkerboard of red and blue: no grey-axis modifier serves both colours of a half.
  Block block{};
  for (std::size_t i = 0; i < 16; ++i) {
    block[i] = ((i % 4) + (i / 4)) % 2 == 0 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255};
  }
  const std::uint64_t word = encode_rgb(block);
  const Mode mode = mode_of(word);
  EXPECT_TRUE(mode == Mode::t || mode == Mode::h) << static_cast<int>(mode);
  const std::uint32_t etc1 = best_etc1(block).error;
  EXPECT_GT(etc1, good_enough);
  const std::uint32_t decoded = rgb_error(block, decode_rgb(word));
  EXPECT_LE(decoded, etc1);
  EXPECT_LE(decoded, planar(block).error);
  EXPECT_EQ(decoded, best_t_or_h(block).error);  // the stage's own score is the decoded error

  // Two colours in a few pixels each, at every arrangement a random draw gives: whatever the
  // mode, the decoded error never exceeds any stage's best.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const Pixel a{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                  static_cast<std::uint8_t>(random()), 255};
    const Pixel b{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                  static_cast<std::uint8_t>(random()), 255};
    Block mixed{};
    for (Pixel& p : mixed) p = (random() & 1) ? a : b;
    const std::uint32_t got = rgb_error(mixed, decode_rgb(encode_rgb(mixed)));
    EXPECT_LE(got, planar(mixed).error);
    const std::uint32_t first = planar(mixed).error;
    if (first > good_enough) {
      EXPECT_LE(got, best_etc1(mixed).error);
    }
  }
}

TEST(Etc2Encode, EtcOneCandidatesScoreWhatTheyDecodeTo) {
  std::mt19937 random(11);
  for (int round = 0; round < 100; ++round) {
    Block block{};
    for (Pixel& p : block) {
      p = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
           255};
    }
    const Candidate etc1 = best_etc1(block);
    const Mode mode = mode_of(etc1.word);
    EXPECT_TRUE(mode == Mode::individual || mode == Mode::differential);
    EXPECT_EQ(rgb_error(block, decode_rgb(etc1.word)), etc1.error);
    const Candidate th = best_t_or_h(block);
    EXPECT_TRUE(mode_of(th.word) == Mode::t || mode_of(th.word) == Mode::h);
    EXPECT_EQ(rgb_error(block, decode_rgb(th.word)), th.error);
  }
}

TEST(Etc2Encode, PackIndicesPlacesEachPixelColumnFirst) {
  std::array<std::uint8_t, 16> selectors{};
  selectors[1] = 1;  // (1, 0): bit 4, low bit only
  selectors[4] = 2;  // (0, 1): bit 1 + 16, high bit only
  selectors[15] = 3;  // (3, 3): bit 15 and 31
  EXPECT_EQ(pack_indices(selectors), (1u << 4) | (1u << 17) | (1u << 15) | (1u << 31));
}

TEST(EacEncode, FlatAndVaryingAlpha) {
  std::array<std::uint8_t, 16> opaque{};
  opaque.fill(255);
  std::vector<std::uint8_t> out(16);
  std::vector<std::uint8_t> pixels(16 * 4, 255);
  encode_level_rows(pixels, 4, 4, true, 0, 1, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
            (std::vector<std::uint8_t>{0xFF, 0x1D, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24}));
  EXPECT_EQ(encode_alpha(opaque), 0xFF1D924924924924u);
  std::array<std::uint8_t, 16> seven{};
  seven.fill(7);
  EXPECT_EQ(decode_alpha(encode_alpha(seven)), seven);

  // A ramp and two extremes decode close to what they were.
  std::array<std::uint8_t, 16> ramp{};
  for (std::size_t i = 0; i < 16; ++i) ramp[i] = static_cast<std::uint8_t>(i * 17);
  std::array<std::uint8_t, 16> edge{};
  for (std::size_t i = 0; i < 16; ++i) edge[i] = i < 8 ? 0 : 255;
  for (const auto& alpha : {ramp, edge}) {
    const auto back = decode_alpha(encode_alpha(alpha));
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(back[i], alpha[i], 18) << i;  // eight levels over 255
  }
}

TEST(Etc2Level, OverhangingBlocksRepeatTheLastColumnAndRowAndBytesRepeat) {
  // 5 x 3: two blocks in one row; the second repeats column 4 and row 2.
  std::vector<std::uint8_t> pixels(5 * 3 * 4);
  for (std::size_t i = 0; i < 15; ++i) {
    pixels[4 * i] = static_cast<std::uint8_t>(40 * (i % 5));
    pixels[4 * i + 1] = static_cast<std::uint8_t>(90 * (i / 5));
    pixels[4 * i + 2] = static_cast<std::uint8_t>(i * 13);
    pixels[4 * i + 3] = 255;
  }
  EXPECT_EQ(row_bytes(5, false), 16u);
  std::vector<std::uint8_t> out(16);
  encode_level_rows(pixels, 5, 3, false, 0, 1, out);
  Block second{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t y = std::min<std::size_t>(i / 4, 2);
    const std::size_t at = (y * 5 + 4) * 4;
    second[i] = {pixels[at], pixels[at + 1], pixels[at + 2], 255};
  }
  EXPECT_EQ(word_of(std::span(out).subspan(8)), encode_rgb(second));
  std::vector<std::uint8_t> again(16);
  encode_level_rows(pixels, 5, 3, false, 0, 1, again);
  EXPECT_EQ(out, again);

  // Rows written in two calls are the rows of one.
  std::vector<std::uint8_t> tall(5 * 9 * 4);
  for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  std::vector<std::uint8_t> whole(3 * 32);
  encode_level_rows(tall, 5, 9, true, 0, 3, whole);
  std::vector<std::uint8_t> parts(3 * 32);
  encode_level_rows(tall, 5, 9, true, 0, 1, std::span(parts).first(32));
  encode_level_rows(tall, 5, 9, true, 1, 3, std::span(parts).subspan(32));
  EXPECT_EQ(whole, parts);
}

}  // namespace
}  // namespace quor_formats::etc2
