/*
 * Checks font loading and number drawing against small fonts whose pixels are known in advance.
 * The loading tests write a description and a package to a temporary folder and go through `font`,
 * so parsing, lookup, size checks and cutting are exercised together. The drawing test builds its
 * fonts in memory and needs no files. Its glyphs carry their own index as a colour, which lets the
 * output image be read back as a list of glyphs.
 */
#include "quor_app/cockpit/dash/font.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quor_fixtures/display/simple_font_writer.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::dash {
namespace {

namespace fx = quor_fixtures;
using Colour = std::array<std::uint8_t, 4>;

// Red and blue differ within each colour, so a missed channel swap would show, and the two alphas
// differ so that alpha is checked as well.
constexpr Colour red{200, 10, 20, 255};
constexpr Colour green{5, 150, 60, 128};

class FontFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quor_dash_font_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The folder is named after the running test and emptied first, so files left by an
    // interrupted run cannot affect the result.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "simplefonts");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(root_ / "simplefonts" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A reader's error on the description, after the description's file.
  std::string described(std::string_view error) const {
    // The errors built here are the ones `font` prefixes with the description's path; the `strip`
    // errors are compared without it.
    return (root_ / "simplefonts" / "dash_font.xml").string() + ": " + std::string(error);
  }
  std::filesystem::path root_;
};

// Two glyphs of 2 x 1 texels, red above green.
fx::simple_font::Description two_glyphs() {
  return {.name = "dash", .texture = "dash_tex", .translate = "01", .num_chars = 2, .char_size_x = 2, .char_size_y = 1};
}

TEST_F(FontFiles, StripIsFlippedAndReordered) {
  write("dash_font.xml", fx::simple_font::description(two_glyphs()));
  write("simple_fonts.pssg",
        fx::simple_font::package({fx::simple_font::strip("dash_tex", 2, 2, fx::simple_font::stacked(2, 1, {red, green}))}));
  // Both the row order and the channel order must be right for the exact bytes below to match:
  // without the flip, glyph 0 would be green.
  const auto loaded = font(root_, "dash");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->glyphs.size(), 2u);
  EXPECT_EQ(loaded->width, 2u);
  EXPECT_EQ(loaded->height, 1u);
  // Glyph 0 is the top of the image, which the file stores last.
  EXPECT_EQ(loaded->glyphs[0], (std::vector<std::uint8_t>{200, 10, 20, 255, 200, 10, 20, 255}));
  EXPECT_EQ(loaded->glyphs[1], (std::vector<std::uint8_t>{5, 150, 60, 128, 5, 150, 60, 128}));
  EXPECT_EQ(loaded->map.at(U'0'), 0u);
  EXPECT_EQ(loaded->map.at(U'1'), 1u);
}

// Each case spoils one property of an otherwise valid font, so the message shows which check
// stopped it.
TEST_F(FontFiles, Refusals) {
  namespace pssg = fx::pssg;
  const auto good_strip = [] { return fx::simple_font::strip("dash_tex", 2, 2, fx::simple_font::stacked(2, 1, {red, green})); };
  struct Case {
    std::string label;
    fx::simple_font::Description description;
    std::vector<pssg::Element> strips;
    std::string message;
  };
  pssg::Element u8 = good_strip();
  pssg::set(u8, "texelFormat", pssg::string("u8"));
  pssg::Element bare = good_strip();
  // Without children the texture is still found and its format still passes, so the search for the
  // image is what fails.
  bare.children.clear();
  pssg::Element empty = good_strip();
  empty.children[0].data = std::vector<std::uint8_t>{};
  pssg::Element short_data = good_strip();
  // One byte less than 16 leaves 15 / 2 = 7 bytes a row, short of the 8 that two texels need.
  short_data.children[0].data->pop_back();
  pssg::Element huge = good_strip();
  // The byte count would be 2^34, which is 0 in 32 bits. The division in `strip` refuses it
  // instead: 16 / 65536 is 0, less than the 262144 bytes of one row.
  pssg::set(huge, "width", pssg::u32(65536));
  pssg::set(huge, "height", pssg::u32(65536));
  const auto wide = two_glyphs();  // char_size_x 2 over a strip 4 wide
  auto narrow_size = two_glyphs();
  // The sizes 0 and 257 are refused while the description is parsed, so the good strip beside them
  // is never looked at.
  narrow_size.char_size_x = 0;
  auto big_size = two_glyphs();
  big_size.char_size_y = 257;
  auto other = two_glyphs();
  other.texture = "elsewhere";
  const std::vector<Case> cases{
      {"no texture", other, {good_strip()}, "simple font texture missing"},
      {"u8", two_glyphs(), {u8}, "simple font texture is not ui8x4"},
      {"no texture image", two_glyphs(), {bare}, "simple font texels missing"},
      {"empty texture image", two_glyphs(), {empty}, "simple font texels missing"},
      {"short data", two_glyphs(), {short_data}, "simple font texels truncated"},
      {"65536 x 65536", two_glyphs(), {huge}, "simple font texels truncated"},
      {"strip 2 wider", wide, {fx::simple_font::strip("dash_tex", 4, 2, fx::simple_font::stacked(4, 1, {red, green}))},
       "simple font strip size mismatch"},
      {"strip too short", two_glyphs(), {fx::simple_font::strip("dash_tex", 2, 1, fx::simple_font::stacked(2, 1, {red}))},
       "simple font strip size mismatch"},
      // A description the reader refuses is named by its file.
      {"char size 0", narrow_size, {good_strip()}, described("at 0x0: simple font sizes out of range")},
      {"char size 257", big_size, {good_strip()}, described("at 0x0: simple font sizes out of range")},
  };
  for (const Case& c : cases) {
    // Both files are rewritten for each case, so nothing carries over from the one before.
    write("dash_font.xml", fx::simple_font::description(c.description));
    write("simple_fonts.pssg", fx::simple_font::package(c.strips));
    const auto loaded = font(root_, "dash");
    // Stops at the first case that loads by mistake, since there would be no error to compare on
    // the next line.
    ASSERT_FALSE(loaded) << c.label;
    EXPECT_EQ(loaded.error(), c.message) << c.label;
  }
  const std::string no_font = "<simple_font><other/></simple_font>";
  write("dash_font.xml", std::vector<std::uint8_t>(no_font.begin(), no_font.end()));
  EXPECT_EQ(font(root_, "dash").error(), described("at 0x0: simple font without a font element"));
}

