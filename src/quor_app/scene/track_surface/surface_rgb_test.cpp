#include "quor_app/scene/track_surface/surface_rgb.hpp"

#include <gtest/gtest.h>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/graphics/textures/texture_overrides.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::surface_rgb {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t side(std::uint32_t full, std::uint32_t level) { return std::max<std::uint32_t>(1, full >> level); }

// A BC3 alpha block whose pixels take `alpha` (row-major over the 4 x 4 block, 0 for pixels not
// listed) through the six-step palette with endpoints 0 and 255: index 0 is 0, index 1 is 255,
// so only those two values are written; then an all-black colour block.
Bytes bc3_block(std::initializer_list<int> ones) {
  Bytes block(16, 0);
  block[0] = 0;
  block[1] = 255;
  std::uint64_t bits = 0;
  for (const int pixel : ones) bits |= std::uint64_t{1} << (3 * pixel);
  for (int k = 0; k < 6; ++k) block[2 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  return block;
}

// A BC3 block whose every pixel has alpha `value` (both endpoints equal).
Bytes uniform_block(std::uint8_t value) {
  Bytes block(16, 0);
  block[0] = value;
  block[1] = value;
  return block;
}

// A BC3 source of `levels` levels, level k uniformly of alpha `alpha(k)`.
template <class F>
Bytes bc3_source(std::uint32_t width, std::uint32_t height, std::uint32_t levels, F alpha) {
  Bytes body;
  for (std::uint32_t k = 0; k < levels; ++k) {
    const std::uint32_t blocks = ((side(width, k) + 3) / 4) * ((side(height, k) + 3) / 4);
    for (std::uint32_t b = 0; b < blocks; ++b) {
      const Bytes block = uniform_block(alpha(k));
      body.insert(body.end(), block.begin(), block.end());
    }
  }
  return quor_fixtures::dds::file({.width = width, .height = height, .levels = levels, .four_cc = "DXT5"}, body);
}

// The alpha bytes of override level `level`, and whether every colour byte of the file is `bgr`.
Bytes override_alpha(const Bytes& dds, std::uint32_t width, std::uint32_t height, std::uint32_t level) {
  std::size_t at = 128;
  for (std::uint32_t k = 0; k < level; ++k) at += std::size_t{side(width, k)} * side(height, k) * 4;
  Bytes out;
  for (std::size_t p = 0; p < std::size_t{side(width, level)} * side(height, level); ++p) out.push_back(dds[at + p * 4 + 3]);
  return out;
}
bool colour_kept(const Bytes& dds, std::array<std::uint8_t, 3> bgr) {
  for (std::size_t at = 128; at < dds.size(); at += 4) {
    if (dds[at] != bgr[0] || dds[at + 1] != bgr[1] || dds[at + 2] != bgr[2]) return false;
  }
  return true;
}

constexpr std::array<std::uint8_t, 4> opaque{10, 20, 30, 255};

// The 2 x 1 source with alpha 0 then 255.
Bytes two_by_one() { return quor_fixtures::dds::file({.width = 2, .height = 1, .levels = 1, .four_cc = "DXT5"}, bc3_block({1})); }

TEST(SurfaceRgbRetainAlpha, TwiceTheSourceEnlargesOnlyTheTopLevel) {
  Bytes dds = quor_fixtures::dds::override_envelope(4, 2, opaque);
  testing::internal::CaptureStdout();
  const auto kept = retain_alpha(two_by_one(), dds);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kept) << kept.error();
  // Bilinear with wrap-around: each side's first pixel blends the source's last column in.
  EXPECT_EQ(override_alpha(dds, 4, 2, 0), (Bytes{64, 64, 191, 191, 64, 64, 191, 191}));
  EXPECT_EQ(override_alpha(dds, 4, 2, 1), (Bytes{0, 255}));
  EXPECT_EQ(override_alpha(dds, 4, 2, 2), (Bytes{128}));  // (0 + 255 + 1) / 2
  EXPECT_TRUE(colour_kept(dds, {10, 20, 30}));
  EXPECT_EQ(out,
            "surface_rgb source_alpha_mips=1 derived_large_levels=1 alpha_decode=shared-BC3 "
            "candidate_RGB_bytes=unchanged source_GPU_bit_parity=unverified\n");
  // The result is no longer opaque, which the override validation alone would refuse.
  EXPECT_FALSE(texture_overrides::validate(dds));
}

