/*
 * Checks PNG encoding and decoding against each other, then their refusals. The first test writes
 * patterned pixels in both channel layouts and compares the decoded bytes one by one; the second
 * passes wrong sizes, a cut file and plain text.
 */
#include "quor_engine/render/png/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quor_engine::render::png {
namespace {

// Distinct bytes per channel and pixel, so a swapped channel or row shows.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, std::size_t channels) {
  // Values run 11, 48, 85 and so on modulo 256, and repeat after 256 bytes. The 64 x 2 RGB case
  // has 384 bytes, but its rows are 192 apart, so they still differ.
  std::vector<std::uint8_t> out(std::size_t{width} * height * channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return out;
}

TEST(Png, RgbAndRgbaReadBackAsWritten) {
  struct Case {
    Channels channels;
    std::uint32_t width, height;
  };
  for (const Case c : {Case{Channels::rgb, 5, 3}, Case{Channels::rgba, 5, 3}, Case{Channels::rgb, 1, 1},
                       Case{Channels::rgb, 64, 2}}) {
    const auto per = static_cast<std::size_t>(c.channels);
    const auto pixels = pattern(c.width, c.height, per);
    auto bytes = encode(c.width, c.height, c.channels, pixels);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto back = decode(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    // Decoding gives RGBA: an RGB file reads back opaque.
    ASSERT_EQ(back->rgba.size(), std::size_t{c.width} * c.height * 4);
    for (std::size_t p = 0; p < std::size_t{c.width} * c.height; ++p) {
      for (std::size_t k = 0; k < per; ++k) {
        // The strides differ for RGB: pixel 2 starts at byte 6 of the input and at byte 8 of the
        // decoded RGBA.
        ASSERT_EQ(back->rgba[p * 4 + k], pixels[p * per + k]) << p << " " << k;
      }
      if (c.channels == Channels::rgb) {
        ASSERT_EQ(back->rgba[p * 4 + 3], 255) << p;
      }
    }
  }
}

TEST(Png, WrongSizesAndBrokenFilesAreRefused) {
  // Four channels give 16 bytes where 2 x 2 RGB needs 12.
  EXPECT_EQ(encode(2, 2, Channels::rgb, pattern(2, 2, 4)).error(), "a PNG needs width x height x 3 bytes of RGB");
  // Empty pixels do match 0 x 2 x 4 bytes, so the zero width itself must be what is refused.
  EXPECT_EQ(encode(0, 2, Channels::rgba, {}).error(), "a PNG needs width x height x 4 bytes of RGBA");
  const auto bytes = encode(4, 4, Channels::rgb, pattern(4, 4, 3));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_FALSE(decode(std::span(*bytes).first(bytes->size() / 2)).has_value());
  // Nine bytes that do not start with the PNG signature.
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode(text).has_value());
}

}  // namespace
}  // namespace quor_engine::render::png
