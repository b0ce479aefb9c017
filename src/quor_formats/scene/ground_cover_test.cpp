/*
 * Checks the ground cover readers against small files built in memory: patches from raw bytes,
 * draw distances from binary XML and cover types from a PSSG tree. Valid input is compared field
 * by field with exact floats, and damaged input has to give an exact message and, in all but one
 * check, an exact offset. The patch tests start from one 96-byte file and change a single thing in
 * it for most cases, so the offsets noted in that builder are the ones the expected errors name.
 * The other tests build their input with fixture writers, parse it with the container reader and
 * pass the result to the reader under test.
 */
#include "quor_formats/scene/ground_cover.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/scene/ground_cover_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/testing/patch.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::ground_cover {
namespace {

using Buffer = std::vector<std::uint8_t>;
using quor_formats::testing::with_f32_le;
using quor_formats::testing::with_u32_le;
namespace writer = quor_fixtures::ground_cover;

// One patch of one triangle, byte by byte from the format's tables.
Buffer hand_written() {
  quor_fixtures::ByteWriter w;
  w.u32_le(1);                                                    // 0: patches
  w.f32_le(0).f32_le(0).f32_le(0).f32_le(2).f32_le(0).f32_le(2);  // 4: bounds
  w.u32_le(3).u32_le(1);                                          // 28: vertices, triangles
  w.f32_le(0).f32_le(0).f32_le(0);                                // 36: vertices
  w.f32_le(2).f32_le(0).f32_le(0);
  w.f32_le(0).f32_le(0).f32_le(2);
  // The indices are 0, 2, 1 and not in ascending order, so a reader that sorted or rewound them
  // would fail the comparison.
  w.u16_le(0).u16_le(2).u16_le(1);  // 72: triangle
  // Each vertex has six bytes for twelve types, four bits a type with the low half first. 0x0F is
  // therefore 15 for type 1 and 0 for type 2, and in the next row 0x58 is 8 for type 1 and 5 for
  // type 2, while the last byte 0xF0 is 15 for type 12.
  w.u8(0x0F).u8(0).u8(0).u8(0).u8(0).u8(0);  // 78: weights, type 1 full
  w.u8(0x58).u8(0).u8(0).u8(0).u8(0).u8(0xF0);  // type 1 8/15, type 2 5/15, type 12 full
  w.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);  // none, to 96
  return std::move(w).take();
}

Result<Distances> distances(std::vector<std::pair<std::string, std::string>> attributes) {
  const auto bytes = quor_fixtures::binxml::write(writer::distances(std::move(attributes)));
  const auto document = binxml::read(bytes);
  // A function that returns a value cannot use the ASSERT macros, so the helper records a failure
  // with EXPECT.
  EXPECT_TRUE(document) << document.error().text();
  return read_distances(*document);
}

