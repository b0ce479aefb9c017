#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// The dash's simple fonts: a font description ("simplefonts/{name}_font.xml") and the strip it
// names in the fonts package ("simplefonts/simple_fonts.pssg").
namespace quor_fixtures::simple_font {

// "<simple_font><font .../></simple_font>"; sizes are written as given, so a test may write
// ones the reader refuses.
struct Description {
  std::string name{};
  std::string texture{};
  std::string translate{};
  std::uint32_t num_chars = 1;
  std::uint32_t char_size_x = 1;
  std::uint32_t char_size_y = 1;
};
std::vector<std::uint8_t> description(const Description& font);

// A strip "TEXTURE" of `width` x `height` "ui8x4" texels with its "TEXTUREIMAGE": `rgba` holds
// the texels top row first as R, G, B, A and is written bottom row first as B, G, R, A.
pssg::Element strip(const std::string& id, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint8_t>& rgba);
// Glyphs of one colour each, stacked top to bottom, as the RGBA texels of a strip.
std::vector<std::uint8_t> stacked(std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::array<std::uint8_t, 4>>& glyph_colours);
// The fonts package holding the given strips.
std::vector<std::uint8_t> package(std::vector<pssg::Element> strips);

// The sample's font "dash": the digits 0 to 9 and "-", each 4 x 6 texels (a 3 x 5 figure in
// white on clear), in the strip "dash_digits".
std::vector<std::uint8_t> sample_description();
std::vector<std::uint8_t> sample_package();

}  // namespace quor_fixtures::simple_font
