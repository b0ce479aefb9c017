/*
 * Checks the texture path from DDS bytes to engine image with small images whose expected pixels
 * can be worked out by hand. Headers come from the `dds` helper, and one shared colour block,
 * `three_colour`, feeds the decoder, conversion and summary tests, so the same eight bytes are
 * seen through several entry points. The upload path is process state: tests that expect untouched
 * blocks need it to be native, and those that change it hold a `PathGuard` for as long as they
 * depend on the change. Printed lines are compared as whole strings, so their wording is part of
 * what is checked.
 */
#include "quor_app/graphics/textures/texture_upload.hpp"

#include <gtest/gtest.h>

#include "quor_app/settings/data_dir.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_fixtures/render/dds_writer.hpp"


namespace quor_app::texture_upload {
namespace {

using quor_engine::image::TextureFormat;

// Builds a whole DDS file in memory. A null `four_cc` leaves the header without a compression
// code, so `red_mask` is what describes the colour layout. `body` is passed on at the length
// given, which lets a test declare more levels than it supplies.
std::vector<std::uint8_t> dds(std::uint32_t width, std::uint32_t height, std::uint32_t levels, const char* four_cc,
                              std::uint32_t red_mask, const std::vector<std::uint8_t>& body) {
  quor_fixtures::dds::Header header{width, height, levels, std::nullopt, red_mask};
  if (four_cc != nullptr) header.four_cc = four_cc;
  return quor_fixtures::dds::file(header, body);
}

TEST(TextureUpload, BlockCompressedImagesKeepTheirBlocksAndMipChain) {
  // 8 x 8 DXT5: levels of 4, 1 and 1 blocks of 16 bytes.
  std::vector<std::uint8_t> body(16 * 6);
  // The 96 bytes all differ, so a block that was dropped, moved or decoded would show in the
  // comparison of the data below.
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
  // A red mask of 0x00FF0000 puts red in the third byte of a little-endian pixel, so the file
  // holds blue, green, red, alpha. Pixel 1, 2, 3, 4 becomes 3, 2, 1, 4: the outer colour bytes
  // change places and alpha stays.
  auto image = image_with_color_space(dds(2, 1, 1, nullptr, 0x00FF0000u, {1, 2, 3, 4, 5, 6, 7, 8}), {}, true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image->data, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(TextureUpload, RefusesWhatItCannotRead) {
  // The bodies are chosen so that the named fault is the one met. For example, 8 x 8 DXT1 with two
  // levels needs 4 + 1 blocks, or 40 bytes, and gets 32: the base level is complete and only the
  // chain falls short.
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
  // Starts from a file that is otherwise valid, so the changed first byte alone must cause the
  // refusal.
  auto bad_magic = dds(4, 4, 1, "DXT1", 0, std::vector<std::uint8_t>(8));
  bad_magic[0] = 'X';
  EXPECT_EQ(image_with_color_space(bad_magic, {}, true).error(), "not a DDS file");
}

}  // namespace
}  // namespace quor_app::texture_upload

namespace quor_app::texture_upload {
namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::image::Image;
using settings::TextureFallback;

// The path is the process's: each test that changes it puts the native path back.
struct PathGuard {
  explicit PathGuard(Path p) { set_path(p); }
  // Sets native rather than the path found on entry, so an inner guard would also end the effect
  // of an outer one.
  ~PathGuard() { set_path(Path::native); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;
};

using Pixel = std::array<std::uint8_t, 4>;

// `i` counts pixels over the whole buffer, not within a row or level, and 4 * i + 3 must lie
// inside it.
Pixel at(const std::vector<std::uint8_t>& rgba, std::size_t i) {
  return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
}

// Colour end points c0 = 0x001F (blue 31) and c1 = 0xF800 (red 31): c0 <= c1, so BC1 takes the
// three-colour palette; indices 0, 1, 2, 3 along the first row.
constexpr std::array<std::uint8_t, 8> three_colour{0x1F, 0x00, 0x00, 0xF8, 0b11100100, 0, 0, 0};

TEST(DecodeBlocks, PalettesOfTheThreeKinds) {
  struct Case {
    const char* what;
    BlockKind kind;
    std::vector<std::uint8_t> block;
    std::array<Pixel, 4> first_row;
  };
  // BC2 and BC3 blocks are 16 bytes: eight of alpha, then an eight-byte colour block, hence the
  // copies to offset 8.
  std::vector<std::uint8_t> bc2(16, 0);
  bc2[0] = 0x0F;  // pixel 0's alpha nibble 15, pixel 1's 0
  bc2[1] = 0x73;  // pixel 2: 3, pixel 3: 7
  std::copy(three_colour.begin(), three_colour.end(), bc2.begin() + 8);
  std::vector<std::uint8_t> bc3(16, 0);
  bc3[0] = 100;
  bc3[1] = 100;  // a0 = a1: six values, then 0 and 255
  // Indices of pixels 0..3: 0, 1, 6, 7 (3 bits each, little-endian).
  const std::uint64_t indices = 0u | 1u << 3 | 6u << 6 | 7u << 9;
  // The indices pack to 0x0F88, stored low byte first as 0x88, 0x0F and four zeros. The value must
  // be 64 bits wide, as the last shift is by 40.
  for (std::size_t i = 0; i < 6; ++i) bc3[2 + i] = static_cast<std::uint8_t>(indices >> (8 * i));
  std::copy(three_colour.begin(), three_colour.end(), bc3.begin() + 8);
  const Case cases[] = {
      // Entry 2 is the rounded mean, entry 3 transparent black.
      {"bc1 three colours", BlockKind::bc1, {three_colour.begin(), three_colour.end()},
       {{{0, 0, 255, 255}, {255, 0, 0, 255}, {128, 0, 128, 255}, {0, 0, 0, 0}}}},
      // The same colour block in BC2 takes four colours; alpha is the nibble times 17.
      {"bc2 four colours", BlockKind::bc2, bc2,
       {{{0, 0, 255, 255}, {255, 0, 0, 0}, {85, 0, 170, 51}, {170, 0, 85, 119}}}},
      {"bc3 six alphas", BlockKind::bc3, bc3,
       {{{0, 0, 255, 100}, {255, 0, 0, 100}, {85, 0, 170, 0}, {170, 0, 85, 255}}}},
  };
  for (const Case& c : cases) {
    const auto rgba = decode_blocks(c.block, 4, 4, 1, c.kind);
    ASSERT_TRUE(rgba.has_value()) << c.what;
    ASSERT_EQ(rgba->size(), 64u) << c.what;
    // Only the first row is compared, as the remaining index bytes are zero and repeat entry 0. In
    // the four-colour cases entry 2 is two parts blue to one part red, (85, 0, 170), and entry 3
    // the reverse.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(at(*rgba, i), c.first_row[i]) << c.what << " pixel " << i;
  }
}

TEST(DecodeBlocks, ClippedLevelsAndShortData) {
  // 5 x 3 then 2 x 1: two blocks, then one; 60 + 8 bytes out.
  std::vector<std::uint8_t> data(3 * 8, 0);
  for (std::size_t b = 0; b < 3; ++b) std::copy(three_colour.begin(), three_colour.end(), data.begin() + 8 * b);
  const auto two = decode_blocks(data, 5, 3, 2, BlockKind::bc1);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 5u * 3 * 4 + 2u * 1 * 4);
  // Pixel (4, 0) is the second block's first pixel; the second level starts after 60 bytes.
  EXPECT_EQ(at(*two, 4), (Pixel{0, 0, 255, 255}));
  // The first level has 5 * 3 = 15 pixels, so 15 and 16 are the two pixels of the second level,
  // with indices 0 and 1. This holds only if clipped rows are written without padding.
  EXPECT_EQ(at(*two, 15), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(*two, 16), (Pixel{255, 0, 0, 255}));
  const auto one = decode_blocks(std::span(data).first(16), 5, 3, 1, BlockKind::bc1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 60u);
  // The chain needs 24 bytes; 23 leaves the last block one byte short, and no partial result is
  // given for the levels that were complete.
  EXPECT_FALSE(decode_blocks(std::span(data).first(23), 5, 3, 2, BlockKind::bc1).has_value());

