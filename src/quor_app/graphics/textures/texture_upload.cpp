/*
 * Turns DDS files into images the GPU can sample, and converts block-compressed images when it
 * cannot take them as they are. An upload path is chosen once before startup from the device's
 * features and the user's setting, then kept in an atomic that later conversions read. New files
 * go through image_with_color_space, which parses and converts them, while images already in the
 * asset store are caught by the systems that install adds. Both routes end in convert, which tries
 * the ETC2 cache where it applies and otherwise decodes to RGBA8. Atomic counters gather the
 * figures for the summary line.
 */
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/graphics/textures/texture_stored.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "quor_app/graphics/textures/texture_cache.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/events.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_app::texture_upload {

namespace {

using quor_engine::image::Image;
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
// The last word must end inside the header, so once a file is known to hold 128 bytes, each of
// these reads succeeds.
static_assert(magic_at < height_at && height_at < width_at && width_at < mip_count_at &&
              mip_count_at < pixel_flags_at && pixel_flags_at < four_cc_at && four_cc_at < bit_count_at &&
              bit_count_at < red_mask_at && red_mask_at + 4 <= header_size);

constexpr std::uint32_t four_cc_flag = 0x4;
constexpr std::uint32_t rgb_flag = 0x40;
// Packs four characters lowest byte first, matching a little-endian load: "DXT1" becomes
// 0x31545844. Going through unsigned char keeps a negative char from spreading its sign over the
// upper bits.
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

// The DDS file as an image, as it is stored.
std::expected<quor_engine::image::Image, std::string> read_dds(std::span<const std::uint8_t> dds,
                                                               const quor_engine::image::ImageSampler& sampler,
                                                               bool srgb) {
  // The reads below dereference word without looking at its error, which this check makes valid.
  if (dds.size() < header_size) return std::unexpected(std::string("truncated DDS header"));
  auto magic = word(dds, magic_at);
  if (!magic || *magic != code("DDS ")) return std::unexpected(std::string("not a DDS file"));
  const std::uint32_t height = *word(dds, height_at);
  const std::uint32_t width = *word(dds, width_at);
  // A level count of zero is taken as one, the base image alone.
  const std::uint32_t levels = std::max<std::uint32_t>(1, *word(dds, mip_count_at));
  const std::uint32_t flags = *word(dds, pixel_flags_at);
  if (width == 0 || height == 0 || width > 16'384 || height > 16'384) {
    return std::unexpected(std::string("DDS size out of range"));
  }
  // 15 levels is the full chain of the largest accepted side, since 16384 halves 14 times to reach
  // 1. The limit also keeps the level shifts below 32.
  if (levels > 15) return std::unexpected(std::string("DDS level count out of range"));

  quor_engine::image::Image image;
  image.width = width;
  image.height = height;
  image.mip_levels = levels;
  image.sampler = sampler;
  std::size_t block_bytes = 0;  // per 4 x 4 block; 0 for 32-bit texels
  bool swap_red_blue = false;
  // A four-character code wins over the RGB flag when a file sets both.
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
    // Only the red mask is read, and it alone decides between the two accepted byte orders.
    if (red_mask != 0x00FF0000u && red_mask != 0x000000FFu) {
      return std::unexpected(std::string("unsupported DDS colour layout"));
    }
    swap_red_blue = red_mask == 0x00FF0000u;  // stored B, G, R, A
    image.format = srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm;
  } else {
    return std::unexpected(std::string("unsupported DDS pixel format"));
  }

