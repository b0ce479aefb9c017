/*
 * Turns the three ground cover sources into plain structs: draw distances from a parsed binary XML
 * document, grass patches from raw little-endian bytes, and cover types from a parsed PSSG tree.
 * The three readers share no state and can be called in any order; each gives a complete result or
 * an error. Patches carry no offsets or sizes of their own, so one cursor runs through the whole
 * file and every patch begins where the one before it ended. Cover types are picked out of the
 * tree's nodes by attribute and then decoded one block at a time.
 */
#include "quor_formats/scene/ground_cover.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::ground_cover {
namespace {

constexpr std::string_view truncated_file = "truncated grass patch file";

// Reads one patch and leaves the cursor just past its weights, where the next patch starts. The
// order of the reads is the file's layout and cannot be changed.
Result<Patch> read_patch(Cursor& cursor) {
  const std::uint64_t head = cursor.offset();
  Patch patch;
  for (float& bound : patch.bounds) {
    const std::uint64_t at = cursor.offset();
    const auto value = cursor.f32_le();
    if (!value) return fail(at, truncated_file);
    if (!std::isfinite(*value)) return fail(at, "nonfinite grass patch bound");
    bound = *value;
  }
  const auto vertices = cursor.u32_le();
  if (!vertices) return fail(head + patch_vertices_at, truncated_file);
  const auto triangles = cursor.u32_le();
  if (!triangles) return fail(head + patch_triangles_at, truncated_file);
  // Either count being too large is reported at the vertex count. This has to come before the
  // length is computed and the vectors are sized from these numbers.
  if (*vertices > max_vertices || *triangles > max_triangles) {
    return fail(head + patch_vertices_at, "grass patch counts exceed bound");
  }
  const std::uint64_t data = cursor.offset();
  // Both counts are bounded above, so the data's length stays below 7 MB.
  const std::uint64_t length = (vertex_size + weights_size) * *vertices + triangle_size * *triangles;
  // Checked once for all three arrays, before memory is taken for them: 4 vertices and 2 triangles
  // need 18 x 4 + 6 x 2 = 84 bytes. Past this point the reads cannot run out, so their fallback
  // values are not used.
  if (cursor.remaining() < length) return fail(data, "truncated grass patch");

  patch.positions.resize(*vertices);
  for (auto& position : patch.positions) {
    for (float& c : position) c = cursor.f32_le().value_or(0.0f);
  }
  patch.triangles.resize(*triangles);
  for (auto& triangle : patch.triangles) {
    for (std::uint16_t& index : triangle) {
      const std::uint64_t at = cursor.offset();
      index = cursor.u16_le().value_or(0);
      // Lets users of the patch index `positions` and `weights` directly. With no vertices every
      // triangle fails here.
      if (index >= *vertices) return fail(at, "grass triangle index out of range");
    }
  }
  patch.weights.resize(*vertices);
  for (auto& weights : patch.weights) {
    for (std::size_t pair = 0; pair < cover_types / 2; ++pair) {
      // Six bytes give twelve weights. A byte of 0x3F in the first pair gives type 1 the low half,
      // 15 / 15 = 1, and type 2 the high half, 3 / 15 = 0.2.
      const std::uint8_t packed = cursor.u8().value_or(0);
      weights[2 * pair] = static_cast<float>(packed & 0x0F) / 15.0f;
      weights[2 * pair + 1] = static_cast<float>(packed >> 4) / 15.0f;
    }
  }
  return patch;
}

}  // namespace

Result<Distances> read_distances(const binxml::Document& document) {
  for (const binxml::Element& element : document.elements) {
    if (element.name != "drawdistances") continue;
    // Attributes that are missing keep the defaults of `Distances`; if a name is repeated, the
    // last value stays.
    Distances out;
    for (const binxml::Attribute& attribute : element.attributes) {
      // Parsed before the name is looked at, so an unknown attribute can fail the element too. NaN
      // needs the finite test below, because it is not less than 0 either.
      const auto value = quor_base::parse::f32(quor_base::unicode::trim(attribute.value));
      // -0 is not below 0 and passes.
      if (!value || !std::isfinite(*value) || *value < 0.0f) return fail(0, "invalid ground cover distance");
      if (attribute.name == "fadestart") out.fade_start = *value;
      if (attribute.name == "lod0") out.lod0 = *value;
      if (attribute.name == "lod1") out.lod1 = *value;
      if (attribute.name == "lod2") out.lod2 = *value;
      if (attribute.name == "lod3") out.lod3 = *value;
    }
    return out;
  }
  return fail(0, "ground cover draw distances absent");
}

