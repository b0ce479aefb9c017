#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/interior.hpp"

// The dash's bitmap fonts: glyphs cut from one texture strip of the simple fonts package, and
// numbers drawn with them into the pixels of a digital readout.
namespace quor_app::dash {

// Where the fonts live under the game root.
inline constexpr std::string_view fonts_folder = "simplefonts";
inline constexpr std::string_view fonts_package = "simplefonts/simple_fonts.pssg";

struct Font {
  // One glyph a character slot: width x height texels of R, G, B, A, rows top to bottom.
  std::vector<std::vector<std::uint8_t>> glyphs;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::map<char32_t, std::size_t> map;  // character to glyph index; a repeated character keeps its last

  // `value` in decimal, cut to its first `characters` characters or led by "0"s up to them, as
  // an RGBA image (characters x width) x height, rows top to bottom. A character the map lacks
  // draws glyph 0.
  std::vector<std::uint8_t> readout(std::int32_t value, std::uint32_t characters) const;
};

// The strip of `description` from the simple fonts package: its texels as R, G, B, A, flipped so
// that the first row is the top one, and cut into the font's glyphs.
[[nodiscard]] Result<Font> strip(const quor_formats::pssg::Tree& package,
                                 const quor_formats::interior::SimpleFont& description);

// Reads "simplefonts/{name}_font.xml" and the strip it names.
[[nodiscard]] Result<Font> font(const std::filesystem::path& game_root, std::string_view name);

}  // namespace quor_app::dash
