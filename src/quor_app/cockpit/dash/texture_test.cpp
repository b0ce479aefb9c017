/*
 * Checks the dash's pixel readers against small pssg packages built in memory. Each test writes
 * texture elements to bytes, parses them into a tree, and compares either the pixels or the exact
 * error message. The refusal tests run tables of cases in which one property of a good texture is
 * spoiled, so that each message is tied to its own cause.
 */
#include "quor_app/cockpit/dash/texture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::dash {
namespace {

namespace pssg = quor_fixtures::pssg;

// The callers keep `bytes` in a named variable for as long as the tree is used, because the tree
// reads from those bytes.
quor_formats::pssg::Tree tree_of(const std::vector<std::uint8_t>& bytes) {
  return quor_base::must(quor_formats::pssg::read_tree(bytes));
}

std::vector<std::uint8_t> package(std::vector<pssg::Element> textures) {
  return pssg::write(pssg::database({pssg::library("TEXTURE", std::move(textures))}));
}

// Starts from a valid 4 x 4 element and then overwrites the size and the data separately. The byte
// count therefore need not agree with width times height, which the truncated and oversized cases
// depend on.
pssg::Element mask(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes) {
  pssg::Element out = pssg::texture({.id = "bar_mask", .width = 4, .height = 4, .format = "u8", .payload = {0}});
  pssg::set(out, "width", pssg::u32(width));
  pssg::set(out, "height", pssg::u32(height));
  out.children[0].children[0].data = std::move(bytes);
  return out;
}

TEST(DashTexture, PlainTexelsReorderedToRgba) {
  std::vector<std::uint8_t> bgra(4 * 4 * 4, 0);
  bgra[0] = 10;  // B
  bgra[1] = 20;  // G
  bgra[2] = 30;  // R
  bgra[3] = 40;  // A
  // Only the first texel is set. It is stored as 10, 20, 30, 40 in B, G, R, A order, so it has to
  // come out as 30, 20, 10, 40.
  const auto bytes = package({pssg::texture({.id = "face", .format = "ui8x4", .payload = bgra})});
  const auto tree = tree_of(bytes);
  const auto pixels = rgba(tree, "face");
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(pixels->width, 4u);
  EXPECT_EQ(pixels->height, 4u);
  ASSERT_EQ(pixels->bytes.size(), 64u);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels->bytes.begin(), pixels->bytes.begin() + 4),
            (std::vector<std::uint8_t>{30, 20, 10, 40}));
}

TEST(DashTexture, BlockCompressedDecoded) {
  // One DXT1 block: both end points pure red (0xF800), every index 0.
  const std::vector<std::uint8_t> block{0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  // The end points are little-endian, so 0x00, 0xF8 reads as 0xF800: five red bits of 31, which
  // widen to 255. Index 0 picks the first end point for all 16 texels, and 16 texels of 4 bytes
  // give the 64 bytes expected below.
  const auto bytes = package({pssg::texture({.id = "lamp", .format = "dxt1", .payload = block})});
  const auto tree = tree_of(bytes);
  const auto pixels = rgba(tree, "lamp");
  ASSERT_TRUE(pixels) << pixels.error();
  ASSERT_EQ(pixels->bytes.size(), 64u);
  for (std::size_t t = 0; t < 16; ++t) {
    EXPECT_EQ(std::vector<std::uint8_t>(pixels->bytes.begin() + static_cast<std::ptrdiff_t>(t * 4),
                                        pixels->bytes.begin() + static_cast<std::ptrdiff_t>(t * 4 + 4)),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
  }
}

TEST(DashTexture, TextureRefusals) {
  pssg::Element unknown = pssg::texture({.id = "face", .format = "ui8x4"});
  // The node is there under the right id, but "r16" is not a known format, so the answer is
  // "missing" rather than "undecodable".
  pssg::set(unknown, "texelFormat", pssg::string("r16"));
  // A 4 x 4 texture of 4-byte texels needs 64 bytes; 60 leaves it one texel short.
  pssg::Element short_plain = pssg::texture({.id = "face", .format = "ui8x4", .payload = std::vector<std::uint8_t>(60, 0)});
  struct Case {
    std::string label;
    std::vector<pssg::Element> textures;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", {pssg::texture({.id = "other"})}, "dash texture missing"},
           {"unknown format", {unknown}, "dash texture missing"},
           {"short texels", {short_plain}, "dash texture undecodable"},
       }) {
    const auto bytes = package(c.textures);
    const auto tree = tree_of(bytes);
    const auto pixels = rgba(tree, "face");
    ASSERT_FALSE(pixels) << c.label;
    EXPECT_EQ(pixels.error(), c.message) << c.label;
  }
}

TEST(DashMask, ReadAndRefused) {
  {
    // Six bytes are needed and seven are given, so this also shows that the surplus byte is left
    // out.
    const auto bytes = package({mask(3, 2, {1, 2, 3, 4, 5, 6, 7})});
    const auto tree = tree_of(bytes);
    const auto read = r8(tree, "bar_mask");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (Pixels{3, 2, {1, 2, 3, 4, 5, 6}}));
  }
  pssg::Element plain = mask(2, 2, {0, 0, 0, 0});
  pssg::set(plain, "texelFormat", pssg::string("ui8x4"));
  // Without children there is no image block to search, while "empty data" below has the block
  // with nothing in it; both end in the same message.
  pssg::Element no_block = mask(2, 2, {0, 0, 0, 0});
  no_block.children.clear();
  struct Case {
    std::string label;
    std::vector<pssg::Element> textures;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", {pssg::texture({.id = "other"})}, "dash mask missing"},
           {"not u8", {plain}, "dash mask is not u8"},
           {"no block", {no_block}, "dash mask data missing"},
           {"empty data", {mask(2, 2, {})}, "dash mask data missing"},
           {"short", {mask(2, 2, {1, 2, 3})}, "dash mask truncated"},
           // 2^32 texels: multiplied in 64 bits, so the size is not wrapped to 0.
           {"65536 x 65536", {mask(65536, 65536, {1, 2, 3})}, "dash mask truncated"},
       }) {
    const auto bytes = package(c.textures);
    const auto tree = tree_of(bytes);
    const auto read = r8(tree, "bar_mask");
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error(), c.message) << c.label;
  }
}

}  // namespace
}  // namespace quor_app::dash