TEST(SurfaceRgbRetainAlpha, FourTimesTheSourceEnlargesTheTopTwoLevels) {
  Bytes dds = quor_fixtures::dds::override_envelope(8, 4, opaque);
  testing::internal::CaptureStdout();
  const auto kept = retain_alpha(two_by_one(), dds);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kept) << kept.error();
  const Bytes row{96, 32, 32, 96, 159, 223, 223, 159};  // worked by hand from the integer weights
  Bytes level0;
  for (int r = 0; r < 4; ++r) level0.insert(level0.end(), row.begin(), row.end());
  EXPECT_EQ(override_alpha(dds, 8, 4, 0), level0);
  EXPECT_EQ(override_alpha(dds, 8, 4, 1), (Bytes{64, 64, 191, 191, 64, 64, 191, 191}));
  EXPECT_EQ(override_alpha(dds, 8, 4, 2), (Bytes{0, 255}));
  EXPECT_EQ(override_alpha(dds, 8, 4, 3), (Bytes{128}));
  EXPECT_TRUE(colour_kept(dds, {10, 20, 30}));
  EXPECT_NE(out.find("source_alpha_mips=1 derived_large_levels=2 "), std::string::npos) << out;
}

TEST(SurfaceRgbRetainAlpha, TheSourcesOwnLevelsFillTheOverridesLowerLevels) {
  // 256 x 64 with nine levels, each of its own alpha, under 512 x 128 (ten levels).
  const auto alpha = [](std::uint32_t k) { return static_cast<std::uint8_t>(5 + 10 * k); };
  Bytes dds = quor_fixtures::dds::override_envelope(512, 128, opaque);
  testing::internal::CaptureStdout();
  const auto kept = retain_alpha(bc3_source(256, 64, 9, alpha), dds);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_NE(out.find("source_alpha_mips=9 derived_large_levels=1 "), std::string::npos) << out;
  for (std::uint32_t p = 0; p < 10; ++p) {
    const Bytes got = override_alpha(dds, 512, 128, p);
    const std::uint8_t want = alpha(p == 0 ? 0 : p - 1);
    EXPECT_EQ(got, Bytes(got.size(), want)) << "level " << p;
  }
  EXPECT_TRUE(colour_kept(dds, {10, 20, 30}));
}

