/*
 * Serialises small PSSG databases in memory, parses them again and checks the OSD meshes that come
 * out, or the error and the node offset it names. A test lists data blocks and render sources,
 * `read` turns them into a tree and hands that to `sources`, and the test compares the result.
 * Expected offsets are looked up in the same parsed tree by element name and order of appearance,
 * so no file position is written out by hand. The refusal cases damage an element that would
 * otherwise be accepted, and so show which check answers and where it reports.
 */
#include "quor_formats/display/osd_mesh.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::osd {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Keeps the serialised bytes and the tree beside the result, so that a test can still ask for node
// offsets after the mesh reader has refused the input.
struct Read {
  Buffer bytes;
  std::optional<pssg::Tree> tree;
  // Starts as an error: if the database does not parse, the result cannot pass for a successful
  // read of no meshes.
  std::expected<std::map<std::string, Mesh>, Error> meshes = std::unexpected(Error{});

  // `nth` counts from zero among nodes of that name, in tree order. It needs a parsed tree, since
  // `tree` is dereferenced unchecked. If too few nodes match, the test is marked as failed and 0
  // comes back.
  std::uint64_t offset(std::string_view element, std::size_t nth = 0) const {
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
      // The decrement runs only where the name matches, because `&&` stops early. With `nth` 1,
      // the first match compares 1 with 0 and leaves 0, and the second match returns.
      if (tree->name(i) == element && nth-- == 0) return tree->nodes[i].offset;
    }
    ADD_FAILURE() << "no " << element;
    return 0;
  }
};

// Puts all nodes in one library, so blocks and sources keep the order in which the test lists
// them. Several tests depend on that order, both for `offset` and for which of two equal ids comes
// later.
Read read(std::vector<Element> nodes) {
  Read r{writer::write(writer::database({writer::library("DATA", std::move(nodes))})), std::nullopt};
  auto tree = pssg::read_tree(r.bytes);
  // The message is streamed only when the expectation fails, so `error()` is not called on a tree
  // that was read.
  EXPECT_TRUE(tree) << tree.error().text();
  if (!tree) return r;
  r.tree = std::move(*tree);
  r.meshes = sources(*r.tree);
  return r;
}

// Three positions as hand-written big-endian floats: (1, 2, 3), (-1, 0, 0.5), (0, 0, 1).
Buffer three_positions() {
  quor_fixtures::ByteWriter w;
  for (const float v : {1.0f, 2.0f, 3.0f, -1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f}) w.f32_be(v);
  return std::move(w).take();
}

// One tightly packed float3 stream: offset 0, stride 12, and 36 bytes for the default three
// positions. The count and the data are not compared here, so a caller that changes one must pass
// the other to match.
Element positions_block(std::string id = "p", std::uint32_t count = 3, Buffer data = three_positions()) {
  return writer::data_block({std::move(id), count, {{"Vertex", "float3", 0, 12}}, std::move(data)});
}

// A source over the given streams with an index source of the given format and bytes.
Element source(std::string id, const std::vector<writer::RenderStreamDescription>& streams, std::string format,
               std::optional<Buffer> index_bytes, std::string primitive = "triangles") {
  // The writer puts the index source last among the children, after the render streams, and the
  // index source's own first child carries the payload. The edits below rely on both places.
  Element e = writer::render_data_source({std::move(id), streams, {}, std::nullopt});
  Element& indices = e.children.back();
  writer::set(indices, "format", writer::string(format));
  writer::set(indices, "primitive", writer::string(primitive));
  if (index_bytes) {
    indices.children.front().data = std::move(*index_bytes);
  } else {
    // Dropping the child leaves an index source with a format and a primitive but no payload,
    // which is not the same as a payload of no bytes.
    indices.children.clear();
  }
  return e;
}

Buffer ushorts(const std::vector<std::uint16_t>& v) { return writer::ushort_data(v); }

