/*
 * Builds small PSSG packages in memory, parses them back and checks the meshes that come out, or
 * the exact error with its offset. Most tests describe data blocks and one source, pass them
 * through `package` to be serialised and parsed, and hand the tree to one of the readers; others
 * call the stream decoders on raw bytes. An expected offset is either that of a node, looked up in
 * the parsed tree, or a byte position inside a block's data when a single value is at fault. The
 * tests towards the end generate long streams and index lists and compare them bit for bit.
 */
#include "quor_formats/render/mesh.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_formats::mesh {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Keeps the serialised bytes beside the tree parsed from them, so that both live equally long. A
// `Mesh` holds its id as a `string_view`, and the helpers that return meshes hand the `Package`
// back along with them.
struct Package {
  Buffer bytes;
  pssg::Tree tree;
};

// Wraps the nodes in one RENDERDATASOURCE library inside a database, writes that out and parses
// the result. The bytes are put in place before parsing, and returning `p` does not move the
// vector's heap storage, so views into it stay valid. A parse failure is recorded without ending
// the test, and the tree is then left empty.
Package package(std::vector<Element> nodes) {
  Package p{writer::write(writer::database({writer::library("RENDERDATASOURCE", std::move(nodes))})), {}};
  auto tree = pssg::read_tree(p.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  if (tree) p.tree = std::move(*tree);
  return p;
}

// The first node of the element, for offsets in expectations.
std::size_t first(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    // The decrement runs for matching nodes alone, since `&&` stops at a differing name. With
    // `nth` 1 the first match compares 1 and leaves 0, and the second compares 0 and returns.
    if (tree.name(i) == element && nth-- == 0) return i;
  }
  // This records a failure but does not stop the test; node 0 stands in so that a value can be
  // returned.
  ADD_FAILURE() << "no " << element;
  return 0;
}
// `nth` counts from zero in the order of the tree's nodes. For a package from `with_streams`,
// DATABLOCKSTREAM 1 is therefore the stream of the first extra block, and RENDERSTREAM 1 is the
// source's reference to it.
std::uint64_t offset_of(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  return tree.nodes[first(tree, element, nth)].offset;
}

// One triangle, matching the default indices 0, 1, 2 below. Three vertices are also the length
// that the extra streams have to agree with.
const std::vector<std::array<float, 3>> three_points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// A source "m" with three float3 positions in block "b" and the given further streams, each in
// its own block "s0", "s1", ...
std::vector<Element> with_streams(const std::vector<writer::DataBlockDescription>& extra,
                                  std::vector<std::uint16_t> indices = {0, 1, 2}) {
  // The order of the result matters to callers: the position block is element 0, the extra blocks
  // follow in the order given, and the source comes last. Tests that alter a package reach into it
  // by these positions.
  std::vector<Element> out;
  std::vector<float> positions;
  for (const auto& p : three_points) positions.insert(positions.end(), p.begin(), p.end());
  out.push_back(writer::data_block({"b", 3, {{"Vertex", "float3", 0, 12}}, writer::float_data(positions)}));
  writer::SourceDescription source{"m", {{"b", 0}}, std::move(indices), std::nullopt};
  for (const auto& block : extra) {
    out.push_back(writer::data_block(block));
    // The reference uses the id in the block's own description, so each id must differ from "b"
    // and from the other extras unless a clash is wanted. Substream 0 is the first stream the
    // block declares.
    source.streams.push_back({block.id, 0});
  }
  out.push_back(writer::render_data_source(source));
  return out;
}

