/*
 * Tests the VCQTC reader through its public entry point, comparing decoded tables on success and
 * the exact offset and message on failure. One tree is spelled out byte by byte; the others start
 * from a minimal fixture tree that a test alters and encodes before reading it back. Count and
 * section overrides or raw trailing bytes produce inputs that a consistent tree would not. Many
 * cases sit on either side of a limit, so the expected error also shows which check ran first.
 */
#include "quor_formats/collision/collision.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/collision/collision_tree.hpp"

namespace quor_formats::collision {
namespace {

namespace tree = quor_fixtures::collision_tree;

// Returns a default Error when the read succeeds, because calling error() on an expected that
// holds a value is undefined. The failed expectation has already been recorded by then.
Error error_of(const std::vector<std::uint8_t>& bytes) {
  const auto chunk = read_vcqtc(bytes);
  EXPECT_FALSE(chunk.has_value());
  return chunk ? Error{} : chunk.error();
}

// Does not go through the fixture writer, so a mistake shared by writer and reader cannot hide
// here. The sections start at 56, 80, 82 and 86.
TEST(Vcqtc, HandWrittenMinimalTree) {
  // Bounds (0, 0, 0) .. (1, 1, 1); counts -1, -3, -1; one node (leaf 0); triangle a = 0x12 with
  // material 0 over 0x13 vertices would be too many, so a = 0, deltas 1 and 2.
  const std::vector<std::uint8_t> bytes = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                      // min
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F,  // max
      0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // -1, -3, -1
      0x38, 0, 0, 0, 0x50, 0, 0, 0, 0x52, 0, 0, 0, 0x56, 0, 0, 0,              // sections
      0x09, 0x00, 0x00, 0x00,                                                  // material 9
      0, 0, 0, 0, 0, 0, 0, 0,                                                  //
      0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // x = 0.5
      0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,                          // y = 0.5
      0x80, 0x00,                                                              // node: leaf 0
      0x00, 0x00, 0x01, 0x02,                                                  // triangle
      0x00, 0x00, 0xFF,                                                        // leaf: 0
  };
  const auto chunk = read_vcqtc(bytes);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_EQ(chunk->materials, std::vector<std::uint32_t>{9});
  EXPECT_EQ(chunk->vertices, (std::vector<Point>{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}));
  EXPECT_EQ(chunk->triangles, (std::vector<Triangle>{{0, 1, 2, 0}}));
  EXPECT_EQ(chunk->nodes, std::vector<std::uint16_t>{0x8000});
  EXPECT_EQ(chunk->leaves.at(0), std::vector<std::uint16_t>{0});
  EXPECT_EQ(chunk->count_fields, (std::array<std::int32_t, 3>{-1, -3, -1}));
  // Equal addresses show that the section is a view into `bytes` and not a copy. 0x38 is the
  // 52-byte header plus one material code.
  EXPECT_EQ(chunk->vertex_section.data(), bytes.data() + 0x38);
}

TEST(Vcqtc, HeaderFailures) {
  // One byte short of the header.
  EXPECT_EQ(error_of(std::vector<std::uint8_t>(51, 0)), (Error{0, range_exceeded}));
  auto t = tree::minimal_vcqtc();
  t.bounds_max[1] = 0.0f;
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{0, "invalid collision quantization bounds"}));
  t = tree::minimal_vcqtc();
  // Both bounds are finite and in order, so they pass the bounds check; only their difference
  // overflows.
  t.bounds_min[0] = -3.0e38f;
  t.bounds_max[0] = 3.0e38f;
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{0, "collision bounds overflow"}));

  // Replaces the three stored count fields of the minimal tree and returns the resulting error.
  const auto counts = [](std::uint32_t tri, std::uint32_t v, std::uint32_t m) {
    auto x = tree::minimal_vcqtc();
    x.counts = std::array<std::uint32_t, 3>{tri, v, m};
    return error_of(tree::vcqtc(x));
  };
  const Error variant{24, "unsupported VCQTC count variant"};
  EXPECT_EQ(counts(1, 3, 1), variant);  // stored positive
  EXPECT_EQ(counts(0u - 1, 0u - 3, 0), variant);
  // 0x80000000 is its own negation in 32 bits, so it falls just outside the accepted range.
  EXPECT_EQ(counts(0u - 1, 0x80000000u, 0u - 1), variant);
  const Error limit{24, "VCQTC packed count limit exceeded"};
  EXPECT_EQ(counts(0u - 1, 0u - 3, 0u - 17), limit);
  EXPECT_EQ(counts(0u - 1, 0u - 1025, 0u - 1), limit);
  EXPECT_EQ(counts(0u - 32769, 0u - 3, 0u - 1), limit);
  // The smallest stored value that counts as negated. It decodes to 2^31 - 1 vertices and so fails
  // on the limit instead.
  EXPECT_EQ(counts(0u - 1, 0x80000001u, 0u - 1), limit);
  // 1024 vertices and 16 materials are exactly at their limits, so the read gets as far as the
  // section check.
  EXPECT_EQ(counts(0u - 1, 0u - 1024, 0u - 16), (Error{36, "VCQTC section boundaries disagree"}));

  t = tree::minimal_vcqtc();
  // The nodes would take 83 - 80 = 3 bytes, which is not a whole number of two-byte entries. The
  // other offsets agree with the counts.
  t.sections = std::array<std::uint32_t, 4>{56, 80, 83, 87};  // odd node section
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{36, "VCQTC section boundaries disagree"}));
  auto bytes = tree::vcqtc(tree::minimal_vcqtc());
  // The leaf section starts at 86, so this cuts into the triangle record while the offsets still
  // agree.
  bytes.resize(84);
  EXPECT_EQ(error_of(bytes), (Error{0, range_exceeded}));
}