TEST(OsdMesh, ReadsPositionsIndicesAndStreams) {
  quor_fixtures::ByteWriter interleaved;  // normal (float3) then colour (ARGB) then ST (half2), stride 20
  // Each pair is one vertex's ST. 0x3C00 is 1, 0x3800 is 0.5, 0xBC00 is -1, 0x0001 is subnormal
  // and 0x7C00 is infinity, so normal, signed, subnormal and non-finite halves are all converted.
  const std::uint16_t halves[3][2] = {{0x3C00, 0x0000}, {0x3800, 0xBC00}, {0x0001, 0x7C00}};
  for (int i = 0; i < 3; ++i) {
    interleaved.f32_be(0).f32_be(0).f32_be(1);
    // The second byte is the vertex number, so a colour read from the wrong vertex or in another
    // byte order shows up.
    interleaved.u8(0xff).u8(static_cast<std::uint8_t>(i)).u8(2).u8(3);
    interleaved.u16_be(halves[i][0]).u16_be(halves[i][1]);
  }
  // A stream is named by block id and substream number: `n` 0 is the normal at byte 0, `n` 1 the
  // colour at 12 and `n` 2 the ST at 16 of each 20-byte vertex.
  const auto r = read({
      positions_block(),
      writer::data_block({"n", 3, {{"Normal", "float3", 0, 20}, {"Color", "uint_color_argb", 12, 20}, {"ST", "half2", 16, 20}},
                          std::move(interleaved).take()}),
      source("mesh", {{"p", 0}, {"n", 0}, {"n", 1}, {"n", 2}}, "ushort", ushorts({0, 1, 2, 2, 1, 0})),
  });
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  ASSERT_EQ(r.meshes->count("mesh"), 1u);
  const Mesh& m = r.meshes->at("mesh");
  EXPECT_EQ(m.positions, (std::vector<std::array<float, 3>>{{1, 2, 3}, {-1, 0, 0.5f}, {0, 0, 1}}));
  EXPECT_EQ(m.normals, (std::vector<std::array<float, 3>>(3, {0, 0, 1})));
  // Colours stay in the order of the file, alpha first, and are not rearranged to RGBA.
  EXPECT_EQ(m.colours, (std::vector<std::array<std::uint8_t, 4>>{{0xff, 0, 2, 3}, {0xff, 1, 2, 3}, {0xff, 2, 2, 3}}));
  ASSERT_EQ(m.uvs.size(), 3u);
  EXPECT_EQ(m.uvs[0], (std::array<float, 2>{1.0f, 0.0f}));
  EXPECT_EQ(m.uvs[1], (std::array<float, 2>{0.5f, -1.0f}));
  EXPECT_EQ(m.uvs[2][0], std::ldexp(1.0f, -24));  // the smallest subnormal half
  EXPECT_EQ(m.uvs[2][1], INFINITY);
  EXPECT_TRUE(m.uvws.empty());
  EXPECT_EQ(m.indices, (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 0}));
}

TEST(OsdMesh, IndexSources) {
  // 7 bytes of ushorts: three indices, the odd byte ignored.
  auto r = read({positions_block(), source("m", {{"p", 0}}, "ushort", Buffer{0, 0, 0, 1, 0, 2, 9})});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_EQ(r.meshes->at("m").indices, (std::vector<std::uint16_t>{0, 1, 2}));

  // 32-bit indices up to the 16-bit limit, trailing bytes ignored. 65,535 needs as many positions.
  const std::uint32_t count = 65'536;
  // The eleven index bytes are 0, then 0x0000FFFF, then three left over. The result has two
  // entries, the second being 65,535, which is also the last of the 65,536 positions.
  r = read({positions_block("p", count, Buffer(std::size_t{count} * 12, 0)),
            source("m", {{"p", 0}}, "uint", Buffer{0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0})});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_EQ(r.meshes->at("m").indices, (std::vector<std::uint16_t>{0, 65'535}));
  // The second index is 0x00010000, or 65,536, one more than 16 bits hold. It is refused at the
  // index source as too wide, before it could count as a disagreement with the positions.
  r = read({positions_block("p", count, Buffer(std::size_t{count} * 12, 0)),
            source("m", {{"p", 0}}, "uint", Buffer{0, 0, 0, 0, 0, 1, 0, 0})});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERINDEXSOURCE"), "OSD index beyond 16 bits"}));

  // No index data: an empty list. No index source: refused, even without streams.
  r = read({positions_block(), source("m", {{"p", 0}}, "ushort", std::nullopt)});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_TRUE(r.meshes->at("m").indices.empty());
  Element bare = writer::node("RENDERDATASOURCE", {writer::text("id", "bare")});
  r = read({bare});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "render source without indices"}));

  // Each pair has one unsupported word: the format, the primitive, then the format again. The last
  // shows that formats are matched with their case, since `uint` is accepted above.
  for (const auto& [format, primitive] : {std::pair{"short", "triangles"}, {"ushort", "tristrip"}, {"UINT", "triangles"}}) {
    r = read({positions_block(), source("m", {{"p", 0}}, format, ushorts({0}), primitive)});
    EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERINDEXSOURCE"), "unsupported OSD index source"})) << format;
  }
}

