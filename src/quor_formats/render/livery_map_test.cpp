/*
 * Builds small packages with the fixture writers, parses them and checks the maps or the error
 * message that come back. The tests start from one valid quad source and alter a single thing at a
 * time, so a result can be traced to one rule of the reader. They cover the order of maps and
 * triangles, what is passed over without error, what fails, and the exact limits of strides and
 * index ranges. Bytes, tree and maps stay together in one object because the later ones view the
 * earlier.
 */
#include "quor_formats/render/livery_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/render/livery_package.hpp"

namespace quor_formats::livery_map {
namespace {

namespace lp = quor_fixtures::livery_package;
namespace fp = quor_fixtures::pssg;

// A quad's four corners in the body texture and in the pattern, as two triangles.
lp::Source quad(std::string id) {
  // Body and pattern corners differ, so swapped streams would show, and the two triangles differ,
  // so their order shows too.
  return {std::move(id), {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0.5f, 0}, {1, 0.5f}, {0.5f, 1}, {0, 0.5f}}, {0, 1, 2, 0, 2, 3}};
}
// The fixed 0 and 4 open the vertex window to all four corners, leaving the index range as the
// thing a test varies.
lp::Instance draws(std::string source, std::uint32_t index_offset, std::uint32_t index_count) {
  return {"x0_main_body", std::move(source), 0, 4, index_offset, index_count};
}

// Members are filled from top to bottom, each from the one before, and `bytes` must not change
// once the tree is read.
struct Read {
  std::vector<std::uint8_t> bytes;
  pssg::Tree tree;
  Result<std::vector<LiveryMap>> maps;
};
// Kept on the heap: the tree and the maps view the bytes.
std::unique_ptr<Read> read_bytes(std::vector<std::uint8_t> bytes) {
  auto r = std::make_unique<Read>();
  r->bytes = std::move(bytes);
  // Parses the stored copy, not the parameter, whose contents have been moved out.
  auto tree = pssg::read_tree(r->bytes);
  EXPECT_TRUE(tree.has_value());
  r->tree = std::move(*tree);
  r->maps = read(r->tree);
  return r;
}

// Gives success a text of its own, so one string comparison serves passing and failing reads
// alike.
std::string message(const std::unique_ptr<Read>& r) { return r->maps ? "(read)" : std::string(r->maps.error().message); }

TEST(LiveryMap, MapsByIdWithTheirInstancesTrianglesInTheOrderMet) {
  // File order b before a; b drawn by two instances, the second first in its own buffer.
  const auto r = read_bytes(lp::write({quad("b_src"), quad("a_src"), quad("unused")},
                                      {draws("b_src", 3, 3), draws("a_src", 0, 6), draws("b_src", 0, 3)}));
  ASSERT_TRUE(r->maps.has_value()) << r->maps.error().text();
  ASSERT_EQ(r->maps->size(), 2u);
  const LiveryMap& a = (*r->maps)[0];
  const LiveryMap& b = (*r->maps)[1];
  EXPECT_EQ(a.id, "a_src");
  EXPECT_EQ(b.id, "b_src");
  EXPECT_EQ(a.indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
  // The instance met first starts at index 3 and gives 0, 2, 3; the later one starts at 0 and adds
  // 0, 1, 2. Sorting by offset would reverse them.
  EXPECT_EQ(b.indices, (std::vector<std::uint16_t>{0, 2, 3, 0, 1, 2}));
  ASSERT_EQ(b.body.size(), 4u);
  EXPECT_EQ(b.body[2], (std::array<float, 2>{1, 1}));
  EXPECT_EQ(b.pattern[1], (std::array<float, 2>{1, 0.5f}));
}

TEST(LiveryMap, InstancesOfOtherPartsOrShadersAreNotMaps) {
  // A valid source alone is not enough: without an instance it yields no map.
  EXPECT_TRUE(read_bytes(lp::write({quad("s")}, {}))->maps->empty());
  // Each of these four instances breaks one condition: the wheel has no listed body part, the next
  // lacks "x0_", the third has another shader and the last names a source that is not there.
  lp::Instance wheel = draws("s", 0, 6);
  wheel.part = "x0_wheel_fl";
  lp::Instance lod = draws("s", 0, 6);
  lod.part = "x1_main_body";
  lp::Instance glass = draws("s", 0, 6);
  glass.shader = "Window Glass";
  lp::Instance dangling = draws("missing", 0, 6);
  const auto r = read_bytes(lp::write({quad("s")}, {wheel, lod, glass, dangling}));
  ASSERT_TRUE(r->maps.has_value()) << r->maps.error().text();
  EXPECT_TRUE(r->maps->empty());
  // An instance drawing nothing still makes its source a map, with no triangles.
  const auto empty = read_bytes(lp::write({quad("s")}, {draws("s", 0, 0)}));
  // Zero indices are a multiple of three and leave no vertex to test, so the instance is accepted.
  ASSERT_EQ(empty->maps->size(), 1u);
  EXPECT_TRUE(empty->maps->front().indices.empty());
}

TEST(LiveryMap, OtherStreamKindsSkipTheSourceSkinIndicesAreIgnored) {
  // A position stream among the two ST streams: the source is passed over without error.
  auto with_vertex = lp::source_nodes(quad("s"));
  with_vertex.insert(with_vertex.begin(), fp::data_block({"pos", 4, {{"Vertex", "float3", 0, 12}}, fp::float_data(std::vector<float>(12))}));
  // The render source is the last node at this point, so the instance may only be appended
  // afterwards. Placed first, the position stream is met before either ST stream.
  with_vertex.back().children.insert(with_vertex.back().children.begin(),
                                     fp::node("RENDERSTREAM", {fp::text("dataBlock", "#pos"), fp::word("subStream", 0)}));
  with_vertex.push_back(lp::instance_node(draws("s", 0, 6)));
  const auto skipped = read_bytes(lp::write_nodes(with_vertex));
  ASSERT_TRUE(skipped->maps.has_value()) << skipped->maps.error().text();
  EXPECT_TRUE(skipped->maps->empty());

  auto with_skin = lp::source_nodes(quad("s"));
  // Four vertices of four bytes fill the 16-byte payload. The stream sits where the position
  // stream did above, but here only the stream is dropped and the two ST streams still make a map.
  with_skin.insert(with_skin.begin(), fp::data_block({"skin", 4, {{"SkinIndices", "uchar4", 0, 4}}, std::vector<std::uint8_t>(16)}));
  with_skin.back().children.insert(with_skin.back().children.begin(),
                                   fp::node("RENDERSTREAM", {fp::text("dataBlock", "#skin"), fp::word("subStream", 0)}));
  with_skin.push_back(lp::instance_node(draws("s", 0, 6)));
  const auto kept = read_bytes(lp::write_nodes(with_skin));
  ASSERT_TRUE(kept->maps.has_value()) << kept->maps.error().text();
  EXPECT_EQ(kept->maps->size(), 1u);
}

TEST(LiveryMap, MalformedSourcesFailAtTheirNode) {
  struct Case {
    const char* name;
    // The adjustments index the nodes by place: 0 is the body block, 1 the pattern block and 2 the
    // render source, whose children are the two streams and then the index source. The lambdas
    // capture nothing, so they convert to plain function pointers.
    void (*adjust)(std::vector<fp::Element>&);
    const char* message;
  };
  // Each case keeps the other checks satisfied. The stride case has 32 bytes for 4 vertices of
  // stride 8, so only 8 < 1 + 8 refuses it; seven indices come with a count of 7, so only the
  // division by three fails.
  const std::vector<Case> cases{
      {"one ST stream", [](auto& n) { n[2].children.erase(n[2].children.begin() + 1); }, "livery source needs two ST streams"},
      {"unequal streams",
       [](auto& n) {
         // Three vertices of 8 bytes match the 24-byte payload, so the layout passes and the
         // lengths, 4 against 3, are what differ.
         n[1] = fp::data_block({"s_pattern", 3, {{"ST", "float2", 0, 8}}, fp::float_data(std::vector<float>(6))});
       },
       "livery ST streams differ in length"},
      {"unresolved block", [](auto& n) { fp::set(n[2].children[0], "dataBlock", fp::string("#nowhere")); },
       "unresolved livery data block"},
      {"substream past the block's", [](auto& n) { fp::set(n[2].children[0], "subStream", fp::u32(1)); },
       "livery substream out of range"},
      {"stride offset + 7",
       [](auto& n) { n[0] = fp::data_block({"s_body", 4, {{"ST", "float2", 1, 8}}, fp::float_data(std::vector<float>(8))}); },
       "livery ST stream layout"},
      {"seven indices", [](auto& n) { fp::set(n[2].children[2], "count", fp::u32(7)); n[2].children[2].children[0].data = fp::ushort_data({0, 1, 2, 0, 2, 3, 1}); },
       "livery index buffer"},
      {"count 6 for 9 values",
       [](auto& n) { fp::set(n[2].children[2], "count", fp::u32(6)); n[2].children[2].children[0].data = fp::ushort_data({0, 1, 2, 0, 2, 3, 1, 2, 3}); },
       "livery index buffer"},
      {"index equal to the vertex count", [](auto& n) { n[2].children[2].children[0].data = fp::ushort_data({0, 1, 2, 0, 2, 4}); },
       "livery index buffer"},
      {"line list", [](auto& n) { fp::set(n[2].children[2], "primitive", fp::string("lines")); },
       "livery indices are not ushort triangles"},
      {"no index source", [](auto& n) { n[2].children.pop_back(); }, "livery source without indices"},
  };
  for (const Case& c : cases) {
    // No instance is added: a source is checked whether or not anything draws from it.
    auto nodes = lp::source_nodes(quad("s"));
    c.adjust(nodes);
    const auto r = read_bytes(lp::write_nodes(nodes));
    EXPECT_EQ(message(r), c.message) << c.name;
    // Every failure but the stream layout's names a node of the file.
    if (!r->maps) {
      // Comparing the two truths tests both directions: the layout error must have offset 0 and
      // the other errors must not.
      EXPECT_EQ(r->maps.error().offset == 0, std::string_view(c.message) == "livery ST stream layout") << c.name;
    }
  }
  // A stride of exactly offset + 8 holds the stream.
  auto exact = lp::source_nodes(quad("s"));
  // The nines fill the four bytes ahead of each pair. Vertex 1 starts at byte 4 + 12 = 16, the
  // fifth float, and reads 1, 0; a nine in the result would mean a wrong offset.
  exact[0] = fp::data_block({"s_body", 4, {{"ST", "float2", 4, 12}}, fp::float_data({9, 0, 0, 9, 1, 0, 9, 1, 1, 9, 0, 1})});
  exact.push_back(lp::instance_node(draws("s", 0, 6)));
  const auto r = read_bytes(lp::write_nodes(exact));
  ASSERT_TRUE(r->maps.has_value()) << r->maps.error().text();
  EXPECT_EQ(r->maps->front().body[1], (std::array<float, 2>{1, 0}));
}

TEST(LiveryMap, InstanceRangesAreChecked) {
  // The range would end at 3 + 6 = 9, past the quad's six indices.
  const auto past = read_bytes(lp::write({quad("s")}, {draws("s", 3, 6)}));
  EXPECT_EQ(message(past), "livery instance index range");
  // At the instance's node: the last node of the file, past every source node.
  const std::size_t last = past->tree.nodes.size() - 1;
  EXPECT_EQ(past->maps.error().offset, past->tree.nodes[last].offset);
  // Four indices fit the buffer and the vertex window, so only the whole-triangle rule refuses
  // them.
  EXPECT_EQ(message(read_bytes(lp::write({quad("s")}, {draws("s", 0, 4)}))), "livery instance vertex range");
  lp::Instance narrow = draws("s", 0, 3);
  // The window now covers vertices 1 to 3, and the first triangle's vertex 0 falls below it.
  narrow.stream_offset = 1;
  narrow.element_count = 3;
  EXPECT_EQ(message(read_bytes(lp::write({quad("s")}, {narrow}))), "livery instance vertex range");
  // Moved down to 0, the window covers 0 to 2, exactly the vertices of the first triangle, so the
  // same three indices pass.
  narrow.stream_offset = 0;
  EXPECT_EQ(message(read_bytes(lp::write({quad("s")}, {narrow}))), "(read)");
}

}  // namespace
}  // namespace quor_formats::livery_map
