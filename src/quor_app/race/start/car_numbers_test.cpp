#include "quor_app/race/start/car_numbers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::car_numbers {
namespace {

using quor_formats::car_decals::Number;
using quor_formats::car_decals::Placement;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A classic uncompressed DDS of one colour (B, G, R, A as stored).
std::vector<std::uint8_t> base(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra = {0, 0, 0, 255}) {
  std::vector<std::uint8_t> b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put(b, 4, 124);
  put(b, 12, h);
  put(b, 16, w);
  put(b, 76, 32);
  put(b, 80, 0x41);
  put(b, 88, 32);
  put(b, 92, 0x00FF0000u);
  put(b, 96, 0x0000FF00u);
  put(b, 100, 0x000000FFu);
  put(b, 104, 0xFF000000u);
  for (std::uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), bgra.begin(), bgra.end());
  return b;
}

// The base level of a DDS written by mip_dds, as RGBA rows.
std::array<std::uint8_t, 3> rgb_at(const std::vector<std::uint8_t>& dds, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t w = u32(dds, 16);
  const std::size_t at = 128 + (std::size_t{y} * w + x) * 4;
  return {dds[at + 2], dds[at + 1], dds[at]};
}

// Which channels are lit: a one-texel glyph fades towards its edges (its neighbours lie outside
// it and add nothing), but keeps its colour.
std::array<bool, 3> lit(std::array<std::uint8_t, 3> rgb) { return {rgb[0] > 0, rgb[1] > 0, rgb[2] > 0}; }

// Glyphs of one texel each, white, red or green, fully opaque.
Glyphs glyphs() {
  return {{'0', {{255, 255, 255, 255}, 1, 1}}, {'7', {{255, 0, 0, 255}, 1, 1}}, {'4', {{0, 255, 0, 255}, 1, 1}},
          {'2', {{0, 0, 255, 255}, 1, 1}}};
}

// A placement over a 6 x 1 band across the whole of a 6 x 2 base's top row.
const Placement band{0.5f, 0.75f, 1.0f, 0.5f, 0.0f, false};

TEST(CarNumbers, DigitsShareThePlacementWidthInOrder) {
  const auto seven = compose(base(8, 2), std::vector{band}, glyphs(), *Number::parse("7"));
  ASSERT_TRUE(seven.has_value()) << seven.error();
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(lit(rgb_at(*seven, x, 0)), (std::array<bool, 3>{true, false, false})) << x;
  EXPECT_GT(rgb_at(*seven, 4, 0)[0], 240) << "near the glyph's centre";
  EXPECT_EQ(rgb_at(*seven, 3, 1), (std::array<std::uint8_t, 3>{0, 0, 0})) << "below the placement";

  // Eight columns of base, "072" over a placement wide enough for 6 columns (0.125..0.875).
  const Placement six{0.5f, 0.75f, 0.75f, 0.5f, 0.0f, false};
  const auto three = compose(base(8, 2), std::vector{six}, glyphs(), *Number::parse("072"));
  ASSERT_TRUE(three.has_value()) << three.error();
  const std::array<bool, 3> black{false, false, false}, white{true, true, true}, red{true, false, false}, blue{false, false, true};
  const std::array<std::array<bool, 3>, 8> want{black, white, white, red, red, blue, blue, black};
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(lit(rgb_at(*three, x, 0)), want[x]) << x;

  // Flipped: the digits run the other way.
  Placement flipped = six;
  flipped.flip = true;
  const auto mirrored = compose(base(8, 2), std::vector{flipped}, glyphs(), *Number::parse("072"));
  ASSERT_TRUE(mirrored.has_value());
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(lit(rgb_at(*mirrored, x, 0)), want[7 - x]) << x;
}

