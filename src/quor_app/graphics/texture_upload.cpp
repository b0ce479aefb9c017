/*
 * Turns the bytes of a DDS file into an engine image, leaving compressed blocks as they are. The
 * checks run in a fixed order: header length and magic, then dimensions and level count, then the
 * pixel format, and last the bytes needed by the whole mip chain. The later header reads
 * dereference their result without a test and the size sum shifts by the level number, so both
 * depend on the checks made before them.
 */
#include "quor_app/graphics/texture_upload.hpp"

#include <algorithm>

#include "quor_formats/core/bytes.hpp"

namespace quor_app::texture_upload {

namespace {

using quor_engine::image::TextureFormat;

// The header words read here, as byte offsets into the file (the magic included).
constexpr std::size_t magic_at = 0;
constexpr std::size_t height_at = 12;
constexpr std::size_t width_at = 16;
constexpr std::size_t mip_count_at = 28;
constexpr std::size_t pixel_flags_at = 80;
constexpr std::size_t four_cc_at = 84;
constexpr std::size_t bit_count_at = 88;
constexpr std::size_t red_mask_at = 92;
constexpr std::size_t header_size = 128;
// Keeps the offsets in file order and the last word read inside the header: 92 + 4 = 96, within
// 128. One length check of the file therefore covers every header read.
static_assert(magic_at < height_at && height_at < width_at && width_at < mip_count_at &&
              mip_count_at < pixel_flags_at && pixel_flags_at < four_cc_at && four_cc_at < bit_count_at &&
              bit_count_at < red_mask_at && red_mask_at + 4 <= header_size);

constexpr std::uint32_t four_cc_flag = 0x4;
constexpr std::uint32_t rgb_flag = 0x40;
// Packs four letters with the first in the lowest byte, as a little-endian load sees them: "DXT1"
// becomes 0x31545844. The array of 5 counts the terminating zero, so a literal of another length
// does not compile.
constexpr std::uint32_t code(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

std::expected<std::uint32_t, std::string> word(std::span<const std::uint8_t> dds, std::size_t at) {
  auto value = quor_formats::load_u32_le(dds, at);
  if (!value) return std::unexpected(std::string("truncated DDS header"));
  return *value;
}

}  // namespace

std::expected<quor_engine::image::Image, std::string> image_with_color_space(
    std::span<const std::uint8_t> dds, const quor_engine::image::ImageSampler& sampler, bool srgb) {
  if (dds.size() < header_size) return std::unexpected(std::string("truncated DDS header"));
  auto magic = word(dds, magic_at);
  if (!magic || *magic != code("DDS ")) return std::unexpected(std::string("not a DDS file"));
  const std::uint32_t height = *word(dds, height_at);
  const std::uint32_t width = *word(dds, width_at);
  // A stored count of 0 means the base level alone.
  const std::uint32_t levels = std::max<std::uint32_t>(1, *word(dds, mip_count_at));
  const std::uint32_t flags = *word(dds, pixel_flags_at);
  if (width == 0 || height == 0 || width > 16'384 || height > 16'384) {
    return std::unexpected(std::string("DDS size out of range"));
  }
  // The largest side, 16384 = 2^14, halves down to 1 in 15 levels. The bound also keeps the shifts
  // below under the width of the type.
  if (levels > 15) return std::unexpected(std::string("DDS level count out of range"));

  quor_engine::image::Image image;
  image.width = width;
  image.height = height;
  image.mip_levels = levels;
  image.sampler = sampler;
  std::size_t block_bytes = 0;  // per 4 x 4 block; 0 for 32-bit texels
  bool swap_red_blue = false;
  // The compression code is looked at first, so a header with both flags set is read as
  // compressed.
  if ((flags & four_cc_flag) != 0) {
    const std::uint32_t four_cc = *word(dds, four_cc_at);
    if (four_cc == code("DXT1")) {
      image.format = srgb ? TextureFormat::Bc1RgbaUnormSrgb : TextureFormat::Bc1RgbaUnorm;
      block_bytes = 8;
    } else if (four_cc == code("DXT3")) {
      image.format = srgb ? TextureFormat::Bc2RgbaUnormSrgb : TextureFormat::Bc2RgbaUnorm;
      block_bytes = 16;
    } else if (four_cc == code("DXT5")) {
      image.format = srgb ? TextureFormat::Bc3RgbaUnormSrgb : TextureFormat::Bc3RgbaUnorm;
      block_bytes = 16;
    } else {
      return std::unexpected(std::string("unsupported DDS compression"));
    }
  } else if ((flags & rgb_flag) != 0 && *word(dds, bit_count_at) == 32) {
    const std::uint32_t red_mask = *word(dds, red_mask_at);
    // The position of red alone tells the two accepted byte orders apart.
    if (red_mask != 0x00FF0000u && red_mask != 0x000000FFu) {
      return std::unexpected(std::string("unsupported DDS colour layout"));
    }
    swap_red_blue = red_mask == 0x00FF0000u;  // stored B, G, R, A
    image.format = srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm;
  } else {
    return std::unexpected(std::string("unsupported DDS pixel format"));
  }

  // Adds up the whole chain before copying. An 8 x 8 DXT5 with 3 levels needs 4 + 1 + 1 blocks of
  // 16 bytes, 96 in all.
  std::size_t total = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    // A side that has shifted down to 0 counts as 1, as in a long thin image whose short side runs
    // out first.
    const std::size_t w = std::max<std::uint32_t>(1, width >> level);
    const std::size_t h = std::max<std::uint32_t>(1, height >> level);
    // Partial blocks are stored whole, so a side of 5 texels takes (5 + 3) / 4 = 2 blocks.
    total += block_bytes != 0 ? ((w + 3) / 4) * ((h + 3) / 4) * block_bytes : w * h * 4;
  }
  // The subtraction cannot wrap, since the file is known to hold at least a header. Bytes after
  // the last level are allowed and are not copied.
  if (dds.size() - header_size < total) return std::unexpected(std::string("truncated DDS levels"));
  image.data.assign(dds.begin() + static_cast<std::ptrdiff_t>(header_size),
                    dds.begin() + static_cast<std::ptrdiff_t>(header_size + total));
  if (swap_red_blue) {
    // Exchanges bytes 0 and 2 of each texel and leaves green and alpha in place, so the data
    // matches the red-first format chosen above.
    for (std::size_t i = 0; i + 3 < image.data.size(); i += 4) std::swap(image.data[i], image.data[i + 2]);
  }
  return image;
}

}  // namespace quor_app::texture_upload
