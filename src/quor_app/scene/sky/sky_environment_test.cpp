/*
 * Bakes a small synthetic dome with textures built in memory and checks the cube's bytes, the hit
 * and miss counts, the error texts and the colour helpers. Dome supplies the geometry, blocks the
 * DXT1 data and texel reads one output texel back. Expected values follow from the geometry and
 * from flat-coloured blocks, so no files are needed. The texture only views the bytes kept beside
 * it, so a Blocks value must stay alive while its texture is baked.
 */
#include "quor_app/scene/sky/sky_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quor_engine/tasks/tasks.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::sky_environment {
namespace {

using Positions = std::vector<std::array<float, 3>>;
using Uvs = std::vector<std::array<float, 2>>;
using Indices = std::vector<std::uint16_t>;

// The upper half of an octahedron of radius 20,000: four triangles round the zenith.
struct Dome {
  // Four corners on the horizon and the zenith as the last one, index 4, which all the triangles
  // share.
  Positions positions{{20000, 0, 0}, {0, 0, 20000}, {-20000, 0, 0}, {0, 0, -20000}, {0, 20000, 0}};
  Uvs uvs{{0, 1}, {0.25f, 1}, {0.5f, 1}, {0.75f, 1}, {0.5f, 0}};
  Indices indices{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
};

// One DXT1 block per 4 x 4 texels, each block of one colour.
struct Blocks {
  std::vector<std::uint8_t> bytes;
  quor_formats::texture::Texture texture;
};
// Both endpoints hold the same colour and all indices are 0, so each texel of a block decodes to
// its first endpoint. The format keeps its default, which has to be DXT1 for these bakes to pass.
Blocks blocks(std::vector<std::uint16_t> colours, std::uint32_t width = 4, std::uint32_t height = 4) {
  Blocks b;
  for (const std::uint16_t c : colours) {
    const auto lo = static_cast<std::uint8_t>(c & 0xff);
    const auto hi = static_cast<std::uint8_t>(c >> 8);
    b.bytes.insert(b.bytes.end(), {lo, hi, lo, hi, 0, 0, 0, 0});
  }
  b.texture.id = "sky";
  b.texture.width = width;
  b.texture.height = height;
  // The view points into the vector's heap buffer, which stays put when b is returned or moved. A
  // copied Blocks would still view the original's bytes.
  b.texture.base = b.bytes;
  return b;
}

// The image is laid out by face, then row, then column, with 4 bytes per texel.
std::array<std::uint8_t, 4> texel(const Baked& baked, std::uint32_t face, std::uint32_t row, std::uint32_t column) {
  const std::uint32_t n = baked.image.width;
  const std::size_t at = ((static_cast<std::size_t>(face) * n + row) * n + column) * 4;
  return {baked.image.data[at], baked.image.data[at + 1], baked.image.data[at + 2], baked.image.data[at + 3]};
}

// Of the 96 texels the top face hits with all 16 and each of the four side faces with its upper 8,
// which makes 48. An even size keeps texel centres off the horizon.
TEST(SkyEnvironment, HalfOctahedronBakesTheUpperHemisphereAndFillsTheLower) {
  const Dome dome;
  const Blocks b = blocks({0x8410});
  const auto baked = bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.0f, 1.0f}, 4);
  ASSERT_TRUE(baked) << baked.error();
  EXPECT_EQ(line(*baked),
            "source_sky_ibl cube=4 faces=6 source_hits=48 upper_misses=0 lower_fill=authored-ground radiometry=authored");
  EXPECT_EQ(baked->image.layers, 6u);
  EXPECT_EQ(baked->image.dimension, quor_engine::image::Dimension::cube);
  EXPECT_EQ(baked->image.format, quor_engine::image::TextureFormat::Rgba8UnormSrgb);
  ASSERT_EQ(baked->image.data.size(), 6u * 4 * 4 * 4);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(texel(*baked, 3, r, c), (std::array<std::uint8_t, 4>{67, 63, 52, 255}));
      // 0x8410 widens to (132, 130, 132); tone (1, 1) gives the byte back through the round trip.
      EXPECT_EQ(texel(*baked, 2, r, c), (std::array<std::uint8_t, 4>{132, 130, 132, 255}));
      // The side faces: sky above the horizon (rows 0 and 1), ground below.
      const auto expected = r < 2 ? std::array<std::uint8_t, 4>{132, 130, 132, 255} : ground_fill;
      EXPECT_EQ(texel(*baked, 0, r, c), expected) << r << " " << c;
      EXPECT_EQ(texel(*baked, 5, r, c), expected) << r << " " << c;
    }
  }
}