TEST(CarNumbers, AFlippedGlyphIsMirrored) {
  // A two-texel glyph, red then green: flipped, green comes first.
  const Glyphs two{{'7', {{255, 0, 0, 255, 0, 255, 0, 255}, 2, 1}}};
  const Placement whole{0.5f, 0.75f, 1.0f, 0.5f, 0.0f, true};
  const auto out = compose(base(2, 2), std::vector{whole}, two, *Number::parse("7"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(rgb_at(*out, 0, 0), (std::array<std::uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(rgb_at(*out, 1, 0), (std::array<std::uint8_t, 3>{255, 0, 0}));
}

TEST(CarNumbers, Refusals) {
  const auto seven = *Number::parse("7");
  // Fits unrotated, not turned by 10 degrees.
  const Placement turned{0.5f, 0.5f, 1.0f, 0.2f, 10.0f, false};
  ASSERT_FALSE(bounds(turned, 8, 8).has_value());
  EXPECT_EQ(bounds(turned, 8, 8).error(), "number decal crosses atlas boundary");
  EXPECT_TRUE(bounds({0.5f, 0.5f, 1.0f, 0.2f, 0.0f, false}, 8, 8).has_value());
  EXPECT_EQ(bounds({0.5f, 0.5f, 0.5f, 0.5f, 0.0f, false}, 8, 8).value(), (Rect{2, 6, 2, 6}));

  EXPECT_EQ(compose(base(8, 2), {}, glyphs(), seven).error(), "invalid number or number placements");
  EXPECT_EQ(compose(base(8, 2), std::vector{band}, glyphs(), *Number::parse("9")).error(), "number digit missing");
  EXPECT_EQ(compose(std::vector<std::uint8_t>(64, 0), std::vector{band}, glyphs(), seven).error(), "number base needs classic DDS");
  EXPECT_EQ(compose(base(6, 2), std::vector{band}, glyphs(), seven).error(), "number base dimensions/envelope unsupported");
  auto wide = base(4, 1);
  put(wide, 16, 16384);
  EXPECT_EQ(compose(wide, std::vector{band}, glyphs(), seven).error(), "number base dimensions/envelope unsupported");
  EXPECT_EQ(compose(base(8, 2, {0, 0, 0, 254}), std::vector{band}, glyphs(), seven).error(),
            "number composition only supports opaque body diffuse");
  auto short_base = base(8, 2);
  short_base.resize(short_base.size() - 1);
  EXPECT_EQ(compose(short_base, std::vector{band}, glyphs(), seven).error(), "unsupported/truncated number base pixels");
  auto dxt3 = base(8, 2);
  put(dxt3, 80, 4);
  std::memcpy(dxt3.data() + 84, "DXT3", 4);
  EXPECT_EQ(compose(dxt3, std::vector{band}, glyphs(), seven).error(), "unsupported/truncated number base pixels");
}

TEST(CarNumbers, TheMipChainRunsDownToOneTexel) {
  const auto levels = [](std::uint32_t w, std::uint32_t h) {
    const std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 255);
    const auto dds = opaque_dds(pixels, w, h);
    EXPECT_TRUE(dds.has_value()) << dds.error();
    return dds ? u32(*dds, 28) : 0u;
  };
  EXPECT_EQ(levels(1024, 512), 11u);
  EXPECT_EQ(levels(4, 1), 3u);

  // Averaged in linear light: black and white make a level brighter than byte 128.
  const std::vector<std::uint8_t> checker{0, 0, 0, 255, 255, 255, 255, 255};
  const auto dds = opaque_dds(checker, 2, 1);
  ASSERT_TRUE(dds.has_value());
  ASSERT_EQ(dds->size(), 128u + 12u);
  EXPECT_EQ((*dds)[128 + 8], 188);  // sRGB of a linear 0.5
  // A clear texel comes out opaque, so that the image can take a race number.
  const std::vector<std::uint8_t> clear{10, 20, 30, 0};
  const auto made = opaque_dds(clear, 1, 1);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((std::array{(*made)[128], (*made)[129], (*made)[130], (*made)[131]}), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void write_font(const std::filesystem::path& root) {
  namespace cp = quor_fixtures::car_package;
  const auto package = cp::texture_package(
      {cp::solid_dxt5_texture("7.tga", {255, 0, 0}), cp::solid_dxt5_texture("4.tga", {0, 255, 0}), cp::solid_texture("1.tga", {0, 0, 255})});
  write_file(root / "cars/user_liveries/numbers/font0.pssg",
             std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
}

// The band across the top row of an 8 x 2 base, as the car's decal file says it.
constexpr std::string_view band_decals =
    "<?xml version=\"1.0\"?>\n<CarDecalSet><Decal type=\"number\">"
    "<Instance posU=\"0.5\" posV=\"0.75\" width=\"1\" height=\"0.5\" rotation=\"0\" flip=\"false\"/>"
    "</Decal></CarDecalSet>\n";

TEST(CarNumbers, TheFontHoldsTheNumbersDigitsOnly) {
  quor_fixtures::TempDir dir;
  write_font(dir.path());
  const auto got = font(dir.path(), *Number::parse("747"));
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  const Glyph& seven = got->at('7');
  EXPECT_EQ(seven.width, 4u);
  EXPECT_EQ(seven.height, 4u);
  ASSERT_EQ(seven.rgba.size(), 64u);
  EXPECT_EQ((std::array{seven.rgba[0], seven.rgba[1], seven.rgba[2], seven.rgba[3]}), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(got->at('4').rgba[1], 255);
  // A digit the font lacks is left for the composition to refuse; a glyph that is not DXT5 is refused here.
  EXPECT_EQ(font(dir.path(), *Number::parse("9"))->size(), 0u);
  EXPECT_EQ(font(dir.path(), *Number::parse("71")).error(), "unsupported number font texture");
  EXPECT_FALSE(font(dir.path() / "elsewhere", *Number::parse("7")).has_value());
}

TEST(CarNumbers, PreparedPaintsWhereTheCarsDecalFileSays) {
  quor_fixtures::TempDir dir;
  write_font(dir.path());
  write_file(dir.path() / "cars/lac/decals.xml", band_decals);
  const auto painted = prepared(dir.path(), "lac", base(8, 2), *Number::parse("7"));
  ASSERT_TRUE(painted.has_value()) << painted.error();
  for (std::uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(lit(rgb_at(*painted, x, 0)), (std::array{true, false, false})) << x;
    EXPECT_EQ(rgb_at(*painted, x, 1), (std::array<std::uint8_t, 3>{0, 0, 0})) << x;
  }
  EXPECT_EQ(prepared(dir.path(), "lac", base(8, 2), *Number::parse("9")).error(), "number digit missing");

  write_file(dir.path() / "cars/bad/decals.xml", "<CarDecalSet name=\"\xff\"/>");
  const auto refused = prepared(dir.path(), "bad", base(8, 2), *Number::parse("7"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with(": stream did not contain valid UTF-8")) << refused.error();
  EXPECT_FALSE(prepared(dir.path(), "absent", base(8, 2), *Number::parse("7")).has_value());
}

// The sample's car carries its decal file and the installation its number font: the 7's top
// bar stands white across the middle of the body's 32 x 32 texture, the glyph's clear last row
// and the body's corner keep the red paint.
TEST(CarNumbers, TheSampleCarTakesItsNumber) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  std::ifstream in(root / "cars/lac/livery_00/textures_high/lac_tex_high_00.pssg", std::ios::binary);
  const std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto tree = quor_formats::pssg::read_tree(package);
  ASSERT_TRUE(tree.has_value());
  const std::vector<std::string_view> ids{"lac_main.tga"};
  const auto body = quor_formats::texture::read_named(*tree, ids);
  ASSERT_TRUE(body.has_value());
  ASSERT_EQ(body->size(), 1u);
  const auto painted = prepared(root, "lac", body->front().base_dds(), *Number::parse("7"));
  ASSERT_TRUE(painted.has_value()) << painted.error();
  const auto bar = rgb_at(*painted, 16, 8);
  EXPECT_GT(bar[1], 200) << int(bar[0]) << "," << int(bar[1]) << "," << int(bar[2]);
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{16u, 23u}}) {
    const auto paint = rgb_at(*painted, x, y);
    EXPECT_GT(paint[0], 150) << x << "," << y;
    EXPECT_LT(paint[1], 60) << x << "," << y;
  }
}

// An installation for the race numbers: the font (7 red, 4 green), the band decal file of car
// "lac" and liveries whose numbers are 7 (the player's), none and 4 (`third`).
void numbers_install(const quor_fixtures::TempDir& dir, std::string third = "4") {
  namespace fdb = quor_fixtures::database;
  write_font(dir.path());
  write_file(dir.path() / "cars/lac/decals.xml", band_decals);
  const std::vector<fdb::Table> tables{
      {"vehicle_livery",
       {{"id", "int", 0}, {"file_string", "string", 16}, {"number_on_livery", "string", 3}},
       {{1, std::string("lac_00"), std::string("7")}, {2, std::string("lac_01"), std::string("-1")},
        {3, std::string("lac_02"), third}}}};
  const auto schema = fdb::write_schema(tables);
  const auto data = fdb::write_data(tables);
  write_file(dir.path() / "database/schema.bin", std::string_view(reinterpret_cast<const char*>(schema.data()), schema.size()));
  write_file(dir.path() / "database/database.bin", std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The race's textures as the package holds them: the player's body and every opponent's base
// body in the package's banks, each opponent's livery body in its own map.
struct Race {
  std::vector<TextureBank> banks{{{"car0/lac_main.tga", base(8, 2)}, {"car0/lac_wheel.tga", base(4, 4)}},
                                 {{"car1/lac_main.tga", base(8, 2)}, {"car2/lac_main.tga", base(8, 2)}}};
  std::vector<TextureBank> liveries{{{"car1/lac_main.tga", base(8, 2)}}, {{"car2/lac_main.tga", base(8, 2)}}};
  std::vector<OpponentCar> opponents{{quor_tools::car::Car::default_car(), 1, {}, 1},
                                     {quor_tools::car::Car::default_car(), 2, {}, 2}};
  TextureSet set() { return {banks, liveries, true}; }
};

TEST(CarNumbers, SourceNumbersGoOnEachCarsOwnBodyByItsLivery) {
  quor_fixtures::TempDir dir;
  numbers_install(dir);
  Race race;
  const auto car = quor_tools::car::Car::default_car();
  ASSERT_TRUE(apply_source(dir.path(), car, race.opponents, race.set(), std::nullopt));
  // The player wears lac_00's 7 (red); opponent 1's livery has no number; opponent 2 wears 4 (green).
  EXPECT_EQ(lit(rgb_at(race.banks[0].at("car0/lac_main.tga"), 3, 0)), (std::array{true, false, false}));
  EXPECT_EQ(race.banks[0].at("car0/lac_wheel.tga"), base(4, 4));
  EXPECT_EQ(race.liveries[0].at("car1/lac_main.tga"), base(8, 2));
  EXPECT_EQ(lit(rgb_at(race.liveries[1].at("car2/lac_main.tga"), 3, 0)), (std::array{false, true, false}));
  // The package's base bodies of the opponents stay as they were.
  EXPECT_EQ(race.banks[1].at("car2/lac_main.tga"), base(8, 2));

  // An override replaces the player's number only.
  Race overridden;
  ASSERT_TRUE(apply_source(dir.path(), car, overridden.opponents, overridden.set(), *Number::parse("4")));
  EXPECT_EQ(lit(rgb_at(overridden.banks[0].at("car0/lac_main.tga"), 3, 0)), (std::array{false, true, false}));
}

TEST(CarNumbers, SourceNumbersStoreNothingUnlessEveryCarSucceeds) {
  const auto car = quor_tools::car::Car::default_car();
  {
    // The last opponent's number has a digit the font lacks.
    quor_fixtures::TempDir dir;
    numbers_install(dir, "9");
    Race race;
    EXPECT_EQ(apply_source(dir.path(), car, race.opponents, race.set(), std::nullopt).error(), "number digit missing");
    EXPECT_EQ(race.banks[0].at("car0/lac_main.tga"), base(8, 2));
  }
  quor_fixtures::TempDir dir;
  numbers_install(dir);
  {
    Race race;
    race.opponents.pop_back();
    EXPECT_EQ(apply_source(dir.path(), car, race.opponents, race.set(), std::nullopt).error(),
              "opponent number model mapping absent");
  }
  {
    Race race;
    race.liveries[1] = {{"car0/lac_main.tga", base(8, 2)}};
    EXPECT_EQ(apply_source(dir.path(), car, race.opponents, race.set(), std::nullopt).error(),
              "opponent number body base absent; player fallback forbidden");
    EXPECT_EQ(race.banks[0].at("car0/lac_main.tga"), base(8, 2));
  }
  {
    Race race;
    EXPECT_EQ(apply_source(dir.path(), car, race.opponents, {race.banks, race.liveries, false}, std::nullopt).error(),
              "player number body base absent");
  }
  EXPECT_FALSE(apply_source(dir.path() / "elsewhere", car, {}, Race{}.set(), std::nullopt).has_value());
}

TEST(CarNumbers, AManualNumberGoesOnThePlayersBodyOnly) {
  quor_fixtures::TempDir dir;
  numbers_install(dir);
  const auto car = quor_tools::car::Car::default_car();
  Race race;
  ASSERT_TRUE(apply(dir.path(), car, race.set(), *Number::parse("47")));
  const auto& body = race.banks[0].at("car0/lac_main.tga");
  EXPECT_EQ(lit(rgb_at(body, 1, 0)), (std::array{false, true, false}));
  EXPECT_EQ(lit(rgb_at(body, 6, 0)), (std::array{true, false, false}));
  EXPECT_EQ(race.liveries[1].at("car2/lac_main.tga"), base(8, 2));

  Race missing;
  missing.banks[0].erase("car0/lac_main.tga");
  EXPECT_EQ(apply(dir.path(), car, missing.set(), *Number::parse("7")).error(),
            "player body diffuse absent for number composition");
  // An opponent drawn from the player's textures would show the player's number.
  Race shared;
  shared.liveries[0] = {{"car0/lac_wheel.tga", base(4, 4)}};
  EXPECT_EQ(apply(dir.path(), car, shared.set(), *Number::parse("7")).error(),
            "opponent body fallback would inherit player number");
}

}  // namespace
}  // namespace quor_app::car_numbers