// The two glyphs need 2 rows and the strip has 3. The extra row must neither cause a refusal nor
// become a third glyph.
TEST_F(FontFiles, TallerStripIsAccepted) {
  write("dash_font.xml", fx::simple_font::description(two_glyphs()));
  write("simple_fonts.pssg", fx::simple_font::package(
                                 {fx::simple_font::strip("dash_tex", 2, 3, fx::simple_font::stacked(2, 1, {red, green, red}))}));
  const auto loaded = font(root_, "dash");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->glyphs.size(), 2u);
}

// A font of ten one-texel glyphs whose red channel is the glyph's index, so a readout shows which
// glyph each column holds.
Font indexed(std::string_view translate) {
  Font out;
  out.width = 1;
  out.height = 2;
  // Each glyph is one texel wide and two high. Green is 0 in the upper texel and 1 in the lower,
  // so the rows can be told apart as well as the glyphs.
  for (std::uint8_t i = 0; i < 10; ++i) out.glyphs.push_back({i, 0, 0, 255, i, 1, 0, 255});
  std::size_t index = 0;
  // An empty text leaves the map empty, which makes `readout` fall back to glyph 0 for every
  // character.
  for (const char c : translate) out.map.insert_or_assign(static_cast<unsigned char>(c), index++);
  return out;
}

// Reads the red channel along the top row only. Stepping 4 bytes a character works because the
// glyphs here are one texel wide.
std::vector<std::uint8_t> columns(const std::vector<std::uint8_t>& image, std::size_t characters) {
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < characters; ++k) out.push_back(image[k * 4]);
  return out;
}

TEST(Readout, DigitsPaddedCutAndMapped) {
  const Font digits = indexed("0123456789");
  struct Case {
    std::int32_t value;
    std::vector<std::uint8_t> glyphs;
  };
  // 7 is padded to "007" and 1234 is cut to "123". For -5 the text is "0-5", and the unmapped "-"
  // draws glyph 0, hence 0, 0, 5.
  for (const Case& c : std::vector<Case>{{7, {0, 0, 7}}, {1234, {1, 2, 3}}, {-5, {0, 0, 5}}, {0, {0, 0, 0}}}) {
    const auto image = digits.readout(c.value, 3);
    // Three characters, one texel wide, two rows, four channels: 24 bytes.
    ASSERT_EQ(image.size(), 3u * 1 * 2 * 4);
    EXPECT_EQ(columns(image, 3), c.glyphs) << c.value;
    // The second row is the glyph's second row.
    EXPECT_EQ(image[3 * 4 + 1], 1) << c.value;
  }
  // "-" is not in the map: glyph 0, like a font whose translate text is empty.
  EXPECT_EQ(columns(indexed("").readout(95, 3), 3), (std::vector<std::uint8_t>{0, 0, 0}));
  // With "-" mapped, "0-5".
  EXPECT_EQ(columns(indexed("0-23456789").readout(-5, 3), 3), (std::vector<std::uint8_t>{0, 1, 5}));
  // An index past the glyphs clamps to the last glyph.
  Font few = indexed("0123456789");
  // Index 40 is far beyond the ten glyphs and must become 9.
  few.map[U'9'] = 40;
  EXPECT_EQ(columns(few.readout(9, 1), 1), (std::vector<std::uint8_t>{9}));
  // Zero characters cut the text to nothing and give an image of no bytes.
  EXPECT_TRUE(digits.readout(12, 0).empty());
}

}  // namespace
}  // namespace quor_app::dash