Result<std::vector<Patch>> read_patches(Bytes bytes) {
  if (bytes.size() > max_patch_bytes) return fail(0, "grass patch file exceeds bound");
  Cursor cursor(bytes);
  const auto count = cursor.u32_le();
  if (!count) return fail(0, truncated_file);
  if (*count > max_patches) return fail(0, "too many grass patches");
  // Grows as patches are read rather than being sized from the count, so a large count in a short
  // file fails before much is allocated.
  std::vector<Patch> patches;
  for (std::uint32_t k = 0; k < *count; ++k) {
    QUOR_TRY(Patch patch, read_patch(cursor));
    patches.push_back(std::move(patch));
  }
  // A count of 0 followed by nothing is accepted and gives an empty list.
  if (!cursor.at_end()) return fail(cursor.offset(), "trailing grass patch bytes");
  return patches;
}

namespace {

// The data block's one raw "DATABLOCKDATA" child.
std::optional<std::span<const std::uint8_t>> block_data(const pssg::Tree& tree, std::size_t block) {
  for (const std::uint32_t child : tree.children(block)) {
    if (tree.name(child) == "DATABLOCKDATA") return tree.data(child);
  }
  return std::nullopt;
}

bool has_attribute(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  const auto value = tree.attribute(node, name);
  // Only plain absence counts as missing. An attribute that fails for another reason is reported
  // as present, so that the typed read after it returns the real error. This compares the message
  // text: if the tree worded it differently, blocks without the attribute would no longer be
  // skipped.
  return value || value.error().message != "required attribute absent";
}

Result<CoverType> read_type(const pssg::Tree& tree, std::size_t block) {
  const std::uint64_t at = tree.nodes[block].offset;
  CoverType type;
  QUOR_TRY(type.number, tree.integer(block, "typeNumber"));
  // `read_types` uses the number as an index, so it must be in range before this function returns.
  if (type.number < 1 || type.number > cover_types) return fail(at, "ground cover type number out of range");
  if (has_attribute(tree, block, "userData")) {
    QUOR_TRY(type.second, tree.integer(block, "userData"));
  }
  QUOR_TRY(const std::string_view data_type, tree.string(block, "dataType"));
  if (data_type != "float") return fail(at, "unsupported ground cover data type");
  QUOR_TRY(const std::uint32_t count, tree.integer(block, "elementCount"));
  if (count < 1 || count > max_sprites) return fail(at, "ground cover sprite count out of range");
  QUOR_TRY(const std::uint32_t stride, tree.integer(block, "stride"));
  // A larger stride is allowed; the bytes after the 21 floats are skipped.
  if (stride < sprite_size) return fail(at, "ground cover stride too small");
  const auto data = block_data(tree, block);
  if (!data) return fail(at, "ground cover block without data");
  // Both factors are bounded by 32 bits, so the product fits.
  if (std::uint64_t{count} * stride > data->size()) return fail(at, "ground cover sprites exceed their data");
  // The data now holds count x stride bytes, including padding after the last sprite: 2 sprites at
  // stride 96 need 192 bytes, though the last float ends at 96 + 84 = 180. The loads below
  // therefore stay inside it.
  type.sprites.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t first = std::uint64_t{k} * stride;
    std::array<float, sprite_floats> f{};
    for (std::uint32_t i = 0; i < sprite_floats; ++i) {
      f[i] = load_f32_be(*data, first + 4 * i).value_or(0.0f);
      if (!std::isfinite(f[i])) return fail(at, "nonfinite ground cover sprite");
    }
    Sprite& s = type.sprites[k];
    // Floats 0 to 7 are the corners, 8 to 15 the texture coordinates and 16 to 20 the user data.
    // Corner 2 takes f[4] and f[5], and its texture pair f[12] and f[13].
    for (std::size_t c = 0; c < 4; ++c) {
      s.corners[c] = {f[2 * c], f[2 * c + 1]};
      s.texture[c] = {f[8 + 2 * c], f[8 + 2 * c + 1]};
    }
    for (std::size_t u = 0; u < s.user.size(); ++u) s.user[u] = f[16 + u];
  }
  return type;
}

}  // namespace

Result<std::vector<CoverType>> read_types(const pssg::Tree& tree) {
  std::vector<CoverType> types;
  // One entry more than there are types, so that numbers 1 to 12 index it directly.
  std::array<bool, cover_types + 1> seen{};
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "DATABLOCK") continue;
    // Must precede the string read, which would otherwise be asked for an attribute that other
    // data blocks may lack.
    if (!has_attribute(tree, node, "renderType")) continue;
    QUOR_TRY(const std::string_view render_type, tree.string(node, "renderType"));
    if (render_type != "GroundCover") continue;
    QUOR_TRY(CoverType type, read_type(tree, node));
    // The second block with a number is the one reported, after its own contents have been read
    // without error.
    if (seen[type.number]) return fail(tree.nodes[node].offset, "duplicate ground cover type");
    seen[type.number] = true;
    types.push_back(std::move(type));
  }
  // Numbers are unique by now, so the order is fully determined. A tree without cover types gives
  // an empty list, not an error.
  std::ranges::sort(types, {}, &CoverType::number);
  return types;
}

}  // namespace quor_formats::ground_cover
