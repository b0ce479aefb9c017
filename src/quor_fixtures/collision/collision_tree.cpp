/*
 * Serialises one table description into either of two packed big-endian layouts behind a
 * little-endian header, and builds such descriptions from real geometry. Both formats go through
 * one writer whose wide flag picks field widths and leaf encoding. Node entries are written as
 * given, so a caller who builds inner nodes or several leaves must first fix the leaf lists, then
 * ask for their offsets. The soup builders avoid this with a single leaf at offset 0.
 */
#include "quor_fixtures/collision/collision_tree.hpp"

#include <algorithm>

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::collision_tree {

namespace {

// Bits above the low 24 are dropped silently, so callers must keep values in range.
void be24(ByteWriter& out, std::uint32_t v) {
  out.u8(static_cast<std::uint8_t>(v >> 16)).u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
}

// A single index takes three bytes with the top bit set: {5} gives 80 00 05. Longer lists store
// the first index plain, then 16-bit distances from that first index, not from the previous one,
// with the top bit on the last: {5, 9, 12} gives 00 00 05, 00 04, 80 07. Indices must therefore
// stay below 0x800000 and distances below 0x8000.
void cqtc_leaf(ByteWriter& out, const std::vector<std::uint32_t>& list) {
  QUOR_ASSERT(!list.empty());
  if (list.size() == 1) {
    be24(out, 0x800000 | list[0]);
    return;
  }
  be24(out, list[0]);
  for (std::size_t i = 1; i < list.size(); ++i) {
    const std::uint32_t delta = list[i] - list[0];
    out.u16_be(static_cast<std::uint16_t>(delta | (i + 1 == list.size() ? 0x8000 : 0)));
  }
}

// Each step counts from the previous index. 0xFF ends the list and 0xFE means "add 254 and read
// on", so a plain step is at most 0xFD. {3, 10, 600} gives 00 03, 07, FE FE 52, FF, as 590 = 254 +
// 254 + 82. The list must ascend, or the unsigned step wraps to a huge value.
void vcqtc_leaf(ByteWriter& out, const std::vector<std::uint32_t>& list) {
  QUOR_ASSERT(!list.empty());
  out.u16_be(static_cast<std::uint16_t>(list[0]));
  std::uint32_t running = list[0];
  for (std::size_t i = 1; i < list.size(); ++i) {
    std::uint32_t step = list[i] - running;
    while (step > 0xFD) {
      out.u8(0xFE);
      step -= 0xFE;
    }
    out.u8(static_cast<std::uint8_t>(step));
    running = list[i];
  }
  out.u8(0xFF);
}

template <typename Leaf>
std::uint32_t leaf_offset(const Tree& tree, std::size_t k, Leaf leaf) {
  // Lists vary in length, so the offset is found by encoding the k lists before this one and
  // measuring them. Changing an earlier list shifts the later offsets.
  ByteWriter out;
  for (std::size_t i = 0; i < k; ++i) leaf(out, tree.leaves[i]);
  return static_cast<std::uint32_t>(out.size());
}

void vertex(ByteWriter& out, const QuantizedVertex& v) {
  be24(out, v.x);
  out.u16_be(static_cast<std::uint16_t>(v.y));
  be24(out, v.z);
}

std::vector<std::uint8_t> write(const Tree& tree, bool wide) {
  const auto m = static_cast<std::uint32_t>(tree.materials.size());
  const auto v = static_cast<std::uint32_t>(tree.vertices.size());
  const auto t = static_cast<std::uint32_t>(tree.triangles.size());
  const std::uint32_t node_width = wide ? 3 : 2;
  const std::uint32_t triangle_width = wide ? 7 : 4;
  // The header is 52 bytes: 24 of bounds, 12 of counts and 16 of section offsets. The minimal wide
  // tree gets sections at 56, 80, 83 and 90.
  const std::uint32_t vertex_at = 52 + 4 * m;
  const std::uint32_t node_at = vertex_at + 8 * v;
  const std::uint32_t triangle_at = node_at + node_width * static_cast<std::uint32_t>(tree.nodes.size());
  const std::uint32_t leaf_at = triangle_at + triangle_width * t;

  ByteWriter out;
  for (const float f : tree.bounds_min) out.f32_le(f);
  for (const float f : tree.bounds_max) out.f32_le(f);
  // The narrow format stores its counts negated: 3 vertices become 0xFFFFFFFD.
  std::array<std::uint32_t, 3> counts = wide ? std::array<std::uint32_t, 3>{t, v, m}
                                             : std::array<std::uint32_t, 3>{0u - t, 0u - v, 0u - m};
  // Overrides change only the header words; the tables below are still written in full and in the
  // same places.
  if (tree.counts) counts = *tree.counts;
  for (const std::uint32_t c : counts) out.u32_le(c);
  std::array<std::uint32_t, 4> sections{vertex_at, node_at, triangle_at, leaf_at};
  if (tree.sections) sections = *tree.sections;
  for (const std::uint32_t s : sections) out.u32_le(s);
  for (const std::uint32_t code : tree.materials) out.u32_le(code);
  for (const QuantizedVertex& q : tree.vertices) vertex(out, q);
  for (const std::uint32_t e : tree.nodes) {
    if (wide) {
      be24(out, e);
    } else {
      out.u16_be(static_cast<std::uint16_t>(e));
    }
  }
  for (const Triangle& tri : tree.triangles) {
    if (wide) {
      be24(out, tri.a);
      // The high four bits of both 12-bit deltas share one byte: 0x123 and 0x456 are written as 14
      // 23 56.
      out.u8(static_cast<std::uint8_t>(((tri.delta_b >> 8) & 0x0F) << 4 | ((tri.delta_c >> 8) & 0x0F)));
      out.u8(static_cast<std::uint8_t>(tri.delta_b)).u8(static_cast<std::uint8_t>(tri.delta_c));
      out.u8(static_cast<std::uint8_t>(tri.material));
    } else {
      // A 12-bit first index and a 4-bit material share two bytes: index 0x123 with material 2
      // gives 12 32. Each delta has one byte.
      out.u8(static_cast<std::uint8_t>(tri.a >> 4));
      out.u8(static_cast<std::uint8_t>((tri.a & 0x0F) << 4 | (tri.material & 0x0F)));
      out.u8(static_cast<std::uint8_t>(tri.delta_b)).u8(static_cast<std::uint8_t>(tri.delta_c));
    }
  }
  for (const auto& list : tree.leaves) {
    if (wide) {
      cqtc_leaf(out, list);
    } else {
      vcqtc_leaf(out, list);
    }
  }
  out.raw(tree.trailing);
  return std::move(out).take();
}

}  // namespace

std::uint32_t cqtc_leaf_offset(const Tree& tree, std::size_t k) { return leaf_offset(tree, k, cqtc_leaf); }
std::uint32_t vcqtc_leaf_offset(const Tree& tree, std::size_t k) { return leaf_offset(tree, k, vcqtc_leaf); }

std::vector<std::uint8_t> cqtc(const Tree& tree) { return write(tree, true); }
std::vector<std::uint8_t> vcqtc(const Tree& tree) { return write(tree, false); }

Tree minimal_cqtc() {
  Tree tree;
  tree.vertices = {{0, 0, 0}, {0x800000, 0, 0}, {0, 0x8000, 0xFFFFFF}};
  tree.triangles = {{0, 1, 2, 0}};
  // The top bit marks a leaf and the rest is its offset in the leaf section, here 0.
  tree.nodes = {0x800000};
  tree.leaves = {{0}};
  return tree;
}

Tree minimal_vcqtc() {
  Tree tree = minimal_cqtc();
  tree.nodes = {0x8000};
  return tree;
}

QuantizedVertex quantize(const Tree& tree, const std::array<float, 3>& p) {
  std::array<std::uint32_t, 3> q{};
  const std::array<double, 3> steps{16777216.0, 65536.0, 16777216.0};
  for (std::size_t k = 0; k < 3; ++k) {
    const double span = double(tree.bounds_max[k]) - double(tree.bounds_min[k]);
    const double at = (double(p[k]) - double(tree.bounds_min[k])) / span * steps[k];
    // Half a step of slack admits rounding noise at the edges. An axis whose bounds have no extent
    // divides by zero and cannot meet this condition.
    QUOR_ASSERT(at >= -0.5 && at <= steps[k] + 0.5);
    // Adding 0.5 before truncation rounds to the nearest step. A point on the upper bound would
    // give 16777216, one more than 24 bits hold, so it is held at 0xFFFFFF.
    q[k] = static_cast<std::uint32_t>(std::min(std::max(at + 0.5, 0.0), steps[k] - 1.0));
  }
  return {q[0], q[1], q[2]};
}

namespace {

Tree soup_tree(const Soup& soup, std::uint32_t root, std::uint32_t max_delta) {
  Tree tree;
  tree.bounds_min = soup.min;
  tree.bounds_max = soup.max;
  tree.materials = soup.materials;
  // Quantising reads the tree's bounds, so they must be set before this loop.
  for (const auto& p : soup.points) tree.vertices.push_back(quantize(tree, p));
  std::vector<std::uint32_t> all;
  for (std::size_t i = 0; i < soup.triangles.size(); ++i) {
    // Deltas are unsigned, so the lowest index has to lead. Rotation keeps the winding: (7, 3, 5)
    // becomes (3, 5, 7) and is stored as 3, 2, 4. The strict comparisons let the loop end when
    // indices repeat.
    auto t = soup.triangles[i];
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    QUOR_ASSERT(t[1] - t[0] <= max_delta && t[2] - t[0] <= max_delta);
    const std::uint32_t material = soup.triangle_materials.empty() ? 0 : soup.triangle_materials[i];
    tree.triangles.push_back({t[0], t[1] - t[0], t[2] - t[0], material});
    all.push_back(static_cast<std::uint32_t>(i));
  }
  tree.nodes = {root};
  // A soup without triangles gives an empty list here, which the leaf writers assert against.
  tree.leaves = {all};
  return tree;
}

}  // namespace

Tree cqtc_soup(const Soup& soup) { return soup_tree(soup, 0x800000, 0xFFF); }
Tree vcqtc_soup(const Soup& soup) { return soup_tree(soup, 0x8000, 0xFF); }

}  // namespace quor_fixtures::collision_tree
