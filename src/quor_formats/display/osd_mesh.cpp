#include "quor_formats/display/osd_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <string_view>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/display/osd_attributes.hpp"
#include "quor_formats/display/osd_swap.hpp"

namespace quor_formats::osd {

namespace {

enum class DataType : std::uint8_t { Float2, Float3, Float4, Half2, Half4, Argb };

struct TypeInfo {
  std::string_view name;
  DataType type;
  std::uint32_t bytes;
  std::size_t components;  // 0 for the colour words, which are not numbers
};

constexpr TypeInfo types[] = {
    {"float2", DataType::Float2, 8, 2}, {"float3", DataType::Float3, 12, 3}, {"float4", DataType::Float4, 16, 4},
    {"half2", DataType::Half2, 4, 2},   {"half4", DataType::Half4, 8, 4},    {"uint_color_argb", DataType::Argb, 4, 0},
};

// A big-endian word or half-word at `p`, which the caller has bounds-checked.
std::uint32_t word_be(const std::uint8_t* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return std::endian::native == std::endian::little ? std::byteswap(w) : w;
}
std::uint16_t half_be(const std::uint8_t* p) noexcept {
  std::uint16_t h;
  std::memcpy(&h, p, 2);
  return std::endian::native == std::endian::little ? std::byteswap(h) : h;
}

// The first N components of every element of a stream whose bounds were checked, kept by
// `arena`; the type has at least N components, so they lie inside the element.
template <std::size_t N>
Run<std::array<float, N>> decode(std::span<const std::uint8_t> data, const TypeInfo& type, std::uint32_t count,
                                 std::uint32_t offset, std::uint32_t stride, Arena& arena) {
  std::array<float, N>* const into = arena.take<std::array<float, N>>(count);
  const std::uint8_t* element = data.data() + offset;
  const bool half = type.type == DataType::Half2 || type.type == DataType::Half4;
  if (!half && stride == 4 * N) {
    swap::words(element, reinterpret_cast<unsigned char*>(into), std::size_t{count} * N);
  } else if (half) {
    for (std::size_t i = 0; i < count; ++i, element += stride) {
      for (std::size_t c = 0; c < N; ++c) into[i][c] = mesh::half_to_float(half_be(element + 2 * c));
    }
  } else {
    for (std::size_t i = 0; i < count; ++i, element += stride) {
      for (std::size_t c = 0; c < N; ++c) into[i][c] = std::bit_cast<float>(word_be(element + 4 * c));
    }
  }
  return {into, count};
}

// What the streams read of each data block, gathered in one visit of the block: its element
// count (or the failure reading it gives, reported only when a stream uses the block), its
// stream formats in order and its first data payload.
struct Blocks {
  struct Block {
    std::uint64_t at;                        // the block's offset
    Result<std::uint32_t> count;             // "elementCount"
    std::optional<std::span<const std::uint8_t>> data;  // the first "DATABLOCKDATA"'s payload
    std::uint32_t first_format, formats;     // into `format_nodes`
  };
  std::vector<Block> list;
  std::vector<std::uint32_t> format_nodes;  // every block's "DATABLOCKSTREAM" children, block after block
  IdTable by_id;                            // index into `list`
};

// Reads one "RENDERSTREAM" of a source into the mesh.
std::expected<void, Error> read_stream(const pssg::Tree& tree, const Elements& elements,
                                       const Blocks& blocks, Texts& texts,
                                       std::size_t stream, Mesh& m, bool& has_colours, Arena& arena) {
  const std::uint64_t stream_at = tree.nodes[stream].offset;
  const FoundAttributes stream_attributes = elements.found(stream);
  QUOR_TRY(const auto block_id, reference_view(stream_attributes, Attribute::data_block, texts));
  const std::uint32_t* const found = blocks.by_id.find(block_id);
  if (found == nullptr) return fail(stream_at, "unresolved data block");
  const Blocks::Block& block = blocks.list[*found];
  QUOR_TRY(const auto sub_stream, stream_attributes.integer(Attribute::sub_stream));
  if (sub_stream >= block.formats) return fail(stream_at, "substream out of range");
  const std::size_t format = blocks.format_nodes[block.first_format + sub_stream];
  const std::uint64_t format_at = tree.nodes[format].offset;
  if (!block.data) return fail(block.at, "data block without data");
  const std::span<const std::uint8_t> data = *block.data;

  if (!block.count) return std::unexpected(block.count.error());
  const std::uint32_t count = *block.count;
  const FoundAttributes format_attributes = elements.found(format);
  QUOR_TRY(const auto offset, format_attributes.integer(Attribute::offset));
  QUOR_TRY(const auto stride, format_attributes.integer(Attribute::stride));
  QUOR_TRY(const auto type_name, format_attributes.string(Attribute::data_type));
  const TypeInfo* type = nullptr;
  for (const TypeInfo& t : types) {
    if (t.name == type_name) {
      type = &t;
      break;
    }
  }
  if (type == nullptr) return fail(format_at, "unsupported OSD stream format");
  const std::uint64_t element_end = std::uint64_t{offset} + type->bytes;
  if (count < 1 || element_end > stride || (std::uint64_t{count} - 1) * stride + element_end > data.size()) {
    return fail(format_at, "OSD stream exceeds its data block");
  }

  QUOR_TRY(const auto render_type, format_attributes.string(Attribute::render_type));
  const auto too_few = [&](std::size_t needed) { return type->components < needed; };
  if (render_type == "Vertex" || render_type == "Normal") {
    if (too_few(3)) return fail(format_at, "OSD stream has too few components");
    (render_type == "Vertex" ? m.positions : m.normals) = decode<3>(data, *type, count, offset, stride, arena);
  } else if (render_type == "Color") {
    if (type->type != DataType::Argb) return {};
    if (has_colours) return fail(stream_at, "duplicate OSD colour stream");
    QUOR_TRY(auto colours, mesh::color_words(data, count, offset, stride));
    m.colours = arena.copy(std::span<const std::array<std::uint8_t, 4>>(colours));
    has_colours = true;
  } else if (render_type == "ST") {
    if (too_few(2)) return fail(format_at, "OSD stream has too few components");
    if (type->type == DataType::Float3 && m.uvws.empty()) {
      m.uvws = decode<3>(data, *type, count, offset, stride, arena);
      if (m.uvs.empty()) {
        std::array<float, 2>* const uvs = arena.take<std::array<float, 2>>(m.uvws.size());
        for (std::size_t i = 0; i < m.uvws.size(); ++i) uvs[i] = {m.uvws[i][0], m.uvws[i][1]};
        m.uvs = {uvs, m.uvws.size()};
      }
    } else if (m.uvs.empty()) {
      m.uvs = decode<2>(data, *type, count, offset, stride, arena);
    }
  }
  return {};
}

// The source's triangle list into `m.indices`, with the largest index (0 when there is none),
// found in the same pass.
// `index_source` is the source's first "RENDERINDEXSOURCE", if it has one.
std::expected<std::uint16_t, Error> read_indices(const pssg::Tree& tree, const Elements& elements, std::size_t source,
                                                 std::optional<std::size_t> index_source, Mesh& m, Arena& arena) {
  if (!index_source) return fail(tree.nodes[source].offset, "render source without indices");
  const std::uint64_t at = tree.nodes[*index_source].offset;
  const FoundAttributes attributes = elements.found(*index_source);
  QUOR_TRY(const auto format, attributes.string(Attribute::format));
  QUOR_TRY(const auto primitive, attributes.string(Attribute::primitive));
  const bool wide = format == "uint";
  if ((!wide && format != "ushort") || primitive != "triangles") return fail(at, "unsupported OSD index source");
  std::span<const std::uint8_t> bytes;
  if (const auto data = elements.first_child(*index_source, Element::index_source_data); data && tree.data(*data)) {
    bytes = *tree.data(*data);
  }
  const std::size_t count = bytes.size() / (wide ? 4 : 2);
  std::uint16_t* const indices = arena.take<std::uint16_t>(count);
  std::uint16_t largest = 0;
  if (wide) {
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t index = word_be(bytes.data() + 4 * i);
      high |= index;
      indices[i] = static_cast<std::uint16_t>(index);
      largest = std::max(largest, indices[i]);
    }
    if (high > 65'535) return fail(at, "OSD index beyond 16 bits");
  } else {
    largest = swap::halves(bytes.data(), indices, count);
  }
  m.indices = {indices, count};
  return largest;
}

bool consistent(const Mesh& m, std::uint16_t largest) {
  const std::size_t n = m.positions.size();
  if (!m.indices.empty() && largest >= n) return false;
  const auto fits = [n](const auto& stream) { return stream.empty() || stream.size() == n; };
  return fits(m.normals) && fits(m.uvs) && fits(m.colours);
}

}  // namespace

std::size_t stored_bytes(const Elements& elements) {
  const pssg::Tree& tree = elements.tree();
  // Each of a source's six streams may start a few bytes on, to its alignment.
  std::size_t bytes = 6 * alignof(float) * elements.nodes(Walk::render_sources).size();
  // The payloads the sources may keep, gathered with the walks rather than found again among
  // each block's and source's children: every block's data and every source's index data (a
  // source reads only its first of each, so a block or source holding more is overestimated).
  const auto parent_is = [&](std::optional<std::size_t> node, Element element) { return node && elements.of(*node) == element; };
  for (const std::uint32_t node : elements.nodes(Walk::mesh_payloads)) {
    const auto parent = tree.nodes[node].parent();
    const bool kept = elements.of(node) == Element::data_block_data
                          ? parent_is(parent, Element::data_block)
                          : parent_is(parent, Element::render_index_source) &&
                                parent_is(tree.nodes[*parent].parent(), Element::render_data_source);
    if (const auto& data = tree.data(node); kept && data) bytes += data->size();
  }
  return bytes;
}

namespace {

// The meshes by id, each handed to `put` in node order with their streams kept by `arena`: a
// later source of an id replaces an earlier one.
template <class Put>
std::expected<void, Error> read_sources(const pssg::Tree& tree, const Elements& elements, Texts& texts,
                                        const std::shared_ptr<Arena>& arena, Put&& put) {
  // Each block visited once, its children walked once; a later block of an id replaces an
  // earlier one.
  Blocks blocks{{}, {}, IdTable(elements.nodes(Walk::data_blocks).size())};
  blocks.list.reserve(elements.nodes(Walk::data_blocks).size());
  for (const std::uint32_t node : elements.nodes(Walk::data_blocks)) {
    const FoundAttributes found = elements.found(node);
    QUOR_TRY(const auto stored_id, found.string(Attribute::id));
    Blocks::Block block{found.offset(), found.integer(Attribute::element_count), std::nullopt,
                        static_cast<std::uint32_t>(blocks.format_nodes.size()), 0};
    bool data_seen = false;
    for (const std::uint32_t child : tree.children(node)) {
      const Element kind = elements.of(child);
      if (kind == Element::data_block_stream) {
        blocks.format_nodes.push_back(child);
        ++block.formats;
      } else if (kind == Element::data_block_data && !data_seen) {
        // Only the first "DATABLOCKDATA" counts, payload or not.
        data_seen = true;
        block.data = tree.data(child);
      }
    }
    blocks.by_id.insert_or_assign(texts.keep(stored_id), static_cast<std::uint32_t>(blocks.list.size()));
    blocks.list.push_back(std::move(block));
  }

  for (const std::size_t source : elements.nodes(Walk::render_sources)) {
    Mesh m;
    bool has_colours = false;
    // One walk over the source's children for its streams and its first index source.
    std::optional<std::size_t> index_source;
    for (const std::size_t child : tree.children(source)) {
      const Element kind = elements.of(child);
      if (kind == Element::render_index_source) {
        if (!index_source) index_source = child;
        continue;
      }
      if (kind != Element::render_stream) continue;
      QUOR_TRY(read_stream(tree, elements, blocks, texts, child, m, has_colours, *arena));
    }
    QUOR_TRY(const std::uint16_t largest, read_indices(tree, elements, source, index_source, m, *arena));
    m.storage = arena;
    if (!consistent(m, largest)) return fail(tree.nodes[source].offset, "OSD mesh streams disagree");
    QUOR_TRY(const auto id, text_view(elements, source, Attribute::id, texts));
    put(id, std::move(m));
  }
  return {};
}

}  // namespace

Mesh Mesh::copy_of(const MeshLists& lists) {
  const auto arena = std::make_shared<Arena>(sizeof(float) * 3 * (lists.positions.size() + lists.normals.size() + lists.uvws.size()) +
                                             sizeof(float) * 2 * lists.uvs.size() + 4 * lists.colours.size() +
                                             2 * lists.indices.size() + 64);
  Mesh m;
  m.positions = arena->copy(std::span(lists.positions));
  m.normals = arena->copy(std::span(lists.normals));
  m.uvs = arena->copy(std::span(lists.uvs));
  m.colours = arena->copy(std::span(lists.colours));
  m.uvws = arena->copy(std::span(lists.uvws));
  m.indices = arena->copy(std::span(lists.indices));
  m.storage = arena;
  return m;
}

std::expected<std::map<std::string, Mesh>, Error> sources(const pssg::Tree& tree) { return sources(tree, Elements(tree)); }

std::expected<std::map<std::string, Mesh>, Error> sources(const pssg::Tree& tree, const Elements& elements) {
  Texts texts;
  std::map<std::string, Mesh> out;
  QUOR_TRY(read_sources(tree, elements, texts, std::make_shared<Arena>(stored_bytes(elements)), [&](std::string_view id, Mesh&& m) { out.insert_or_assign(std::string(id), std::move(m)); }));
  return out;
}

std::expected<MeshTable, Error> source_table(const Elements& elements, Texts& texts, const std::shared_ptr<Arena>& arena) {
  MeshTable out{{}, IdTable(elements.nodes(Walk::render_sources).size())};
  out.meshes.reserve(elements.nodes(Walk::render_sources).size());
  QUOR_TRY(read_sources(elements.tree(), elements, texts, arena, [&](std::string_view id, Mesh&& m) {
    const auto [at, fresh] = out.by_id.try_emplace(id, static_cast<std::uint32_t>(out.meshes.size()));
    if (fresh) {
      out.meshes.push_back(std::move(m));
    } else {
      out.meshes[*at] = std::move(m);
    }
  }));
  return out;
}

}  // namespace quor_formats::osd