TEST(SurfaceRgbRetainAlpha, ASingleLevelSourceIsBoxFilteredDownToOnePixel) {
  // 4 x 2, one block: the left half 0, the right half 255 (block pixels 2, 3, 6 and 7).
  const Bytes source = quor_fixtures::dds::file({.width = 4, .height = 2, .levels = 1, .four_cc = "DXT5"},
                                                bc3_block({2, 3, 6, 7}));
  Bytes dds = quor_fixtures::dds::override_envelope(8, 4, opaque);
  testing::internal::CaptureStdout();
  const auto kept = retain_alpha(source, dds);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(override_alpha(dds, 8, 4, 1), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
  EXPECT_EQ(override_alpha(dds, 8, 4, 2), (Bytes{0, 255}));  // 2 x 2 means
  EXPECT_EQ(override_alpha(dds, 8, 4, 3), (Bytes{128}));     // then 2 x 1
}

TEST(SurfaceRgbScale, OnlyExactlyTwiceOrFourTimesInBothSides) {
  struct Case {
    std::uint32_t ws, hs, wo, ho;
    std::optional<std::uint32_t> m;
  };
  const Case cases[] = {
      {2, 1, 4, 2, 1},  {256, 64, 512, 128, 1}, {2, 1, 8, 4, 2},  {4, 4, 16, 16, 2},
      {2, 2, 6, 6, std::nullopt},   // 3x
      {2, 2, 4, 8, std::nullopt},   // 2x by 4x
      {4, 4, 8, 9, std::nullopt},   // 2x, and 2x plus a remainder
      {4, 4, 9, 8, std::nullopt},   {2, 2, 16, 16, std::nullopt},  // 8x
      {2, 2, 2, 2, std::nullopt},   {4, 4, 2, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_shift(c.ws, c.hs, c.wo, c.ho), c.m) << c.ws << "x" << c.hs << " under " << c.wo << "x" << c.ho;
  }
}

TEST(SurfaceRgbRetainAlpha, RefusalsLeaveTheOverrideAsItCame) {
  const Bytes dxt1 = quor_fixtures::dds::file({.width = 4, .height = 4, .levels = 1, .four_cc = "DXT1"}, Bytes(8, 0));
  Bytes truncated = bc3_source(4, 4, 1, [](std::uint32_t) { return std::uint8_t{9}; });
  truncated.pop_back();
  Bytes trailing = bc3_source(4, 4, 1, [](std::uint32_t) { return std::uint8_t{9}; });
  trailing.push_back(0);
  const auto decoder = [](const Bytes& source) -> std::string {
    const body_occlusion::PixelMap same = [](body_occlusion::Pixel p) { return p; };
    const auto decoded = body_occlusion::derive_with(source, same);
    return decoded.has_value() ? std::string("decoded") : decoded.error();
  };
  Bytes translucent = quor_fixtures::dds::override_envelope(4, 2, opaque);
  translucent[128 + 3] = 200;
  struct Case {
    Bytes source;
    Bytes override_dds;
    std::string message;
  };
  const Case cases[] = {
      {dxt1, quor_fixtures::dds::override_envelope(8, 8, opaque), "surface source alpha: " + decoder(dxt1)},
      {truncated, quor_fixtures::dds::override_envelope(8, 8, opaque), "surface source alpha: " + decoder(truncated)},
      {trailing, quor_fixtures::dds::override_envelope(8, 8, opaque), "surface source alpha: " + decoder(trailing)},
      {two_by_one(), translucent, "override v1 is opaque diffuse only"},
      {two_by_one(), quor_fixtures::dds::override_envelope(4, 4, opaque), std::string(not_2x_or_4x)},   // 2x by 4x
      {two_by_one(), quor_fixtures::dds::override_envelope(16, 8, opaque), std::string(not_2x_or_4x)},  // 8x
      {two_by_one(), quor_fixtures::dds::override_envelope(2, 1, opaque), std::string(not_2x_or_4x)},   // 1x
  };
  for (const Case& c : cases) {
    Bytes dds = c.override_dds;
    testing::internal::CaptureStdout();
    const auto refused = retain_alpha(c.source, dds);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_EQ(dds, c.override_dds) << c.message;
    EXPECT_EQ(out, "") << c.message;
  }
  EXPECT_NE(decoder(dxt1), decoder(truncated));  // the decoder's own texts, not one stand-in
}

TEST(SurfaceRgbEnlarge, WrapsAtBothEdges) {
  // 2 x 2: only the bottom-right pixel is 255. The enlarged top-left pixel blends it in from
  // across both edges.
  const Alpha source{{0, 0, 0, 255}, 2, 2};
  const Alpha big = enlarge(source, 2);
  ASSERT_EQ(big.bytes.size(), 16u);
  // Weights (1/4, 3/4) on each axis: top-left takes 1/16 of the far corner.
  EXPECT_EQ(big.bytes[0], (255 * 1 + 8) / 16);
  EXPECT_EQ(big.bytes[2 * 4 + 2], (255 * 9 + 8) / 16);  // the source pixel's own quarter
  EXPECT_EQ(big.bytes[3 * 4 + 3], (255 * 9 + 8) / 16);
  EXPECT_EQ(big.bytes[3], (255 * 3 + 8) / 16);  // the top row reaches across to the bottom one
}

// Through the override mechanism: the tag is the surface contract, each row's override gets its
// source's alpha, and a failing row leaves every texture as it was.
TEST(SurfaceRgbApply, ReplacesTheListedTexturesWithTheirAlphaRetained) {
  quor_fixtures::TempDir dir;
  const auto root = dir.folder("data");
  const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const Bytes source = two_by_one();
  dir.write("data/surface/road-source.dds", text(source));
  dir.write("data/surface/road.dds", text(quor_fixtures::dds::override_envelope(4, 2, opaque)));
  dir.write("data/surface/grass.dds", text(quor_fixtures::dds::override_envelope(8, 8, opaque)));
  std::map<std::string, Bytes> textures{{"road_d.tga", source}, {"grass_d.tga", source}};
  const std::set<std::string> overridable{"road_d.tga", "grass_d.tga"};

  const auto before = textures;
  const auto bad = dir.write("data/surface/bad.txt", std::string(contract) +
                                                         "\nroad_d.tga\troad-source.dds\troad.dds\n"
                                                         "grass_d.tga\troad-source.dds\tgrass.dds\n");
  testing::internal::CaptureStdout();
  const auto refused = apply(bad, root, textures, overridable);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_2x_or_4x);
  EXPECT_EQ(textures, before);

  const auto car_tag = dir.write("data/surface/car.txt", std::string(texture_overrides::contract) +
                                                             "\nroad_d.tga\troad-source.dds\troad.dds\n");
  EXPECT_EQ(apply(car_tag, root, textures, overridable).error(), "unknown texture override manifest version");

  const auto good = dir.write("data/surface/good.txt", std::string(contract) + "\nroad_d.tga\troad-source.dds\troad.dds\n");
  testing::internal::CaptureStdout();
  const auto applied = apply(good, root, textures, overridable);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(textures.at("grass_d.tga"), source);
  EXPECT_EQ(override_alpha(textures.at("road_d.tga"), 4, 2, 0), (Bytes{64, 64, 191, 191, 64, 64, 191, 191}));
  EXPECT_NE(out.find("surface_rgb source_alpha_mips=1 derived_large_levels=1"), std::string::npos) << out;
  EXPECT_NE(out.find("texture_override key=\"road_d.tga\""), std::string::npos) << out;
  EXPECT_NE(out.find("contract=QUOR_SURFACE_RGB_OVERRIDES_V1"), std::string::npos) << out;
}

}  // namespace
}  // namespace quor_app::surface_rgb
