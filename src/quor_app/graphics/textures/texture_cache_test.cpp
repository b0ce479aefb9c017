/*
 * Exercises the ETC2 texture cache from file naming up to the whole upload path. Small BC blocks
 * are built by hand, passed through ktx2_in with a temporary folder as the cache, and the returned
 * KTX2 bytes are then checked by offset, by read_layout or read_image, or by decoding the blocks
 * again. The block bytes mostly double as the source bytes, so they also decide the file name.
 * Hit, miss and encode counters belong to the process and carry over between tests, so checks
 * compare them with a snapshot taken just before the call. The last test also changes process
 * settings: the data directory must be fixed before the upload path is configured.
 */
#include "quor_app/graphics/textures/texture_cache.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/etc2.hpp"

namespace quor_app::texture_cache {
namespace {

namespace fs = std::filesystem;
using quor_engine::image::TextureFormat;
using quor_fixtures::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian field, so bytes 148, 0, 0, 0 give 148. The loaded value is dereferenced
// unchecked, so four bytes must remain from `at`; the two readers below need eight and two.
std::uint32_t u32(const Bytes& b, std::size_t at) { return *quor_formats::load_u32_le(b, at); }
std::uint64_t u64(const Bytes& b, std::size_t at) { return *quor_formats::load_u64_le(b, at); }
std::uint16_t u16(const Bytes& b, std::size_t at) { return *quor_formats::load_u16_le(b, at); }

// A BC1 block of one 5:6:5 colour: both end points equal, every index 0.
Bytes flat_bc1(std::uint16_t colour) {
  // Low byte first, as BC1 stores its end points: 0xF800 becomes 00 F8 00 F8 and four zero index
  // bytes. Equal end points select the three-colour mode, in which index 3 is transparent, so the
  // zero indices are what keeps the block opaque.
  const auto lo = static_cast<std::uint8_t>(colour & 0xFF);
  const auto hi = static_cast<std::uint8_t>(colour >> 8);
  return {lo, hi, lo, hi, 0, 0, 0, 0};
}

// A BC1 block in its three-colour mode with one transparent texel (index 3 at pixel 5).
Bytes one_transparent_bc1() { return {0x00, 0x00, 0xFF, 0xFF, 0, 0b00001100, 0, 0}; }

// An opaque BC3 block: alpha end points 255, every alpha index 0.
Bytes opaque_bc3() {
  // The alpha half comes first: two end points and six bytes of indices. The colour half is
  // appended after it, for 16 bytes in all.
  Bytes b{255, 255, 0, 0, 0, 0, 0, 0};
  const Bytes colour = flat_bc1(0x1234);
  b.insert(b.end(), colour.begin(), colour.end());
  return b;
}

// Sorted because directory iteration has no specified order. Comparing the full list with a single
// name also shows that no temporary file was left behind.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TextureCache, NamesAndTemporaryNames) {
  // With no bytes to mix in, FNV-1a returns its 64-bit starting value, and the length part is 0.
  EXPECT_EQ(file_name({}), "cbf29ce484222325-0-v1.ktx2");
  const Bytes a{'a'};
  EXPECT_EQ(file_name(a), "af63dc4c8601ec8c-1-v1.ktx2");  // FNV-1a of "a"
  EXPECT_EQ(temporary_path("cache/0123456789abcdef-1000-v1.ktx2", 4242, 7),
            fs::path("cache/0123456789abcdef-1000-v1.4242-7.tmp"));
}

// The smallest file, field by field: header, level index, descriptor, the gap to the block, the
// block.
TEST(TextureCache, AFourByFourOpaqueLevelIsOneHundredSixtyBytes) {
  TempDir dir;
  const Bytes bc = flat_bc1(0xF800);
  const auto bytes = ktx2_in(dir.path(), bc, bc, 4, 4, 1, false);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const Bytes& f = *bytes;
  // 80 bytes of header, 24 for one level index entry, 44 of descriptor, 4 of padding and one
  // 8-byte block. The size is asserted, not just expected, because the fixed offsets below would
  // otherwise read past the end.
  ASSERT_EQ(f.size(), 160u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 12),
            (Bytes{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A}));
  // Pairs of byte offset and expected 32-bit value. The descriptor offset at 48 is 80 + 24 = 104,
  // straight after the one index entry, and its length of 44 at 52 ends it at 148.
  const std::pair<std::size_t, std::uint32_t> header[] = {
      {12, 148}, {16, 1}, {20, 4}, {24, 4}, {28, 0}, {32, 0}, {36, 1}, {40, 1}, {44, 0}, {48, 104}, {52, 44}, {56, 0}, {60, 0}};
  for (const auto& [at, value] : header) EXPECT_EQ(u32(f, at), value) << "header at " << at;
  // From here on the fields are 64 bits wide, so they are read with u64 and step by 8.
  EXPECT_EQ(u64(f, 64), 0u);
  EXPECT_EQ(u64(f, 72), 0u);
  EXPECT_EQ(u64(f, 80), 152u);  // the level: at 152, 8 bytes, 8 uncompressed
  EXPECT_EQ(u64(f, 88), 8u);
  EXPECT_EQ(u64(f, 96), 8u);
  // The descriptor at 104.
  EXPECT_EQ(u32(f, 104), 44u);
  EXPECT_EQ(u32(f, 108), 0u);
  EXPECT_EQ(u16(f, 112), 2u);
  // The descriptor block's own size, without the 4-byte total in front of it: 44 - 4 = 40, made up
  // of 24 fixed bytes and one 16-byte sample.
  EXPECT_EQ(u16(f, 114), 40u);
  EXPECT_EQ(Bytes(f.begin() + 116, f.begin() + 132), (Bytes{161, 1, 2, 0, 3, 3, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(u16(f, 132), 0u);  // the colour sample: bits 0..63, channel 2
  EXPECT_EQ(f[134], 63);
  EXPECT_EQ(f[135], 2);
  EXPECT_EQ(u32(f, 136), 0u);
  EXPECT_EQ(u32(f, 140), 0u);
  EXPECT_EQ(u32(f, 144), 0xFFFFFFFFu);
  EXPECT_EQ(u32(f, 148), 0u);  // the gap to a multiple of 8
  // ETC2 blocks are big-endian, unlike the header fields, so the first byte is shifted up to the
  // top of the word before decoding.
  std::uint64_t word = 0;
  for (std::size_t i = 152; i < 160; ++i) word = word << 8 | f[i];
  const auto decoded = quor_formats::etc2::decode_rgb(word);
  for (const auto& p : decoded) EXPECT_EQ(p, (quor_formats::etc2::Pixel{255, 0, 0, 255}));
}

// The format follows the pixels: a BC1 with one transparent texel needs alpha blocks and two
// samples; an opaque BC3 does without; a 1 x 1 level still holds a whole block.
TEST(TextureCache, TheFormatFollowsTheAlphaOfThePixels) {
  struct Case {
    const char* what;
    Bytes bc;
    std::uint32_t width, height, levels;
    bool bc3;
    std::uint32_t format;
    std::size_t size;
  };
  // Levels of 2 x 2 and 1 x 1 still take one 8-byte block each, so this chain is 16 bytes, largest
  // level first.
  Bytes two_levels = flat_bc1(0x07E0);
  const Bytes small = flat_bc1(0x001F);
  two_levels.insert(two_levels.end(), small.begin(), small.end());
  // The sums read header, index, descriptor, padding, blocks. Alpha blocks are 16 bytes and start
  // at a multiple of 16: 80 + 24 + 60 = 164 is padded by 12 to 176, and the file ends at 192.
  const Case cases[] = {
      {"bc1 with a transparent texel", one_transparent_bc1(), 4, 4, 1, false, 152, 80 + 24 + 60 + 12 + 16},
      {"opaque bc3", opaque_bc3(), 4, 4, 1, true, 148, 160},
      // 2 x 2 then 1 x 1: the index and descriptor end at 172; level 1 at 176, level 0 at 184.
      {"two small levels", two_levels, 2, 2, 2, false, 148, 80 + 48 + 44 + 4 + 8 + 8},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto bytes = ktx2_in(dir.path(), c.bc, c.bc, c.width, c.height, c.levels, c.bc3);
    ASSERT_TRUE(bytes.has_value()) << c.what << ": " << bytes.error();
    EXPECT_EQ(u32(*bytes, 12), c.format) << c.what;
    EXPECT_EQ(bytes->size(), c.size) << c.what;
    const auto layout = read_layout(*bytes);
    ASSERT_TRUE(layout.has_value()) << c.what << ": " << layout.error();
    EXPECT_EQ(layout->levels, c.levels);
    // A second sample adds 16 bytes, taking the descriptor from 44 to 60 and its inner size from
    // 40 to 56. The samples start at dfd + 28 and dfd + 44.
    if (c.format == 152) {
      EXPECT_EQ(u32(*bytes, 52), 60u);
      const std::size_t dfd = 80 + 24;
      EXPECT_EQ(u16(*bytes, dfd + 10), 56u);
      EXPECT_EQ((*bytes)[dfd + 20], 16);
      EXPECT_EQ(u16(*bytes, dfd + 28), 0u);
      EXPECT_EQ((*bytes)[dfd + 31], 15);  // alpha first
      EXPECT_EQ(u16(*bytes, dfd + 44), 64u);
      EXPECT_EQ((*bytes)[dfd + 46], 63);
      EXPECT_EQ((*bytes)[dfd + 47], 2);
      // The alpha block decodes pixel 5 transparent and the rest opaque.
      std::uint64_t alpha = 0;
      // The alpha half is the first 8 bytes of the 16-byte block, again big-endian; the colour
      // half follows at 184.
      for (std::size_t i = 176; i < 184; ++i) alpha = alpha << 8 | (*bytes)[i];
      const auto a = quor_formats::etc2::decode_alpha(alpha);
      // Pixels count along rows. The source block's second index byte covers row 1, and its bits 2
      // and 3 belong to column 1, which makes 1 * 4 + 1 = 5 the transparent one.
      for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(a[i], i == 5 ? 0 : 255) << i;
    }
    // Index entries are 24 bytes each and run from level 0, although the data runs the other way.
    // The entry at 80 + 24 therefore belongs to level 1 and holds 176, against 184 for level 0.
    if (c.levels == 2) {
      // Smallest first: level 1 ahead of level 0.
      EXPECT_LT(u64(*bytes, 80 + 24), u64(*bytes, 80));
    }
  }
  TempDir dir;
  const Bytes short_bc3 = opaque_bc3();
  // One 4 x 4 BC3 level needs 16 bytes, so 15 is the longest input that is still too short.
  EXPECT_EQ(ktx2_in(dir.path(), {}, std::span(short_bc3).first(15), 4, 4, 1, true).error(), "truncated BC levels");
}

TEST(TextureCache, ASecondCallHitsWithTheSameBytesAndNoEncode) {
  TempDir dir;
  const Bytes bc = flat_bc1(0x1234);
  const Counters before = counters();
  const auto first = ktx2_in(dir.path(), bc, bc, 4, 4, 1, false);
  ASSERT_TRUE(first.has_value());
  const Counters middle = counters();
  EXPECT_EQ(middle.misses, before.misses + 1);
  EXPECT_EQ(middle.hits, before.hits);
  const auto second = ktx2_in(dir.path(), bc, bc, 4, 4, 1, false);
  ASSERT_TRUE(second.has_value());
  const Counters after = counters();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(after.hits, middle.hits + 1);
  EXPECT_EQ(after.misses, middle.misses);
  // The encode time standing still shows that the second call took its bytes from the file; equal
  // bytes alone would not, as encoding again gives the same result.
  EXPECT_EQ(after.encode_ns, middle.encode_ns);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{file_name(bc)});
}

TEST(TextureCache, AnUnwritableFolderStillGivesTheBytesAndCountsAMiss) {
  TempDir dir;
  // A regular file stands where a directory is needed, so the cache folder cannot be created
  // beneath it. This fails whatever the user's permissions are.
  dir.write("blocked", "a file where the cache folder's parent should be");
  const fs::path cache = dir.path() / "blocked" / "texture-cache";
  const Bytes bc = flat_bc1(0x4321);
  const Counters before = counters();
  // The capture must surround only the ktx2_in call, because the whole of stderr is compared with
  // one exact warning line.
  testing::internal::CaptureStderr();
  const auto bytes = ktx2_in(cache, bc, bc, 4, 4, 1, false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 160u);
  EXPECT_EQ(counters().misses, before.misses + 1);
  EXPECT_EQ(err, "warning: texture cache " + (cache / file_name(bc)).string() + ": Not a directory\n");
}

// Whatever else lies under the name (torn, of another size, not a cache file at all) is a miss
// and is written over with the whole file.
TEST(TextureCache, AFileThatIsNotTheTextureIsAMissAndIsRewritten) {
  const Bytes bc = flat_bc1(0x0F0F);
  TempDir reference;
  const Bytes whole = *ktx2_in(reference.path(), bc, bc, 4, 4, 1, false);
  // Four copies of the block make an 8 x 8 texture. Its file is well formed in itself, so only
  // comparison with the requested size can turn it down.
  Bytes eight(4 * 8);
  for (std::size_t b = 0; b < 4; ++b) std::copy_n(flat_bc1(0x0F0F).begin(), 8, eight.begin() + 8 * b);
  const Bytes other_size = *ktx2_in(reference.path(), eight, eight, 8, 8, 1, false);
  Bytes flipped = whole;
  flipped[12] = 152;  // another format code over blocks of the wrong size
  // Each entry is planted under the very name the lookup will use, so the name matches and the
  // contents alone must cause the miss. The torn copy stops at 150, before the block at 152.
  const std::pair<const char*, Bytes> planted[] = {
      {"torn", Bytes(whole.begin(), whole.begin() + 150)},
      {"another size", other_size},
      {"another format", flipped},
      {"trailing bytes", [&] {
         Bytes b = whole;
         b.push_back(0);
         return b;
       }()},
      {"not a cache file", Bytes(160, 0x5A)},
  };
  for (const auto& [what, bytes] : planted) {
    TempDir dir;
    const fs::path path = dir.write(file_name(bc), std::string(bytes.begin(), bytes.end()));
    const Counters before = counters();
    const auto got = ktx2_in(dir.path(), bc, bc, 4, 4, 1, false);
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_EQ(*got, whole) << what;
    EXPECT_EQ(counters().misses, before.misses + 1) << what;
    EXPECT_EQ(counters().hits, before.hits) << what;
    EXPECT_EQ(quor_base::file::read(path, 1 << 20).value(), whole) << what;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{file_name(bc)}) << what;
  }
}

TEST(TextureCache, TwoThreadsCachingOneTextureLeaveOneWholeFile) {
  TempDir dir;
  Bytes bc;
  // 64 x 64 pixels make 256 blocks. The product passes 16 bits (255 * 517 = 131835) and the cast
  // keeps the low 16; as 517 is odd, the 256 colours still all differ.
  for (std::uint16_t i = 0; i < 64 * 64 / 16; ++i) {
    const Bytes block = flat_bc1(static_cast<std::uint16_t>(i * 517));
    bc.insert(bc.end(), block.begin(), block.end());
  }
  // Each thread writes only its own slot, and both are read after the joins, so the array needs no
  // lock. The counters are not checked here, since the later thread may hit or miss depending on
  // timing.
  std::array<Result<Bytes>, 2> results;
  std::thread a([&] { results[0] = ktx2_in(dir.path(), bc, bc, 64, 64, 1, false); });
  std::thread b([&] { results[1] = ktx2_in(dir.path(), bc, bc, 64, 64, 1, false); });
  a.join();
  b.join();
  ASSERT_TRUE(results[0].has_value() && results[1].has_value());
  EXPECT_EQ(*results[0], *results[1]);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{file_name(bc)});
  EXPECT_EQ(quor_base::file::read(dir.path() / file_name(bc), 1 << 20).value(), *results[0]);
}

