/*
 * Tests the CQTC reader and its 24-bit helper. A hand-written file pins down the byte layout, and
 * the remaining trees come from the fixture writer, with fields overridden or raw leaf bytes
 * appended to reach a particular check. Failures are compared by offset and message together,
 * which ties each case to one stage of the read. In the minimal tree the vertices start at 56, the
 * nodes at 80, the triangles at 83 and the leaf lists at 90, and the expected offsets build on
 * these numbers.
 */
#include "quor_formats/collision/cqtc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"

namespace quor_formats::cqtc {
namespace {

namespace tree = quor_fixtures::collision_tree;

// Falls back to a default Error if the read succeeds, since error() may not be called on an
// expected that holds a value. The expectation above it has then already failed.
Error error_of(const std::vector<std::uint8_t>& bytes) {
  const auto chunk = read(bytes);
  EXPECT_FALSE(chunk.has_value());
  return chunk ? Error{} : chunk.error();
}

TEST(Cqtc, HandWrittenMinimalTreeDecodesOntoItsBox) {
  // Bounds (-8, 0, 2) .. (8, 4, 6); one material; three vertices; one node (a leaf at offset 0);
  // one triangle (0, 1, 2); one leaf list holding triangle 0 alone.
  const std::vector<std::uint8_t> bytes = {
      0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // min
      0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xC0, 0x40,  // max
      0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // T, V, M
      0x38, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x53, 0x00, 0x00, 0x00,  // sections
      0x5A, 0x00, 0x00, 0x00,                                                  // leaves at 90
      0x2A, 0x00, 0x00, 0x00,                                                  // material 42
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // (0, 0, 0)
      0x80, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, 0x00,                          // (2^23, 2^15, 2^22)
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                          // all ones
      0x80, 0x00, 0x00,                                                        // node: leaf 0
      0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00,                                // a=0, +1, +2
      0x80, 0x00, 0x00,                                                        // leaf: 0 alone
  };
  const auto chunk = read(bytes);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_EQ(chunk->materials, std::vector<std::uint32_t>{42});
  ASSERT_EQ(chunk->vertices.size(), 3u);
  EXPECT_EQ(chunk->vertices[0], (collision::Point{-8.0f, 0.0f, 2.0f}));
  // x is 2^23 * 16 / 2^24 - 8 = 0, y is 2^15 * 4 / 2^16 = 2, and z is 2^22 * 4 / 2^24 + 2 = 3.
  EXPECT_EQ(chunk->vertices[1], (collision::Point{0.0f, 2.0f, 3.0f}));
  // The top quantised values fall one step short of the maximum.
  const float sx = 16.0f * 0x1p-24f;
  const float sy = 4.0f * 0x1p-16f;
  const float sz = 4.0f * 0x1p-24f;
  // Exact equality holds because the expected values use the same float product and sum as the
  // reader. A fused or wider calculation there could round differently.
  EXPECT_EQ(chunk->vertices[2], (collision::Point{16777215.0f * sx + -8.0f, 65535.0f * sy, 16777215.0f * sz + 2.0f}));
  EXPECT_EQ(chunk->triangles, (std::vector<collision::Triangle>{{0, 1, 2, 0}}));
  EXPECT_EQ(chunk->nodes, std::vector<std::uint32_t>{0x800000});
  // The section must point into the caller's bytes, past the 52-byte header and one material code.
  EXPECT_EQ(chunk->vertex_section.data(), bytes.data() + 0x38);
  EXPECT_EQ(chunk->vertex_section.size(), 24u);
  ASSERT_EQ(chunk->leaves.size(), 1u);
  EXPECT_EQ(chunk->leaves.at(0), std::vector<std::uint32_t>{0});
}

TEST(Cqtc, SizeBounds) {
  // One byte below the smallest accepted length.
  EXPECT_EQ(error_of(std::vector<std::uint8_t>(55, 0)), (Error{0, range_exceeded}));
  // 56 bytes get to the bounds.
  EXPECT_EQ(error_of(std::vector<std::uint8_t>(56, 0)), (Error{0, "invalid CQTC quantization bounds"}));
  // Exactly 2 MiB passes the size test (and fails later); one byte more does not.
  auto big = tree::cqtc(tree::minimal_cqtc());
  // The added zeros read as a leaf list whose end bit never comes, so the read still fails, but
  // not on size. The test therefore checks only that the message differs.
  big.resize(max_source_bytes, 0);
  EXPECT_NE(error_of(big).message, "CQTC source exceeds bound");
  big.push_back(0);
  EXPECT_EQ(error_of(big), (Error{0, "CQTC source exceeds bound"}));
}

TEST(Cqtc, QuantizationBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::array<float, 3> min, max;
    std::string_view message;
  };
  // Covers an infinity, a NaN, a flat axis and an inverted axis, then two boxes whose bounds are
  // finite but whose extent overflows a float. The last two pass the bounds check and fail while
  // the scales are computed.
  const Case cases[] = {
      {{0, 0, 0}, {1, inf, 1}, "invalid CQTC quantization bounds"},
      {{0, std::nanf(""), 0}, {1, 1, 1}, "invalid CQTC quantization bounds"},
      {{0, 1, 0}, {1, 1, 1}, "invalid CQTC quantization bounds"},  // flat in y
      {{0, 0, 2}, {1, 1, 1}, "invalid CQTC quantization bounds"},
      {{-3.0e38f, 0, 0}, {3.0e38f, 1, 1}, "CQTC bounds overflow"},
      {{0, 0, -3.0e38f}, {1, 1, 3.0e38f}, "CQTC bounds overflow"},
  };
  for (const Case& c : cases) {
    auto t = tree::minimal_cqtc();
    t.bounds_min = c.min;
    t.bounds_max = c.max;
    EXPECT_EQ(error_of(tree::cqtc(t)), (Error{0, c.message})) << c.message;
  }
}

TEST(Cqtc, CountLimits) {
  // Overrides the three stored counts of the minimal tree, given in header order: triangles,
  // vertices, materials.
  const auto with_counts = [](std::uint32_t t, std::uint32_t v, std::uint32_t m) {
    auto x = tree::minimal_cqtc();
    x.counts = std::array<std::uint32_t, 3>{t, v, m};
    return error_of(tree::cqtc(x));
  };
  const Error count{24, "unsupported CQTC count variant"};
  // Each of these puts one count just outside its range and leaves the other two valid.
  EXPECT_EQ(with_counts(0, 3, 1), count);
  EXPECT_EQ(with_counts(32769, 3, 1), count);
  EXPECT_EQ(with_counts(1, 65536, 1), count);
  EXPECT_EQ(with_counts(1, 0, 1), count);
  EXPECT_EQ(with_counts(1, 3, 9), count);
  EXPECT_EQ(with_counts(1, 3, 0), count);
  // In range, they reach the section check (the offsets no longer agree).
  const Error sections{36, "CQTC section boundaries disagree"};
  // 32768 triangles and 65535 vertices are the largest counts allowed. The minimal tree's offsets
  // no longer fit them, so the section error shows that the count check let them through.
  EXPECT_EQ(with_counts(32768, 3, 1), sections);
  EXPECT_EQ(with_counts(1, 65535, 1), sections);
}

TEST(Cqtc, LargestVertexCountIsAccepted) {
  tree::Tree t = tree::minimal_cqtc();
  // The last index is then 65534, which still fits 16 bits, and the file of roughly 512 KiB stays
  // under the source size cap.
  t.vertices.resize(65535);
  const auto chunk = read(tree::cqtc(t));
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_EQ(chunk->vertices.size(), 65535u);
}

TEST(Cqtc, SectionOffsetsAndLength) {
  const auto base = tree::minimal_cqtc();
  const auto bytes = tree::cqtc(base);
  // Follows from the counts: 52 + 4, then 24 bytes of vertices, 3 of nodes and 7 of triangles.
  const std::uint32_t vertex_at = 56, node_at = 80, triangle_at = 83, leaf_at = 90;
  // Each row changes one offset from the correct set. Since each section is checked against the
  // one before it, a single change can break more than one condition.
  const std::array<std::uint32_t, 4> bad[] = {
      {vertex_at + 1, node_at, triangle_at, leaf_at},
      {vertex_at, node_at + 1, triangle_at, leaf_at},
      {vertex_at, node_at, node_at, leaf_at},          // no node at all
      {vertex_at, node_at, triangle_at + 1, leaf_at},  // not whole entries
      {vertex_at, node_at, triangle_at, leaf_at + 1},
  };
  for (const auto& s : bad) {
    auto t = base;
    t.sections = s;
    EXPECT_EQ(error_of(tree::cqtc(t)), (Error{36, "CQTC section boundaries disagree"}));
  }
  // Cut inside the triangle records: the leaf section would start past the end.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 88);
  // The offsets agree with each other, but the leaf section at 90 lies beyond the 88 bytes
  // present.
  EXPECT_EQ(error_of(cut), (Error{0, range_exceeded}));
}

TEST(Cqtc, TriangleIndicesAndMaterials) {
  const Error outside{83, "CQTC triangle index/material outside table"};
  // Fields are a, the delta to b, the delta to c, and the material. With three vertices and one
  // material, each row takes one of them to the first value outside its table.
  for (const tree::Triangle tri : {tree::Triangle{3, 0, 0, 0}, tree::Triangle{0, 3, 0, 0}, tree::Triangle{0, 0, 3, 0},
                                   tree::Triangle{0, 1, 2, 1}}) {
    auto t = tree::minimal_cqtc();
    t.triangles = {tri};
    EXPECT_EQ(error_of(tree::cqtc(t)), outside);
  }
  // 12-bit deltas: the high nibbles carry bits 8 to 11.
  auto t = tree::minimal_cqtc();
  t.vertices.resize(0x1300);
  // The deltas add to a = 1, giving 0x235 and 0x124. Their high nibbles, 2 and 1, share the
  // record's fourth byte.
  t.triangles = {{1, 0x234, 0x123, 0}};
  const auto chunk = read(tree::cqtc(t));
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_EQ(chunk->triangles[0], (collision::Triangle{1, 0x235, 0x124, 0}));
}

TEST(Cqtc, LeafListsCountFromTheirBase) {
  auto t = tree::minimal_cqtc();
  t.triangles.assign(10, {0, 1, 2, 0});
  // A head of 5 followed by the entries 0x0003 and 0x8001 lists 5, 8, 6.
  t.leaves = {{7}, {5, 8, 6}};
  // Entry 0 stands for nodes 0 to 3, so the table needs at least four entries for it to pass.
  t.nodes = {0, 0x800000 | tree::cqtc_leaf_offset(t, 1), 0x800000, 0xFFFFFF, 0xFFFFFF};
  const auto bytes = tree::cqtc(t);
  // The list {7} is a bare three-byte head; {5, 8, 6} takes a head and two entries, seven bytes.
  const std::uint64_t leaf_at = bytes.size() - 3 - 7;
  // First byte of the second list's head, with the top bit clear because entries follow.
  EXPECT_EQ(bytes[leaf_at + 3], 0x00);
  // High byte of that list's last entry, which carries the end bit.
  EXPECT_EQ(bytes[leaf_at + 8], 0x80);
  const auto chunk = read(bytes);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  ASSERT_EQ(chunk->leaves.size(), 2u);
  EXPECT_EQ(chunk->leaves.at(0), std::vector<std::uint32_t>{7});
  // The list starts at offset 3, after the first head. 6 comes after 8 because both deltas count
  // from 5, so a list need not be in ascending order.
  EXPECT_EQ(chunk->leaves.at(3), (std::vector<std::uint32_t>{5, 8, 6}));
  EXPECT_EQ(chunk->nodes, (std::vector<std::uint32_t>{0, 0x800003, 0x800000, 0xFFFFFF, 0xFFFFFF}));
}

TEST(Cqtc, LeafListFailures) {
  auto t = tree::minimal_cqtc();
  const std::uint64_t leaf_at = tree::cqtc(t).size() - 3;
  struct Case {
    std::vector<std::uint8_t> leaves;
    Error error;
  };
  // The tree has one triangle, so 0 is the only valid index. A truncated list reports the position
  // where the next head or entry would start, not the end of the input: half an entry still gives
  // leaf_at + 3.
  const Case cases[] = {
      {{0x80, 0x00}, {leaf_at, range_exceeded}},                                       // short head
      {{0x80, 0x00, 0x01}, {leaf_at, "CQTC leaf base outside triangle table"}},        // base 1 of 1
      {{0x00, 0x00, 0x00}, {leaf_at + 3, range_exceeded}},                             // no entry
      {{0x00, 0x00, 0x00, 0x00}, {leaf_at + 3, range_exceeded}},                       // half an entry
      {{0x00, 0x00, 0x00, 0x80, 0x01}, {leaf_at + 3, "CQTC leaf delta outside triangle table"}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {leaf_at + 5, range_exceeded}},                 // no end bit
      {{0x80, 0x00, 0x00, 0x80}, {leaf_at + 3, range_exceeded}},                       // lone trailing byte
  };
  for (const Case& c : cases) {
    t.leaves.clear();
    // Supplies the leaf section as raw bytes, so that lists can be cut short or left without an
    // end bit.
    t.trailing = c.leaves;
    EXPECT_EQ(error_of(tree::cqtc(t)), c.error);
  }
}

TEST(Cqtc, NodeEntries) {
  auto t = tree::minimal_cqtc();
  t.triangles.assign(4, {0, 1, 2, 0});
  t.leaves = {{0, 1, 2}, {3}};
  const std::uint32_t second = tree::cqtc_leaf_offset(t, 1);
  // A child span must end inside the table.
  t.nodes = {1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x800000 | second};
  EXPECT_TRUE(read(tree::cqtc(t)).has_value());
  // One further, the span would need node 5. The error names the entry itself, first in the node
  // section at 80.
  t.nodes = {2, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x800000};
  EXPECT_EQ(error_of(tree::cqtc(t)), (Error{56 + 24, "CQTC child span outside node table"}));
  // A leaf entry naming the middle of a list.
  t.nodes = {0x800000 | (second - 2)};
  EXPECT_EQ(error_of(tree::cqtc(t)), (Error{56 + 24, "CQTC node references absent leaf list"}));
  // The empty entry passes in spite of its top bit, and the failure is reported three bytes later,
  // at the second entry.
  t.nodes = {0xFFFFFF, 0x800000 | 1};
  EXPECT_EQ(error_of(tree::cqtc(t)), (Error{56 + 24 + 3, "CQTC node references absent leaf list"}));
}

TEST(Cqtc, Be24) {
  const std::uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
  // The fourth byte plays no part in the result.
  EXPECT_EQ(be24(b), 0x123456u);
}

}  // namespace
}  // namespace quor_formats::cqtc
