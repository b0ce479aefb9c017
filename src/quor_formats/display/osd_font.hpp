#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/display/osd.hpp"
#include "quor_formats/container/pssg.hpp"

// Display fonts: every glyph is a small mesh under a render node whose id is the character's
// code, with metrics and kerning tables beside it; and the display configuration text that
// gives named text nodes their font number.
namespace quor_formats::osd {

struct Glyph {
  std::uint32_t code = 0;
  Mesh mesh;          // in the package's units, not scaled
  Bounds bounds{};    // as stored
  float advance = 0.0f;
  float h_bearing = 0.0f;
  float v_bearing = 0.0f;
  std::vector<std::pair<std::uint32_t, float>> kerning;  // (following code, offset), in file order
};

struct Font {
  std::vector<Glyph> glyphs;  // in tree order
  float ascender = 0.0f;
  float descender = 0.0f;
};

[[nodiscard]] Result<Font> read_font(const pssg::Tree& tree);

// The font number of every named text node of a display configuration text: a `node` element
// whose empty `attach` child of type "rd4text" names it in "parameter". The first value of a
// name wins.
[[nodiscard]] Result<std::map<std::string, std::uint32_t>> text_fonts(std::span<const std::uint8_t> bytes);

// The font packages of a display configuration text, in file order: every `font` element names
// one in its "file" attribute, a plain file name inside the game's "frontend/fonts/" folder; a
// text node's font number is its position in this list. A `font` element without "file", or
// one naming a path, is refused.
[[nodiscard]] Result<std::vector<std::string>> font_packages(std::span<const std::uint8_t> bytes);

}  // namespace quor_formats::osd
