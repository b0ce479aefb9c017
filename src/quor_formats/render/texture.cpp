/*
 * Finds the TEXTURE nodes of a package tree, checks them, and exposes their base level and mip
 * bytes as views, which can then be written out as DDS files. read_some does the walk behind both
 * read functions and hands each kept node to read_texture. The mip count is stored unchecked at
 * that point; validated_dds later compares it with the bytes present and falls back to the base
 * level when they disagree. The wrap lookups walk the same nodes but read only ids and wrap modes,
 * so a texture with an unsupported format can still be queried.
 */
#include "quor_formats/render/texture.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "quor_base/result.hpp"
#include "quor_formats/container/node_query.hpp"

namespace quor_formats::texture {

namespace {

using namespace node_query;

// The match is exact and case-sensitive; an unknown name gives nullopt, which read_texture reports
// as an unsupported format.
std::optional<Format> format_named(std::string_view name) {
  if (name == "dxt1") return Format::Dxt1;
  if (name == "dxt3") return Format::Dxt3;
  if (name == "dxt5") return Format::Dxt5;
  if (name == "ui8x4") return Format::Ui8x4;
  return std::nullopt;
}

bool compressed(Format format) { return format != Format::Ui8x4; }

// Bytes per 4 x 4 texel block. The result has meaning only for compressed formats, so callers test
// compressed first.
std::uint64_t block_bytes(Format format) { return format == Format::Dxt1 ? 8 : 16; }

// The bytes of one level of w x h texels.
std::uint64_t level_size(Format format, std::uint64_t w, std::uint64_t h) {
  if (!compressed(format)) return w * h * 4;
  // Partial blocks round up, since a level smaller than 4 x 4 still takes a whole block: 2 x 2 in
  // Dxt1 is 1 x 1 block, or 8 bytes.
  return ((w + 3) / 4) * ((h + 3) / 4) * block_bytes(format);
}

// Reads one "TEXTURE" node whose id has already been read.
std::expected<Texture, Error> read_texture(const pssg::Tree& tree, std::size_t node, std::string_view id) {
  const std::uint64_t at = tree.nodes[node].offset;
  QUOR_TRY(const std::uint32_t width, tree.integer(node, "width"));
  QUOR_TRY(const std::uint32_t height, tree.integer(node, "height"));
  // Zero is a multiple of 4, so the lower bound has to refuse it separately. The smallest accepted
  // side is 4.
  const auto dimension_ok = [](std::uint32_t d) { return d >= 1 && d <= 16'384 && d % 4 == 0; };
  if (!dimension_ok(width) || !dimension_ok(height)) return fail(at, "unsupported texture dimensions");
  QUOR_TRY(const std::string_view format_name, tree.string(node, "texelFormat"));
  const std::optional<Format> format = format_named(format_name);
  if (!format) return fail(at, "unsupported texture format");
  QUOR_TRY(const std::uint32_t block_count, tree.integer(node, "imageBlockCount"));
  if (block_count != 1) return fail(at, "only one image block supported");
  // The declared count and the actual children are checked separately, since either can disagree
  // with the other.
  const std::vector<std::size_t> blocks = children_named(tree, node, "TEXTUREIMAGEBLOCK");
  if (blocks.size() != 1) return fail(at, "texture image block count mismatch");
  const std::size_t block = blocks.front();
  const std::uint64_t block_at = tree.nodes[block].offset;
  QUOR_TRY(const std::string_view typename_, tree.string(block, "typename"));
  if (typename_ != "Raw") return fail(block_at, "only Raw texture image blocks supported");
  const auto& block_children = tree.children(block);
  if (block_children.size() != 1 || !is(tree, block_children.front(), "TEXTUREIMAGEBLOCKDATA")) {
    return fail(block_at, "expected one texture data child");
  }
  // A node without data becomes an empty payload, which the base size check below refuses, as the
  // smallest base level takes 8 bytes.
  const std::span<const std::uint8_t> payload = tree.data(block_children.front()).value_or(std::span<const std::uint8_t>{});
  QUOR_TRY(const std::uint32_t size, tree.integer(block, "size"));
  if (size != payload.size()) return fail(block_at, "texture data size mismatch");
  const std::uint64_t base_size = level_size(*format, width, height);
  // Must come before the split below, because first and subspan require the base size to lie
  // within the payload.
  if (payload.size() < base_size) return fail(block_at, "truncated base texture blocks");
  QUOR_TRY(const std::uint32_t mip_levels, tree.integer(node, "numberMipMapLevels"));
  // base and mips are neighbouring views of one payload, not copies, so the data behind the tree
  // must outlive the Texture.
  return Texture{
      .id = id,
      .base = payload.first(static_cast<std::size_t>(base_size)),
      .mips = payload.subspan(static_cast<std::size_t>(base_size)),
      .width = width,
      .height = height,
      .mip_levels = mip_levels,
      .format = *format,
  };
}

// Which element identifiers of the tree's schema are "TEXTURE", resolved once per read so that
// the walks over every node compare a number rather than the element's name.
class TextureElements {
 public:
  explicit TextureElements(const pssg::Tree& tree) : tree_(tree) {
    std::uint32_t top = 0;
    for (const pssg::ElementDefinition& definition : tree.pssg.elements) top = std::max(top, definition.id);
    // Indexed directly by identifier, so the table needs the highest identifier plus one entries;
    // identifiers with gaps between them stay false.
    is_texture_.assign(std::size_t{top} + 1, false);
    for (const pssg::ElementDefinition& definition : tree.pssg.elements) {
      if (definition.name == "TEXTURE") is_texture_[definition.id] = true;
    }
  }
  bool operator()(std::size_t node) const {
    const std::uint32_t element = tree_.nodes[node].element;
    // A node whose element lies beyond the schema's highest identifier counts as no texture
    // instead of indexing past the table.
    return element < is_texture_.size() && is_texture_[element];
  }

 private:
  const pssg::Tree& tree_;
  std::vector<bool> is_texture_;  // by element identifier
};

// Reads the textures of the tree; `wanted` says which ids to keep (all when absent).
std::expected<std::vector<Texture>, Error> read_some(const pssg::Tree& tree,
                                                     std::optional<std::span<const std::string_view>> wanted) {
  std::vector<Texture> out;
  const TextureElements texture(tree);
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!texture(node)) continue;
    // An unreadable id fails the whole read, even when only some ids are wanted; the wrap lookups
    // skip such a node instead.
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    // Filtering comes before read_texture, so a malformed texture nobody asked for does not fail
    // the read. An empty wanted list keeps nothing, unlike an absent one.
    if (wanted && std::find(wanted->begin(), wanted->end(), id) == wanted->end()) continue;
    QUOR_TRY(Texture texture, read_texture(tree, node, id));
    out.push_back(texture);
  }
  return out;
}

// Writes the low byte first whatever the host's byte order: 0x81007 becomes 07 10 08 00. The
// caller must leave four bytes at offset.
void put_u32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 128-byte header; `levels` 1 is the base level alone.
std::vector<std::uint8_t> header(const Texture& texture, std::uint32_t levels) {
  // Starts zeroed, so fields that are not written below are zero in the output.
  std::vector<std::uint8_t> out(128, 0);
  const bool dxt = compressed(texture.format);
  const bool chain = levels > 1;
  out[0] = 'D';
  out[1] = 'D';
  out[2] = 'S';
  out[3] = ' ';
  put_u32(out, 4, 124);
  std::uint32_t flags = dxt ? 0x81007u : 0x100Fu;
  if (chain) flags |= 0x20000u;  // mip count
  put_u32(out, 8, flags);
  put_u32(out, 12, texture.height);
  put_u32(out, 16, texture.width);
  // Compressed textures store the byte size of the whole base level here, uncompressed ones the
  // bytes of one row: 256 texels give 1024.
  put_u32(out, 20, dxt ? static_cast<std::uint32_t>(texture.base.size()) : texture.width * 4);
  put_u32(out, 28, chain ? levels : 0);
  put_u32(out, 76, 32);
  if (dxt) {
    put_u32(out, 80, 4);
    const char* code = texture.format == Format::Dxt1 ? "DXT1" : texture.format == Format::Dxt3 ? "DXT3" : "DXT5";
    for (std::size_t i = 0; i < 4; ++i) out[84 + i] = static_cast<std::uint8_t>(code[i]);
  } else {
    put_u32(out, 80, 0x41);
    put_u32(out, 88, 32);
    put_u32(out, 92, 0x00FF0000u);
    put_u32(out, 96, 0x0000FF00u);
    put_u32(out, 100, 0x000000FFu);
    put_u32(out, 104, 0xFF000000u);
  }
  put_u32(out, 108, chain ? 0x401008u : 0x1000u);
  return out;
}

// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0, but 96 & 95 is
// 64. Zero itself is excluded first.
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::vector<std::uint8_t> Texture::base_dds() const {
  std::vector<std::uint8_t> out = header(*this, 1);
  out.insert(out.end(), base.begin(), base.end());
  return out;
}

// Returns the full chain only when the bytes present agree with the declared mip count, and
// otherwise the base level with a level count of 1. It has no error result.
Dds Texture::validated_dds() const {
  // mip_levels excludes the base level, so zero means the base alone. The upper limit also keeps
  // the addition below from wrapping.
  if (mip_levels == 0 || mip_levels > 31) return {base_dds(), 1};
  const std::uint32_t levels = mip_levels + 1;

  // Each level halves each dimension, down to 1.
  std::uint64_t w = width;
  std::uint64_t h = height;
  std::uint64_t expected = 0;
  std::uint32_t summed = 0;
  while (true) {
    expected += level_size(format, w, h);
    ++summed;
    // Tested before halving, so w and h still hold the last level counted, which ends_at_one
    // relies on. An 8 x 4 Dxt1 texture with 3 mips sums 16 + 8 + 8 + 8 = 40 bytes. If more levels
    // are declared than the way to 1 x 1 has, summed stays below levels and the base alone is
    // returned.
    if ((w == 1 && h == 1) || summed == levels) break;
    w = std::max<std::uint64_t>(1, w / 2);
    h = std::max<std::uint64_t>(1, h / 2);
  }
  const bool ends_at_one = w == 1 && h == 1;
  const std::uint64_t available = base.size() + mips.size();

  std::uint64_t keep = 0;  // bytes of `mips` in the output
  // An exact match may stop before 1 x 1. The padded case is stricter and needs the chain to reach
  // 1 x 1; its test that expected is below available must precede the subtraction, which is
  // unsigned. In the 8 x 4 example, 56 bytes leave 16 over, two whole blocks, and keep becomes 40
  // - 16 = 24.
  if (summed == levels && expected == available) {
    keep = mips.size();
  } else if (compressed(format) && width != height && power_of_two(width) && power_of_two(height) &&
             summed == levels && ends_at_one && expected < available && available - expected <= 2048 &&
             (available - expected) % block_bytes(format) == 0) {
    // Some packages pad a non-square chain with whole zero blocks.
    keep = expected - base.size();
    // One nonzero byte means the surplus is not padding, so the whole chain is dropped, not just
    // the tail.
    const auto padding = mips.subspan(static_cast<std::size_t>(keep));
    if (!std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; })) return {base_dds(), 1};
  } else {
    return {base_dds(), 1};
  }
  std::vector<std::uint8_t> out = header(*this, levels);
  out.insert(out.end(), base.begin(), base.end());
  out.insert(out.end(), mips.begin(), mips.begin() + static_cast<std::ptrdiff_t>(keep));
  return {std::move(out), levels};
}