  std::size_t total = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const std::size_t w = std::max<std::uint32_t>(1, width >> level);
    const std::size_t h = std::max<std::uint32_t>(1, height >> level);
    // A partly covered block is stored whole, so sides are rounded up to blocks. An 8 x 8 DXT1
    // file with four levels needs 32 + 8 + 8 + 8 = 56 bytes.
    total += block_bytes != 0 ? ((w + 3) / 4) * ((h + 3) / 4) * block_bytes : w * h * 4;
  }
  // The header size was checked above, so the subtraction cannot wrap. Bytes beyond the last level
  // are accepted and left out of the image.
  if (dds.size() - header_size < total) return std::unexpected(std::string("truncated DDS levels"));
  image.data.assign(dds.begin() + static_cast<std::ptrdiff_t>(header_size),
                    dds.begin() + static_cast<std::ptrdiff_t>(header_size + total));
  if (swap_red_blue) {
    for (std::size_t i = 0; i + 3 < image.data.size(); i += 4) std::swap(image.data[i], image.data[i + 2]);
  }
  return image;
}

// The process's upload path and counters: written by configure and by conversions on any
// thread, only ever increased.
std::atomic<std::uint8_t> path_byte{0};
// images_made and the two byte counts change only in image_with_color_space and images_late only
// in convert_ids, while images_decoded and decode_ns are raised in convert for both routes.
std::atomic<std::uint64_t> images_made{0};
std::atomic<std::uint64_t> images_decoded{0};
std::atomic<std::uint64_t> images_late{0};
std::atomic<std::uint64_t> bytes_in{0};
std::atomic<std::uint64_t> bytes_out{0};
std::atomic<std::uint64_t> decode_ns{0};

// Bytes per 4 x 4 block. The uncompressed kind has no blocks, and decode_blocks turns it away
// before asking.
std::size_t block_size(BlockKind kind) { return kind == BlockKind::bc1 ? 8 : 16; }

// Drops the linear or sRGB distinction, which does not affect how the blocks are decoded. An empty
// result means the format is not one of these BC formats, and is_bc relies on that.
std::optional<BlockKind> kind_of(TextureFormat format) {
  switch (format) {
    case TextureFormat::Bc1RgbaUnorm:
    case TextureFormat::Bc1RgbaUnormSrgb:
      return BlockKind::bc1;
    case TextureFormat::Bc2RgbaUnorm:
    case TextureFormat::Bc2RgbaUnormSrgb:
      return BlockKind::bc2;
    case TextureFormat::Bc3RgbaUnorm:
    case TextureFormat::Bc3RgbaUnormSrgb:
      return BlockKind::bc3;
    default:
      return std::nullopt;
  }
}

// decode_in_place asks this before it overwrites the format, so that the decoded image keeps its
// encoding.
bool srgb_format(TextureFormat format) {
  return format == TextureFormat::Bc1RgbaUnormSrgb || format == TextureFormat::Bc2RgbaUnormSrgb ||
         format == TextureFormat::Bc3RgbaUnormSrgb || format == TextureFormat::Rgba8UnormSrgb ||
         format == TextureFormat::Etc2Rgba8UnormSrgb || format == TextureFormat::Etc2Rgb8UnormSrgb;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Index 12 of generation 3 prints as "12v3", and an image addressed by id 9 as "id 9".
std::string handle_text(const quor_engine::assets::Handle<Image>& handle) {
  if (const auto* index = std::get_if<quor_engine::assets::Handle<Image>::Index>(&handle.address)) {
    return std::to_string(index->index) + "v" + std::to_string(index->generation);
  }
  return "id " + std::to_string(std::get<quor_engine::assets::Handle<Image>::Id>(handle.address).value);
}

}  // namespace

// Goes straight to the parser with a default sampler, so neither the chosen path nor the counters
// play a part.
std::expected<quor_engine::image::Image, std::string> read_stored(std::span<const std::uint8_t> dds, bool srgb) {
  return read_dds(dds, {}, srgb);
}

std::string_view summary_name(Path p) {
  switch (p) {
    case Path::native:
      return "bc";
    case Path::etc2_cache:
      return "etc2";
    case Path::rgba8:
      return "rgba8";
  }
  // Reached only by a value outside the named paths, which a cast from a byte could produce.
  return "bc";
}

// The whole choice fits in one atomic byte, so converting threads can read it without a lock.
Path path() { return static_cast<Path>(path_byte.load()); }
void set_path(Path p) { path_byte.store(static_cast<std::uint8_t>(p)); }

