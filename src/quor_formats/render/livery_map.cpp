/*
 * Reads the data blocks, render sources and paint instances of a parsed tree in three passes, each
 * of which looks things up by id in what an earlier one collected. The first pass maps block ids
 * to nodes. The second resolves a source's streams through that map and checks its index buffer,
 * and the third gathers the index ranges that accepted instances draw. Finishing a pass before the
 * next begins lets a node refer to one that stands later in the file. Map keys and the returned
 * ids are views, so the tree's bytes must outlive the result.
 */
#include "quor_formats/render/livery_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <optional>
#include <span>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::livery_map {
namespace {

// The body parts whose paint a livery covers, matched anywhere in the parent node's id.
constexpr std::array<std::string_view, 27> body_parts{
    "_bonnet",    "_boot",       "_bumper_bl", "_bumper_bm",   "_bumper_br",    "_bumper_fl",    "_bumper_fm",
    "_bumper_fr", "_canopy_b",   "_canopy_bl", "_canopy_br",   "_canopy_f",     "_canopy_fl",    "_canopy_fr",
    "_door_bl",   "_door_br",    "_door_fl",   "_door_fr",     "_main_body",    "_under_f",      "_under_b",
    "_wing_fl",   "_wing_fr",    "_wing_bl",   "_wing_br",     "_wing_mirror_l", "_wing_mirror_r"};

// Looks at direct children only and takes the first in child order; further children of the same
// name are ignored.
std::optional<std::size_t> first_child(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  for (const std::uint32_t child : tree.children(node)) {
    if (tree.name(child) == name) return child;
  }
  return std::nullopt;
}

// "#id" to the id; nothing for anything else.
std::optional<std::string_view> reference(std::string_view text) {
  // The empty test must come first, since front() on an empty view is undefined. A lone "#" gives
  // an empty id, which is then looked up like any other.
  if (text.empty() || text.front() != '#') return std::nullopt;
  return text.substr(1);
}

// There is no error path here, so the caller must already know that four bytes lie at `at`;
// render_stream's layout check establishes that.
float f32_be(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return std::bit_cast<float>(quor_base::must(load_u32_be(bytes, at)));
}

using Stream = std::vector<std::array<float, 2>>;

// One ST stream of a render stream; none when the source is to be passed over, an empty
// stream for a skin-index stream that is only skipped.
struct StreamRead {
  // Test the kind before using the values: both skips carry an empty vector, while a real stream
  // has at least one vertex because a zero elementCount is refused.
  enum class Kind { stream, skip_child, skip_source } kind = Kind::stream;
  Stream values;
};

// Follows dataBlock to a block and subStream to one of its stream descriptions, then decides by
// type. References are checked before the type, so a broken one fails the read even in a source
// that would be passed over; payload and layout are checked only for a float2 ST stream.
Result<StreamRead> render_stream(const pssg::Tree& tree, std::size_t stream,
                                 const std::map<std::string_view, std::size_t>& blocks) {
  QUOR_TRY(const std::string_view block_ref, tree.string(stream, "dataBlock"));
  const auto block_id = reference(block_ref);
  // A reference without "#" takes the same end() path as an unknown id, so both give one error.
  const auto found = block_id ? blocks.find(*block_id) : blocks.end();
  if (found == blocks.end()) return fail(tree.nodes[stream].offset, "unresolved livery data block");
  const std::size_t block = found->second;
  // subStream counts DATABLOCKSTREAM children alone, so children of other names must not shift the
  // numbering.
  std::vector<std::size_t> block_streams;
  for (const std::uint32_t child : tree.children(block)) {
    if (tree.name(child) == "DATABLOCKSTREAM") block_streams.push_back(child);
  }
  QUOR_TRY(const std::uint32_t sub, tree.integer(stream, "subStream"));
  if (sub >= block_streams.size()) return fail(tree.nodes[stream].offset, "livery substream out of range");
  const std::size_t chosen = block_streams[sub];
  QUOR_TRY(const std::string_view render_type, tree.string(chosen, "renderType"));
  QUOR_TRY(const std::string_view data_type, tree.string(chosen, "dataType"));
  if (render_type == "SkinIndices") return StreamRead{StreamRead::Kind::skip_child, {}};
  if (render_type != "ST" || data_type != "float2") return StreamRead{StreamRead::Kind::skip_source, {}};
  const auto data_node = first_child(tree, block, "DATABLOCKDATA");
  const auto payload = data_node ? tree.data(*data_node) : std::nullopt;
  if (!payload || payload->empty()) return fail(tree.nodes[block].offset, "livery data block without data");
  QUOR_TRY(const std::uint32_t count, tree.integer(block, "elementCount"));
  QUOR_TRY(const std::uint32_t offset, tree.integer(chosen, "offset"));
  QUOR_TRY(const std::uint32_t stride, tree.integer(chosen, "stride"));
  // These tests keep the reads below inside the payload. With offset 4 the stride must be at least
  // 12, and 4 vertices then need exactly 48 bytes. Widening to 64 bits keeps a huge offset or
  // stride from wrapping round and passing.
  if (count == 0 || std::uint64_t{stride} < std::uint64_t{offset} + 8 ||
      payload->size() != std::uint64_t{stride} * count) {
    return fail(0, "livery ST stream layout");
  }
  StreamRead out;
  out.values.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    // Vertices may be interleaved with other data: at offset 4 and stride 12, vertex 1 has its two
    // floats at bytes 16 and 20.
    const std::uint64_t at = offset + k * stride;
    out.values.push_back({f32_be(*payload, at), f32_be(*payload, at + 4)});
  }
  return out;
}