TEST(SkyEnvironment, ToneScalesInLinearAndRaisesToTheExponent) {
  const Dome dome;
  const Blocks b = blocks({0x8410});
  const auto baked = bake(dome.positions, dome.uvs, dome.indices, b.texture, {2.0f, 0.5f}, 2);
  ASSERT_TRUE(baked) << baked.error();
  const auto sky = texel(*baked, 2, 0, 0);
  // The expected byte repeats the bake's steps: decode, scale, raise to the exponent, encode. A
  // flat texture makes the bilinear filter leave the colour unchanged.
  EXPECT_EQ(sky[0], encode(std::pow(linear(132) * 2.0f, 0.5f)));
  EXPECT_EQ(sky[1], encode(std::pow(linear(130) * 2.0f, 0.5f)));
  EXPECT_EQ(encode(1.5f), 255);
  EXPECT_EQ(encode(-1.0f), 0);
  EXPECT_EQ(encode(linear(124)), 124);
}

TEST(SkyEnvironment, AHoleAboveTheHorizonIsRefused) {
  Dome dome;
  // Drops the fourth triangle and opens the quarter between +x and -z. At n = 4 the limit is 16 /
  // 100 = 0, so any upward miss is enough.
  dome.indices.resize(9);
  const Blocks b = blocks({0x8410});
  EXPECT_EQ(bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.0f, 1.0f}, 4).error(),
            "source sky leaves excessive upper-hemisphere holes");
}

