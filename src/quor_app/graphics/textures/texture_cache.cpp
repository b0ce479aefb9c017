/*
 * Keeps ETC2 versions of block-compressed textures on disk as KTX2 files. ktx2_in looks for a file
 * named after the source bytes and returns it if it is whole and of the size asked for; otherwise
 * it decodes the source levels, encodes them on several threads, assembles a file and publishes it
 * through a temporary name. The writer and the check of cached files share one placement function,
 * so a layout change affects both. A failed write only gives a warning, because the caller gets
 * the bytes from memory.
 */
#include "quor_app/graphics/textures/texture_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/etc2.hpp"

namespace quor_app::texture_cache {

namespace {

namespace fs = std::filesystem;

// The file's header fields, as byte offsets; all little-endian.
constexpr std::array<std::uint8_t, 12> identifier{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t format_at = 12;
constexpr std::size_t type_size_at = 16;
constexpr std::size_t width_at = 20;
constexpr std::size_t height_at = 24;
constexpr std::size_t depth_at = 28;
constexpr std::size_t layers_at = 32;
constexpr std::size_t faces_at = 36;
constexpr std::size_t levels_at = 40;
constexpr std::size_t supercompression_at = 44;
constexpr std::size_t dfd_offset_at = 48;
constexpr std::size_t dfd_length_at = 52;
constexpr std::size_t kvd_offset_at = 56;
constexpr std::size_t kvd_length_at = 60;
constexpr std::size_t sgd_offset_at = 64;
constexpr std::size_t sgd_length_at = 72;
constexpr std::size_t header_size = 80;
constexpr std::size_t level_entry_size = 24;  // byte offset, byte length, uncompressed length
// Ties every field to its neighbours, so a mistyped offset fails to compile. The last two fields
// are 8 bytes wide: 64 + 8 = 72 and 72 + 8 = 80, the header's end.
static_assert(identifier.size() == format_at && format_at < type_size_at && type_size_at < width_at &&
              width_at < height_at && height_at < depth_at && depth_at < layers_at && layers_at < faces_at &&
              faces_at < levels_at && levels_at < supercompression_at && supercompression_at < dfd_offset_at &&
              dfd_offset_at < dfd_length_at && dfd_length_at < kvd_offset_at && kvd_offset_at < kvd_length_at &&
              kvd_length_at < sgd_offset_at && sgd_offset_at + 8 == sgd_length_at && sgd_length_at + 8 == header_size);

// Vulkan's format codes of the two block formats.
constexpr std::uint32_t etc2_rgb8_srgb = 148;
constexpr std::uint32_t etc2_rgba8_srgb = 152;
// The data format descriptor: one basic block with one sample (colour) or two (alpha, colour).
constexpr std::uint32_t descriptor_length(bool alpha) { return alpha ? 60 : 44; }
constexpr std::uint8_t colour_model_etc2 = 161;
constexpr std::uint8_t primaries_bt709 = 1;
constexpr std::uint8_t transfer_srgb = 2;
constexpr std::uint8_t channel_colour = 2;
constexpr std::uint8_t channel_alpha = 15;

// The largest level count read back: a chain from 2^15.
constexpr std::uint32_t most_levels = 16;
constexpr std::uint32_t most_side = 16'384;

// With alpha, a block is 8 bytes of alpha followed by 8 of colour; without it, only the colour
// half is stored.
constexpr std::size_t block_size(bool alpha) { return alpha ? 16 : 8; }

// Shifting a 32-bit value by 32 or more is undefined, so such levels take 0 and are then raised to
// 1.
std::uint32_t side(std::uint32_t size, std::uint32_t level) { return std::max<std::uint32_t>(1, level < 32 ? size >> level : 0); }

std::size_t level_size(std::uint32_t width, std::uint32_t height, std::uint32_t level, bool alpha) {
  // Rounds each side up to whole blocks: 10 x 6 texels make 3 * 2 = 6 blocks, 48 bytes, or 96 with
  // alpha. Widening to size_t first keeps the products out of 32-bit arithmetic.
  return (std::size_t{side(width, level)} + 3) / 4 * ((std::size_t{side(height, level)} + 3) / 4) * block_size(alpha);
}

// Where each level starts (largest first) and the file's length, for the cache's layout: the
// levels stored smallest first after the descriptor, each at the next multiple of the block size.
struct Placement {
  // Indexed by level with 0 the largest, although the largest level lies last in the file.
  std::vector<std::size_t> offsets;
  std::size_t size = 0;
};
// For 8 x 8 with 2 levels and no alpha, the header, index and descriptor end at 80 + 48 + 44 =
// 172. Level 1 goes to the next multiple of 8, 176, and takes 8 bytes; level 0 follows at 184 with
// 32 bytes, and the size is 216.
Placement place(std::uint32_t width, std::uint32_t height, std::uint32_t levels, bool alpha) {
  Placement p;
  p.offsets.assign(levels, 0);
  std::size_t cursor = header_size + level_entry_size * levels + descriptor_length(alpha);
  // Tests before it decrements, so the unsigned counter runs from levels - 1 down to 0 and a count
  // of 0 does nothing.
  for (std::uint32_t level = levels; level-- > 0;) {
    cursor = (cursor + block_size(alpha) - 1) / block_size(alpha) * block_size(alpha);
    p.offsets[level] = cursor;
    cursor += level_size(width, height, level, alpha);
  }
  p.size = cursor;
  return p;
}

// Overwrites bytes already present and checks no bounds; the caller must have given `out` its full
// size.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::atomic<std::uint64_t> hit_count{0};
std::atomic<std::uint64_t> miss_count{0};
std::atomic<std::uint64_t> encode_time{0};
// Every write's temporary name takes the next number, so no two writers of the process share one.
std::atomic<std::uint64_t> write_counter{0};

// Whether the file is a whole cache file of the texture asked for.
bool fits_request(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  // Alpha is not compared, because the caller cannot know it before decoding the pixels. The exact
  // length rules out files with bytes missing or added at the end.
  const auto layout = read_layout(bytes);
  return layout && layout->width == width && layout->height == height && layout->levels == levels &&
         layout->size == bytes.size();
}

std::string write_failure(const quor_base::save::Failure& failure) { return failure.error.message(); }

}  // namespace

// Standard FNV-1a: the byte is mixed in before the multiplication, which is meant to wrap at 64
// bits. Empty input returns the starting value. A change here would rename every cache file.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The hash is always 16 hex digits, plus one place for the terminator. The length separates
// sources of different sizes that share a hash, and raising `version` leaves files of an older
// layout unmatched.
std::string file_name(std::span<const std::uint8_t> source) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(source)));
  return std::string(hash) + "-" + std::to_string(source.size()) + "-v" + std::to_string(version) + ".ktx2";
}

