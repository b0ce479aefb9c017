#include "quor_app/race/start/team_livery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quor_app::team_livery {
namespace {

using quor_formats::livery_map::LiveryMap;

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Image l{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) l.rgba.insert(l.rgba.end(), rgba.begin(), rgba.end());
  return l;
}

std::array<std::uint8_t, 4> texel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Two triangles covering the whole body, the pattern read at its centre.
LiveryMap whole(std::array<float, 2> pattern_at) {
  return {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {pattern_at, pattern_at, pattern_at, pattern_at}, {0, 1, 2, 1, 3, 2}, "src"};
}

const std::array<Colour, 3> colours{Colour{200, 10, 30}, Colour{0, 255, 0}, Colour{0, 0, 255}};

TEST(TeamLiveryComposite, TheTransparentBodyShowsTheDesignTheOpaqueKeepsItsPaint) {
  const Image pattern = solid(2, 2, {255, 0, 0, 255});
  const std::vector maps{whole({0.5f, 0.5f})};
  const Painted clear = composite(solid(4, 4, {9, 9, 9, 0}), pattern, maps, colours);
  EXPECT_EQ(clear.covered, 16u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(texel(clear.body, x, y), (std::array<std::uint8_t, 4>{200, 10, 30, 0}));
  }
  const Painted opaque = composite(solid(4, 4, {9, 8, 7, 255}), pattern, maps, colours);
  EXPECT_EQ(opaque.covered, 16u);
  EXPECT_EQ(texel(opaque.body, 2, 1), (std::array<std::uint8_t, 4>{9, 8, 7, 255}));
}

TEST(TeamLiveryComposite, ChannelsMixTheColoursAndOnlyTrianglesArePainted) {
  // A yellow pattern: the first and second colours summed, each channel at most 1.
  const Image pattern = solid(1, 1, {255, 255, 0, 255});
  // The left half only, and a degenerate triangle that paints nothing.
  const LiveryMap left{{{0, 0}, {0.5f, 0}, {0, 1}, {0.5f, 1}, {1, 1}},
                       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                       {0, 1, 2, 1, 3, 2, 3, 3, 4},
                       "left"};
  const Painted out = composite(solid(4, 2, {1, 2, 3, 0}), pattern, std::vector{left}, colours);
  EXPECT_EQ(out.covered, 4u);
  EXPECT_EQ(texel(out.body, 0, 0), (std::array<std::uint8_t, 4>{200, 255, 30, 0}));
  EXPECT_EQ(texel(out.body, 3, 1), (std::array<std::uint8_t, 4>{1, 2, 3, 0}));
}

TEST(TeamLiveryComposite, TheLaterTriangleWins) {
  // A pattern red on the left, blue on the right; two maps over the whole body, the second
  // reading the blue side.
  Image pattern = solid(2, 1, {255, 0, 0, 255});
  pattern.rgba[4] = 0;
  pattern.rgba[6] = 255;
  const std::vector maps{whole({0.25f, 0.5f}), whole({0.75f, 0.5f})};
  const Painted out = composite(solid(2, 2, {0, 0, 0, 0}), pattern, maps, colours);
  EXPECT_EQ(out.covered, 4u);
  EXPECT_EQ(texel(out.body, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
}

TEST(TeamLiveryDecode, ColourSwappedAndDxt3AsItsOwnBlocks) {
  const std::vector<std::uint8_t> bgra(4 * 4 * 4, 0);
  std::vector<std::uint8_t> pixels = bgra;
  pixels[0] = 1;
  pixels[1] = 2;
  pixels[2] = 3;
  pixels[3] = 4;
  quor_formats::texture::Texture t;
  t.base = pixels;
  t.width = 4;
  t.height = 4;
  t.format = quor_formats::texture::Format::Ui8x4;
  const auto colour = decode(t);
  ASSERT_TRUE(colour.has_value()) << colour.error();
  EXPECT_EQ(texel(*colour, 0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 4}));

  // A DXT3 block: explicit alpha 0x8 for every texel, a white colour block.
  std::vector<std::uint8_t> block(16, 0x88);
  const std::uint8_t white[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  std::copy(std::begin(white), std::end(white), block.begin() + 8);
  t.base = block;
  t.format = quor_formats::texture::Format::Dxt3;
  const auto dxt3 = decode(t);
  ASSERT_TRUE(dxt3.has_value()) << dxt3.error();
  EXPECT_EQ(texel(*dxt3, 3, 3), (std::array<std::uint8_t, 4>{255, 255, 255, 0x88}));

  t.base = std::span(block).first(4);
  EXPECT_EQ(decode(t).error(), "undecodable livery texture");
  t.format = quor_formats::texture::Format::Ui8x4;
  EXPECT_EQ(decode(t).error(), "livery texture size");
}

}  // namespace
}  // namespace quor_app::team_livery