TEST(TextureCache, AThreadedLevelEqualsTheSingleThreadBytes) {
  // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
  std::mt19937 random(3);
  Bytes rgba(512 * 512 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // Smooth areas with noise and hard edges, so that every stage of the search is met.
    const std::size_t x = (i / 4) % 512;
    const std::size_t y = (i / 4) / 512;
    // Alpha is 255 in the left half and a ramp in the right. Colours are ramps, and in alternate
    // 32-pixel squares they are XORed with noise of 0 to 63, which touches only the low six bits
    // and so stays within a byte.
    rgba[i] = i % 4 == 3 ? static_cast<std::uint8_t>(x < 256 ? 255 : (x + y) % 256)
                         : static_cast<std::uint8_t>((x * (i % 4 + 1) + y) % 256 ^ ((x / 32 + y / 32) % 2 ? 0 : random() % 64));
  }
  for (const bool alpha : {false, true}) {
    const Bytes one = encode_level(rgba, 512, 512, alpha, 1);
    // 512 / 4 = 128 blocks each way, at 8 bytes a block or 16 with alpha.
    EXPECT_EQ(one.size(), 128u * 128 * (alpha ? 16 : 8));
    EXPECT_EQ(encode_level(rgba, 512, 512, alpha, 8), one) << alpha;
    EXPECT_EQ(encode_level(rgba, 512, 512, alpha, 3), one) << alpha;  // a last chunk shorter than the rest
  }
  // One row can occupy only one thread, so this holds whatever the processor's parallelism.
  EXPECT_EQ(workers(1), 1u);
}