// Replaces the extension and keeps the folder: "a.ktx2" with process 12 and counter 3 becomes
// "a.12-3.tmp". The process number keeps two running programs apart, and the counter keeps writers
// within one apart.
fs::path temporary_path(const fs::path& final_path, long pid, std::uint64_t counter) {
  fs::path out = final_path;
  out.replace_extension(std::to_string(pid) + "-" + std::to_string(counter) + ".tmp");
  return out;
}

fs::path folder() { return settings::data_dir() / "texture-cache"; }

// The three values are loaded one after another, so a request finishing in between can show in one
// and not in another.
Counters counters() { return {hit_count.load(), miss_count.load(), encode_time.load()}; }

// hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. More threads
// than block rows would have nothing to do.
unsigned workers(std::uint32_t rows) {
  const unsigned parallelism = std::max(1u, std::thread::hardware_concurrency());
  return std::min<unsigned>(rows, parallelism);
}

// Splits the level into runs of whole block rows. Each run writes its own stretch of `out`, so the
// threads need no lock, and the split does not change where a row lands.
std::vector<std::uint8_t> encode_level(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                       bool alpha, unsigned threads) {
  const std::uint32_t rows = (height + 3) / 4;
  const std::size_t per_row = quor_formats::etc2::row_bytes(width, alpha);
  std::vector<std::uint8_t> out(per_row * rows, 0);
  const unsigned t = std::min<unsigned>(threads, rows);
  // Small levels stay on the calling thread. The product counts block rows, so 64 x 64 gives 16 *
  // 64 = 1024 and is encoded here, while 128 x 128 gives 32 * 128 = 4096 and is split.
  if (t < 2 || std::uint64_t{rows} * width < 4096) {
    quor_formats::etc2::encode_level_rows(rgba, width, height, alpha, 0, rows, out);
    return out;
  }
  // Rounded up so that no row is left over: 10 rows on 4 threads make chunks of 3 starting at 0,
  // 3, 6 and 9, the last with a single row.
  const std::uint32_t chunk = (rows + t - 1) / t;
  std::vector<std::thread> started;
  std::vector<std::uint32_t> on_caller;  // first rows of chunks no thread could be started for
  for (std::uint32_t first = 0; first < rows; first += chunk) {
    const std::uint32_t end = std::min(rows, first + chunk);
    const std::span<std::uint8_t> part = std::span(out).subspan(first * per_row, (end - first) * per_row);
    try {
      // The captured spans are copies, but they view `rgba` and `out`, so both must outlive the
      // thread. `out` must not be resized after this point.
      started.emplace_back([=] { quor_formats::etc2::encode_level_rows(rgba, width, height, alpha, first, end, part); });
    } catch (const std::system_error&) {
      // When the system refuses another thread, the chunk is noted and the threads already running
      // go on.
      on_caller.push_back(first);
    }
  }
  // Done before the joins, so the caller encodes its share while the others work.
  for (const std::uint32_t first : on_caller) {
    const std::uint32_t end = std::min(rows, first + chunk);
    quor_formats::etc2::encode_level_rows(rgba, width, height, alpha, first, end,
                                          std::span(out).subspan(first * per_row, (end - first) * per_row));
  }
  // Must come before the return: the threads still write into `out`, and destroying a joinable
  // thread ends the program.
  for (std::thread& thread : started) thread.join();
  return out;
}