TEST(SkyEnvironment, OneTexelFacesLookAlongTheAxes) {
  const Dome dome;
  const Blocks b = blocks({0x8410});
  const auto baked = bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.0f, 1.0f}, 1);
  ASSERT_TRUE(baked) << baked.error();
  // With one texel s and t are 0, and some components come out as negative zero, which still
  // compares equal to 0.
  EXPECT_EQ(direction(0, 0, 0, 1), (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(direction(3, 0, 0, 1), (std::array<float, 3>{0, -1, 0}));
  EXPECT_EQ(direction(5, 0, 0, 1), (std::array<float, 3>{0, 0, 1}));
  // The horizon directions meet the dome's corners; straight down meets nothing.
  EXPECT_EQ(baked->hits, 5u);
  EXPECT_EQ(baked->upper_misses, 0u);
  EXPECT_EQ(texel(*baked, 3, 0, 0), ground_fill);
}

TEST(SkyEnvironment, TheTextureRepeatsAcrossU) {
  // Four blocks across: columns 12..15 are the fourth colour.
  const Blocks b = blocks({0xf800, 0x07e0, 0x001f, 0xffff}, 16, 4);
  auto at = [&](float u) {
    Dome dome;
    // One shared coordinate for all corners makes every hit sample the same point, whatever the
    // triangle.
    for (auto& uv : dome.uvs) uv = {u, 0.5f};
    return bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.0f, 1.0f}, 2).value();
  };
  const Baked wrapped = at(-0.25f);
  const Baked plain = at(0.75f);
  EXPECT_EQ(wrapped.image.data, plain.image.data);
  // U 0.75 lies between the third and fourth colours: bilinear across them.
  EXPECT_NE(texel(plain, 2, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // Here x is 0.875 * 16 - 0.5 = 13.5, so columns 13 and 14 are mixed and both are white.
  EXPECT_EQ(texel(at(0.875f), 2, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST(SkyEnvironment, UnsupportedInputsAreRefused) {
  const Dome dome;
  const Blocks b = blocks({0x8410});
  // Twice the needed size, to supply 8 extra bytes as mips. The case below views this vector, so
  // it must outlive the list of cases.
  std::vector<std::uint8_t> longer = b.bytes;
  longer.resize(longer.size() + 8);
  struct Case {
    const char* name;
    Positions positions;
    Uvs uvs;
    Indices indices;
    quor_formats::texture::Texture texture;
    Tone tone;
    std::uint32_t n;
  };
  // Starts from inputs that bake accepts and changes a copy, so a refusal comes from the change
  // and not from the baseline.
  auto with = [&](auto change) {
    Case c{"", dome.positions, dome.uvs, dome.indices, b.texture, {1.0f, 1.0f}, 4};
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      with([](Case& c) { c.name = "dxt5"; c.texture.format = quor_formats::texture::Format::Dxt5; }),
      with([](Case& c) { c.name = "dxt3"; c.texture.format = quor_formats::texture::Format::Dxt3; }),
      with([&](Case& c) {
        c.name = "mip levels in the data";
        c.texture.mip_levels = 1;
        // The base keeps its correct 8 bytes; the non-empty mips alone cause the refusal.
        c.texture.mips = std::span(longer).subspan(8);
      }),
      with([](Case& c) { c.name = "4097 vertices"; c.positions.resize(4097, {0, 1, 0}); c.uvs.resize(4097); }),
      with([](Case& c) { c.name = "6145 indices"; c.indices.resize(6145, 0); }),
      with([](Case& c) { c.name = "6144 + 1 not a multiple of 3"; c.indices.resize(13, 0); }),
      with([](Case& c) { c.name = "index equal to the vertex count"; c.indices[5] = 5; }),
      with([](Case& c) { c.name = "fewer uvs than positions"; c.uvs.pop_back(); }),
      with([](Case& c) { c.name = "nonfinite position"; c.positions[2][1] = std::nanf(""); }),
      with([](Case& c) { c.name = "nonfinite uv"; c.uvs[1][0] = INFINITY; }),
      with([](Case& c) { c.name = "n 0"; c.n = 0; }),
      with([](Case& c) { c.name = "n 1025"; c.n = 1025; }),
      with([](Case& c) { c.name = "scale 16.5"; c.tone.scale = 16.5f; }),
      with([](Case& c) { c.name = "scale below 0"; c.tone.scale = -0.1f; }),
      with([](Case& c) { c.name = "exponent 0"; c.tone.exponent = 0.0f; }),
      with([](Case& c) { c.name = "exponent nan"; c.tone.exponent = std::nanf(""); }),
      with([](Case& c) { c.name = "width 0"; c.texture.width = 0; }),
      with([](Case& c) { c.name = "short data"; c.texture.base = c.texture.base.first(7); }),
  };
  for (const Case& c : cases) {
    const auto result = bake(c.positions, c.uvs, c.indices, c.texture, c.tone, c.n);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "unsupported sky projection inputs") << c.name;
  }
  // At the bounds the inputs are taken.
  const auto edge = with([](Case& c) {
    // The largest scale with the smallest exponent; the case after it takes the opposite ends.
    c.tone = {16.0f, 0.01f};
    c.positions.resize(4096, {0, 1, 0});
    c.uvs.resize(4096);
    // Pads with the last valid index. Three equal corners give zero edges, so cast skips the
    // triangle on its zero determinant.
    c.indices.resize(6144, 4095);
  });
  Case full = with([](Case& c) { c.tone = {0.0f, 16.0f}; c.n = 1; });
  EXPECT_TRUE(bake(full.positions, full.uvs, full.indices, full.texture, full.tone, full.n));
  // The added triangles are degenerate and skipped: the dome's own four still cover the sky.
  const auto at_bounds = bake(edge.positions, edge.uvs, edge.indices, edge.texture, edge.tone, 2);
  ASSERT_TRUE(at_bounds) << at_bounds.error();
  EXPECT_EQ(at_bounds->upper_misses, 0u);
}

// At n = 24 there are 144 rows: a thread count of 1 gives 8 chunks of 18 rows, and 3 gives 16
// chunks of 9. Some chunks therefore cross from one face to the next, and the four colours would
// show rows written to the wrong place.
TEST(SkyEnvironment, ThePoolBakesTheSameBytes) {
  const Dome dome;
  const Blocks b = blocks({0x8410, 0xf800, 0x07e0, 0x001f}, 8, 8);
  const auto serial = bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.5f, 1.2f}, 24);
  ASSERT_TRUE(serial) << serial.error();
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    quor_engine::tasks::ComputePool pool({.threads = threads, .thread_name = "sky-bake"});
    const auto pooled = bake(dome.positions, dome.uvs, dome.indices, b.texture, {1.5f, 1.2f}, 24, &pool);
    ASSERT_TRUE(pooled) << pooled.error();
    EXPECT_EQ(pooled->image.data, serial->image.data) << threads;
    EXPECT_EQ(pooled->hits, serial->hits);
    EXPECT_EQ(pooled->upper_misses, serial->upper_misses);
  }
}

}  // namespace
}  // namespace quor_app::sky_environment