  // Through the image: "truncated BC levels", and a 1 x 1 opaque stand-in in its colour space.
  Image image;
  image.width = 5;
  image.height = 3;
  image.mip_levels = 2;
  image.format = TextureFormat::Bc1RgbaUnormSrgb;
  image.data.assign(data.begin(), data.begin() + 23);
  // The call changes the image even when it returns an error, so the checks after it read the
  // replacement and not the input.
  const auto result = decode_in_place(image);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "truncated BC levels");
  EXPECT_EQ(image.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.mip_levels, 1u);
  ASSERT_EQ(image.data.size(), 4u);
  EXPECT_EQ(image.data[3], 255);
}

TEST(DecodeFormatLevels, BgraIsSwappedAndCutIntoLevels) {
  const std::vector<std::uint8_t> bgra{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 1, then 1 x 1
  const auto levels = decode_format_levels(bgra, 2, 1, 2, BlockKind::bgra8);
  ASSERT_TRUE(levels.has_value());
  ASSERT_EQ(levels->size(), 2u);
  EXPECT_EQ((*levels)[0].rgba, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ((*levels)[1].width, 1u);
  EXPECT_EQ((*levels)[1].rgba, (std::vector<std::uint8_t>{11, 10, 9, 12}));
  // The two levels take 8 + 4 bytes, so 11 cuts into the last pixel.
  EXPECT_FALSE(decode_format_levels(std::span(bgra).first(11), 2, 1, 2, BlockKind::bgra8).has_value());
}

TEST(TextureUploadConfigure, TheDecisionTableAndItsLines) {
  struct Case {
    std::optional<TextureFallback> fallback;
    bool bc;
    bool etc2;
    Path path;
    const char* line;
  };
  // The rows with both features off differ only in the text after the path, which tells a missing
  // feature from a forced choice that could not be met. In the last row the forced setting wins
  // although the device has both formats.
  const Case cases[] = {
      {std::nullopt, true, false, Path::native, "texture upload: gpu_bc=true gpu_etc2=false path=bc"},
      {std::nullopt, false, true, Path::etc2_cache, "texture upload: gpu_bc=false gpu_etc2=true path=etc2-cache (no BC support)"},
      {std::nullopt, false, false, Path::rgba8,
       "texture upload: gpu_bc=false gpu_etc2=false path=rgba8-cpu-decode (no BC or ETC2 support)"},
      {TextureFallback::etc2, false, true, Path::etc2_cache,
       "texture upload: gpu_bc=false gpu_etc2=true path=etc2-cache (forced by texture_fallback)"},
      {TextureFallback::etc2, false, false, Path::rgba8,
       "texture upload: gpu_bc=false gpu_etc2=false path=rgba8-cpu-decode (etc2 forced but the GPU lacks ETC2)"},
      {TextureFallback::rgba8, true, true, Path::rgba8,
       "texture upload: gpu_bc=true gpu_etc2=true path=rgba8-cpu-decode (forced by texture_fallback)"},
  };
  for (const Case& c : cases) {
    // `configure_with` sets the process's path, so the guard is made anew for every row; otherwise
    // one row's path would still be in force when the next begins.
    PathGuard guard(Path::native);
    quor_engine::gpu::Features features;
    features.texture_compression_bc = c.bc;
    features.texture_compression_etc2 = c.etc2;
    const auto lines = configure_with(features, c.fallback);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(path(), c.path) << c.line;
    if (c.path == Path::etc2_cache) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], "texture cache: " + (settings::data_dir() / "texture-cache").string());
    } else {
      EXPECT_EQ(lines.size(), 1u);
    }
  }
  // A forced fallback hides BC from the device; none leaves the engine's defaults.
  using quor_engine::gpu::DeviceFeature;
  EXPECT_EQ(render_creation(TextureFallback::rgba8).disabled_features,
            std::vector<DeviceFeature>{DeviceFeature::texture_compression_bc});
  EXPECT_TRUE(render_creation(std::nullopt).disabled_features.empty());
  // The setting's text is given in upper case and still has to be recognised.
  EXPECT_EQ(settings::texture_path("texture_fallback", "RGBA8").value(), std::optional<TextureFallback>(TextureFallback::rgba8));
}

TEST(TextureUploadConvertIds, ConvertsWhatItCanAndCountsTheRest) {
  PathGuard guard(Path::rgba8);
  Assets<Image> images;
  Image bc1;
  bc1.width = bc1.height = 4;
  bc1.format = TextureFormat::Bc1RgbaUnormSrgb;
  bc1.data.assign(three_colour.begin(), three_colour.end());
  Image cube = bc1;
  cube.layers = 6;
  cube.dimension = quor_engine::image::Dimension::cube;
  // Six faces of one 8-byte block each: the data is long enough, so the refusal comes from the
  // layers and not from truncation.
  cube.data.resize(6 * 8);
  Image rgba;
  rgba.data = {1, 2, 3, 4};
  // The order matters: the cube is added second, which gives it the id 1v0 expected in the error
  // line. The third image is not BC and so counts as neither converted nor failed.
  const std::vector<Handle<Image>> ids{images.add(bc1), images.add(cube), images.add(rgba)};
  (void)images.take_events();

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  convert_ids(images, ids, "built");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "texture upload: late_converted=1 failed=1 when=built\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "texture upload: BC image 1v0 cannot be converted: BC fallback supports single 2D images\n");
  EXPECT_EQ(images.get(ids[0])->format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(images.get(ids[0])->data.size(), 64u);
  // The events from adding the images were drained before the conversion, so these three come from
  // `convert_ids` alone, the refused cube and the untouched RGBA8 image included.
  EXPECT_EQ(images.take_events().size(), 3u);  // each looked-up image is marked modified

  // Converted images are BC no longer: nothing to do the next time; an empty list says nothing.
  testing::internal::CaptureStdout();
  // Both calls run under one capture, and the exact comparison allows a single line, so the call
  // with the empty list must have printed nothing.
  convert_ids(images, std::span(ids).first(1), "added");
  convert_ids(images, {}, "added");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "texture upload: late_converted=0 failed=0 when=added\n");
}

TEST(TextureUploadSummary, NamesThePathAndTheCounters) {
  // The counters belong to the process and depend on which tests ran earlier, so only the path and
  // the field names are compared, not the numbers.
  const std::string before = summary();
  EXPECT_TRUE(before.starts_with("texture upload summary: path=bc images=")) << before;
  EXPECT_NE(before.find(" etc2_cache_hits="), std::string::npos) << before;
  EXPECT_NE(before.find(" etc2_cache_misses="), std::string::npos) << before;
  EXPECT_NE(before.find(" etc2_encode_ms="), std::string::npos) << before;
  PathGuard guard(Path::rgba8);
  std::vector<std::uint8_t> body(three_colour.begin(), three_colour.end());
  auto image = image_with_color_space(dds(4, 4, 1, "DXT1", 0, body), {}, false);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->format, TextureFormat::Rgba8Unorm);
  // The summary names the path in force when it is called, so this check has to come while the
  // guard is still alive.
  EXPECT_TRUE(summary().starts_with("texture upload summary: path=rgba8 images=")) << summary();
}

}  // namespace
}  // namespace quor_app::texture_upload
