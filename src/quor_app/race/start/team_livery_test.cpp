#include "quor_app/race/start/team_livery.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/livery_package.hpp"

namespace quor_app::team_livery {
namespace {

using quor_formats::livery_map::LiveryMap;

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Image l{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) l.rgba.insert(l.rgba.end(), rgba.begin(), rgba.end());
  return l;
}

std::array<std::uint8_t, 4> texel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Two triangles covering the whole body, the pattern read at its centre.
LiveryMap whole(std::array<float, 2> pattern_at) {
  return {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {pattern_at, pattern_at, pattern_at, pattern_at}, {0, 1, 2, 1, 3, 2}, "src"};
}

const std::array<Colour, 3> colours{Colour{200, 10, 30}, Colour{0, 255, 0}, Colour{0, 0, 255}};

TEST(TeamLiveryComposite, TheTransparentBodyShowsTheDesignTheOpaqueKeepsItsPaint) {
  const Image pattern = solid(2, 2, {255, 0, 0, 255});
  const std::vector maps{whole({0.5f, 0.5f})};
  const Painted clear = composite(solid(4, 4, {9, 9, 9, 0}), pattern, maps, colours);
  EXPECT_EQ(clear.covered, 16u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(texel(clear.body, x, y), (std::array<std::uint8_t, 4>{200, 10, 30, 0}));
  }
  const Painted opaque = composite(solid(4, 4, {9, 8, 7, 255}), pattern, maps, colours);
  EXPECT_EQ(opaque.covered, 16u);
  EXPECT_EQ(texel(opaque.body, 2, 1), (std::array<std::uint8_t, 4>{9, 8, 7, 255}));
}

TEST(TeamLiveryComposite, ChannelsMixTheColoursAndOnlyTrianglesArePainted) {
  // A yellow pattern: the first and second colours summed, each channel at most 1.
  const Image pattern = solid(1, 1, {255, 255, 0, 255});
  // The left half only, and a degenerate triangle that paints nothing.
  const LiveryMap left{{{0, 0}, {0.5f, 0}, {0, 1}, {0.5f, 1}, {1, 1}},
                       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                       {0, 1, 2, 1, 3, 2, 3, 3, 4},
                       "left"};
  const Painted out = composite(solid(4, 2, {1, 2, 3, 0}), pattern, std::vector{left}, colours);
  EXPECT_EQ(out.covered, 4u);
  EXPECT_EQ(texel(out.body, 0, 0), (std::array<std::uint8_t, 4>{200, 255, 30, 0}));
  EXPECT_EQ(texel(out.body, 3, 1), (std::array<std::uint8_t, 4>{1, 2, 3, 0}));
}

TEST(TeamLiveryComposite, TheLaterTriangleWins) {
  // A pattern red on the left, blue on the right; two maps over the whole body, the second
  // reading the blue side.
  Image pattern = solid(2, 1, {255, 0, 0, 255});
  pattern.rgba[4] = 0;
  pattern.rgba[6] = 255;
  const std::vector maps{whole({0.25f, 0.5f}), whole({0.75f, 0.5f})};
  const Painted out = composite(solid(2, 2, {0, 0, 0, 0}), pattern, maps, colours);
  EXPECT_EQ(out.covered, 4u);
  EXPECT_EQ(texel(out.body, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
}

TEST(TeamLiveryDecode, ColourSwappedAndDxt3AsItsOwnBlocks) {
  const std::vector<std::uint8_t> bgra(4 * 4 * 4, 0);
  std::vector<std::uint8_t> pixels = bgra;
  pixels[0] = 1;
  pixels[1] = 2;
  pixels[2] = 3;
  pixels[3] = 4;
  quor_formats::texture::Texture t;
  t.base = pixels;
  t.width = 4;
  t.height = 4;
  t.format = quor_formats::texture::Format::Ui8x4;
  const auto colour = decode(t);
  ASSERT_TRUE(colour.has_value()) << colour.error();
  EXPECT_EQ(texel(*colour, 0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 4}));

  // A DXT3 block: explicit alpha 0x8 for every texel, a white colour block.
  std::vector<std::uint8_t> block(16, 0x88);
  const std::uint8_t white[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  std::copy(std::begin(white), std::end(white), block.begin() + 8);
  t.base = block;
  t.format = quor_formats::texture::Format::Dxt3;
  const auto dxt3 = decode(t);
  ASSERT_TRUE(dxt3.has_value()) << dxt3.error();
  EXPECT_EQ(texel(*dxt3, 3, 3), (std::array<std::uint8_t, 4>{255, 255, 255, 0x88}));

  t.base = std::span(block).first(4);
  EXPECT_EQ(decode(t).error(), "undecodable livery texture");
  t.format = quor_formats::texture::Format::Ui8x4;
  EXPECT_EQ(decode(t).error(), "livery texture size");
}

std::string_view chars(const std::vector<std::uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A 32-bit texture of one colour, its texels stored B, G, R, A.
quor_fixtures::pssg::TextureDescription flat(std::string id, std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
  quor_fixtures::pssg::TextureDescription t{std::move(id), side, side, "ui8x4"};
  for (std::uint32_t i = 0; i < side * side; ++i) t.payload.insert(t.payload.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
  return t;
}

// An installation with a user livery for car "lac" (a clear body and a second texture), the
// pure-red pattern "stripes.pssg" and the car's livery map covering its whole body.
void write_team_install(const quor_fixtures::TempDir& dir) {
  namespace cp = quor_fixtures::car_package;
  namespace lp = quor_fixtures::livery_package;
  dir.write("cars/lac/livery_user/textures_high/lac_tex_high_user.pssg",
            chars(cp::texture_package({flat("lac_main.tga", 4, {9, 9, 9, 0}), cp::texture("lac_other.tga")})));
  dir.write("cars/user_liveries/liveries/stripes.pssg", chars(cp::texture_package({flat("stripe.tga", 4, {255, 0, 0, 255})})));
  const lp::Source body{"body_src", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
                        {0, 1, 2, 1, 3, 2}};
  dir.write("cars/lac/lac_livery.pssg", chars(lp::write({body}, {{"x0_main_body", "body_src", 0, 4, 0, 6}})));
}

// The first texel of a DDS's base level, R, G, B, A.
std::array<std::uint8_t, 4> first_texel(const std::vector<std::uint8_t>& dds) {
  return {dds.at(130), dds.at(129), dds.at(128), dds.at(131)};
}

quor_tools::car::Car car(std::string_view stem) { return *quor_tools::car::Car::make(stem); }

const Design red_team{"stripes.pssg", {Colour{200, 10, 30}, Colour{0, 255, 0}, Colour{0, 0, 255}}};

TEST(TeamLiveryLoad, TheUserLiveryWithItsMainTexturePainted) {
  quor_fixtures::TempDir dir;
  write_team_install(dir);
  const auto bank = load(dir.path(), car("lac"), "car0/", red_team);
  ASSERT_TRUE(bank.has_value()) << bank.error();
  ASSERT_EQ(bank->size(), 2u);
  // The clear body takes the design's first colour and comes out opaque.
  EXPECT_EQ(first_texel(bank->at("car0/lac_main.tga")), (std::array<std::uint8_t, 4>{200, 10, 30, 255}));
  EXPECT_TRUE(bank->contains("car0/lac_other.tga"));

  // What the load needs, each missing in turn.
  namespace cp = quor_fixtures::car_package;
  quor_fixtures::TempDir no_main;
  write_team_install(no_main);
  no_main.write("cars/lac/livery_user/textures_high/lac_tex_high_user.pssg", chars(cp::texture_package({cp::texture("lac_main")})));
  EXPECT_EQ(load(no_main.path(), car("lac"), "", red_team).error(), "livery_user package without the main texture");
  quor_fixtures::TempDir no_pattern;
  write_team_install(no_pattern);
  no_pattern.write("cars/user_liveries/liveries/stripes.pssg", chars(cp::texture_package({})));
  EXPECT_EQ(load(no_pattern.path(), car("lac"), "", red_team).error(), "pattern file without a texture");
  Design elsewhere = red_team;
  elsewhere.pattern = "absent.pssg";
  EXPECT_FALSE(load(dir.path(), car("lac"), "", elsewhere).has_value());
  std::filesystem::remove(dir.path() / "cars/lac/lac_livery.pssg");
  EXPECT_FALSE(load(dir.path(), car("lac"), "", red_team).has_value());
}

TEST(TeamLiveryApply, ThePlayersPaintReachesItsMapAndTheCarsDrivingItsModelTheTeammatesItsOwn) {
  quor_fixtures::TempDir dir;
  write_team_install(dir);
  const std::vector<std::uint8_t> old{1, 2, 3};
  std::vector<TextureBank> banks{{{"car0/lac_main.tga", old}}};
  std::vector<TextureBank> maps{{{"car1/lac_main.tga", old}}, {{"car2/lac_main.tga", old}}, {{"car3/lbc_main.tga", old}}};
  const std::vector<OpponentCar> opponents{{car("lac"), 1, {}, 1}, {car("lac"), 2, {}, 2}, {car("lbc"), 3, {}, 0}};
  const car_numbers::TextureSet set{banks, maps, true};
  const auto painted = apply(dir.path(), car("lac"), opponents, set, 2, red_team);
  ASSERT_TRUE(painted.has_value()) << painted.error();
  EXPECT_EQ(*painted, 3u);
  EXPECT_EQ(first_texel(banks[0].at("car0/lac_main.tga"))[0], 200);
  EXPECT_TRUE(banks[0].contains("car0/lac_other.tga"));
  // Car 1 drives the player's car: its body is repainted, nothing is added to its map.
  EXPECT_EQ(first_texel(maps[0].at("car1/lac_main.tga"))[0], 200);
  EXPECT_EQ(maps[0].size(), 1u);
  // Car 2 is the teammate: its own user livery, under its own keys.
  EXPECT_EQ(first_texel(maps[1].at("car2/lac_main.tga"))[0], 200);
  EXPECT_TRUE(maps[1].contains("car2/lac_other.tga"));
  EXPECT_EQ(maps[2].at("car3/lbc_main.tga"), old);

  // A teammate without a user livery, or a place outside the field, paints the player's side only.
  std::vector<TextureBank> banks2{{{"car0/lac_main.tga", old}}};
  std::vector<TextureBank> maps2{{{"car1/lac_main.tga", old}}, {{"car2/lac_main.tga", old}}, {{"car3/lbc_main.tga", old}}};
  EXPECT_EQ(apply(dir.path(), car("lac"), opponents, {banks2, maps2, true}, 3, red_team), 3u);
  EXPECT_EQ(maps2[2].at("car3/lbc_main.tga"), old);
  EXPECT_EQ(apply(dir.path(), car("lac"), opponents, {banks2, maps2, true}, 9, red_team), 3u);
  // A player's car without a user livery is left as it is.
  std::vector<TextureBank> banks3{{{"car0/lbc_main.tga", old}}};
  EXPECT_EQ(apply(dir.path(), car("lbc"), {}, {banks3, {}, true}, std::nullopt, red_team), 0u);
  EXPECT_EQ(banks3[0].at("car0/lbc_main.tga"), old);
}

}  // namespace
}  // namespace quor_app::team_livery