// The user's setting is looked at first, then the GPU's features, with BC preferred to ETC2.
// Forcing ETC2 on a GPU without it gives RGBA8 even if that GPU supports BC.
Decision decide(std::optional<settings::TextureFallback> fallback, bool gpu_bc, bool gpu_etc2) {
  using settings::TextureFallback;
  if (fallback == TextureFallback::rgba8) return {Path::rgba8, "rgba8-cpu-decode (forced by texture_fallback)"};
  if (fallback == TextureFallback::etc2) {
    if (gpu_etc2) return {Path::etc2_cache, "etc2-cache (forced by texture_fallback)"};
    return {Path::rgba8, "rgba8-cpu-decode (etc2 forced but the GPU lacks ETC2)"};
  }
  if (gpu_bc) return {Path::native, "bc"};
  if (gpu_etc2) return {Path::etc2_cache, "etc2-cache (no BC support)"};
  return {Path::rgba8, "rgba8-cpu-decode (no BC or ETC2 support)"};
}

quor_engine::render::app::Creation render_creation(std::optional<settings::TextureFallback> fallback) {
  quor_engine::render::app::Creation creation;
  // Any forced fallback, whichever it is, asks for a device without the BC feature.
  if (fallback) creation.disabled_features.push_back(quor_engine::gpu::DeviceFeature::texture_compression_bc);
  return creation;
}

quor_engine::render::app::Creation render_creation() {
  return render_creation(settings::diagnostics().texture_fallback);
}

// Stores the path as a side effect and returns the lines for the caller to print. It has to run
// before the first conversion, because convert reads the stored path.
std::vector<std::string> configure_with(const quor_engine::gpu::Features& features,
                                        std::optional<settings::TextureFallback> fallback) {
  const Decision d = decide(fallback, features.texture_compression_bc, features.texture_compression_etc2);
  set_path(d.path);
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::vector<std::string> lines{std::string("texture upload: gpu_bc=") + b(features.texture_compression_bc) +
                                 " gpu_etc2=" + b(features.texture_compression_etc2) + " path=" +
                                 std::string(d.text)};
  if (d.path == Path::etc2_cache) {
    lines.push_back("texture cache: " + (settings::data_dir() / "texture-cache").string());
  }
  return lines;
}

bool is_bc(TextureFormat format) { return kind_of(format).has_value(); }

// Decodes the eight colour bytes of a block to 16 RGBA texels, row by row. Two 16-bit end colours
// come first, then a 2-bit palette index for each texel.
std::array<std::array<std::uint8_t, 4>, 16> colour_block(std::span<const std::uint8_t, 8> block, bool force_four) {
  const auto c0 = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  const auto c1 = static_cast<std::uint16_t>(block[2] | block[3] << 8);
  // Widens 5 and 6 bit channels by repeating their top bits at the bottom, so the extremes stay
  // exact: 31 becomes 248 | 7 = 255 and 0 stays 0.
  auto widen = [](std::uint16_t c) {
    const unsigned r = (c >> 11) & 31u;
    const unsigned g = (c >> 5) & 63u;
    const unsigned b = c & 31u;
    return std::array<unsigned, 3>{r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
  };
  const auto a = widen(c0);
  const auto z = widen(c1);
  std::array<std::array<std::uint8_t, 4>, 4> palette{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    palette[0][ch] = static_cast<std::uint8_t>(a[ch]);
    palette[1][ch] = static_cast<std::uint8_t>(z[ch]);
    // The order of the end colours selects the mode. If the first is larger there are two blends
    // at thirds, otherwise one midpoint and a transparent black. BC2 and BC3 carry alpha
    // separately, so they force the four-colour mode whatever the order.
    if (force_four || c0 > c1) {
      // Adding 1 before dividing by 3 rounds to nearest: ends of 255 and 0 give 170 here and 85
      // for the other blend.
      palette[2][ch] = static_cast<std::uint8_t>((2 * a[ch] + z[ch] + 1) / 3);
      palette[3][ch] = static_cast<std::uint8_t>((a[ch] + 2 * z[ch] + 1) / 3);
    } else {
      palette[2][ch] = static_cast<std::uint8_t>((a[ch] + z[ch] + 1) / 2);
      palette[3][ch] = 0;
    }
  }
  palette[0][3] = palette[1][3] = palette[2][3] = 255;
  palette[3][3] = (force_four || c0 > c1) ? 255 : 0;
  std::array<std::array<std::uint8_t, 4>, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Each index byte covers one row, with the leftmost texel in the lowest bits: 0xE4 selects
    // entries 0, 1, 2 and 3 from left to right.
    const unsigned index = (block[4 + i / 4] >> (2 * (i % 4))) & 3u;
    out[i] = palette[index];
  }
  return out;
}

