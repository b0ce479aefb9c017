/*
 * Decodes a VCQTC byte span into a Chunk, checking each table before a later one refers to it. The
 * header comes first: length, bounds, counts, then section offsets, after which the fixed-size
 * records can be read without further length tests. The bounds give the Quantization that turns
 * vertex records into points. Triangles are then checked against the vertex and material counts,
 * leaf lists against the triangle count, and nodes last, because they name leaf lists by offset.
 * The first failure ends the read with a byte offset and a message.
 */
#include "quor_formats/collision/collision.hpp"

#include <cmath>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::collision {

namespace {

// Both factors are negative powers of two. Dividing by 2^24 rather than 2^24 - 1 puts the largest
// quantised value one step below the maximum bound.
constexpr float kTwoPow24 = 0x1p-24f;
constexpr float kTwoPow16 = 0x1p-16f;

using quor_base::must;

// A header count stored negated: the u32 lies in 0x80000001 ... 0xFFFFFFFF.
bool negative(std::uint32_t field) noexcept { return field >= 0x80000001u; }

}  // namespace

Point Quantization::vertex(std::span<const std::uint8_t, 8> r) const noexcept {
  // The record's extent is part of its type, so no load can fail.
  const std::uint32_t qx = must(load_u24_be(r, 0));
  const std::uint32_t qy = must(load_u16_be(r, 3));
  const std::uint32_t qz = must(load_u24_be(r, 5));
  // A 24-bit integer fits a float's significand, so the conversion is exact. With bounds 0 to 1,
  // 0x800000 times 2^-24 gives 0.5.
  const float x = static_cast<float>(qx) * scale[0];
  const float y = static_cast<float>(qy) * scale[1];
  const float z = static_cast<float>(qz) * scale[2];
  return {x + min[0], y + min[1], z + min[2]};
}

namespace detail {

bool bounds_valid(const Point& min, const Point& max) noexcept {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(min[k]) || !std::isfinite(max[k])) return false;
  }
  for (int k = 0; k < 3; ++k) {
    // Written as a negated less-than so that equal bounds fail too: a box that is flat along one
    // axis is refused.
    if (!(min[k] < max[k])) return false;
  }
  return true;
}

// Writes `out` even when it returns false, so a caller must drop the result on failure.
bool quantization(const Point& min, const Point& max, Quantization& out) noexcept {
  out.min = min;
  const float x = max[0] - min[0];
  const float y = max[1] - min[1];
  const float z = max[2] - min[2];
  out.scale = {x * kTwoPow24, y * kTwoPow16, z * kTwoPow24};
  // Finite bounds can still be too far apart: -3e38 to 3e38 spans 6e38, which overflows to
  // infinity and stays infinite after scaling.
  for (const float s : out.scale) {
    if (!std::isfinite(s)) return false;
  }
  return true;
}

}  // namespace detail