// Returns the source's whole index buffer, checked against `vertices`, the length shared by both
// ST streams. Instances later select ranges of it.
Result<std::vector<std::uint16_t>> index_source(const pssg::Tree& tree, std::size_t source, std::size_t vertices) {
  const auto index_node = first_child(tree, source, "RENDERINDEXSOURCE");
  if (!index_node) return fail(tree.nodes[source].offset, "livery source without indices");
  const std::uint64_t at = tree.nodes[*index_node].offset;
  QUOR_TRY(const std::string_view primitive, tree.string(*index_node, "primitive"));
  if (primitive != "triangles") return fail(at, "livery indices are not ushort triangles");
  QUOR_TRY(const std::string_view format, tree.string(*index_node, "format"));
  if (format != "ushort") return fail(at, "livery indices are not ushort triangles");
  const auto data_node = first_child(tree, *index_node, "INDEXSOURCEDATA");
  const auto payload = data_node ? tree.data(*data_node) : std::nullopt;
  if (!payload || payload->empty()) return fail(at, "livery index data absent");
  std::vector<std::uint16_t> values;
  values.reserve(payload->size() / 2);
  // Values are big-endian pairs; testing i + 1 keeps the second byte of a pair within the payload.
  for (std::size_t i = 0; i + 1 < payload->size(); i += 2) {
    values.push_back(static_cast<std::uint16_t>((std::uint16_t{(*payload)[i]} << 8) | (*payload)[i + 1]));
  }
  QUOR_TRY(const std::uint32_t count, tree.integer(*index_node, "count"));
  // The stored count has to agree with the data as well as the data forming whole triangles: 9
  // values with a count of 6 are refused, though both divide by three.
  bool in_range = values.size() % 3 == 0 && values.size() == count;
  // Indices start at zero, so with 4 vertices 3 is the last one allowed.
  for (const std::uint16_t v : values) in_range = in_range && v < vertices;
  if (!in_range) return fail(at, "livery index buffer");
  return values;
}

}  // namespace

