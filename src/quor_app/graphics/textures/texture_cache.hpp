#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/image.hpp"

// The ETC2 texture cache: on the ETC2 upload path every sRGB BC1 or BC3 colour texture is
// re-encoded to ETC2 once and kept as a KTX2 file in the data directory's "texture-cache"
// folder, named by the hash and length of its source bytes, so later runs load the ETC2 data
// directly. Files are only added or replaced, never deleted; "v1" in the name keeps files of
// another layout apart.
//
// A file is written to a temporary name of its own beside the final one, flushed, and renamed
// into place, so a reader only ever finds a whole file; writers of one texture, in this process
// or another, write the same bytes, so they take no lock.
namespace quor_app::texture_cache {

// The cache's format version, in every file name.
inline constexpr unsigned version = 1;

// The 64-bit FNV-1a hash.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) noexcept;

// "{hash:016x}-{length}-v1.ktx2" for the source bytes.
std::string file_name(std::span<const std::uint8_t> source);

// The final path with its extension replaced by "{pid}-{counter}.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& final_path, long pid, std::uint64_t counter);

// The data directory's cache folder.
std::filesystem::path folder();

// The process's counters: hits, misses and the time spent encoding.
struct Counters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t encode_ns = 0;
};
Counters counters();

// The KTX2 bytes of a BC1 (or, with `bc3`, BC3) texture of `levels` levels, largest first in
// `bc`: from the cache when a whole file of this texture is there, else encoded and written to
// the cache. A failed write is a warning "texture cache {path}: {error}" and still returns the
// bytes. Blocks short of the level chain give "truncated BC levels".
[[nodiscard]] Result<std::vector<std::uint8_t>> ktx2(std::span<const std::uint8_t> source,
                                                     std::span<const std::uint8_t> bc, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t levels, bool bc3);
// The same with the cache in `cache_folder`.
[[nodiscard]] Result<std::vector<std::uint8_t>> ktx2_in(const std::filesystem::path& cache_folder,
                                                        std::span<const std::uint8_t> source,
                                                        std::span<const std::uint8_t> bc, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t levels, bool bc3);

// The ETC2 blocks of one RGBA8 level, on up to `threads` threads: levels below 4096 block-row
// pixels, or with fewer than two threads, on the calling thread.
std::vector<std::uint8_t> encode_level(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                       bool alpha, unsigned threads);

// The threads a level of `rows` block rows is encoded on: the rows, or the processor's
// parallelism when that is fewer (1 when it cannot be told).
unsigned workers(std::uint32_t rows);

// The file layout the cache writes: the levels' ETC2 blocks, largest level first.
std::vector<std::uint8_t> file_bytes(std::uint32_t width, std::uint32_t height, bool alpha,
                                     const std::vector<std::vector<std::uint8_t>>& levels);

// What a cache file holds, as read back.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  bool alpha = false;
  std::size_t size = 0;  // the length of the file as the cache writes it
  // Each level's bytes in the file, largest level first.
  std::vector<std::span<const std::uint8_t>> data;
};

// Reads a file of the cache's layout (ETC2 RGB8 or RGBA8 sRGB, format codes 148 and 152):
// identifier, header, level index and descriptor checked, every level inside the file and of its
// size. The spans view `bytes`.
[[nodiscard]] Result<Layout> read_layout(std::span<const std::uint8_t> bytes);

// The file as an engine image in ETC2 RGB8 or RGBA8 sRGB, levels largest first.
[[nodiscard]] Result<quor_engine::image::Image> read_image(std::span<const std::uint8_t> bytes,
                                                           const quor_engine::image::ImageSampler& sampler);

}  // namespace quor_app::texture_cache