std::expected<Chunk, Error> read_vcqtc(std::span<const std::uint8_t> input) {
  const std::uint64_t length = input.size();
  // 24 bytes of bounds, 12 of counts and 16 of offsets make up the header, so the `must` loads
  // below cannot run short.
  if (length < 52) return fail(0, range_exceeded);

  Chunk chunk;
  for (int k = 0; k < 3; ++k) {
    chunk.bounds_min[k] = must(load_f32_le(input, 4 * k));
    chunk.bounds_max[k] = must(load_f32_le(input, 12 + 4 * k));
  }
  if (!detail::bounds_valid(chunk.bounds_min, chunk.bounds_max)) {
    return fail(0, "invalid collision quantization bounds");
  }

  const std::uint32_t fields[3] = {must(load_u32_le(input, 24)), must(load_u32_le(input, 28)),
                                   must(load_u32_le(input, 32))};
  for (const std::uint32_t field : fields) {
    if (!negative(field)) return fail(24, "unsupported VCQTC count variant");
  }
  // Negating a value in 0x80000001 ... 0xFFFFFFFF stays in range.
  const std::uint64_t triangles = std::uint32_t{0} - fields[0];
  // 0xFFFFFFFD gives 3. A stored zero was refused above, so each count is at least 1.
  const std::uint64_t vertices = std::uint32_t{0} - fields[1];
  const std::uint64_t materials = std::uint32_t{0} - fields[2];
  // The caps match the record widths: four bits of material, ten bits for a triangle's first
  // index, and triangle indices that fit 16 bits.
  if (materials > 16 || vertices > 1024 || triangles > 32768) return fail(24, "VCQTC packed count limit exceeded");
  for (int k = 0; k < 3; ++k) chunk.count_fields[k] = static_cast<std::int32_t>(fields[k]);

  const std::uint64_t vertex_at = must(load_u32_le(input, 36));
  const std::uint64_t node_at = must(load_u32_le(input, 40));
  const std::uint64_t triangle_at = must(load_u32_le(input, 44));
  const std::uint64_t leaf_at = must(load_u32_le(input, 48));
  // Apart from the length of the node section, the counts fix every offset: one material and three
  // vertices put the vertices at 56 and the nodes at 80. An empty node section is accepted. The
  // less-than test must precede the subtraction, which would otherwise wrap.
  if (vertex_at != 52 + 4 * materials || node_at != vertex_at + 8 * vertices || triangle_at < node_at ||
      (triangle_at - node_at) % 2 != 0 || leaf_at != triangle_at + 4 * triangles) {
    return fail(36, "VCQTC section boundaries disagree");
  }
  if (length < leaf_at) return fail(0, range_exceeded);

  for (std::uint64_t i = 0; i < materials; ++i) {
    chunk.materials.push_back(must(load_u32_le(input, static_cast<std::size_t>(52 + 4 * i))));
  }
  Quantization q;
  if (!detail::quantization(chunk.bounds_min, chunk.bounds_max, q)) return fail(0, "collision bounds overflow");

  chunk.vertex_section = input.subspan(static_cast<std::size_t>(vertex_at), static_cast<std::size_t>(8 * vertices));
  for (std::uint64_t i = 0; i < vertices; ++i) {
    chunk.vertices.push_back(q.vertex(chunk.vertex_section.subspan(static_cast<std::size_t>(8 * i)).first<8>()));
  }

  for (std::uint64_t i = 0; i < triangles; ++i) {
    const std::uint64_t at = triangle_at + 4 * i;
    const std::uint8_t* r = input.data() + at;
    // Six bits here and four from the next byte make a ten-bit index. Bytes 0x3A 0x5F give a =
    // 0x3A5 and material 15.
    if (r[0] >= 64) return fail(at, "unsupported triangle upper-index bits");
    const std::uint32_t a = (std::uint32_t{r[0]} << 4) | (r[1] >> 4);
    const std::uint32_t b = a + r[2];
    const std::uint32_t c = a + r[3];
    const std::uint32_t material = r[1] & 0x0F;
    // The byte deltas can carry b and c past the table even when a is inside, so all are checked
    // before they are narrowed to 16 bits.
    if (a >= vertices || b >= vertices || c >= vertices || material >= materials) {
      return fail(at, "collision triangle index/material outside table");
    }
    chunk.triangles.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                               static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(material)});
  }

  for (std::uint64_t at = node_at; at < triangle_at; at += 2) chunk.nodes.push_back(must(load_u16_be(input, at)));

  // Leaf lists run from the leaf section to the end of the input, one after the other.
  std::uint64_t p = leaf_at;
  while (p < length) {
    if (length - p < 2) return fail(p, range_exceeded);
    const std::uint32_t base = must(load_u16_be(input, p));
    if (base >= triangles) return fail(p, "collision leaf triangle outside table");
    if (length - p < 3) return fail(p + 2, range_exceeded);
    std::vector<std::uint16_t> list{static_cast<std::uint16_t>(base)};
    std::uint64_t running = base;
    std::uint64_t q_at = p + 2;
    for (;;) {
      if (q_at >= length) return fail(length, range_exceeded);
      const std::uint8_t step = input[q_at];
      if (step == 0xFF) break;
      // A gap of 255 needs two steps: from 8, 0xFE moves to 262 and 0x01 then lists 263.
      running += step;
      if (running >= triangles) return fail(q_at, "collision leaf delta outside table");
      // 0xFE only moves the running index on.
      if (step != 0xFE) list.push_back(static_cast<std::uint16_t>(running));
      ++q_at;
    }
    // `p` still marks the start of this list. It grows with each list, so no two lists share a
    // key.
    chunk.leaves.emplace(static_cast<std::uint32_t>(p - leaf_at), std::move(list));
    p = q_at + 1;
  }

  for (std::size_t i = 0; i < chunk.nodes.size(); ++i) {
    const std::uint16_t e = chunk.nodes[i];
    // 0xFFFF also has the leaf bit set, so it must be let through before the lookup. A leaf entry
    // has to name the exact start of a list; an offset inside one is refused.
    if (e == 0xFFFF || e < 0x8000) continue;
    if (!chunk.leaves.contains(e & 0x7FFFu)) return fail(node_at + 2 * i, "collision node references absent leaf list");
  }
  return chunk;
}

}  // namespace quor_formats::collision