// Here the triangle section starts where the node section does. The CQTC reader refuses that
// layout.
TEST(Vcqtc, EmptyNodeSectionIsValid) {
  auto t = tree::minimal_vcqtc();
  t.nodes.clear();
  const auto chunk = read_vcqtc(tree::vcqtc(t));
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_TRUE(chunk->nodes.empty());
}

TEST(Vcqtc, Triangles) {
  auto t = tree::minimal_vcqtc();
  t.vertices.resize(1024);
  t.materials.assign(16, 3);
  // a = 0x3A5 spans both bytes: byte 0 holds bits 4 to 9, byte 1's high nibble bits 0 to 3.
  t.triangles = {{0x3A5, 0x10, 0x5A, 15}};
  const auto bytes = tree::vcqtc(t);
  const auto chunk = read_vcqtc(bytes);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  // The deltas add to a: 0x3A5 + 0x10 = 0x3B5, and 0x3A5 + 0x5A = 0x3FF, the last of the 1024
  // vertices.
  EXPECT_EQ(chunk->triangles[0], (Triangle{0x3A5, 0x3B5, 0x3FF, 15}));

  // The triangle section follows the header, 16 material codes, 1024 vertices and one two-byte
  // node.
  const std::uint64_t at = 52 + 4 * 16 + 8 * 1024 + 2;
  auto upper = bytes;
  // 64 is the first value that needs more than the six bits allowed in this byte.
  upper[at] = 64;
  EXPECT_EQ(error_of(upper), (Error{at, "unsupported triangle upper-index bits"}));
  // One more than before: 0x3A5 + 0x5B = 0x400, the first index outside the table.
  t.triangles = {{0x3A5, 0x10, 0x5B, 0}};
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{at, "collision triangle index/material outside table"}));
  t = tree::minimal_vcqtc();
  t.triangles = {{0, 1, 2, 1}};
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{82, "collision triangle index/material outside table"}));
}

TEST(Vcqtc, LeafListsRunFromThePreviousIndex) {
  auto t = tree::minimal_vcqtc();
  // With 264 triangles, 263 is the last valid index.
  t.triangles.assign(264, {0, 1, 2, 0});
  t.leaves.clear();
  // 0x0005, 0x03, 0xFE, 0x01, 0xFF lists 5, 8, 263.
  t.trailing = {0x00, 0x05, 0x03, 0xFE, 0x01, 0xFF, 0x00, 0x07, 0x00, 0xFF};
  // The first list takes six bytes including its terminator, so the second starts at offset 6.
  t.nodes = {0x8000, 0x8006};
  const auto chunk = read_vcqtc(tree::vcqtc(t));
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  EXPECT_EQ(chunk->leaves.at(0), (std::vector<std::uint16_t>{5, 8, 263}));
  // A step of 0 emits the same index again.
  EXPECT_EQ(chunk->leaves.at(6), (std::vector<std::uint16_t>{7, 7}));
  // The writer encodes lists the same way.
  t.trailing.clear();
  t.leaves = {{5, 8, 263}, {7, 7}};
  EXPECT_EQ(tree::vcqtc_leaf_offset(t, 1), 6u);
  EXPECT_EQ(read_vcqtc(tree::vcqtc(t))->leaves, chunk->leaves);
}

TEST(Vcqtc, LeafListFailures) {
  auto t = tree::minimal_vcqtc();
  t.triangles.assign(263, {0, 1, 2, 0});
  t.leaves.clear();
  // Counts no node bytes, since the loop below clears the nodes before encoding.
  const std::uint64_t leaf_at = 52 + 4 + 24 + 4 * 263;
  struct Case {
    std::vector<std::uint8_t> bytes;
    Error error;
  };
  // With 263 triangles, 0x0107 is the first base outside the table. Truncation is reported where
  // the missing byte should be, or at the start of a list when its two-byte base is cut short.
  const Case cases[] = {
      {{0x00}, {leaf_at, range_exceeded}},
      {{0x01, 0x07, 0xFF}, {leaf_at, "collision leaf triangle outside table"}},
      {{0x00, 0x00}, {leaf_at + 2, range_exceeded}},
      // The 0xFE step is checked even though it emits nothing: 5 + 3 + 254 + 1 reaches 263.
      {{0x00, 0x05, 0x03, 0xFE, 0x01, 0xFF}, {leaf_at + 4, "collision leaf delta outside table"}},
      {{0x00, 0x05, 0x03}, {leaf_at + 3, range_exceeded}},  // ends before 0xFF: at the length
      {{0x00, 0x05, 0xFF, 0x00}, {leaf_at + 3, range_exceeded}},
  };
  for (const Case& c : cases) {
    t.trailing = c.bytes;
    t.nodes.clear();
    EXPECT_EQ(error_of(tree::vcqtc(t)), c.error);
  }
}

TEST(Vcqtc, NodeEntries) {
  auto t = tree::minimal_vcqtc();
  t.triangles.assign(3, {0, 1, 2, 0});
  t.leaves = {{0, 1}, {2}};
  // An internal entry beyond the table passes here; the tree query refuses it.
  t.nodes = {0x7FFF, 0xFFFF, 0x8000 | tree::vcqtc_leaf_offset(t, 1)};
  EXPECT_TRUE(read_vcqtc(tree::vcqtc(t)).has_value());
  // 0xFFFF passes although no list starts at 0x7FFF. Offset 1 lies inside the first list, so the
  // second entry fails, two bytes into the node section at 80.
  t.nodes = {0xFFFF, 0x8001};
  EXPECT_EQ(error_of(tree::vcqtc(t)), (Error{80 + 2, "collision node references absent leaf list"}));
}

}  // namespace
}  // namespace quor_formats::collision