TEST(TextureCache, TheReaderRefusesWhatTheCacheDoesNotWrite) {
  TempDir dir;
  const Bytes bc = flat_bc1(0x1111);
  const Bytes good = *ktx2_in(dir.path(), bc, bc, 4, 4, 1, false);
  const auto image = read_image(good, {});
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->format, TextureFormat::Etc2Rgb8UnormSrgb);
  EXPECT_EQ(image->data, Bytes(good.begin() + 152, good.end()));
  // Works on a copy, so each case differs from the good file in a single byte. The fields are
  // little-endian, so `at` picks the lowest byte of a field unless it points further in.
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // The sizes sit right at the limits: 79 is one short of the header, and dropping the last byte
  // leaves 159 where the level ends at 152 + 8 = 160. Byte 87 is the top of the 64-bit level
  // offset, making it 2^63 + 152; a reader that kept only the low 32 bits would see a valid 152.
  const std::pair<Bytes, const char*> cases[] = {
      {Bytes(good.begin(), good.begin() + 79), "KTX2 file shorter than its header"},
      {changed(0, 0), "not a KTX2 file"},
      {changed(12, 147), "KTX2 format 147 is not ETC2 RGB8 or RGBA8 sRGB"},
      {changed(36, 6), "KTX2 file is not a single plain 2D texture"},
      {changed(20, 0), "KTX2 size out of range"},
      {changed(40, 0), "KTX2 level count out of range"},
      {changed(52, 60), "KTX2 data format descriptor misplaced"},
      {changed(80, 200), "KTX2 level 0 does not fit the file"},
      {changed(87, 0x80), "KTX2 level 0 does not fit the file"},
      {Bytes(good.begin(), good.end() - 1), "KTX2 level 0 does not fit the file"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto refused = read_image(bytes, {});
    ASSERT_FALSE(refused.has_value()) << message;
    EXPECT_EQ(refused.error(), message);
  }
}