TEST(Mesh, ReadsAHandWrittenVertexBlock) {
  // Two interleaved streams, written byte by byte: a float3 position at 0 and an ARGB colour
  // at 12, stride 16, three vertices.
  quor_fixtures::ByteWriter data;
  // Each row is one 16-byte vertex. Floats are stored as big-endian words, so 0x3F800000 is 1 and
  // 0xC0400000 is -3; the four colour bytes follow and are expected back in stored order, with
  // 0xFF first.
  data.u32_be(0x3F800000).u32_be(0x40000000).u32_be(0xC0400000).u8(0xFF).u8(0x10).u8(0x20).u8(0x30);  // 1, 2, -3
  data.u32_be(0).u32_be(0).u32_be(0x3F000000).u8(1).u8(2).u8(3).u8(4);                               // 0, 0, 0.5
  data.u32_be(0x80000000).u32_be(0x42C80000).u32_be(0).u8(5).u8(6).u8(7).u8(8);                      // -0, 100, 0
  std::vector<Element> nodes;
  nodes.push_back(writer::data_block(
      {"b", 3, {{"Vertex", "float3", 0, 16}, {"Color", "uint_color_argb", 12, 16}}, std::move(data).take()}));
  // Both render streams refer to the same block and differ by substream ordinal: 0 selects the
  // position, 1 the colour.
  nodes.push_back(writer::render_data_source({"m", {{"b", 0}, {"b", 1}}, {2, 1, 0}, std::nullopt}));
  const Package p = package(std::move(nodes));
  const auto meshes = read_meshes(p.tree);
  ASSERT_TRUE(meshes) << meshes.error().text();
  ASSERT_EQ(meshes->size(), 1u);
  const Mesh& m = meshes->front();
  EXPECT_EQ(m.id, "m");
  EXPECT_EQ(m.positions, (std::vector<Vec3>{{1, 2, -3}, {0, 0, 0.5f}, {-0.0f, 100, 0}}));
  // The comparison above cannot tell -0 from 0, because the two compare equal as floats. The sign
  // bit is therefore checked by itself.
  EXPECT_TRUE(std::signbit(m.positions[2][0]));
  EXPECT_EQ(m.colors, (std::vector<Byte4>{{0xFF, 0x10, 0x20, 0x30}, {1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_EQ(m.indices, (std::vector<std::uint16_t>{2, 1, 0}));
  EXPECT_TRUE(m.normals.empty());
  EXPECT_FALSE(m.rigid_skin);
  EXPECT_FALSE(m.skin);
}

TEST(Mesh, ReadsEveryPlainStreamKind) {
  // Normals come as four halves per vertex, of which three are kept: 0, 0xBC00, 0, 0 becomes (0,
  // -1, 0). The rigid index stream includes 65535, the largest value accepted; 65536 is refused in
  // a later test.
  const Package p = package(with_streams({
      {"n", 3, {{"Normal", "half4", 0, 8}}, writer::half_data({0x3C00, 0, 0, 0, 0, 0xBC00, 0, 0, 0, 0, 0x3800, 0})},
      {"t", 3, {{"Tangent", "float3", 0, 12}}, writer::float_data({1, 0, 0, 1, 0, 0, 1, 0, 0})},
      {"bn", 3, {{"Binormal", "float3", 0, 12}}, writer::float_data({0, 0, 1, 0, 0, 1, 0, 0, 1})},
      {"uv0", 3, {{"ST", "float2", 0, 8}}, writer::float_data({0, 0, 1, 0, 0, 1})},
      {"uv1", 3, {{"ST", "half2", 0, 4}}, writer::half_data({0x3C00, 0x3C00, 0x3800, 0x3800, 0, 0})},
      {"c4", 3, {{"Color", "float4", 0, 16}}, Buffer(48)},  // ignored
      {"r", 3, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 7, 65535})},
  }));
  const auto meshes = read_meshes(p.tree);
  ASSERT_TRUE(meshes) << meshes.error().text();
  const Mesh& m = meshes->front();
  EXPECT_EQ(m.normals, (std::vector<Vec3>{{1, 0, 0}, {0, -1, 0}, {0, 0, 0.5f}}));
  EXPECT_EQ(m.tangents.size(), 3u);
  EXPECT_EQ(m.binormals[2], (Vec3{0, 0, 1}));
  // The first ST stream in the source fills `uvs` and the next one goes to `extra_uvs`, even
  // though one holds floats and the other halves. Order decides, not format.
  EXPECT_EQ(m.uvs, (std::vector<Vec2>{{0, 0}, {1, 0}, {0, 1}}));
  ASSERT_EQ(m.extra_uvs.size(), 1u);
  EXPECT_EQ(m.extra_uvs[0], (std::vector<Vec2>{{1, 1}, {0.5f, 0.5f}, {0, 0}}));
  EXPECT_TRUE(m.colors.empty());
  EXPECT_EQ(m.rigid_skin, (std::vector<float>{0, 7, 65535}));
  EXPECT_EQ(m.nonfinite_normals, 0u);
  EXPECT_EQ(m.nonfinite_uvs, 0u);
}

TEST(Mesh, HalvesWidenExactly) {
  // The rows sit at the edges of the format: 0x7BFF is the largest finite half, 0x0001 and 0x03FF
  // are the smallest and largest subnormals, and 0x0400 is the smallest normal. 0x3555 has
  // exponent 13 - 15 = -2 and a full ten-bit fraction, so a lost fraction bit would show.
  const struct {
    std::uint16_t half;
    float value;
  } cases[] = {
      {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x7BFF, 65504.0f}, {0x0001, 0x1p-24f}, {0x03FF, 0x3FFp-24f},
      {0x0400, 0x1p-14f}, {0x3555, 0x1.554p-2f}, {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  // Negative zero is compared by its bits, since a float comparison with 0 would pass without the
  // sign.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(0x8000)), 0x80000000u);
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  // The ten fraction bits move up by 13: 0x101 becomes 0x202000, and with the exponent 0x7F800000
  // that gives 0x7FA02000. The quiet bit is clear in the half and has to stay clear in the float.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(0x7D01)), 0x7FA02000u) << "NaN payload kept";
}

TEST(Mesh, DecoderLimitsAndLayouts) {
  // A million elements is the highest count accepted, here at 12 bytes each. The refusal after it
  // has a buffer of exactly 1,000,001 x 12 bytes, so the count alone is at fault; a count of zero
  // is refused with the same message.
  const Buffer million(12'000'000);
  EXPECT_EQ(floats<3>(million, 1'000'000, 0, 12, true).value().size(), 1'000'000u);
  EXPECT_EQ(floats<3>(Buffer(12'000'012), 1'000'001, 0, 12, true).error(), (Error{0, "unsupported vertex count/stream layout"}));
  EXPECT_EQ(floats<3>({}, 0, 0, 12, true).error(), (Error{0, "unsupported vertex count/stream layout"}));
  // Stride at its edge: offset 4 leaves room for three floats in 16 bytes, not in 15.
  EXPECT_TRUE(floats<3>(Buffer(32), 2, 4, 16, true));
  // The buffer is 2 x 15 bytes and so agrees with the count; what fails is 4 + 12 = 16 bytes
  // needed within a stride of 15.
  EXPECT_EQ(floats<3>(Buffer(30), 2, 4, 15, true).error(), (Error{0, "unsupported vertex count/stream layout"}));
  // Here the layout is sound but 2 x 12 = 24 differs from 36. Surplus bytes are refused rather
  // than ignored, and with a message different from that for a bad layout.
  EXPECT_EQ(floats<3>(Buffer(36), 2, 0, 12, true).error(), (Error{0, "vertex count times stride differs from buffer size"}));
  // Three halves take 6 bytes and do not fit a stride of 5. The half and colour decoders report
  // layout and size faults under one message each, so the nine-byte buffers below, one byte too
  // long for 2 x 4, get the same text.
  EXPECT_EQ(halves<3>(Buffer(10), 2, 0, 5).error(), (Error{0, "unsupported half stream layout"}));
  EXPECT_EQ(halves<2>(Buffer(9), 2, 0, 4).error(), (Error{0, "unsupported half stream layout"}));
  EXPECT_EQ(halves<2>({}, 0, 0, 4).error(), (Error{0, "unsupported half stream layout"}));
  EXPECT_TRUE(halves<2>(Buffer(8), 2, 0, 4));
  // A colour word needs four bytes, and 3 + 4 = 7 exceeds the stride of 6, although 2 x 6 matches
  // the buffer.
  EXPECT_EQ(color_words(Buffer(12), 2, 3, 6).error(), (Error{0, "unsupported ARGB color layout"}));
  EXPECT_EQ(color_words(Buffer(9), 2, 0, 4).error(), (Error{0, "unsupported ARGB color layout"}));
  // A NaN in a position, at byte 4 + 16 + 8 of the data; a NaN of a normal passes.
  std::vector<float> values(8, 0.0f);
  // With offset 4 and stride 16, element 0 covers values 1 to 3 and element 1 covers values 5 to
  // 7. Value 7 is thus the last component of element 1, at byte 28.
  values[7] = std::numeric_limits<float>::quiet_NaN();
  const Buffer with_nan = writer::float_data(values);
  EXPECT_EQ(floats<3>(with_nan, 2, 4, 16, true).error(), (Error{28, "nonfinite vertex component"}));
  EXPECT_TRUE(floats<3>(with_nan, 2, 4, 16, false));
  // With several, the first in the data names the offset; bytes outside the elements (the
  // first four of each) never count.
  values[0] = std::numeric_limits<float>::infinity();
  values[6] = std::numeric_limits<float>::infinity();
  values[2] = -std::numeric_limits<float>::infinity();
  // Value 0 lies before the first element and is ignored, so the first fault is value 2 at byte 8.
  // Once that is cleared, value 6 at byte 24 comes before the NaN in value 7.
  EXPECT_EQ(floats<3>(writer::float_data(values), 2, 4, 16, true).error(), (Error{8, "nonfinite vertex component"}));
  values[2] = 0.0f;
  EXPECT_EQ(floats<3>(writer::float_data(values), 2, 4, 16, true).error(), (Error{24, "nonfinite vertex component"}));
}

TEST(Mesh, NonFiniteNormalsAndUvsAreCountedOrRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Float normals and half UVs may hold values that are not finite, and these are counted by
  // vertex. Vertex 0 is bad in the second UV set and vertex 1 in both, so the UV count is 2 and
  // not 3.
  const Package counted = package(with_streams({
      {"n", 3, {{"Normal", "float3", 0, 12}}, writer::float_data({0, 0, 1, nan, 0, 0, 0, 0, 1})},
      {"uv0", 3, {{"ST", "half2", 0, 4}}, writer::half_data({0, 0, 0x7C00, 0, 0, 0})},
      {"uv1", 3, {{"ST", "half2", 0, 4}}, writer::half_data({0, 0x7E00, 0x7C00, 0, 0, 0})},
  }));
  const auto meshes = read_meshes(counted.tree);
  ASSERT_TRUE(meshes) << meshes.error().text();
  EXPECT_EQ(meshes->front().nonfinite_normals, 1u);
  EXPECT_EQ(meshes->front().nonfinite_uvs, 2u) << "vertices 0 and 1";

  // Float UVs, unlike half ones, are refused. The infinity is the second component of vertex 1, at
  // byte 8 + 4 = 12 of the block's data.
  const Package uv = package(with_streams({{"uv", 3, {{"ST", "float2", 0, 8}}, writer::float_data({0, 0, 0, inf, 0, 0})}}));
  EXPECT_EQ(read_meshes(uv.tree).error(), (Error{12, "nonfinite vertex component"}));

  std::vector<Element> nodes = with_streams({});
  // The data element is the last child of a block, after its stream declarations, so `back()`
  // replaces the positions and leaves the layout alone. Value 7 sits at byte 28.
  nodes[0].children.back().data = writer::float_data({0, 0, 0, 1, 0, 0, 0, nan, 0});
  const Package position = package(std::move(nodes));
  EXPECT_EQ(read_meshes(position.tree).error(), (Error{28, "nonfinite vertex component"}));

  const Package half = package(with_streams({}));
  std::vector<Element> half_nodes;
  // The infinity is the x of vertex 1. For half positions the error carries the offset of the
  // render stream's node and not a byte position within the data.
  half_nodes.push_back(writer::data_block({"b", 3, {{"Vertex", "half4", 0, 8}},
                                          writer::half_data({0, 0, 0, 0, 0x7C00, 0, 0, 0, 0, 0, 0, 0})}));
  half_nodes.push_back(writer::render_data_source({"m", {{"b", 0}}, {0, 1, 2}, std::nullopt}));
  const Package h = package(std::move(half_nodes));
  EXPECT_EQ(read_meshes(h.tree).error(), (Error{offset_of(h.tree, "RENDERSTREAM"), "nonfinite half position"}));
}

TEST(Mesh, OnlyAnExponentOfAllOnesIsNotFinite) {
  // Each row: the bits of one normal component; the other two components are 0.
  const struct {
    // The rows lie on both sides of the boundary. 0x7F7FFFFF has exponent 0xFE and is finite,
    // while 0x7F800000 has 0xFF and is not; the sign and the fraction must have no say.
    std::uint32_t bits;
    bool finite;
  } cases[] = {
      {0x7F7F'FFFF, true},   // the largest float
      {0xFF7F'FFFF, true},   // its negative
      {0x0080'0000, true},   // the smallest normal
      {0x8000'0001, true},   // a negative subnormal
      {0x7F80'0000, false},  // infinity
      {0xFF80'0000, false},  // negative infinity
      {0x7F80'0001, false},  // a signalling NaN
      {0xFFFF'FFFF, false},  // a NaN with every bit set
  };
  for (const auto& c : cases) {
    const float v = std::bit_cast<float>(c.bits);
    // The tested value is the y of vertex 1 and everything else is finite, so the count can be
    // only 0 or 1.
    const Package p = package(with_streams({{"n", 3, {{"Normal", "float3", 0, 12}}, writer::float_data({0, 0, 1, 0, v, 0, 0, 0, 1})}}));
    const auto meshes = read_meshes(p.tree);
    ASSERT_TRUE(meshes) << meshes.error().text();
    EXPECT_EQ(meshes->front().nonfinite_normals, c.finite ? 0u : 1u) << std::hex << c.bits;

    std::vector<Element> nodes = with_streams({});
    // The same bits placed in a position decide whether the whole read succeeds, because a
    // position that is not finite is an error instead of a count.
    nodes[0].children.back().data = writer::float_data({0, 0, 0, 1, 0, 0, 0, v, 0});
    const Package position = package(std::move(nodes));
    const auto read = read_meshes(position.tree);
    EXPECT_EQ(read.has_value(), c.finite) << std::hex << c.bits;
    if (!read) {
      EXPECT_EQ(read.error(), (Error{28, "nonfinite vertex component"})) << std::hex << c.bits;
    }
  }
}

TEST(Mesh, AValueFaultInAnEarlierStreamComesBeforeALaterStreamsRefusalOrSkip) {
  // The values of a source's streams are decoded after the streams are checked; a fault in
  // them still comes first when it lies in an earlier stream than the refusal or the skip.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two position buffers differ only in value 7, at byte 28. `bad_first` swaps the second one
  // into block "b", ahead of whatever the row adds as later streams.
  const Buffer clean_positions = writer::float_data({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const Buffer bad_positions = writer::float_data({0, 0, 0, 1, 0, 0, 0, nan, 0});
  const writer::DataBlockDescription duplicate{"p2", 3, {{"Vertex", "float3", 0, 12}}, clean_positions};
  const writer::DataBlockDescription unsupported{"u", 3, {{"Vertex", "float4", 0, 16}}, Buffer(48)};
  const writer::DataBlockDescription skinnable{"k", 3, {{"SkinnableVertex", "float3", 0, 12}}, clean_positions};
  // 0.5 is not a whole joint index, which makes this a fault of value in a stream whose
  // declaration is acceptable. In the next block the NaN is value 2, at byte 8.
  const writer::DataBlockDescription bad_rigid{"r", 3, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 0.5f, 1})};
  const writer::DataBlockDescription bad_uv{"t", 3, {{"ST", "float2", 0, 8}}, writer::float_data({0, 0, nan, 0, 0, 0})};
  const struct {
    const char* what;
    bool bad_first;  // a NaN in the first stream's second vertex, at byte 28 of its block
    std::vector<writer::DataBlockDescription> later;
    Kind kind;
    std::optional<std::string_view> error;  // absent: the source is skipped
    // Zero works as a marker because none of the value faults in the table lies at byte 0. Such
    // rows have their offset looked up from the parsed tree after the read.
    std::uint64_t at = 0;                   // the error's offset; 0 marks the refused stream's node
  } cases[] = {
      {"a duplicate after a fault", true, {duplicate}, Kind::Plain, "nonfinite vertex component", 28},
      {"a duplicate alone", false, {duplicate}, Kind::Plain, "duplicate position stream"},
      {"an unsupported stream after a fault", true, {unsupported}, Kind::Plain, "nonfinite vertex component", 28},
      {"a skip after a fault", true, {skinnable}, Kind::Static, "nonfinite vertex component", 28},
      {"a skip alone", false, {skinnable}, Kind::Static, std::nullopt},
      {"a rigid index fault before an unsupported stream", false, {bad_rigid, unsupported}, Kind::Plain,
       "invalid or duplicate rigid skin index stream"},
      {"the first of two faulty streams", false, {bad_uv, bad_rigid}, Kind::Plain, "nonfinite vertex component", 8},
      {"faults in stream order", true, {bad_uv}, Kind::Plain, "nonfinite vertex component", 28},
  };
  for (const auto& c : cases) {
    std::vector<Element> nodes = with_streams(c.later);
    if (c.bad_first) nodes[0].children.back().data = bad_positions;
    const Package p = package(std::move(nodes));
    // With no selected source and no slot this is a plain read of the whole package, but with the
    // kind taken from the row.
    const auto meshes = read_meshes_retaining_skin(p.tree, c.kind, std::nullopt, nullptr);
    if (!c.error) {
      // A skipped source is a success with an empty list, not an error.
      ASSERT_TRUE(meshes) << c.what << ": " << meshes.error().text();
      EXPECT_TRUE(meshes->empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(meshes) << c.what;
    EXPECT_EQ(meshes.error().message, *c.error) << c.what;
    if (c.at != 0) {
      EXPECT_EQ(meshes.error().offset, c.at) << c.what;
    } else {
      // Refusals of a stream name its render stream or, for a rigid index, its block stream.
      const bool rigid = *c.error == "invalid or duplicate rigid skin index stream";
      // In these rows the stream at fault is the first extra one, which is ordinal 1 after the
      // position stream in both the block streams and the render streams.
      const std::uint64_t at = rigid ? offset_of(p.tree, "DATABLOCKSTREAM", 1) : offset_of(p.tree, "RENDERSTREAM", 1);
      EXPECT_EQ(meshes.error().offset, at) << c.what;
    }
  }
}

TEST(Mesh, FourWeightSkinDerivesTheRigidIndex) {
  // Joints and weights are paired by place: in vertex 0, joint 4 has the weight 0.5. Vertex 2 has
  // nothing but zero weights, and the one written as -0 belongs to joint 5, so picking it would
  // show.
  const std::vector<writer::DataBlockDescription> skin = {
      {"j", 3, {{"SkinIndices", "uchar4", 0, 4}}, {1, 2, 3, 4, 9, 8, 7, 6, 0, 5, 0, 0}},
      {"w", 3, {{"SkinWeights", "float4", 0, 16}}, writer::float_data({0.25f, 0.25f, 0.5f, 0.5f, 1, 0, 0, 0, 0, -0.0f, 0, 0})},
  };
  const Package p = package(with_streams(skin));
  const auto meshes = read_object_meshes(p.tree);
  ASSERT_TRUE(meshes) << meshes.error().text();
  const Mesh& m = meshes->front();
  // A tie goes to the later influence; +0 is above -0 in total order, so the last vertex
  // takes its third joint, not the -0 weighted second.
  EXPECT_EQ(m.rigid_skin, (std::vector<float>{4, 9, 0}));
  ASSERT_TRUE(m.skin);
  EXPECT_EQ(m.skin->joints[1], (Byte4{9, 8, 7, 6}));
  EXPECT_EQ(m.skin->weights[0], (Vec4{0.25f, 0.25f, 0.5f, 0.5f}));

  // With a slot the skin moves out of the mesh.
  const auto selected = read_four_weight_mesh(p.tree, "m");
  ASSERT_TRUE(selected) << selected.error().text();
  EXPECT_FALSE(selected->first.skin);
  // No rigid index is derived when the skin goes to a slot, so the mesh is left without either
  // form.
  EXPECT_FALSE(selected->first.rigid_skin);
  EXPECT_EQ(selected->second.joints[0], (Byte4{1, 2, 3, 4}));
  // An absent source has no node to point at, so the offset is 0. A source that is found but has
  // no four-weight skin gets a message of its own below.
  EXPECT_EQ(read_four_weight_mesh(p.tree, "other").error(), (Error{0, "selected four-weight source absent"}));
  const Package plain = package(with_streams({}));
  EXPECT_EQ(read_four_weight_mesh(plain.tree, "m").error(), (Error{0, "selected source has no four-weight skin"}));

  // A rigid stream beside the four weights: dropped without a slot, refused with one.
  std::vector<writer::DataBlockDescription> mixed = skin;
  mixed.push_back({"r", 3, {{"SkinIndices", "float", 0, 4}}, writer::float_data({1, 1, 1})});
  const Package both = package(with_streams(mixed));
  // The result is the index derived from the weights, not the 1, 1, 1 of the rigid stream.
  EXPECT_EQ(read_object_meshes(both.tree).value().front().rigid_skin, (std::vector<float>{4, 9, 0}));
  EXPECT_EQ(read_four_weight_mesh(both.tree, "m").error(),
            (Error{offset_of(both.tree, "RENDERDATASOURCE"), "mixed rigid and four-weight skin indices"}));

  const Package plain_skin = package(with_streams(skin));
  // The plain reader stops at the first stream it does not take, which is the four-byte joint
  // stream, before it reaches the weights.
  EXPECT_EQ(read_meshes(plain_skin.tree).error(),
            (Error{offset_of(plain_skin.tree, "DATABLOCKSTREAM", 1), "unsupported mesh stream kind/format"}));
}

TEST(Mesh, SkinnableStreamsByKind) {
  // The source already has an ordinary position stream, so each kind responds differently. Static
  // skips the source, plain refuses the stream, and object accepts the stream's kind but finds the
  // positions already taken.
  const Package p = package(with_streams({{"sv", 3, {{"SkinnableVertex", "float3", 0, 12}}, Buffer(36)}}));
  EXPECT_EQ(read_static_meshes(p.tree).value().size(), 0u) << "the source is skipped";
  EXPECT_EQ(read_meshes(p.tree).error(), (Error{offset_of(p.tree, "DATABLOCKSTREAM", 1), "unsupported mesh stream kind/format"}));
  EXPECT_EQ(read_object_meshes(p.tree).error(), (Error{offset_of(p.tree, "RENDERSTREAM", 1), "duplicate skinnable stream"}));

  std::vector<Element> only_skinnable;
  // Both streams are declared over the same 36 bytes at offset 0, which is allowed. With no
  // ordinary streams beside them, an object read puts them in `positions` and `normals`.
  only_skinnable.push_back(writer::data_block({"sv", 3, {{"SkinnableVertex", "float3", 0, 12}, {"SkinnableNormal", "float3", 0, 12}},
                                              writer::float_data({0, 0, 0, 1, 0, 0, 0, 1, 0})}));
  only_skinnable.push_back(writer::render_data_source({"m", {{"sv", 0}, {"sv", 1}}, {0, 1, 2}, std::nullopt}));
  const Package s = package(std::move(only_skinnable));
  const auto object = read_object_meshes(s.tree);
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->front().positions.size(), 3u);
  EXPECT_EQ(object->front().normals.size(), 3u);
}

TEST(Mesh, IndexBufferChecks) {
  // Vertex count, indices and declared maximum vary independently here. The positions are zeros
  // because their number alone matters. The package is returned with the result so that offsets
  // can be looked up in its tree.
  const auto read_with = [](std::vector<std::uint16_t> indices, std::optional<std::uint32_t> maximum, std::size_t vertices) {
    std::vector<float> positions(vertices * 3, 0.0f);
    std::vector<Element> nodes;
    nodes.push_back(writer::data_block({"b", static_cast<std::uint32_t>(vertices), {{"Vertex", "float3", 0, 12}},
                                        writer::float_data(positions)}));
    nodes.push_back(writer::render_data_source({"m", {{"b", 0}}, std::move(indices), maximum}));
    Package p = package(std::move(nodes));
    auto result = read_meshes(p.tree);
    return std::pair{std::move(p), std::move(result)};
  };
  {
    // With a largest index of 7 and ten vertices, a declared maximum from 7 to 9 is acceptable.
    // The next two blocks step just outside, to 10 and to 6.
    const auto [p, r] = read_with({0, 7, 1}, 9, 10);
    EXPECT_TRUE(r) << "a maximum above the largest index but below the vertex count";
  }
  {
    const auto [p, r] = read_with({0, 7, 1}, 10, 10);
    EXPECT_EQ(r.error(), (Error{offset_of(p.tree, "RENDERINDEXSOURCE"), "declared maximum index differs from buffer"}));
  }
  {
    const auto [p, r] = read_with({0, 7, 1}, 6, 10);
    EXPECT_EQ(r.error().message, "declared maximum index differs from buffer");
  }
  {
    const auto [p, r] = read_with({0, 9, 1}, std::nullopt, 10);
    EXPECT_TRUE(r) << "the last vertex";
  }
  {
    // The declared 9 is also below the actual 10, yet the error is about the vertex count and
    // names the index data. That check therefore takes precedence over the one on the declared
    // maximum.
    const auto [p, r] = read_with({0, 10, 1}, 9, 10);
    EXPECT_EQ(r.error(), (Error{offset_of(p.tree, "INDEXSOURCEDATA"), "index exceeds vertex count"}));
  }
  {
    // Four indices do not form whole triangles. The empty list below has a length divisible by
    // three and is still refused.
    const auto [p, r] = read_with({0, 1, 2, 3}, 3, 10);
    EXPECT_EQ(r.error(), (Error{offset_of(p.tree, "RENDERINDEXSOURCE"), "unsupported triangle index count"}));
  }
  {
    const auto [p, r] = read_with({}, 0, 10);
    EXPECT_EQ(r.error().message, "unsupported triangle index count");
  }
}

// Index lists are turned to native order many at a time with the largest found on the way: every
// index must come through whole (both bytes, in order) and the largest must be seen wherever it
// lies, in the bulk of a long list or among its last few.
TEST(Mesh, IndexListsComeThroughWholeWhereverTheirLargestLies) {
  // More than 256 vertices, so that valid indices need both bytes.
  constexpr std::uint32_t vertices = 600;
  const auto read_with = [](const std::vector<std::uint16_t>& indices, std::uint32_t maximum) {
    std::vector<Element> nodes;
    nodes.push_back(writer::data_block(
        {"b", vertices, {{"Vertex", "float3", 0, 12}}, writer::float_data(std::vector<float>(vertices * 3, 0.0f))}));
    nodes.push_back(writer::render_data_source({"m", {{"b", 0}}, indices, maximum}));
    Package p = package(std::move(nodes));
    auto result = read_meshes(p.tree);
    return std::pair{std::move(p), std::move(result)};
  };
  // The lengths are multiples of three, as a triangle list requires, and the inner loop puts the
  // largest index at every place in turn.
  for (const std::size_t length : {3u, 9u, 24u, 30u, 45u}) {
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << length << " indices, the largest at " << at);
      // Both bytes of most indices differ, so a swapped or torn one shows.
      std::vector<std::uint16_t> indices(length);
      // The values run from 258 to at most 557, below the 599 planted next, so the largest index
      // is found in one place only.
      for (std::size_t i = 0; i < length; ++i) indices[i] = static_cast<std::uint16_t>(258 + (i * 37) % 300);
      indices[at] = vertices - 1;
      {
        const auto [p, r] = read_with(indices, vertices - 1);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->front().indices, indices);
      }
      // One past the last vertex, with the declared maximum still at 599. If the search for the
      // largest index missed this place, the read would succeed.
      indices[at] = vertices;
      {
        const auto [p, r] = read_with(indices, vertices - 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (Error{offset_of(p.tree, "INDEXSOURCEDATA"), "index exceeds vertex count"}));
      }
    }
  }
}

TEST(Mesh, RefusesInconsistentSources) {
  // Each row starts from a fresh valid package with positions and normals and alters it through a
  // callback, so no change carries over to another row.
  const auto case_of = [](auto change) {
    std::vector<Element> nodes = with_streams({{"n", 3, {{"Normal", "float3", 0, 12}}, Buffer(36)}});
    change(nodes);
    return nodes;
  };
  // nodes: 0 block "b", 1 block "n", 2 the source.
  const struct {
    // Where a row adds or removes a render stream, it also corrects `streamCount`; otherwise the
    // count check would answer before the fault under test. In the source, children 0 and 1 are
    // the render streams and child 2 is the index source.
    const char* what;
    std::vector<Element> nodes;
    std::string_view message;
    // The element whose offset the error must carry, and its ordinal among elements of that name.
    std::string_view at;
    std::size_t nth;
  } cases[] = {
      {"duplicate block id", case_of([](auto& n) { writer::set(n[1], "id", writer::string("b")); }), "duplicate data block ID", "DATABLOCK", 1},
      {"stream count", case_of([](auto& n) { writer::set(n[2], "streamCount", writer::u32(3)); }), "render stream count mismatch", "RENDERDATASOURCE", 0},
      {"external block", case_of([](auto& n) { writer::set(n[2].children[1], "dataBlock", writer::string("f#n")); }), "expected local data block reference", "RENDERSTREAM", 1},
      {"unknown block", case_of([](auto& n) { writer::set(n[2].children[1], "dataBlock", writer::string("#q")); }), "unresolved data block reference", "RENDERSTREAM", 1},
      {"block stream count", case_of([](auto& n) { writer::set(n[1], "streamCount", writer::u32(2)); }), "data block stream count mismatch", "DATABLOCK", 1},
      {"substream", case_of([](auto& n) { writer::set(n[2].children[1], "subStream", writer::u32(1)); }), "substream ordinal out of range", "RENDERSTREAM", 1},
      {"block size", case_of([](auto& n) { writer::set(n[1], "size", writer::u32(35)); }), "data block size mismatch", "DATABLOCK", 1},
      {"no block data", case_of([](auto& n) { n[1].children.pop_back(); }), "required child absent", "DATABLOCK", 1},
      {"normal float4", case_of([](auto& n) { writer::set(n[1].children[0], "dataType", writer::string("float4")); }), "unsupported mesh stream kind/format", "DATABLOCKSTREAM", 1},
      {"two normals", case_of([](auto& n) { n[2].children.insert(n[2].children.begin() + 1, n[2].children[1]); writer::set(n[2], "streamCount", writer::u32(3)); }), "duplicate normal stream", "RENDERSTREAM", 2},
      {"two positions", case_of([](auto& n) { n[2].children[1] = n[2].children[0]; }), "duplicate position stream", "RENDERSTREAM", 1},
      {"short normals", case_of([](auto& n) { n[1] = writer::data_block({"n", 2, {{"Normal", "float3", 0, 12}}, Buffer(24)}); }), "mesh stream lengths differ", "RENDERDATASOURCE", 0},
      {"no positions", case_of([](auto& n) { n[2].children.erase(n[2].children.begin()); writer::set(n[2], "streamCount", writer::u32(1)); }), "position stream absent", "RENDERDATASOURCE", 0},
      {"rigid index not whole", case_of([](auto& n) { n[1] = writer::data_block({"n", 3, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 1.5f, 2})}); }), "invalid or duplicate rigid skin index stream", "DATABLOCKSTREAM", 1},
      {"rigid index too large", case_of([](auto& n) { n[1] = writer::data_block({"n", 3, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 65536, 2})}); }), "invalid or duplicate rigid skin index stream", "DATABLOCKSTREAM", 1},
      {"rigid index length", case_of([](auto& n) { n[1] = writer::data_block({"n", 2, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 1})}); }), "skin index stream length differs", "RENDERDATASOURCE", 0},
      {"index format", case_of([](auto& n) { writer::set(n[2].children[2], "format", writer::string("uint")); }), "only ushort triangle indices supported", "RENDERINDEXSOURCE", 0},
      {"index buffer size", case_of([](auto& n) { writer::set(n[2].children[2], "count", writer::u32(6)); }), "index count differs from buffer size", "INDEXSOURCEDATA", 0},
  };
  for (const auto& c : cases) {
    const Package p = package(c.nodes);
    const auto meshes = read_meshes(p.tree);
    ASSERT_FALSE(meshes) << c.what;
    EXPECT_EQ(meshes.error(), (Error{offset_of(p.tree, c.at, c.nth), c.message})) << c.what;
  }
}

TEST(Mesh, SkinStreamsMustAgree) {
  // Weights without joints are refused for the source as a whole, and so are the three weights
  // with two joints below.
  const Package weights_only = package(with_streams({{"w", 3, {{"SkinWeights", "float4", 0, 16}}, Buffer(48)}}));
  EXPECT_EQ(read_object_meshes(weights_only.tree).error(),
            (Error{offset_of(weights_only.tree, "RENDERDATASOURCE"), "skin weight and index streams differ"}));
  const Package short_joints = package(with_streams({{"w", 3, {{"SkinWeights", "float4", 0, 16}}, Buffer(48)},
                                                     {"j", 2, {{"SkinIndices", "uchar4", 0, 4}}, Buffer(8)}}));
  EXPECT_EQ(read_object_meshes(short_joints.tree).error().message, "skin weight and index streams differ");
  // Joint indices have no upper count bound: a million and one pass their own decoder and
  // only then fail to match the three positions.
  const Package many = package(with_streams({{"j", 1'000'001, {{"SkinIndices", "uchar4", 0, 4}}, Buffer(4'000'004)}}));
  EXPECT_EQ(read_object_meshes(many.tree).error(), (Error{offset_of(many.tree, "RENDERDATASOURCE"), "skin weight and index streams differ"}));
  // A joint stream of no elements fails in its own decoder, so the error names the render stream
  // instead of the source.
  const Package none = package(with_streams({{"j", 0, {{"SkinIndices", "uchar4", 0, 4}}, {}}}));
  EXPECT_EQ(read_object_meshes(none.tree).error(), (Error{offset_of(none.tree, "RENDERSTREAM", 1), "unsupported skin index layout"}));
  // Four bytes from offset 1 end at 5, beyond the stride of 4.
  const Package bad_layout = package(with_streams({{"j", 3, {{"SkinIndices", "uchar4", 1, 4}}, Buffer(12)}}));
  EXPECT_EQ(read_object_meshes(bad_layout.tree).error(),
            (Error{offset_of(bad_layout.tree, "RENDERSTREAM", 1), "unsupported skin index layout"}));
}

TEST(Mesh, TotalVertexLimitOverTheCall) {
  // Five sources share one block of a million half positions: the fifth passes 4,000,000.
  std::vector<Element> nodes;
  // The data is stored once, but its vertices count again for each source that uses it. Four
  // sources come to exactly 4,000,000, which is still allowed.
  nodes.push_back(writer::data_block({"b", 1'000'000, {{"Vertex", "half4", 0, 8}}, Buffer(8'000'000)}));
  for (int i = 0; i < 5; ++i) nodes.push_back(writer::render_data_source({"m" + std::to_string(i), {{"b", 0}}, {0, 1, 2}, std::nullopt}));
  const Package p = package(std::move(nodes));
  EXPECT_EQ(read_meshes(p.tree).error(), (Error{offset_of(p.tree, "DATABLOCK"), "total vertex inspector limit exceeded"}));
}

TEST(Mesh, SelectedSourceMustBeUnique) {
  std::vector<Element> nodes = with_streams({{"j", 3, {{"SkinIndices", "uchar4", 0, 4}}, Buffer(12)},
                                             {"w", 3, {{"SkinWeights", "float4", 0, 16}}, writer::float_data(std::vector<float>(12, 0.25f))}});
  // A second copy of the source with the same id and the same blocks. Selecting that id is refused
  // at the second source, while a read without a selection returns both.
  nodes.push_back(nodes.back());
  const Package p = package(std::move(nodes));
  EXPECT_EQ(read_four_weight_mesh(p.tree, "m").error(),
            (Error{offset_of(p.tree, "RENDERDATASOURCE", 1), "duplicate selected four-weight source ID"}));
  EXPECT_EQ(read_object_meshes(p.tree).value().size(), 2u);
}

// Big-endian words from a fixed sequence, all of them finite (the top exponent bit clear) and
// most with four different bytes, so a swapped, torn or misplaced component shows.
Buffer finite_words(std::size_t count, std::uint32_t seed) {
  quor_fixtures::ByteWriter out;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed yields the same words on every run.
    x = x * 1'664'525u + 1'013'904'223u;
    // Bit 30 is the top bit of the exponent. With it clear the exponent is at most 0x7F and cannot
    // be all ones, which leaves the planted values as the only ones that are not finite.
    out.u32_be(x & ~0x4000'0000u);
  }
  return std::move(out).take();
}

// The bits of each component, read word by word.
template <std::size_t N>
std::vector<std::array<std::uint32_t, N>> expected_bits(const Buffer& data, std::size_t count, std::uint32_t offset,
                                                        std::uint32_t stride) {
  std::vector<std::array<std::uint32_t, N>> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Serves as the reference for the decoders: one big-endian load per component, with no
    // conversion to float. Component k of element i is at offset + stride x i + 4 x k, so for
    // offset 12 and stride 32 the second component of element 1 is at byte 48.
    for (std::size_t k = 0; k < N; ++k) out[i][k] = load_u32_be(data, offset + stride * i + 4 * k).value();
  }
  return out;
}

// Turns decoded floats back into words for comparison. As floats, a NaN would differ even from
// itself, and -0 would match 0.
template <std::size_t N>
std::vector<std::array<std::uint32_t, N>> bits_of(const std::vector<std::array<float, N>>& values) {
  std::vector<std::array<std::uint32_t, N>> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t k = 0; k < N; ++k) out[i][k] = std::bit_cast<std::uint32_t>(values[i][k]);
  }
  return out;
}

// Every element of long float streams, in every layout a block interleaves them in, comes
// through with its exact bits, and a value that is not finite is found wherever it lies: at
// the first element, inside, or at the last, whose bytes end the block.
template <std::size_t N>
void check_long_float_streams(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> layouts) {
  for (const auto& [offset, stride] : layouts) {
    // The counts include a single element, values on either side of 64, and lengths that do not
    // divide evenly by it, so the start, the inside and the leftover end of a stream are each
    // covered.
    for (const std::uint32_t count : {1u, 2u, 3u, 63u, 64u, 65u, 130u, 1'000u}) {
      SCOPED_TRACE(testing::Message() << "float" << N << ", offset " << offset << ", stride " << stride << ", " << count);
      // The strides in use are multiples of four, so the words fill the block exactly. The seed
      // changes with count and offset to vary the data between cases.
      Buffer data = finite_words(std::size_t{count} * stride / 4, count + offset);
      const auto decoded = floats<N>(data, count, offset, stride, true);
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_EQ(bits_of(*decoded), expected_bits<N>(data, count, offset, stride));
      // With one element all three places are the same; with more, the last is the one whose end
      // may coincide with the end of the buffer.
      for (const std::size_t at : {std::size_t{0}, std::size_t{count / 2}, std::size_t{count - 1}}) {
        for (const std::uint32_t bad : {0x7F80'0000u, 0xFFC0'0001u}) {
          Buffer planted = data;
          // The last component of the chosen element. For three floats at offset 12, stride 32 and
          // element 1 that is 12 + 32 + 8 = byte 52, which the error must name.
          const std::size_t byte = offset + std::size_t{stride} * at + 4 * (N - 1);
          // Writes the word with its most significant byte first, as the decoder reads it.
          for (std::size_t b = 0; b < 4; ++b) planted[byte + b] = static_cast<std::uint8_t>(bad >> (24 - 8 * b));
          EXPECT_EQ(floats<N>(planted, count, offset, stride, true).error(), (Error{byte, "nonfinite vertex component"}))
              << "element " << at;
          // Without the check the same data must decode, with the bits of the planted infinity or
          // NaN unchanged.
          const auto kept = floats<N>(planted, count, offset, stride, false);
          ASSERT_TRUE(kept) << kept.error().text();
          EXPECT_EQ(bits_of(*kept), expected_bits<N>(planted, count, offset, stride)) << "element " << at;
        }
      }
    }
  }
}

TEST(Mesh, LongFloatStreamsComeThroughBitForBitInEveryLayout) {
  // Pairs of offset and stride. They include tightly packed elements, gaps before or after, and
  // elements that end exactly at the stride, such as 24 + 8 = 32, where the last one also ends the
  // block.
  check_long_float_streams<2>({{0, 8}, {24, 32}, {4, 12}});
  check_long_float_streams<3>({{0, 12}, {4, 16}, {12, 32}, {20, 32}, {0, 32}});
  check_long_float_streams<4>({{0, 16}, {16, 32}, {4, 20}});
}

TEST(Mesh, AnInterleavedBlockCountsEveryNonFiniteNormalOfALongMesh) {
  // The usual vertex block: float3 position, float3 normal and float2 UV in 32 bytes.
  constexpr std::uint32_t vertices = 300;
  Buffer data = finite_words(vertices * 8, 7);
  // Both ends, three neighbours around 64 and one place further in. The vertices are distinct, so
  // the expected count is simply the length of this list.
  const std::size_t planted[] = {0, 63, 64, 65, 200, vertices - 1};
  for (const std::size_t v : planted) {
    // The bad component varies with the vertex. Vertex 64 gives 32 x 64 + 12 + 4 x 1 = byte 2064,
    // the y of its normal.
    const std::size_t byte = 32 * v + 12 + 4 * (v % 3);
    data[byte] = 0x7F;
    // 0x7F supplies the upper seven exponent bits and this bit the eighth. The fraction keeps its
    // generated value, so the result may be an infinity or a NaN; either one counts.
    data[byte + 1] |= 0x80;  // an exponent of all ones
  }
  std::vector<std::uint16_t> indices(vertices);
  // Runs backwards from 299 to 0, so it uses each vertex once and has the largest index first.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>(vertices - 1 - i);
  std::vector<Element> nodes;
  nodes.push_back(writer::data_block(
      {"b", vertices, {{"Vertex", "float3", 0, 32}, {"Normal", "float3", 12, 32}, {"ST", "float2", 24, 32}}, data}));
  nodes.push_back(writer::render_data_source({"m", {{"b", 0}, {"b", 1}, {"b", 2}}, indices, std::nullopt}));
  const Package p = package(std::move(nodes));
  const auto meshes = read_static_meshes(p.tree);
  ASSERT_TRUE(meshes) << meshes.error().text();
  const Mesh& m = meshes->front();
  EXPECT_EQ(bits_of(m.positions), expected_bits<3>(data, vertices, 0, 32));
  // The planted normals are included here: counting them must not alter their bits.
  EXPECT_EQ(bits_of(m.normals), expected_bits<3>(data, vertices, 12, 32));
  EXPECT_EQ(bits_of(m.uvs), expected_bits<2>(data, vertices, 24, 32));
  EXPECT_EQ(m.indices, indices);
  EXPECT_EQ(m.nonfinite_normals, std::size(planted));
  EXPECT_EQ(m.nonfinite_uvs, 0u);
}

TEST(Mesh, LongIndexListsComeThroughWholeWhereverTheirLargestLies) {
  constexpr std::uint32_t vertices = 3'000;
  std::vector<Element> block;
  block.push_back(writer::data_block(
      {"b", vertices, {{"Vertex", "float3", 0, 12}}, writer::float_data(std::vector<float>(vertices * 3, 0.0f))}));
  // Multiples of three again, chosen around 256 and its multiples: 255 and 258, then 519, 771 and
  // 2,049, which run a little past 512, 768 and 2,048.
  for (const std::size_t length : {255u, 258u, 519u, 771u, 2'049u}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{256}, length / 2, length - 1}) {
      // Places 255 and 256 do not exist in the shortest list.
      if (at >= length) continue;
      SCOPED_TRACE(testing::Message() << length << " indices, the largest at " << at);
      std::vector<std::uint16_t> indices(length);
      // The filler stays between 258 and 2,257, well below the planted 2,999 or 3,000.
      for (std::size_t i = 0; i < length; ++i) indices[i] = static_cast<std::uint16_t>(258 + (i * 37) % 2'000);
      for (const std::uint16_t largest : {std::uint16_t{vertices - 1}, std::uint16_t{vertices}}) {
        // The second pass overwrites the same place, so the list needs no restoring between the
        // accepted index and the refused one.
        indices[at] = largest;
        std::vector<Element> nodes = block;
        nodes.push_back(writer::render_data_source({"m", {{"b", 0}}, indices, vertices - 1}));
        const Package p = package(std::move(nodes));
        const auto r = read_meshes(p.tree);
        if (largest < vertices) {
          ASSERT_TRUE(r) << r.error().text();
          EXPECT_EQ(r->front().indices, indices);
        } else {
          EXPECT_EQ(r.error(), (Error{offset_of(p.tree, "INDEXSOURCEDATA"), "index exceeds vertex count"}));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor_formats::mesh