// With offset 4 and stride 16, the third float3 starts at 4 + 2 x 16 = 36 and ends at 48, so 48
// bytes are enough and 47 are not. With offset 4 and stride 12 an element would end at 16, past
// its stride. A count of 0 is refused even with data present.
TEST(OsdMesh, StreamBounds) {
  // Element count 0, an element wider than the stride, a last element past the data.
  const struct {
    std::uint32_t count;
    std::uint32_t offset;
    std::uint32_t stride;
    std::size_t data;
    bool ok;
  } cases[] = {
      {0, 0, 12, 36, false}, {3, 4, 12, 36, false}, {3, 0, 12, 35, false},
      {3, 0, 12, 36, true},  {3, 4, 16, 48, true},  {3, 4, 16, 47, false},  {1, 0, 12, 12, true},
  };
  for (const auto& c : cases) {
    // The index list is empty, so no index can disagree with the positions and only the stream
    // bounds decide each case.
    const auto r = read({writer::data_block({"p", c.count, {{"Vertex", "float3", c.offset, c.stride}}, Buffer(c.data, 0)}),
                         source("m", {{"p", 0}}, "ushort", ushorts({}))});
    if (c.ok) {
      EXPECT_TRUE(r.meshes) << c.count << " " << c.offset << " " << c.stride << " " << c.data;
    } else {
      EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCKSTREAM"), "OSD stream exceeds its data block"}))
          << c.count << " " << c.offset << " " << c.stride << " " << c.data;
    }
  }
  // The bounds apply to streams whose render type is ignored, too.
  auto r = read({writer::data_block({"p", 3, {{"Vertex", "float3", 0, 12}, {"Tangent", "float4", 0, 12}}, three_positions()}),
                 source("m", {{"p", 0}, {"p", 1}}, "ushort", ushorts({}))});
  // A float4 takes 16 bytes and cannot fit a stride of 12. Index 1 is the Tangent stream, the
  // second in the block; the Vertex stream before it is in bounds.
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCKSTREAM", 1), "OSD stream exceeds its data block"}));
}

