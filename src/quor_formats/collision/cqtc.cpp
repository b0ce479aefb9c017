/*
 * Decodes a CQTC byte span into a Chunk, sharing the bounds check and vertex scaling with the
 * VCQTC reader. Header checks come first, so that the fixed-size sections are known to lie inside
 * the input before they are read. Triangles are checked against the vertex and material counts,
 * and leaf lists against the triangle count. Nodes come last because they may refer to leaf lists
 * or to other nodes. A failure at any stage returns an offset and a message, and no partial tree.
 */
#include "quor_formats/collision/cqtc.hpp"

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::cqtc {

namespace {

using quor_base::must;

constexpr std::uint32_t kLeafBit = 0x800000;
// Includes the leaf bit, so code that sorts entries must test for this value before testing that
// bit.
constexpr std::uint32_t kEmpty = 0xFFFFFF;

}  // namespace

std::uint32_t be24(std::span<const std::uint8_t> b) noexcept { return must(load_u24_be(b, 0)); }

std::expected<Chunk, Error> read(std::span<const std::uint8_t> input) {
  const std::uint64_t length = input.size();
  // The header's 52 bytes plus one material code, the fewest that the count check allows.
  if (length < 56) return fail(0, range_exceeded);
  if (length > max_source_bytes) return fail(0, "CQTC source exceeds bound");

  Chunk chunk;
  for (int k = 0; k < 3; ++k) {
    chunk.bounds_min[k] = must(load_f32_le(input, 4 * k));
    chunk.bounds_max[k] = must(load_f32_le(input, 12 + 4 * k));
  }
  if (!collision::detail::bounds_valid(chunk.bounds_min, chunk.bounds_max)) {
    return fail(0, "invalid CQTC quantization bounds");
  }

  const std::uint64_t triangles = must(load_u32_le(input, 24));
  const std::uint64_t vertices = must(load_u32_le(input, 28));
  const std::uint64_t materials = must(load_u32_le(input, 32));
  // Counts are stored plainly here; a negated one such as 0xFFFFFFFF is out of range. The vertex
  // cap keeps each valid index within the 16 bits of a Triangle field.
  if (triangles < 1 || triangles > 32768 || vertices < 1 || vertices > 65535 || materials < 1 || materials > 8) {
    return fail(24, "unsupported CQTC count variant");
  }

  const std::uint64_t vertex_at = must(load_u32_le(input, 36));
  const std::uint64_t node_at = must(load_u32_le(input, 40));
  const std::uint64_t triangle_at = must(load_u32_le(input, 44));
  const std::uint64_t leaf_at = must(load_u32_le(input, 48));
  // Unlike VCQTC, this needs at least one node. Testing the order first keeps the unsigned
  // subtraction from wrapping.
  if (vertex_at != 52 + 4 * materials || node_at != vertex_at + 8 * vertices || triangle_at <= node_at ||
      (triangle_at - node_at) % 3 != 0 || leaf_at != triangle_at + 7 * triangles) {
    return fail(36, "CQTC section boundaries disagree");
  }
  if (length < leaf_at) return fail(0, range_exceeded);

  for (std::uint64_t i = 0; i < materials; ++i) {
    chunk.materials.push_back(must(load_u32_le(input, static_cast<std::size_t>(52 + 4 * i))));
  }
  collision::Quantization q;
  if (!collision::detail::quantization(chunk.bounds_min, chunk.bounds_max, q)) return fail(0, "CQTC bounds overflow");

  chunk.vertex_section = input.subspan(static_cast<std::size_t>(vertex_at), static_cast<std::size_t>(8 * vertices));
  // The vertex count has been checked against the input length by now, so the reservation is
  // bounded by the data present.
  chunk.vertices.reserve(static_cast<std::size_t>(vertices));
  for (std::uint64_t i = 0; i < vertices; ++i) {
    chunk.vertices.push_back(q.vertex(chunk.vertex_section.subspan(static_cast<std::size_t>(8 * i)).first<8>()));
  }

  chunk.triangles.reserve(static_cast<std::size_t>(triangles));
  for (std::uint64_t i = 0; i < triangles; ++i) {
    const std::uint64_t at = triangle_at + 7 * i;
    const std::uint8_t* r = input.data() + at;
    const std::uint32_t a = must(load_u24_be(input, at));
    // Byte 3 holds the top four bits of both deltas, b's in the high nibble. Bytes 0x21 0x34 0x23
    // give b = a + 0x234 and c = a + 0x123.
    const std::uint32_t b = a + ((std::uint32_t{r[3]} >> 4) << 8 | r[4]);
    const std::uint32_t c = a + ((std::uint32_t{r[3]} & 0x0F) << 8 | r[5]);
    const std::uint32_t material = r[6];
    // `a` can be as large as 0xFFFFFF as read, so this check must come before the narrowing to 16
    // bits.
    if (a >= vertices || b >= vertices || c >= vertices || material >= materials) {
      return fail(at, "CQTC triangle index/material outside table");
    }
    chunk.triangles.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                               static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(material)});
  }

  for (std::uint64_t at = node_at; at < triangle_at; at += 3) {
    chunk.nodes.push_back(must(load_u24_be(input, at)));
  }

  // Leaf lists run from the leaf section to the end of the input, one after the other. Each
  // entry's delta counts from the list's base, not from the entry before it.
  std::uint64_t p = leaf_at;
  while (p < length) {
    if (length - p < 3) return fail(p, range_exceeded);
    const std::uint32_t head = must(load_u24_be(input, p));
    const std::uint32_t base = head & 0x7FFFFF;
    if (base >= triangles) return fail(p, "CQTC leaf base outside triangle table");
    std::vector<std::uint32_t> list{base};
    std::uint64_t next = p + 3;
    // A set top bit means the list is the base alone and the next head follows at once. Otherwise
    // at least one two-byte entry must follow.
    if ((head & kLeafBit) == 0) {
      if (length - next < 2) return fail(next, range_exceeded);
      for (;;) {
        const std::uint16_t entry = must(load_u16_be(input, next));
        const std::uint32_t index = base + (entry & 0x7FFFu);
        if (index >= triangles) return fail(next, "CQTC leaf delta outside triangle table");
        list.push_back(index);
        next += 2;
        // The end bit sits on the last entry itself, so it is tested after that entry has been
        // listed. Base 5 with entries 0x0003 and 0x8001 lists 5, 8, 6.
        if ((entry & 0x8000) != 0) break;
        if (length - next < 2) return fail(next, range_exceeded);
      }
    }
    // Keyed by the offset of the list's head, which is what the low 23 bits of a leaf node hold.
    chunk.leaves.emplace(static_cast<std::uint32_t>(p - leaf_at), std::move(list));
    p = next;
  }

  const std::uint64_t count = chunk.nodes.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t e = chunk.nodes[i];
    const std::uint64_t at = node_at + 3 * i;
    if (e == kEmpty) continue;
    if ((e & kLeafBit) != 0) {
      if (!chunk.leaves.contains(e & 0x7FFFFFu)) return fail(at, "CQTC node references absent leaf list");
    } else if (std::uint64_t{e} + 4 > count) {
      // An internal entry stands for four consecutive nodes starting at e. In a table of five, e =
      // 1 covers 1 to 4 and passes, while e = 2 would need a node 5.
      return fail(at, "CQTC child span outside node table");
    }
  }
  return chunk;
}

}  // namespace quor_formats::cqtc