std::expected<std::vector<Texture>, Error> read_textures(const pssg::Tree& tree) { return read_some(tree, std::nullopt); }

// Results come in node order, not in the order of ids, and an id without a texture is left out
// silently, so callers must compare counts.
std::expected<std::vector<Texture>, Error> read_named(const pssg::Tree& tree, std::span<const std::string_view> ids) {
  return read_some(tree, ids);
}

namespace {

std::pair<Wrap, Wrap> wrap_of(const pssg::Tree& tree, std::size_t node) {
  const auto axis = [&](std::string_view name) {
    const auto value = tree.integer(node, name);
    // Only the value 2 clamps; a missing or unreadable attribute falls back to Repeat, so this
    // lookup can't fail.
    return value && *value == 2 ? Wrap::Clamp : Wrap::Repeat;
  };
  return {axis("wrapS"), axis("wrapT")};
}

}  // namespace

std::expected<std::pair<Wrap, Wrap>, Error> wrap(const pssg::Tree& tree, std::string_view id) {
  const TextureElements texture(tree);
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!texture(node)) continue;
    const auto name = tree.string(node, "id");
    // The first node with the id wins, and nodes with unreadable ids are passed over.
    if (name && *name == id) return wrap_of(tree, node);
  }
  return fail(0, "texture not found");
}

std::expected<std::vector<std::pair<Wrap, Wrap>>, Error> wraps(const pssg::Tree& tree, std::span<const std::string_view> ids) {
  std::vector<std::pair<Wrap, Wrap>> out;
  if (ids.empty()) return out;
  // The first texture of each readable id; a texture whose id cannot be read is no one's.
  std::unordered_map<std::string_view, std::size_t> first;
  const TextureElements texture(tree);
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!texture(node)) continue;
    // try_emplace keeps the earlier node when an id repeats, which matches what wrap returns for
    // the same id.
    if (const auto name = tree.string(node, "id")) first.try_emplace(*name, node);
  }
  out.reserve(ids.size());
  // The output runs parallel to ids, repeats included, and a single unknown id fails the whole
  // call.
  for (const std::string_view id : ids) {
    const auto found = first.find(id);
    if (found == first.end()) return fail(0, "texture not found");
    out.push_back(wrap_of(tree, found->second));
  }
  return out;
}

}  // namespace quor_formats::texture
