/*
 * Produces the two halves of a bitmap font, its XML description and the package with its texels.
 * Texels start as RGBA rows, top row first, from stacked or sample_package; strip flips and
 * reorders them into a texture element, and package wraps such elements in a library and
 * serialises it. The halves meet only by name: in the sample, the description's texture and the
 * strip's id are both "dash_digits".
 */
#include "quor_fixtures/display/simple_font_writer.hpp"

#include <string_view>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_fixtures::simple_font {

// The character count is not derived from `translate`, so the caller keeps the two in step. Texts
// go between single quotes unescaped and must not contain an apostrophe.
std::vector<std::uint8_t> description(const Description& font) {
  const std::string text = "<simple_font><font name='" + font.name + "' texture='" + font.texture +
                           "' translate='" + font.translate + "' num_chars='" + std::to_string(font.num_chars) +
                           "' char_size_x='" + std::to_string(font.char_size_x) + "' char_size_y='" +
                           std::to_string(font.char_size_y) + "'/></simple_font>\n";
  return {text.begin(), text.end()};
}

pssg::Element strip(const std::string& id, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> stored;
  const std::size_t row = std::size_t{width} * 4;
  // The test runs before the decrement, so y goes from height - 1 down to 0 without the unsigned
  // counter wrapping, and a height of 0 skips the loop.
  for (std::size_t y = height; y-- > 0;) {
    // The bound looks at the texel's last byte, so a short `rgba` yields its whole texels only,
    // while the attributes still state the full size.
    for (std::size_t x = 0; x < width && (y * row + x * 4 + 3) < rgba.size(); ++x) {
      const std::uint8_t* t = rgba.data() + y * row + x * 4;
      // Swaps red and blue: 1, 2, 3, 4 is stored as 3, 2, 1, 4.
      stored.insert(stored.end(), {t[2], t[1], t[0], t[3]});
    }
  }
  return pssg::node("TEXTURE",
                    {pssg::text("id", id), pssg::word("width", width), pssg::word("height", height),
                     pssg::text("texelFormat", "ui8x4")},
                    {pssg::raw("TEXTUREIMAGE", std::move(stored))});
}

std::vector<std::uint8_t> stacked(std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::array<std::uint8_t, 4>>& glyph_colours) {
  std::vector<std::uint8_t> out;
  for (const auto& colour : glyph_colours) {
    // Here `height` is that of one glyph. Two glyphs of 4 x 6 give 192 bytes, which strip must be
    // told are 12 rows high.
    for (std::size_t k = 0; k < std::size_t{width} * height; ++k) out.insert(out.end(), colour.begin(), colour.end());
  }
  return out;
}

std::vector<std::uint8_t> package(std::vector<pssg::Element> strips) {
  return pssg::write(pssg::database({pssg::library("TEXTURE", std::move(strips))}));
}

std::vector<std::uint8_t> sample_description() {
  // These must agree with sample_package: 11 characters in the order of its figures, in cells of 4
  // x 6.
  return description({.name = "dash", .texture = "dash_digits", .translate = "0123456789-", .num_chars = 11,
                      .char_size_x = 4, .char_size_y = 6});
}

std::vector<std::uint8_t> sample_package() {
  // Five rows of three texels a figure, top row first.
  static constexpr std::array<std::array<const char*, 5>, 11> figures{{
      {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
      {"###", "..#", "###", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
      {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"}, {"###", "#.#", "###", "#.#", "###"},
      {"###", "#.#", "###", "..#", "###"}, {"...", "...", "###", "...", "..."},
  }};
  constexpr std::uint32_t width = 4;
  constexpr std::uint32_t height = 6;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * figures.size() * 4, 0);
  for (std::size_t g = 0; g < figures.size(); ++g) {
    // A 3 x 5 figure leaves the cell's right column and bottom row clear, which keeps neighbouring
    // glyphs apart.
    for (std::size_t y = 0; y < 5; ++y) {
      for (std::size_t x = 0; x < 3; ++x) {
        if (figures[g][y][x] != '#') continue;
        // Cells are stacked downwards: figure 1, row 0, column 1 is texel (6 + 0) * 4 + 1 = 25, at
        // byte 100.
        const std::size_t at = ((g * height + y) * width + x) * 4;
        for (std::size_t c = 0; c < 4; ++c) rgba[at + c] = 255;
      }
    }
  }
  return package({strip("dash_digits", width, height * static_cast<std::uint32_t>(figures.size()), rgba)});
}

}  // namespace quor_fixtures::simple_font