// Makes two passes over the levels. The first checks that the data is long enough and sizes the
// output, so the second can read and write without further checks. The levels come out as tightly
// packed RGBA, one after another, and data that is too short gives no result.
std::optional<std::vector<std::uint8_t>> decode_blocks(std::span<const std::uint8_t> data, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t levels, BlockKind kind) {
  if (kind == BlockKind::bgra8) return std::nullopt;
  const std::size_t size = block_size(kind);
  std::size_t total = 0;
  std::size_t read = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    // Shifting a 32-bit value by 32 or more is undefined, and the level count is not limited here,
    // so deep levels are pinned to 1 x 1.
    const std::size_t w = std::max<std::uint32_t>(1, level < 32 ? width >> level : 0);
    const std::size_t h = std::max<std::uint32_t>(1, level < 32 ? height >> level : 0);
    const std::size_t bytes = ((w + 3) / 4) * ((h + 3) / 4) * size;
    // Compared before adding, so read never passes the end of the data and the subtraction does
    // not wrap.
    if (bytes > data.size() - read || read > data.size()) return std::nullopt;
    read += bytes;
    total += w * h * 4;
  }
  std::vector<std::uint8_t> out(total);
  read = 0;
  std::size_t write = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const std::size_t w = std::max<std::uint32_t>(1, level < 32 ? width >> level : 0);
    const std::size_t h = std::max<std::uint32_t>(1, level < 32 ? height >> level : 0);
    const std::size_t bw = (w + 3) / 4;
    const std::size_t bh = (h + 3) / 4;
    for (std::size_t by = 0; by < bh; ++by) {
      for (std::size_t bx = 0; bx < bw; ++bx) {
        const auto block = data.subspan(read + (by * bw + bx) * size, size);
        // In BC2 and BC3 the first eight bytes of a block hold alpha and the colours follow; a BC1
        // block is colour alone.
        const std::span<const std::uint8_t, 8> colour_bytes(block.data() + (kind == BlockKind::bc1 ? 0 : 8), 8);
        auto pixels = colour_block(colour_bytes, kind != BlockKind::bc1);
        if (kind == BlockKind::bc2) {
          std::uint64_t bits = 0;
          for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{block[i]} << (8 * i);
          // BC2 stores four bits of alpha per texel. Multiplying by 17 spreads them over the full
          // range, so 15 becomes 255 and 8 becomes 136.
          for (std::size_t i = 0; i < 16; ++i) pixels[i][3] = static_cast<std::uint8_t>(((bits >> (4 * i)) & 15u) * 17);
        } else if (kind == BlockKind::bc3) {
          const unsigned a0 = block[0];
          const unsigned a1 = block[1];
          std::array<std::uint8_t, 8> alpha{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
          // The order of the two end values selects the alpha mode, much as it does for BC1
          // colours.
          if (a0 > a1) {
            // Six values are blended between the ends, with 3 added to round to nearest. For 255
            // and 0, entry 2 is (6 * 255 + 3) / 7 = 219 and entry 7 is 36.
            for (unsigned j = 2; j < 8; ++j) alpha[j] = static_cast<std::uint8_t>(((8 - j) * a0 + (j - 1) * a1 + 3) / 7);
          } else {
            // Four blended values, leaving the last two entries for exact 0 and 255. For ends of 0
            // and 255, entry 2 is (255 + 2) / 5 = 51.
            for (unsigned j = 2; j < 6; ++j) alpha[j] = static_cast<std::uint8_t>(((6 - j) * a0 + (j - 1) * a1 + 2) / 5);
            alpha[6] = 0;
            alpha[7] = 255;
          }
          std::uint64_t bits = 0;
          // The 3-bit indices cross byte borders, the one for texel 5 starting at bit 15, so the
          // six bytes are joined into one number first.
          for (std::size_t i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
          for (std::size_t i = 0; i < 16; ++i) pixels[i][3] = alpha[(bits >> (3 * i)) & 7u];
        }
        for (std::size_t i = 0; i < 16; ++i) {
          const std::size_t x = 4 * bx + i % 4;
          const std::size_t y = 4 * by + i / 4;
          // Blocks at the right and bottom edges may overhang the image. A level 5 texels wide has
          // two blocks per row, and the last three columns of the second are dropped.
          if (x >= w || y >= h) continue;
          std::copy(pixels[i].begin(), pixels[i].end(), out.begin() + static_cast<std::ptrdiff_t>(write + (y * w + x) * 4));
        }
      }
    }
    // Input advances by whole blocks but output by real texels, so the two offsets move at
    // different rates.
    read += bw * bh * size;
    write += w * h * 4;
  }
  return out;
}

