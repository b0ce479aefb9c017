/*
 * Turns a strip of bitmap glyphs into a font, and a number into pixels drawn with that font.
 * Loading runs one way: the description is read and parsed first, then the package, and the strip
 * named by the description is checked, flipped, reordered and cut into glyphs. Drawing needs only
 * the finished font, whose glyphs are copies and so do not depend on the package. The strip's size
 * checks guarantee the glyph sizes that the drawing loop relies on.
 */
#include "quor_app/cockpit/dash/font.hpp"

#include <algorithm>
#include <string>

#include "quor_app/cockpit/dash/texture.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_app::dash {

namespace {

// The first node named `element` whose "id" is `id`.
std::optional<std::size_t> first_named(const quor_formats::pssg::Tree& tree, std::string_view element,
                                       std::string_view id) {
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != element) continue;
    const auto found = tree.string(n, "id");
    if (found && *found == id) return n;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> Font::readout(std::int32_t value, std::uint32_t characters) const {
  std::string text = std::to_string(value);
  // Cutting comes before padding because the padding count is unsigned: with 3 characters, 1234
  // becomes "123" and then takes no zeros. A minus sign is padded like a digit, so -5 becomes
  // "0-5".
  if (text.size() > characters) text.resize(characters);
  text.insert(0, characters - text.size(), '0');

  const std::size_t row = std::size_t{characters} * width * 4;
  std::vector<std::uint8_t> out(row * height, 0);
  // A font without glyphs gives a blank, fully transparent image of the full size. Returning here
  // also keeps `glyphs.size() - 1` below from wrapping.
  if (glyphs.empty()) return out;
  const std::size_t glyph_row = std::size_t{width} * 4;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto found = map.find(static_cast<unsigned char>(text[k]));
    const std::size_t index = found == map.end() ? 0 : std::min(found->second, glyphs.size() - 1);
    const std::vector<std::uint8_t>& glyph = glyphs[index];
    for (std::uint32_t y = 0; y < height; ++y) {
      // Glyphs stand side by side, so their rows are interleaved in the output. With 3 characters
      // of width 2, row 1 of the second glyph starts at byte 1 x 24 + 1 x 8 = 32.
      std::copy_n(glyph.begin() + static_cast<std::ptrdiff_t>(y * glyph_row), glyph_row,
                  out.begin() + static_cast<std::ptrdiff_t>(y * row + k * glyph_row));
    }
  }
  return out;
}

Result<Font> strip(const quor_formats::pssg::Tree& package, const quor_formats::interior::SimpleFont& description) {
  const auto texture = first_named(package, "TEXTURE", description.texture);
  if (!texture) return fail("simple font texture missing");
  QUOR_TRY(const std::string_view format, reader(package.string(*texture, "texelFormat")));
  if (format != "ui8x4") return fail("simple font texture is not ui8x4");
  QUOR_TRY(const std::uint32_t width, reader(package.integer(*texture, "width")));
  QUOR_TRY(const std::uint32_t height, reader(package.integer(*texture, "height")));

  std::optional<std::span<const std::uint8_t>> data;
  for (const std::size_t child : package.children(*texture)) {
    if (package.name(child) != "TEXTUREIMAGE") continue;
    data = package.data(child);
    break;
  }
  if (!data || data->empty()) return fail("simple font texels missing");
  // width x 4 is below 2^34, so it is compared with the bytes a row may have rather than
  // multiplied by the height, which could pass 64 bits.
  const std::uint64_t row = std::uint64_t{width} * 4;
  // The rounded-down quotient gives the same answer as comparing the full product. Testing the
  // height first avoids a division by zero.
  if (height > 0 && row > data->size() / height) return fail("simple font texels truncated");

  const std::uint64_t rows_needed = std::uint64_t{description.num_chars} * description.char_size_y;
  // The width must match exactly because each glyph is cut as one contiguous run of whole rows.
  // Spare rows are accepted and stay unused at the bottom of the flipped image.
  if (width != description.char_size_x || height < rows_needed) return fail("simple font strip size mismatch");

  // The strip is stored bottom row first, each texel B, G, R, A.
  const std::size_t row_bytes = static_cast<std::size_t>(row);
  std::vector<std::uint8_t> image(row_bytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = data->data() + std::size_t{height - 1 - y} * row_bytes;
    std::uint8_t* to = image.data() + std::size_t{y} * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      to[x * 4 + 0] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 0];
      to[x * 4 + 3] = from[x * 4 + 3];
    }
  }

  Font out;
  out.width = description.char_size_x;
  out.height = description.char_size_y;
  const std::size_t glyph_bytes = std::size_t{description.char_size_y} * row_bytes;
  for (std::uint32_t i = 0; i < description.num_chars; ++i) {
    // Glyph 1 of a font of 2 x 1 texels covers bytes 8 to 15. The check on `rows_needed` keeps the
    // last slice inside the image.
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(i * glyph_bytes);
    out.glyphs.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(glyph_bytes));
  }
  std::size_t index = 0;
  // `index` counts decoded characters while `pos` counts bytes, so a character of several bytes
  // still takes one glyph slot. Text longer than the strip yields indexes past the glyphs, which
  // `readout` clamps.
  for (std::size_t pos = 0; pos < description.translate.size(); ++index) {
    const auto decoded = quor_base::utf8::decode(description.translate, pos);
    out.map.insert_or_assign(decoded.code, index);
    pos += decoded.length;
  }
  return out;
}

Result<Font> font(const std::filesystem::path& game_root, std::string_view name) {
  const std::filesystem::path description_file = game_root / std::string(fonts_folder) / (std::string(name) + "_font.xml");
  QUOR_TRY(const auto text, read(description_file));
  // A description that cannot be parsed is reported with its file, whereas the errors raised by
  // `strip` carry no path.
  QUOR_TRY(const auto description, reader(quor_formats::interior::read_simple_font(text), description_file));
  const std::filesystem::path package_file = game_root / std::string(fonts_package);
  QUOR_TRY(const auto bytes, read(package_file));
  QUOR_TRY(const auto package, reader(quor_formats::pssg::read_tree(bytes), package_file));
  return strip(package, description);
}

}  // namespace quor_app::dash