TEST(GroundCover, ReadsTheHandWrittenPatchFile) {
  const Buffer bytes = hand_written();
  const auto patches = read_patches(bytes);
  ASSERT_TRUE(patches) << patches.error().text();
  ASSERT_EQ(patches->size(), 1u);
  const Patch& p = (*patches)[0];
  EXPECT_EQ(p.bounds, (std::array<float, 6>{0, 0, 0, 2, 0, 2}));
  EXPECT_EQ(p.positions, (std::vector<std::array<float, 3>>{{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}));
  EXPECT_EQ(p.triangles, (std::vector<std::array<std::uint16_t, 3>>{{0, 2, 1}}));
  ASSERT_EQ(p.weights.size(), 3u);
  EXPECT_EQ(p.weights[0], (std::array<float, 12>{1}));
  // The comparison is exact, so the reader has to arrive at the same float as the stored step
  // divided by 15.0f. The steps of one vertex need not add up to 15: here they are 8, 5 and 15.
  EXPECT_EQ(p.weights[1], (std::array<float, 12>{8 / 15.0f, 5 / 15.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(p.weights[2], (std::array<float, 12>{}));
  // The fixture writer has to give back the same 96 bytes from steps of 0 to 15, which ties it to
  // the hand-written layout before other checks rely on it.
  EXPECT_EQ(writer::write_patches({{{0, 0, 0, 2, 0, 2},
                                    p.positions,
                                    p.triangles,
                                    {{15}, {8, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15}, {}}}}),
            bytes);

  // Two patches show that the second is read from where the first ends. The square from x 4,
  // height 1, z 0 with side 4 has its third corner at (8, 1, 4).
  const auto two = read_patches(writer::write_patches({writer::square(0, 1, 0, 4), writer::square(4, 1, 0, 4)}));
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ((*two)[1].positions[2], (std::array<float, 3>{8, 1, 4}));
  // A file with a patch count of zero is valid and gives an empty list.
  EXPECT_TRUE(read_patches(writer::write_patches({})).value().empty());
}

TEST(GroundCover, RefusesBadPatchFiles) {
  const Buffer good = hand_written();
  Buffer trailing = good;
  trailing.push_back(0);
  // An offset names the field that could not be read or accepted. Ten bytes hold the first bound
  // at 4 but cut the second, hence 8. Both count limits report 28, where the pair of counts
  // starts, and missing vertex, triangle or weight data reports 36, where that data starts.
  // Writing 0x00010003 at 74 makes the second index 3 and leaves the third at 1, so with three
  // vertices the error is at 74. With a patch count of 2, the second patch is missed at 96.
  const struct {
    const char* what;
    Buffer bytes;
    Error error;
  } cases[] = {
      {"three bytes", Buffer(3, 0), {0, "truncated grass patch file"}},
      {"too many patches", with_u32_le(good, 0, 100'001), {0, "too many grass patches"}},
      {"bounds cut", Buffer(good.begin(), good.begin() + 10), {8, "truncated grass patch file"}},
      {"vertex count cut", Buffer(good.begin(), good.begin() + 30), {28, "truncated grass patch file"}},
      {"triangle count cut", Buffer(good.begin(), good.begin() + 34), {32, "truncated grass patch file"}},
      {"bound not finite",
       with_f32_le(good, 12, std::numeric_limits<float>::infinity()),
       {12, "nonfinite grass patch bound"}},
      {"too many vertices", with_u32_le(good, 28, 65'537), {28, "grass patch counts exceed bound"}},
      {"too many triangles", with_u32_le(good, 32, 1'000'001), {28, "grass patch counts exceed bound"}},
      {"data cut", Buffer(good.begin(), good.end() - 1), {36, "truncated grass patch"}},
      {"index out of range", with_u32_le(good, 74, 0x00010003), {74, "grass triangle index out of range"}},
      {"a second patch missing", with_u32_le(good, 0, 2), {96, "truncated grass patch file"}},
      {"a trailing byte", trailing, {96, "trailing grass patch bytes"}},
  };
  for (const auto& c : cases) {
    const auto result = read_patches(c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // At the bounds: 65,536 vertices pass the count check (and then lack their data).
  EXPECT_EQ(read_patches(with_u32_le(good, 28, 65'536)).error().message, "truncated grass patch");
  // The size limit is tested before the content. These zero bytes would otherwise read as no
  // patches followed by trailing bytes.
  EXPECT_EQ(read_patches(Buffer(max_patch_bytes + 1, 0)).error(), (Error{0, "grass patch file exceeds bound"}));
}

TEST(GroundCover, DrawDistances) {
  // A distance that is not given keeps its own default, whatever the others are set to.
  EXPECT_EQ(distances({{"lod0", "200"}}).value(), (Distances{200, 40, 20, 10, 0.7f}));
  EXPECT_EQ(distances({}).value(), Distances{});
  // White space around a number is allowed, attribute order does not matter and an unknown
  // attribute with a valid number is ignored. "-0" is accepted, and since -0.0f equals 0.0f the
  // comparison does not tell the two apart.
  EXPECT_EQ(
      distances(
          {{"fadestart", " 0.5 "}, {"lod0", "100"}, {"lod1", "50"}, {"lod2", "25"}, {"lod3", "-0"}, {"colour", "3"}})
          .value(),
      (Distances{100, 50, 25, -0.0f, 0.5f}));
  // 1e39 is beyond the largest 32-bit float, about 3.4e38, so it is refused like the infinity
  // written out.
  for (const char* bad : {"x", "", "-1", "inf", "nan", "1e39"}) {
    EXPECT_EQ(distances({{"lod1", bad}}).error(), (Error{0, "invalid ground cover distance"})) << bad;
    // Attributes with unknown names are parsed too, so a bad value in one of them fails the whole
    // element.
    EXPECT_EQ(distances({{"lod0", "200"}, {"unknown", bad}}).error(), (Error{0, "invalid ground cover distance"}))
        << bad;
  }

  // The first such element of the document.
  quor_fixtures::binxml::Element root = writer::distances({{"lod3", "3"}});
  // The copy is changed to 4 afterwards, so a result of 3 can only come from the first of the two
  // elements.
  root.children.push_back(root.children[0]);
  root.children[1].attributes = {{"lod3", "4"}};
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto document = binxml::read(bytes);
  ASSERT_TRUE(document);
  EXPECT_EQ(read_distances(*document).value().lod3, 3.0f);

  const auto none = quor_fixtures::binxml::write({"groundcover", {}, std::nullopt, {}});
  EXPECT_EQ(read_distances(binxml::read(none).value()).error(), (Error{0, "ground cover draw distances absent"}));
}

// The bytes are declared before the tree and so are destroyed after it. Keeping the package on the
// heap lets its owner be passed on without moving either of them.
struct Package {
  Buffer bytes;
  pssg::Tree tree;
};

// The package read back; the tree views `bytes`, so the package keeps them.
std::unique_ptr<Package> package(std::vector<quor_fixtures::pssg::Element> blocks) {
  auto p = std::make_unique<Package>();
  p->bytes = quor_fixtures::pssg::write({"PSSGDATABASE", {}, {{"LIBRARY", {}, std::move(blocks), std::nullopt}}, std::nullopt});
  auto tree = pssg::read_tree(p->bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  // After a failed read the tree stays empty, and the test goes on with the failure already
  // recorded.
  if (tree) p->tree = std::move(*tree);
  return p;
}

TEST(GroundCover, ReadsCoverTypesSortedWithTheirSprites) {
  writer::Sprite odd = writer::sprite(2.5f, 0.5f, 1.5f, 0.8f, 1.2f);
  odd.corners[2] = {0.25f, 2};
  odd.texture[3] = {0.125f, 0.75f};
  // A data block with nothing but an element count is passed over without an error. A cover type
  // block that lacks only its type number is refused, as the next test shows.
  auto other = quor_fixtures::pssg::Element{"DATABLOCK", {{"elementCount", quor_fixtures::pssg::u32(3)}}, {}, std::nullopt};
  // Type 7 stands before type 2 in the file, so the order expected below can only come from
  // sorting by number. Sprites keep their file order within a type.
  const auto p = package({writer::cover_type(7, {writer::sprite(15)}, 4), other,
                          writer::cover_type(2, {writer::sprite(15), odd})});
  const auto types = read_types(p->tree);
  ASSERT_TRUE(types) << types.error().text();
  ASSERT_EQ(types->size(), 2u);
  const CoverType& first = (*types)[0];
  EXPECT_EQ(first.number, 2u);
  EXPECT_EQ(first.second, 0u);
  ASSERT_EQ(first.sprites.size(), 2u);
  EXPECT_EQ(first.sprites[0].user, (std::array<float, 5>{15, 1, 1, 1, 1}));
  EXPECT_EQ(first.sprites[1].user, (std::array<float, 5>{2.5f, 0.5f, 1.5f, 0.8f, 1.2f}));
  EXPECT_EQ(first.sprites[1].corners[2], (std::array<float, 2>{0.25f, 2}));
  EXPECT_EQ(first.sprites[1].corners[0], (std::array<float, 2>{-0.5f, 0}));
  EXPECT_EQ(first.sprites[1].texture[3], (std::array<float, 2>{0.125f, 0.75f}));
  EXPECT_EQ((*types)[1].number, 7u);
  EXPECT_EQ((*types)[1].second, 4u);
  // The temporary package lives until the end of the whole expression, so the bytes behind the
  // tree are still there while it is read.
  EXPECT_TRUE(read_types(package({})->tree).value().empty());
}

TEST(GroundCover, RefusesBadCoverTypesAtTheirBlock) {
  namespace fw = quor_fixtures::pssg;
  // Builds a valid block of type 3 with two sprites and one attribute changed. The attribute is
  // replaced where it stands, or added if the writer did not set it, so it never occurs twice.
  const auto with = [](std::string name, std::vector<std::uint8_t> value) {
    fw::Element b = writer::cover_type(3, {writer::sprite(15), writer::sprite(1)});
    bool replaced = false;
    for (auto& a : b.attributes) {
      if (a.name == name) a.value = value, replaced = true;
    }
    if (!replaced) b.attributes.push_back({name, value});
    return b;
  };
  fw::Element cut = writer::cover_type(3, {writer::sprite(15), writer::sprite(1)});
  cut.children[0].data->pop_back();
  fw::Element no_data = writer::cover_type(3, {writer::sprite(15)});
  no_data.children.clear();
  fw::Element nan = writer::cover_type(3, {writer::sprite(std::numeric_limits<float>::quiet_NaN())});
  fw::Element no_number = writer::cover_type(3, {writer::sprite(15)});
  std::erase_if(no_number.attributes, [](const fw::Attribute& a) { return a.name == "typeNumber"; });
  // Five user floats, four corners and four texture points of two floats each make a sprite of 84
  // bytes. A stride of 80 is thus too small, and at 88 the second sprite would end at byte 172 of
  // 168. Types 0 and 13 lie just outside the twelve that a patch has weights for. The count of
  // 65,537 has to be refused as a count, before the data is found too short for it.
  const struct {
    const char* what;
    std::vector<fw::Element> blocks;
    std::string_view message;
  } cases[] = {
      {"type 0", {with("typeNumber", fw::u32(0))}, "ground cover type number out of range"},
      {"type 13", {with("typeNumber", fw::u32(13))}, "ground cover type number out of range"},
      {"no type number", {no_number}, "required attribute absent"},
      {"a second type 3", {writer::cover_type(3, {writer::sprite(1)}), with("stride", fw::u32(84))},
       "duplicate ground cover type"},
      {"half floats", {with("dataType", fw::string("half"))}, "unsupported ground cover data type"},
      {"no sprites", {with("elementCount", fw::u32(0))}, "ground cover sprite count out of range"},
      {"too many sprites", {with("elementCount", fw::u32(65'537))}, "ground cover sprite count out of range"},
      {"stride below a sprite", {with("stride", fw::u32(80))}, "ground cover stride too small"},
      {"stride beyond the data", {with("stride", fw::u32(88))}, "ground cover sprites exceed their data"},
      {"data a byte short", {cut}, "ground cover sprites exceed their data"},
      {"no data", {no_data}, "ground cover block without data"},
      {"a NaN weight", {nan}, "nonfinite ground cover sprite"},
  };
  for (const auto& c : cases) {
    const auto p = package(c.blocks);
    const auto result = read_types(p->tree);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    // Each refusal names the offset of its (last) cover type block.
    std::uint64_t block = 0;
    // Later blocks overwrite the offset, so the last one remains. That matters for the duplicate
    // type, where the second block is the one refused; the other cases have a single block.
    for (std::size_t n = 0; n < p->tree.nodes.size(); ++n) {
      if (p->tree.name(n) == "DATABLOCK") block = p->tree.nodes[n].offset;
    }
    EXPECT_EQ(result.error().offset, block) << c.what;
  }
}

}  // namespace
}  // namespace quor_formats::ground_cover