// Brings every kind to one packed RGBA buffer, then cuts it into a separate image per level. Input
// too short for the requested levels gives no result rather than a partial list.
std::optional<std::vector<Level>> decode_format_levels(std::span<const std::uint8_t> data, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t levels, BlockKind kind) {
  std::vector<std::uint8_t> rgba;
  if (kind == BlockKind::bgra8) {
    std::size_t needed = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
      needed += std::size_t{std::max<std::uint32_t>(1, level < 32 ? width >> level : 0)} *
                std::max<std::uint32_t>(1, level < 32 ? height >> level : 0) * 4;
    }
    if (data.size() < needed) return std::nullopt;
    rgba.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(needed));
    // The uncompressed kind is already one texel per four bytes and only needs red and blue
    // exchanged.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  } else {
    auto decoded = decode_blocks(data, width, height, levels, kind);
    if (!decoded) return std::nullopt;
    rgba = std::move(*decoded);
  }
  std::vector<Level> out;
  std::size_t at = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    Level l;
    l.width = std::max<std::uint32_t>(1, level < 32 ? width >> level : 0);
    l.height = std::max<std::uint32_t>(1, level < 32 ? height >> level : 0);
    const std::size_t bytes = std::size_t{l.width} * l.height * 4;
    // Both branches size the buffer with the same level arithmetic as this loop, so each level
    // should find its bytes; the test guards the copy below.
    if (bytes > rgba.size() - at) return std::nullopt;
    l.rgba.assign(rgba.begin() + static_cast<std::ptrdiff_t>(at), rgba.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    at += bytes;
    out.push_back(std::move(l));
  }
  return out;
}

// Returns false and leaves the image alone when it is not BC, true when it was decoded. An
// unsupported shape is refused before anything changes, but truncated data is reported only after
// the image has been replaced.
std::expected<bool, std::string> decode_in_place(Image& image) {
  const auto kind = kind_of(image.format);
  if (!kind) return false;
  if (image.layers != 1 || image.dimension != quor_engine::image::Dimension::d2) {
    return std::unexpected(std::string("BC fallback supports single 2D images"));
  }
  const bool srgb = srgb_format(image.format);
  // Takes the blocks out of the image so that they stay alive while their decoded form is built.
  std::vector<std::uint8_t> blocks = std::exchange(image.data, {});
  auto rgba = decode_blocks(blocks, image.width, image.height, image.mip_levels, *kind);
  image.format = srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm;
  if (!rgba) {
    // Nothing BC without pixels may reach a device that cannot sample BC: a small opaque
    // stand-in takes its place.
    image.width = 1;
    image.height = 1;
    image.mip_levels = 1;
    // One opaque magenta texel in RGBA order, matching the format set above.
    image.data = {255, 0, 255, 255};
    return std::unexpected(std::string("truncated BC levels"));
  }
  image.data = std::move(*rgba);
  return true;
}