Result<std::vector<LiveryMap>> read(const pssg::Tree& tree) {
  // Pass 1: the data blocks by id, a later one of an id in place of the earlier.
  std::map<std::string_view, std::size_t> blocks;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "DATABLOCK") continue;
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    blocks.insert_or_assign(id, node);
  }

  // Pass 2: the render sources with their two ST streams and their own index buffer.
  std::map<std::string_view, LiveryMap> sources;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "RENDERDATASOURCE") continue;
    const std::uint64_t at = tree.nodes[node].offset;
    std::vector<Stream> streams;
    bool skipped = false;
    for (const std::uint32_t child : tree.children(node)) {
      if (tree.name(child) != "RENDERSTREAM") continue;
      QUOR_TRY(StreamRead stream, render_stream(tree, child, blocks));
      // A skin-index stream does not count towards the two streams required below.
      if (stream.kind == StreamRead::Kind::skip_child) continue;
      if (stream.kind == StreamRead::Kind::skip_source) {
        skipped = true;
        // The remaining streams are not read, so an error in one of them goes unreported; an error
        // in an earlier stream has already ended the read.
        break;
      }
      streams.push_back(std::move(stream.values));
    }
    // This has to precede the count check, or a source with a position stream and one ST stream
    // would fail instead of being passed over.
    if (skipped) continue;
    if (streams.size() != 2) return fail(at, "livery source needs two ST streams");
    if (streams[0].size() != streams[1].size()) return fail(at, "livery ST streams differ in length");
    QUOR_TRY(auto indices, index_source(tree, node, streams[1].size()));
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    // For now the map holds the source's full index buffer; the last loop replaces it with the
    // drawn triangles. A later source of the same id replaces the earlier one.
    sources.insert_or_assign(id, LiveryMap{std::move(streams[0]), std::move(streams[1]), std::move(indices), id});
  }

  // Pass 3: the body-paint instances and the triangles they draw from their sources.
  std::map<std::string_view, std::vector<std::uint16_t>> drawn;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "MATRIXPALETTERENDERINSTANCE") continue;
    const auto parent = tree.nodes[node].parent();
    if (!parent) continue;
    QUOR_TRY(const std::string_view part, tree.string(*parent, "id"));
    if (part.size() < 3 || part.find("x0_") == std::string_view::npos) continue;
    // The names match as substrings, so "x0_main_body" passes through "_main_body" while
    // "x0_wheel_fl" matches none.
    const bool body = std::ranges::any_of(body_parts, [&](std::string_view name) { return part.find(name) != part.npos; });
    if (!body) continue;
    QUOR_TRY(const std::string_view shader, tree.string(node, "shader"));
    if (shader.find("Car Body Paint") == std::string_view::npos) continue;
    QUOR_TRY(const std::string_view indices_ref, tree.string(node, "indices"));
    const auto source_id = reference(indices_ref);
    const auto source = source_id ? sources.find(*source_id) : sources.end();
    // This also covers sources passed over in the second pass, so an instance drawing from one of
    // them is no error.
    if (source == sources.end()) continue;
    QUOR_TRY(const std::uint64_t stream_offset, tree.integer(node, "streamOffset"));
    QUOR_TRY(const std::uint64_t element_count, tree.integer(node, "elementCountFromOffset"));
    QUOR_TRY(const std::uint64_t index_offset, tree.integer(node, "indexOffset"));
    QUOR_TRY(const std::uint64_t index_count, tree.integer(node, "indicesCountFromOffset"));
    // Offsets count into the source's full buffer, which is why the drawn triangles collect in
    // `drawn`: overwriting the buffer here would misplace the next instance's range.
    const std::vector<std::uint16_t>& own = source->second.indices;
    const std::uint64_t at = tree.nodes[node].offset;
    // Must come before subspan, whose behaviour is undefined for a range past the end. Offset 3
    // with count 6 reaches 9 and fails on a buffer of 6.
    if (index_offset + index_count > own.size()) return fail(at, "livery instance index range");
    const auto range = std::span(own).subspan(index_offset, index_count);
    // Vertices must lie in the instance's own window, whose upper end is exclusive: offset 1 with
    // 3 elements admits 1 to 3, so index 0 fails. An empty range passes.
    const bool inside = index_count % 3 == 0 && std::ranges::all_of(range, [&](std::uint16_t v) {
                          return v >= stream_offset && v < stream_offset + element_count;
                        });
    if (!inside) return fail(at, "livery instance vertex range");
    // The subscript creates the entry even when the range is empty, so a source drawn with no
    // triangles still becomes a map.
    auto& into = drawn[source->first];
    into.insert(into.end(), range.begin(), range.end());
  }

  std::vector<LiveryMap> maps;
  // Walking `sources` rather than `drawn` gives the order by id and leaves out sources that no
  // accepted instance drew.
  for (auto& [id, map] : sources) {
    auto found = drawn.find(id);
    if (found == drawn.end()) continue;
    // Only the index list changes. Both streams keep all their vertices, so the indices need no
    // renumbering.
    map.indices = std::move(found->second);
    maps.push_back(std::move(map));
  }
  return maps;
}

}  // namespace quor_formats::livery_map