// Expects the levels largest first, each with exactly the byte count of level_size. The offsets
// are computed from the dimensions and not from the vectors, so a longer level would run over its
// neighbour.
std::vector<std::uint8_t> file_bytes(std::uint32_t width, std::uint32_t height, bool alpha,
                                     const std::vector<std::vector<std::uint8_t>>& levels) {
  const auto n = static_cast<std::uint32_t>(levels.size());
  const Placement placement = place(width, height, n, alpha);
  // Starts out as zeros, which become the alignment gaps and the descriptor bytes not set below.
  std::vector<std::uint8_t> out(placement.size, 0);
  std::copy(identifier.begin(), identifier.end(), out.begin());
  put32(out, format_at, alpha ? etc2_rgba8_srgb : etc2_rgb8_srgb);
  put32(out, type_size_at, 1);
  put32(out, width_at, width);
  put32(out, height_at, height);
  // A depth and layer count of 0 with one face describe a plain 2D texture that is no array;
  // read_layout insists on the same values.
  put32(out, depth_at, 0);
  put32(out, layers_at, 0);
  put32(out, faces_at, 1);
  put32(out, levels_at, n);
  put32(out, supercompression_at, 0);
  const std::size_t dfd = header_size + level_entry_size * n;
  put32(out, dfd_offset_at, static_cast<std::uint32_t>(dfd));
  put32(out, dfd_length_at, descriptor_length(alpha));
  put32(out, kvd_offset_at, 0);
  put32(out, kvd_length_at, 0);
  put64(out, sgd_offset_at, 0);
  put64(out, sgd_length_at, 0);
  // The index lists level 0 first even though its data lies last. Nothing is supercompressed, so
  // both lengths of an entry are equal.
  for (std::uint32_t level = 0; level < n; ++level) {
    const std::size_t entry = header_size + level_entry_size * level;
    put64(out, entry, placement.offsets[level]);
    put64(out, entry + 8, levels[level].size());
    put64(out, entry + 16, levels[level].size());
    std::copy(levels[level].begin(), levels[level].end(), out.begin() + static_cast<std::ptrdiff_t>(placement.offsets[level]));
  }
  // The descriptor block.
  const std::uint32_t samples = alpha ? 2 : 1;
  put32(out, dfd, descriptor_length(alpha));
  put32(out, dfd + 4, 0);  // vendor 0, basic descriptor type 0
  out[dfd + 8] = 2;        // version 2
  out[dfd + 9] = 0;
  // 24 bytes of block header and 16 per sample give 40 or 56. The length word in front adds 4,
  // which makes the 44 or 60 of descriptor_length.
  const std::uint32_t block = 24 + 16 * samples;
  out[dfd + 10] = static_cast<std::uint8_t>(block);
  out[dfd + 11] = static_cast<std::uint8_t>(block >> 8);
  out[dfd + 12] = colour_model_etc2;
  out[dfd + 13] = primaries_bt709;
  out[dfd + 14] = transfer_srgb;
  out[dfd + 15] = 0;
  out[dfd + 16] = 3;  // 4 x 4 texel blocks
  out[dfd + 17] = 3;
  out[dfd + 20] = static_cast<std::uint8_t>(block_size(alpha));  // bytes of plane 0
  // The samples start after the length word and the block header: 4 + 24 = 28.
  std::size_t sample = dfd + 28;
  const auto put_sample = [&](std::uint16_t bit_offset, std::uint8_t channel) {
    out[sample] = static_cast<std::uint8_t>(bit_offset);
    out[sample + 1] = static_cast<std::uint8_t>(bit_offset >> 8);
    out[sample + 2] = 63;  // 64 bits, stored less one
    out[sample + 3] = channel;
    put32(out, sample + 8, 0);
    put32(out, sample + 12, 0xFFFFFFFFu);
    sample += 16;
  };
  // The offsets are in bits and follow the block's layout: alpha fills the first 64 bits, colour
  // the next 64.
  if (alpha) {
    put_sample(0, channel_alpha);
    put_sample(64, channel_colour);
  } else {
    put_sample(0, channel_colour);
  }
  return out;
}