// Returns whether the image was changed. On the native path, and for images that are not BC, it
// does nothing. The optional source is the complete DDS file when the caller still has it.
std::expected<bool, std::string> convert(Image& image, std::optional<std::span<const std::uint8_t>> source) {
  const Path p = path();
  if (p == Path::native || !is_bc(image.format)) return false;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
  };
  // Only sRGB BC1 and BC3 images go through the ETC2 cache. BC2 and the linear formats are decoded
  // to RGBA8 even when the ETC2 path is chosen.
  if (p == Path::etc2_cache &&
      (image.format == TextureFormat::Bc1RgbaUnormSrgb || image.format == TextureFormat::Bc3RgbaUnormSrgb)) {
    std::string failure;
    if (image.layers != 1) {
      failure = "ETC2 cache supports single 2D images";
    } else {
      // Images converted late have no file to pass, so their own block data serves as the source.
      auto ktx2 = texture_cache::ktx2(source.value_or(std::span<const std::uint8_t>(image.data)), image.data,
                                      image.width, image.height, image.mip_levels,
                                      image.format == TextureFormat::Bc3RgbaUnormSrgb);
      auto decoded = ktx2 ? texture_cache::read_image(*ktx2, image.sampler)
                          : std::expected<Image, std::string>(std::unexpected(ktx2.error()));
      if (decoded) {
        // The cached image is a new object that was handed only the sampler, so these settings
        // must be copied across before it replaces the old one.
        decoded->keep_cpu_copy = image.keep_cpu_copy;
        decoded->render_target = image.render_target;
        image = std::move(*decoded);
        images_decoded.fetch_add(1);
        decode_ns.fetch_add(elapsed());
        return true;
      }
      failure = decoded.error();
    }
    // The image still holds its BC data at this point, so a cache failure costs a warning and the
    // RGBA8 decode below takes over.
    quor_base::trace::error_line("warning: ETC2 texture cache failed, using RGBA8: " + failure);
  }
  // A decoding error returns from here, so failed images add neither to the decoded count nor to
  // the time.
  QUOR_TRY(const bool converted, decode_in_place(image));
  if (converted) images_decoded.fetch_add(1);
  decode_ns.fetch_add(elapsed());
  return converted;
}

std::expected<Image, std::string> image_with_color_space(std::span<const std::uint8_t> dds,
                                                        const quor_engine::image::ImageSampler& sampler, bool srgb) {
  QUOR_TRY(Image image, read_dds(dds, sampler, srgb));
  // Taken before conversion and without the DDS header, so source and upload bytes compare pixel
  // data with pixel data.
  const std::size_t before = image.data.size();
  QUOR_TRY(convert(image, dds));
  // Reached only on success, so a refused file leaves these three counters unchanged.
  images_made.fetch_add(1);
  bytes_in.fetch_add(before);
  bytes_out.fetch_add(image.data.size());
  return image;
}

// Converts the listed images in place and carries on after a failure, which is logged and counted.
// With an empty list or on the native path it prints nothing.
void convert_ids(quor_engine::assets::Assets<Image>& images, std::span<const quor_engine::assets::Handle<Image>> ids,
                 std::string_view when) {
  if (ids.empty() || path() == Path::native) return;
  std::uint64_t converted = 0;
  std::uint64_t failed = 0;
  for (const auto& id : ids) {
    Image* image = images.get_mut(id);
    // The image may have been removed since its handle was collected; it then counts as neither
    // converted nor failed.
    if (image == nullptr) continue;
    auto done = convert(*image, std::nullopt);
    if (!done) {
      ++failed;
      quor_base::trace::error_line("texture upload: BC image " + handle_text(id) +
                                   " cannot be converted: " + done.error());
    } else if (*done) {
      ++converted;
    }
  }
  images_late.fetch_add(converted);
  quor_base::trace::line("texture upload: late_converted=" + std::to_string(converted) +
                         " failed=" + std::to_string(failed) + " when=" + std::string(when));
}

