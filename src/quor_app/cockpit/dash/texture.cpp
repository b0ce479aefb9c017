/*
 * Turns a texture of a parsed pssg tree, looked up by id, into pixels along two separate paths.
 * Colour textures go through the texture reader and a decoder, and when the reader gives nothing
 * the tree is searched again to choose the error message. Masks are read straight from the node's
 * attributes and image data, and measured against width times height before the copy.
 */
#include "quor_app/cockpit/dash/texture.hpp"

#include <array>
#include <optional>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::dash {

namespace {

namespace texture = quor_formats::texture;

// Scans in node order, so the first of several nodes with the same id wins; a node without an "id"
// string is passed over.
std::optional<std::size_t> first_named(const quor_formats::pssg::Tree& tree, std::string_view element,
                                       std::string_view id) {
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != element) continue;
    const auto found = tree.string(n, "id");
    if (found && *found == id) return n;
  }
  return std::nullopt;
}

// Lists the same four formats that `kind` handles, and the two must stay in step: `rgba` uses it
// to tell a damaged texture from one of a format it does not take.
bool known_format(std::string_view name) {
  return name == "dxt1" || name == "dxt3" || name == "dxt5" || name == "ui8x4";
}

texture_upload::BlockKind kind(texture::Format format) {
  switch (format) {
    case texture::Format::Dxt1: return texture_upload::BlockKind::bc1;
    case texture::Format::Dxt3: return texture_upload::BlockKind::bc2;
    case texture::Format::Dxt5: return texture_upload::BlockKind::bc3;
    case texture::Format::Ui8x4: break;
  }
  return texture_upload::BlockKind::bgra8;
}

}  // namespace

Result<Pixels> rgba(const quor_formats::pssg::Tree& tree, std::string_view id) {
  const std::array<std::string_view, 1> ids{id};
  const auto read = texture::read_named(tree, ids);
  if (!read || read->empty()) {
    // A texture of a known format that the reader refuses has too few texels for its size.
    const auto node = first_named(tree, "TEXTURE", id);
    if (node) {
      const auto format = tree.string(*node, "texelFormat");
      if (format && known_format(*format)) return fail("dash texture undecodable");
    }
    return fail("dash texture missing");
  }
  const texture::Texture& found = read->front();
  auto levels = texture_upload::decode_format_levels(found.base, found.width, found.height, 1, kind(found.format));
  // An empty level list counts as a failure too, since `front()` below needs at least one level.
  if (!levels || levels->empty()) return fail("dash texture undecodable");
  return Pixels{found.width, found.height, std::move(levels->front().rgba)};
}

Result<Pixels> r8(const quor_formats::pssg::Tree& tree, std::string_view id) {
  const auto node = first_named(tree, "TEXTURE", id);
  if (!node) return fail("dash mask missing");
  QUOR_TRY(const std::string_view format, reader(tree.string(*node, "texelFormat")));
  if (format != "u8") return fail("dash mask is not u8");
  QUOR_TRY(const std::uint32_t width, reader(tree.integer(*node, "width")));
  QUOR_TRY(const std::uint32_t height, reader(tree.integer(*node, "height")));

  std::optional<std::span<const std::uint8_t>> data;
  for (const std::size_t block : tree.children(*node)) {
    if (data) break;
    if (tree.name(block) != "TEXTUREIMAGEBLOCK") continue;
    for (const std::size_t child : tree.children(block)) {
      if (tree.name(child) != "TEXTUREIMAGEBLOCKDATA") continue;
      // This is a view of the stored bytes; they are copied in the return, once the size is known
      // to fit.
      data = tree.data(child);
      break;
    }
  }
  if (!data || data->empty()) return fail("dash mask data missing");
  // Two 32-bit sizes multiply exactly in 64 bits.
  const std::uint64_t size = std::uint64_t{width} * height;
  // Extra bytes are accepted and dropped: a 3 x 2 mask with 7 bytes keeps the first 6.
  if (data->size() < size) return fail("dash mask truncated");
  return Pixels{width, height, std::vector<std::uint8_t>(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(size))};
}

}  // namespace quor_app::dash