// Accepts only the kind of file that file_bytes writes, though a level may lie elsewhere as long
// as it fits. The spans in the result view `bytes`, which must outlive the layout.
Result<Layout> read_layout(std::span<const std::uint8_t> bytes) {
  // Comes first because the header reads below dereference the loaded values without a test.
  if (bytes.size() < header_size) return fail("KTX2 file shorter than its header");
  if (!std::equal(identifier.begin(), identifier.end(), bytes.begin())) return fail("not a KTX2 file");
  const auto u32 = [&](std::size_t at) { return *quor_formats::load_u32_le(bytes, at); };
  const auto u64 = [&](std::size_t at) -> std::optional<std::uint64_t> {
    auto v = quor_formats::load_u64_le(bytes, at);
    if (!v) return std::nullopt;
    return *v;
  };
  Layout layout;
  const std::uint32_t format = u32(format_at);
  if (format != etc2_rgb8_srgb && format != etc2_rgba8_srgb) {
    return fail("KTX2 format " + std::to_string(format) + " is not ETC2 RGB8 or RGBA8 sRGB");
  }
  layout.alpha = format == etc2_rgba8_srgb;
  layout.width = u32(width_at);
  layout.height = u32(height_at);
  layout.levels = u32(levels_at);
  if (u32(type_size_at) != 1 || u32(depth_at) != 0 || u32(layers_at) != 0 || u32(faces_at) != 1 ||
      u32(supercompression_at) != 0 || u32(kvd_offset_at) != 0 || u32(kvd_length_at) != 0 ||
      *u64(sgd_offset_at) != 0 || *u64(sgd_length_at) != 0) {
    return fail("KTX2 file is not a single plain 2D texture");
  }
  if (layout.width == 0 || layout.height == 0 || layout.width > most_side || layout.height > most_side) {
    return fail("KTX2 size out of range");
  }
  // Bounds the index size computed next, and refuses a file without levels.
  if (layout.levels == 0 || layout.levels > most_levels) return fail("KTX2 level count out of range");
  const std::size_t dfd = header_size + level_entry_size * layout.levels;
  // The order of these tests matters: the descriptor's end is compared with the file's length
  // before its first word is read. The index lies in front of the descriptor, so this also covers
  // the entry reads in the loop.
  if (u32(dfd_offset_at) != dfd || u32(dfd_length_at) != descriptor_length(layout.alpha) ||
      dfd + descriptor_length(layout.alpha) > bytes.size() || u32(dfd) != descriptor_length(layout.alpha)) {
    return fail("KTX2 data format descriptor misplaced");
  }
  for (std::uint32_t level = 0; level < layout.levels; ++level) {
    const std::size_t entry = header_size + level_entry_size * level;
    const std::uint64_t offset = *u64(entry);
    const std::uint64_t length = *u64(entry + 8);
    const std::uint64_t uncompressed = *u64(entry + 16);
    // Offsets below the descriptor's end or past the file, and lengths past it, are refused
    // before they are added, so nothing wraps.
    if (length != level_size(layout.width, layout.height, level, layout.alpha) || uncompressed != length ||
        offset < dfd + descriptor_length(layout.alpha) || offset > bytes.size() || length > bytes.size() - offset) {
      return fail("KTX2 level " + std::to_string(level) + " does not fit the file");
    }
    layout.data.push_back(bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  }
  // The length the writer's own placement would give, not the length of `bytes`; fits_request
  // compares the two.
  layout.size = place(layout.width, layout.height, layout.levels, layout.alpha).size;
  return layout;
}

Result<quor_engine::image::Image> read_image(std::span<const std::uint8_t> bytes,
                                             const quor_engine::image::ImageSampler& sampler) {
  QUOR_TRY(const Layout layout, read_layout(bytes));
  quor_engine::image::Image image;
  image.width = layout.width;
  image.height = layout.height;
  image.mip_levels = layout.levels;
  image.format = layout.alpha ? quor_engine::image::TextureFormat::Etc2Rgba8UnormSrgb
                              : quor_engine::image::TextureFormat::Etc2Rgb8UnormSrgb;
  image.sampler = sampler;
  // Joins the levels largest first without the gaps between them, so the image data no longer
  // follows the file's order.
  for (const auto level : layout.data) image.data.insert(image.data.end(), level.begin(), level.end());
  return image;
}

Result<std::vector<std::uint8_t>> ktx2_in(const fs::path& cache_folder, std::span<const std::uint8_t> source,
                                          std::span<const std::uint8_t> bc, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t levels, bool bc3) {
  const fs::path final_path = cache_folder / file_name(source);

  // A hit is a whole file of this texture; anything else there (torn, of another layout or size,
  // damaged) is a miss and is written over.
  const std::size_t largest = std::max(place(width, height, levels, false).size, place(width, height, levels, true).size);
  // Whether the stored file has alpha is not known yet, so the read limit is the larger of the two
  // possible sizes.
  if (auto cached = quor_base::file::read(final_path, largest); cached && fits_request(*cached, width, height, levels)) {
    hit_count.fetch_add(1);
    return std::move(*cached);
  }

  // The measured time covers decoding, encoding and assembling, but not the write to disk.
  const auto started = std::chrono::steady_clock::now();
  auto rgba = texture_upload::decode_format_levels(bc, width, height, levels,
                                                   bc3 ? texture_upload::BlockKind::bc3 : texture_upload::BlockKind::bc1);
  if (!rgba) return fail("truncated BC levels");
  // The format follows from the pixels, not from the source format: a BC1 with transparent
  // texels needs the alpha blocks, an opaque BC3 does without.
  bool alpha = false;
  // One texel with alpha below 255 in any level switches the whole chain to alpha blocks, since a
  // file has a single format. The inner loop stops at the first one found.
  for (const auto& level : *rgba) {
    for (std::size_t i = 3; i < level.rgba.size() && !alpha; i += 4) alpha = level.rgba[i] != 255;
  }
  std::vector<std::vector<std::uint8_t>> encoded;
  for (const auto& level : *rgba) {
    encoded.push_back(encode_level(level.rgba, level.width, level.height, alpha, workers((level.height + 3) / 4)));
  }
  std::vector<std::uint8_t> bytes = file_bytes(width, height, alpha, encoded);
  encode_time.fetch_add(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
  // Counted only after the encoding has succeeded; levels that cannot be decoded leave all the
  // counters as they were.
  miss_count.fetch_add(1);

  std::string failure;
  std::error_code error;
  // An existing folder is no error here, so this runs on every miss.
  fs::create_directories(cache_folder, error);
  if (error) {
    failure = error.message();
  } else {
    const fs::path temporary = temporary_path(final_path, static_cast<long>(::getpid()), write_counter.fetch_add(1));
    const auto published = quor_base::save::publish_through(
        final_path, temporary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!published) failure = write_failure(published.error());
  }
  // A full disk or a folder that cannot be written costs only the reuse: the texture is still
  // returned, and the next request encodes it again.
  if (!failure.empty()) quor_base::trace::error_line("warning: texture cache " + final_path.string() + ": " + failure);
  return bytes;
}

Result<std::vector<std::uint8_t>> ktx2(std::span<const std::uint8_t> source, std::span<const std::uint8_t> bc,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t levels, bool bc3) {
  return ktx2_in(folder(), source, bc, width, height, levels, bc3);
}

}  // namespace quor_app::texture_cache