// The error's offset tells which element is at fault: the render stream for a bad reference or
// substream, the data block for a missing payload, and the block's own stream for a bad format or
// too few components.
TEST(OsdMesh, RefusesUnresolvedAndMalformedStreams) {
  auto r = read({positions_block(), source("m", {{"q", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERSTREAM"), "unresolved data block"}));
  // The block has a single stream, numbered 0, so 1 is the first number out of range.
  r = read({positions_block(), source("m", {{"p", 1}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERSTREAM"), "substream out of range"}));
  Element no_data = positions_block();
  // The payload is the block's last child, so this removes the data and leaves the stream
  // description.
  no_data.children.pop_back();
  r = read({no_data, source("m", {{"p", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCK"), "data block without data"}));
  // The format must match as a whole name; `float3` with a letter after it is not read as
  // `float3`.
  r = read({writer::data_block({"p", 3, {{"Vertex", "float3x", 0, 12}}, three_positions()}),
            source("m", {{"p", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCKSTREAM"), "unsupported OSD stream format"}));
  Element unhashed = source("m", {{"p", 0}}, "ushort", ushorts({}));
  // A block with id `p` exists, but a reference must begin with `#`, so the bare id is refused and
  // not looked up.
  writer::set(unhashed.children.front(), "dataBlock", writer::string("p"));
  r = read({positions_block(), unhashed});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERSTREAM"), "expected local reference"}));

  // Too few components for the role.
  for (const auto& [render, type] : {std::pair{"Vertex", "float2"}, {"Normal", "half2"}, {"ST", "uint_color_argb"}}) {
    // A stride of 8 and 24 bytes hold three elements of each of these types, so the bounds are met
    // and the component count is what fails. `DATABLOCKSTREAM` 1 is the stream of `x`, after that
    // of `p`.
    r = read({positions_block(), writer::data_block({"x", 3, {{render, type, 0, 8}}, Buffer(24, 0)}),
              source("m", {{"p", 0}, {"x", 0}}, "ushort", ushorts({}))});
    EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCKSTREAM", 1), "OSD stream has too few components"})) << render;
  }
}

// A data block's element count, formats and payload are gathered once for every stream that
// uses it; what is wrong with a block is reported only by a stream that uses it, in the order
// each stream reads it: its formats, its payload, then its count.
TEST(OsdMesh, ABlocksPartsAnswerOnlyTheStreamsThatUseIt) {
  const auto without_count = [](Element block) {
    writer::remove(block, "elementCount");
    return block;
  };
  const auto with_count = [](Element block, Buffer count) {
    writer::set(block, "elementCount", std::move(count));
    return block;
  };
  // The damaged block comes first, yet the read succeeds because no stream names it. Index 2 also
  // needs all three positions of `p`.
  auto r = read({without_count(positions_block("unused")), positions_block(), source("m", {{"p", 0}}, "ushort", ushorts({2}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_EQ(r.meshes->at("m").positions.size(), 3u);

  r = read({without_count(positions_block()), source("m", {{"p", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCK"), "required attribute absent"}));
  // The count is present but two bytes long, which gives a different message from an absent one at
  // the same block.
  r = read({with_count(positions_block(), Buffer(2, 0)), source("m", {{"p", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCK"), "expected four-byte integer attribute"}));
  // The substream and the payload come first.
  r = read({without_count(positions_block()), source("m", {{"p", 1}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERSTREAM"), "substream out of range"}));
  // Both the count and the payload are missing here; the error names the payload, so that is
  // looked at first.
  Element bare = without_count(positions_block());
  bare.children.pop_back();
  r = read({bare, source("m", {{"p", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCK"), "data block without data"}));

  // Formats count wherever they stand among the block's children, and only the first payload
  // counts: here it holds one position, too few for three.
  Element mixed = positions_block();
  // The children now run: a 12-byte payload, the Vertex stream, the 36-byte payload, and, once
  // added below, the Normal stream. Substream 1 is therefore that Normal, although a payload
  // stands between the two streams.
  mixed.children.insert(mixed.children.begin(), writer::raw("DATABLOCKDATA", Buffer(12, 0)));
  mixed.children.push_back(writer::node("DATABLOCKSTREAM", {writer::text("renderType", "Normal"), writer::text("dataType", "float3"),
                                                            writer::word("offset", 0), writer::word("stride", 12)}));
  r = read({mixed, source("m", {{"p", 1}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("DATABLOCKSTREAM", 1), "OSD stream exceeds its data block"}));
  // With 36 bytes in the first payload both streams fit. They share offset 0 and stride 12, so the
  // normals repeat the positions and the first is (1, 2, 3).
  mixed.children.front().data = three_positions();
  r = read({mixed, source("m", {{"p", 0}, {"p", 1}}, "ushort", ushorts({2}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_EQ(r.meshes->at("m").normals.size(), 3u);
  EXPECT_EQ(r.meshes->at("m").normals[0], (std::array<float, 3>{1, 2, 3}));
}

TEST(OsdMesh, TextureCoordinateAndColourStreams) {
  Buffer uvw;
  // The values 0 to 8 make each component tell its own place: vertex 1 holds 3, 4 and 5.
  for (int i = 0; i < 9; ++i) {
    const auto bytes = writer::f32(static_cast<float>(i));
    uvw.insert(uvw.end(), bytes.begin(), bytes.end());
  }
  auto r = read({positions_block(), writer::data_block({"t2", 3, {{"ST", "float2", 0, 8}}, Buffer(24, 0)}),
                 writer::data_block({"t3", 3, {{"ST", "float3", 0, 12}}, uvw}),
                 source("m", {{"p", 0}, {"t2", 0}, {"t3", 0}}, "ushort", ushorts({}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  // The uvs are the zeros of `t2`. Taken from the three-component set they would have been (0, 1),
  // (3, 4) and (6, 7).
  EXPECT_EQ(r.meshes->at("m").uvs, (std::vector<std::array<float, 2>>(3, {0, 0})));
  EXPECT_EQ(r.meshes->at("m").uvws, (std::vector<std::array<float, 3>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
  // A three-component set alone gives both.
  r = read({positions_block(), writer::data_block({"t3", 3, {{"ST", "float3", 0, 12}}, uvw}),
            source("m", {{"p", 0}, {"t3", 0}}, "ushort", ushorts({}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_EQ(r.meshes->at("m").uvs, (std::vector<std::array<float, 2>>{{0, 1}, {3, 4}, {6, 7}}));

  // A colour stream of floats is ignored; a second ARGB stream is refused.
  r = read({positions_block(), writer::data_block({"c", 3, {{"Color", "float4", 0, 16}}, Buffer(48, 0)}),
            source("m", {{"p", 0}, {"c", 0}}, "ushort", ushorts({}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  EXPECT_TRUE(r.meshes->at("m").colours.empty());
  r = read({positions_block(), writer::data_block({"c", 3, {{"Color", "uint_color_argb", 0, 4}}, Buffer(12, 7)}),
            source("m", {{"p", 0}, {"c", 0}, {"c", 0}}, "ushort", ushorts({}))});
  // The same valid stream is named twice, so only the repetition is at fault. `RENDERSTREAM` 2 is
  // the third stream of the source, the second to name the colours.
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERSTREAM", 2), "duplicate OSD colour stream"}));
  // Colours must fill their block exactly.
  r = read({positions_block(), writer::data_block({"c", 3, {{"Color", "uint_color_argb", 0, 4}}, Buffer(16, 7)}),
            source("m", {{"p", 0}, {"c", 0}}, "ushort", ushorts({}))});
  // Three colours take 12 bytes and the block holds 16. The ordinary bounds would allow the four
  // spare bytes, but colours are held to the stricter rule.
  ASSERT_FALSE(r.meshes);
  EXPECT_EQ(r.meshes.error().message, "unsupported ARGB color layout");
}

TEST(OsdMesh, StreamsMustAgree) {
  // 4 positions with an index 4; 4 positions and 3 normals; 3 positions and 4 UVs.
  auto r = read({positions_block("p", 4, Buffer(48, 0)), source("m", {{"p", 0}}, "ushort", ushorts({0, 1, 4}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "OSD mesh streams disagree"}));
  // Index 3 is the last of four positions and is accepted, which places the limit exactly between
  // 3 and 4.
  r = read({positions_block("p", 4, Buffer(48, 0)), source("m", {{"p", 0}}, "ushort", ushorts({0, 1, 3}))});
  EXPECT_TRUE(r.meshes);
  // The index list is empty, so the refusal rests on the counts alone: 4 positions against 3
  // normals.
  r = read({positions_block("p", 4, Buffer(48, 0)), writer::data_block({"n", 3, {{"Normal", "float3", 0, 12}}, three_positions()}),
            source("m", {{"p", 0}, {"n", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "OSD mesh streams disagree"}));
  r = read({positions_block(), writer::data_block({"t", 4, {{"ST", "float2", 0, 8}}, Buffer(32, 0)}),
            source("m", {{"p", 0}, {"t", 0}}, "ushort", ushorts({}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "OSD mesh streams disagree"}));
  // uvws are not checked; an index into an empty position list is.
  r = read({positions_block(), writer::data_block({"t", 4, {{"ST", "float3", 0, 12}}, Buffer(48, 0)}),
            writer::data_block({"t2", 3, {{"ST", "float2", 0, 8}}, Buffer(24, 0)}),
            source("m", {{"p", 0}, {"t2", 0}, {"t", 0}}, "ushort", ushorts({}))});
  // `t2` supplies the three uvs that match the positions. Without it, the four-element set would
  // have given four uvs as well and been refused.
  EXPECT_TRUE(r.meshes) << (r.meshes ? "" : r.meshes.error().text());
  // With no streams there are no positions, so even index 0 is out of range.
  r = read({source("m", {}, "ushort", ushorts({0}))});
  EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "OSD mesh streams disagree"}));
}

TEST(OsdMesh, LongStreamsReadAlikePackedOrInterleaved) {
  // 517 positions (more than two runs of 256, not a multiple of four) whose floats each have
  // four distinct bytes: packed at stride 12 and interleaved with a pad word at stride 16.
  const std::uint32_t count = 517;
  std::vector<std::array<float, 3>> expected(count);
  quor_fixtures::ByteWriter packed;
  quor_fixtures::ByteWriter interleaved;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The value changes with both vertex and component, so a component taken from a neighbouring
    // place does not compare equal.
    for (std::size_t c = 0; c < 3; ++c) expected[i][c] = -1.25f * static_cast<float>(i) + 0.001f * static_cast<float>(c) + 7.0e-3f;
    for (const float v : expected[i]) packed.f32_be(v);
    for (const float v : expected[i]) interleaved.f32_be(v);
    // The pad word must not reach the result: a reader that ignored the stride of 16 would take it
    // for a coordinate.
    interleaved.u32_be(0xdeadbeef);
  }
  // 1,001 indices (not a multiple of eight) with the largest at the first, a middle and the last.
  for (const std::size_t at : {std::size_t{0}, std::size_t{500}, std::size_t{1'000}}) {
    // 1,001 is 125 groups of eight and one more, so place 1,000 falls outside the full groups,
    // while 0 and 500 lie within them.
    std::vector<std::uint16_t> indices(1'001);
    // The remainder keeps these indices below 500, so the 516 set next is the single largest
    // wherever it is put.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>((i * 37) % 500);
    indices[at] = count - 1;
    for (const auto& [stride, data] : {std::pair{12u, packed.bytes()}, std::pair{16u, interleaved.bytes()}}) {
      auto r = read({writer::data_block({"p", count, {{"Vertex", "float3", 0, stride}}, data}),
                     source("m", {{"p", 0}}, "ushort", ushorts(indices))});
      ASSERT_TRUE(r.meshes) << r.meshes.error().text();
      EXPECT_EQ(r.meshes->at("m").positions, expected) << stride;
      EXPECT_EQ(r.meshes->at("m").indices, indices) << stride << " " << at;
      // One index past the last position is refused wherever it stands.
      indices[at] = count;
      r = read({writer::data_block({"p", count, {{"Vertex", "float3", 0, stride}}, data}),
                source("m", {{"p", 0}}, "ushort", ushorts(indices))});
      EXPECT_EQ(r.meshes.error(), (Error{r.offset("RENDERDATASOURCE"), "OSD mesh streams disagree"})) << stride << " " << at;
      // The list is restored because the second layout uses it again and expects it to be valid at
      // first.
      indices[at] = count - 1;
    }
  }
}

TEST(OsdMesh, LaterSourcesAndBlocksReplaceEarlierOnes) {
  // Both sources refer to `p`, and index 2 is valid only against the later block of three
  // positions; against the first block's single position it would be refused. The surviving list
  // {2} shows that the later source won too.
  const auto r = read({positions_block("p", 1, Buffer(12, 0)), positions_block(),
                       source("m", {{"p", 0}}, "ushort", ushorts({0})), source("m", {{"p", 0}}, "ushort", ushorts({2}))});
  ASSERT_TRUE(r.meshes) << r.meshes.error().text();
  ASSERT_EQ(r.meshes->size(), 1u);
  EXPECT_EQ(r.meshes->at("m").positions.size(), 3u);
  EXPECT_EQ(r.meshes->at("m").indices, (std::vector<std::uint16_t>{2}));
}

}  // namespace
}  // namespace quor_formats::osd