// Adds two ordered systems before startup and one in the last stage. Configuring comes first in
// the chain because the conversion after it depends on the chosen path.
void install(quor_engine::App& app) {
  quor_engine::assets::add_asset_events<Image>(app);
  app.add_chain(quor_engine::Stage::pre_startup,
                {{"quor_app::texture_upload::configure",
                  quor_engine::system_fn([](quor_engine::ecs::World& world) {
                    const auto* features = world.resource<quor_engine::gpu::Features>();
                    // Without a feature report no path is chosen, and the stored one stays as it
                    // is.
                    if (features == nullptr) return;
                    for (const std::string& line : configure_with(*features, settings::diagnostics().texture_fallback)) {
                      quor_base::trace::line(line);
                    }
                  })},
                 {"quor_app::texture_upload::convert_existing",
                  quor_engine::system_fn([](quor_engine::ecs::World& world) {
                    auto* images = world.resource_mut<quor_engine::assets::Assets<Image>>();
                    if (images == nullptr) return;
                    // Handles are gathered first and converted afterwards, so the store is not
                    // modified while it is being walked.
                    std::vector<quor_engine::assets::Handle<Image>> bc;
                    images->for_each([&](const auto& handle, const Image& image) {
                      if (is_bc(image.format)) bc.push_back(handle);
                    });
                    quor_base::trace::line("texture upload: images_before_startup=" + std::to_string(images->size()) +
                                           " bc=" + std::to_string(bc.size()));
                    convert_ids(*images, bc, "built");
                  })}});
  app.add_system(quor_engine::Stage::last, "quor_app::texture_upload::convert_added",
                 [cursor = quor_engine::ecs::MessageCursor{}](quor_engine::ecs::World& world) mutable {
                   std::vector<quor_engine::assets::Handle<Image>> ids;
                   world.messages<quor_engine::assets::AssetEvent<Image>>().read(cursor, [&](const auto& event) {
                     if (event.kind != quor_engine::assets::EventKind::removed) ids.push_back(event.handle);
                   });
                   // Checked after reading, so the cursor moves on even when there is nothing to
                   // convert.
                   if (ids.empty() || path() == Path::native) return;
                   auto* images = world.resource_mut<quor_engine::assets::Assets<Image>>();
                   if (images == nullptr) return;
                   // Drops images that are gone or not BC. An image converted earlier no longer
                   // has a BC format, so an event about it leads to no second conversion.
                   std::erase_if(ids, [&](const auto& id) {
                     const Image* image = images->get(id);
                     return image == nullptr || !is_bc(image->format);
                   });
                   convert_ids(*images, ids, "added");
                 });
}

// Each counter is loaded by itself, so while other threads convert, the figures need not belong to
// one moment. Times are kept in nanoseconds and divided by a million to print milliseconds.
std::string summary() {
  const texture_cache::Counters cache = texture_cache::counters();
  return "texture upload summary: path=" + std::string(summary_name(path())) +
         " images=" + std::to_string(images_made.load()) + " decoded=" + std::to_string(images_decoded.load()) +
         " late_converted=" + std::to_string(images_late.load()) + " source_bytes=" + std::to_string(bytes_in.load()) +
         " upload_bytes=" + std::to_string(bytes_out.load()) +
         " decode_ms=" + one_decimal(static_cast<double>(decode_ns.load()) / 1'000'000.0) +
         " etc2_cache_hits=" + std::to_string(cache.hits) + " etc2_cache_misses=" + std::to_string(cache.misses) +
         " etc2_encode_ms=" + one_decimal(static_cast<double>(cache.encode_ns) / 1'000'000.0);
}

}  // namespace quor_app::texture_upload