// The ETC2 path of the upload with a device that has ETC2 and no BC: an sRGB BC1 diffuse goes
// through the cache and comes back as ETC2 sRGB close to its BC decode, a linear BC3 normal map
// is decoded to RGBA8, and the summary counts the cache's hits and misses.
TEST(TextureCache, TheEtc2UploadPathEndToEnd) {
  TempDir dir;
  // The data directory can be fixed once per process, so the test is skipped when something has
  // set it earlier. It has to come before configure_with, whose second line reports the cache
  // folder inside it.
  if (!settings::store_data_dir(dir.path())) GTEST_SKIP() << "the data directory is fixed already in this process";
  quor_engine::gpu::Features features;
  features.texture_compression_bc = false;
  features.texture_compression_etc2 = true;
  const auto lines = texture_upload::configure_with(features, std::nullopt);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "texture cache: " + (dir.path() / "texture-cache").string());
  ASSERT_EQ(texture_upload::path(), texture_upload::Path::etc2_cache);

  // 16 x 16 and 8 x 8: a colour gradient of flat blocks.
  Bytes body;
  // 4 x 4 blocks and then 2 x 2 give 20 blocks, or 160 bytes of BC1.
  for (std::uint32_t level = 0; level < 2; ++level) {
    const std::uint32_t blocks = level == 0 ? 4 : 2;
    for (std::uint32_t by = 0; by < blocks; ++by) {
      for (std::uint32_t bx = 0; bx < blocks; ++bx) {
        // Packs 5:6:5 without a field spilling into its neighbour: red reaches 21 of 31, green 45
        // of 63 and blue 22 of 31. Level 1 with bx = by = 1 gives 7, 15 and 22, which is 0x39F6.
        const auto c = static_cast<std::uint16_t>((bx * 7) << 11 | (by * 15) << 5 | (level * 20 + bx + by));
        const Bytes block = flat_bc1(c);
        body.insert(body.end(), block.begin(), block.end());
      }
    }
  }
  const Bytes dds = quor_fixtures::dds::file({16, 16, 2, "DXT1"}, body);
  const Counters before = counters();
  const std::string summary_before = texture_upload::summary();
  auto image = texture_upload::image_with_color_space(dds, {}, true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->format, TextureFormat::Etc2Rgb8UnormSrgb);
  EXPECT_EQ(image->mip_levels, 2u);
  ASSERT_EQ(image->data.size(), (16u + 4u) * 8u);
  const auto bc_levels = texture_upload::decode_format_levels(body, 16, 16, 2, texture_upload::BlockKind::bc1);
  ASSERT_TRUE(bc_levels.has_value());
  // Runs on across both levels without a reset, as the image holds its blocks largest level first
  // with no gaps. It advances by one 8-byte block in the innermost block loop.
  std::size_t at = 0;
  int worst = 0;
  for (const auto& level : *bc_levels) {
    for (std::uint32_t by = 0; by < level.height / 4; ++by) {
      for (std::uint32_t bx = 0; bx < level.width / 4; ++bx, at += 8) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) word = word << 8 | image->data[at + i];
        const auto decoded = quor_formats::etc2::decode_rgb(word);
        for (std::size_t i = 0; i < 16; ++i) {
          // Maps pixel i of the block to its place in the level. In the 16-wide level, bx = 1, by
          // = 2 and i = 6 give x = 6 and y = 9, so red is at (9 * 16 + 6) * 4 = 600.
          const std::size_t x = bx * 4 + i % 4;
          const std::size_t y = by * 4 + i / 4;
          for (std::size_t ch = 0; ch < 3; ++ch) {
            worst = std::max(worst, std::abs(int{decoded[i][ch]} - int{level.rgba[(y * level.width + x) * 4 + ch]}));
          }
        }
      }
    }
  }
  EXPECT_LE(worst, 8) << "flat blocks are held to a few steps of the colour fields";
  EXPECT_EQ(counters().misses, before.misses + 1);

  // The same texture again: a hit.
  auto again = texture_upload::image_with_color_space(dds, {}, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->data, image->data);
  EXPECT_EQ(counters().hits, before.hits + 1);

  // A linear BC3 normal map does not go to the cache.
  const Bytes normal = quor_fixtures::dds::file(
      {4, 4, 1, "DXT5"}, quor_fixtures::dds::bc3_levels(4, 4, 1, [](auto, auto, auto) {
        return std::array<std::uint8_t, 3>{128, 128, 255};
      }));
  auto linear = texture_upload::image_with_color_space(normal, {}, false);
  ASSERT_TRUE(linear.has_value());
  EXPECT_EQ(linear->format, TextureFormat::Rgba8Unorm);
  // Still one miss in total: the normal map was decoded without a cache lookup being counted.
  EXPECT_EQ(counters().misses, before.misses + 1);

  const std::string summary = texture_upload::summary();
  EXPECT_NE(summary.find("path=etc2 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" etc2_cache_hits=" + std::to_string(before.hits + 1) +
                         " etc2_cache_misses=" + std::to_string(before.misses + 1) + " etc2_encode_ms="),
            std::string::npos)
      << summary;
  // The chosen path is shared by the process, so it is set to native for whatever runs afterwards.
  texture_upload::set_path(texture_upload::Path::native);
}

}  // namespace
}  // namespace quor_app::texture_cache
