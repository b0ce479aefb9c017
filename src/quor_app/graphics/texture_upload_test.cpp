/*
 * Builds small DDS files in memory and runs them through image_with_color_space. Accepted files
 * are compared byte for byte with the expected image data, and refused ones by their exact error
 * text, so rewording a message breaks these tests.
 */
#include "quor_app/graphics/texture_upload.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/render/dds_writer.hpp"


namespace quor_app::texture_upload {
namespace {

using quor_engine::image::TextureFormat;

// A null code leaves the header without a compression code, so the red mask then describes the
// colour layout.
std::vector<std::uint8_t> dds(std::uint32_t width, std::uint32_t height, std::uint32_t levels, const char* four_cc,
                              std::uint32_t red_mask, const std::vector<std::uint8_t>& body) {
  quor_fixtures::dds::Header header{width, height, levels, std::nullopt, red_mask};
  if (four_cc != nullptr) header.four_cc = four_cc;
  return quor_fixtures::dds::file(header, body);
}

TEST(TextureUpload, BlockCompressedImagesKeepTheirBlocksAndMipChain) {
  // 8 x 8 DXT5: levels of 4, 1 and 1 blocks of 16 bytes.
  std::vector<std::uint8_t> body(16 * 6);
  // The 96 bytes all differ, so a moved, lost or repeated block would show in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  auto image = image_with_color_space(dds(8, 8, 3, "DXT5", 0, body), {}, true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->format, TextureFormat::Bc3RgbaUnormSrgb);
  EXPECT_EQ(image->mip_levels, 3u);
  EXPECT_EQ(image->data, body);
  auto linear = image_with_color_space(dds(4, 4, 0, "DXT1", 0, std::vector<std::uint8_t>(8)), {}, false);
  ASSERT_TRUE(linear.has_value()) << linear.error();
  EXPECT_EQ(linear->format, TextureFormat::Bc1RgbaUnorm);
  EXPECT_EQ(linear->mip_levels, 1u);  // a count of 0 is the base level alone
}

TEST(TextureUpload, StoredBlueFirstColourIsTurnedToRedFirst) {
  auto image = image_with_color_space(dds(2, 1, 1, nullptr, 0x00FF0000u, {1, 2, 3, 4, 5, 6, 7, 8}), {}, true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->format, TextureFormat::Rgba8UnormSrgb);
  // Bytes 1, 2, 3, 4 become 3, 2, 1, 4: the outer colours trade places while green and alpha stay.
  EXPECT_EQ(image->data, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(TextureUpload, RefusesWhatItCannotRead) {
  // Each entry gets past the checks before the one it names. The fourth, for example, has two DXT1
  // levels needing 4 + 1 blocks, 40 bytes, but carries 32.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {{'D', 'D', 'S', ' '}, "truncated DDS header"},
      {dds(4, 4, 1, "DXT9", 0, std::vector<std::uint8_t>(8)), "unsupported DDS compression"},
      {dds(0, 4, 1, "DXT1", 0, std::vector<std::uint8_t>(8)), "DDS size out of range"},
      {dds(8, 8, 2, "DXT1", 0, std::vector<std::uint8_t>(8 * 4)), "truncated DDS levels"},
      {dds(1, 1, 1, nullptr, 0x0000FF00u, {0, 0, 0, 0}), "unsupported DDS colour layout"},
  };
  for (const auto& c : cases) {
    auto image = image_with_color_space(c.bytes, {}, true);
    ASSERT_FALSE(image.has_value()) << c.error;
    EXPECT_EQ(image.error(), c.error);
  }
  auto bad_magic = dds(4, 4, 1, "DXT1", 0, std::vector<std::uint8_t>(8));
  bad_magic[0] = 'X';
  EXPECT_EQ(image_with_color_space(bad_magic, {}, true).error(), "not a DDS file");
}

}  // namespace
}  // namespace quor_app::texture_upload
