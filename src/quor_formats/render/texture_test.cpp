/*
 * Runs the texture readers and DDS builders over small PSSG packages made in memory and compares
 * records, header words and error offsets with expected values. One package is written field by
 * field, which checks the reader without the fixture writers; the others go through `package` and
 * `read`. Texture records are views, so the package buffer has to stay alive for as long as a
 * record is in use. The two tables of cases settle when a mip chain is kept and which texture
 * nodes are refused.
 */
#include "quor_formats/render/texture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_formats::texture {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;

// Puts the word together byte by byte, so the result doesn't depend on the host's byte order.
// There is no range check, which is why the tests assert a buffer's size before reading deep into
// it.
std::uint32_t le32(const Buffer& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | (std::uint32_t{bytes[offset + 1]} << 8) | (std::uint32_t{bytes[offset + 2]} << 16) |
         (std::uint32_t{bytes[offset + 3]} << 24);
}

Buffer package(std::vector<writer::Element> textures) {
  return writer::write(writer::database({writer::library("TEXTURE", std::move(textures))}));
}

// Keeps the package bytes beside the tree parsed from them, because records read from the tree
// point into `bytes`. Moving a `Read` keeps the vector's storage and so the views; a copy's tree
// would still refer to the source's bytes.
struct Read {
  Buffer bytes;
  pssg::Tree tree;
};

// Stores the package in the result first and parses it there, so that views refer to the buffer
// that is returned. A parse failure is recorded as a test failure and leaves the tree empty.
Read read(std::vector<writer::Element> textures) {
  Read r{package(std::move(textures)), {}};
  auto tree = pssg::read_tree(r.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  if (tree) r.tree = std::move(*tree);
  return r;
}

// A payload of `size` bytes counting up, so levels are told apart.
Buffer counting(std::size_t size) {
  Buffer out(size);
  // The step of 7 is odd, so a value comes back only after 256 bytes: 1, 8, 15, and at index 37
  // the sum 260 is cut to 4.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// Returns a copy of the record, but its spans still point into `r.bytes`, so `r` must outlive the
// result. The checks are EXPECT because ASSERT works only in functions that return void.
Texture only(const Read& r) {
  auto textures = read_textures(r.tree);
  EXPECT_TRUE(textures) << textures.error().text();
  EXPECT_EQ(textures->size(), 1u);
  return textures->front();
}

// A texture package written field by field from the format's tables, without the writers: a
// 4 x 4 "dxt1" texture "t" with one mip level and its 16-byte payload 0, 1, 2, ... 15.
Buffer hand_written() {
  quor_fixtures::ByteWriter w;
  const auto name = [&](std::uint32_t id, std::string_view text) { w.u32_be(id).u32_be(static_cast<std::uint32_t>(text.size())).text(text); };
  // A string value starts with its own length, so the attribute size is four more than the text:
  // "dxt1" is stored with size 8, then length 4, then the text.
  const auto string = [&](std::uint32_t id, std::string_view text) {
    w.u32_be(id).u32_be(static_cast<std::uint32_t>(text.size() + 4)).u32_be(static_cast<std::uint32_t>(text.size())).text(text);
  };
  const auto integer = [&](std::uint32_t id, std::uint32_t value) { w.u32_be(id).u32_be(4).u32_be(value); };
  // The zero holds the place of the file size, patched last. The 8 and 3 match the eight attribute
  // names and three node names declared below.
  w.text("PSSG").u32_be(0).u32_be(8).u32_be(3);
  name(1, "TEXTURE");
  // The count of attribute names that follow for this node name. Attribute ids run on across node
  // names, so the block's two are 7 and 8.
  w.u32_be(6);
  name(1, "id");
  name(2, "width");
  name(3, "height");
  name(4, "texelFormat");
  name(5, "imageBlockCount");
  name(6, "numberMipMapLevels");
  name(2, "TEXTUREIMAGEBLOCK");
  w.u32_be(2);
  name(7, "typename");
  name(8, "size");
  name(3, "TEXTUREIMAGEBLOCKDATA");
  w.u32_be(0);
  const std::size_t texture = w.size();
  // A node starts with its id, its size and the size of its attributes. Both sizes are zero until
  // the content is written and then patched at +4 and +8.
  w.u32_be(1).u32_be(0).u32_be(0);
  const std::size_t texture_attributes = w.size();
  string(1, "t");
  integer(2, 4);
  integer(3, 4);
  string(4, "dxt1");
  integer(5, 1);
  integer(6, 1);
  // Here 77 bytes: 13 for the id, 16 for the format and 12 for each of the four integers.
  w.patch_u32_be(texture + 8, static_cast<std::uint32_t>(w.size() - texture_attributes));
  const std::size_t block = w.size();
  w.u32_be(2).u32_be(0).u32_be(0);
  const std::size_t block_attributes = w.size();
  string(7, "Raw");
  integer(8, 16);
  w.patch_u32_be(block + 8, static_cast<std::uint32_t>(w.size() - block_attributes));
  // The node size counts the four bytes of the attribute size field as well as the 16 payload
  // bytes. The attribute size is zero because this node has none.
  w.u32_be(3).u32_be(4 + 16).u32_be(0);
  for (std::uint8_t i = 0; i < 16; ++i) w.u8(i);
  // Block, texture and file all end at the last payload byte, so the three sizes are measured from
  // the same end. Each leaves out the eight bytes up to and including its own size field: the
  // block takes 67 bytes and stores 59, the texture takes 156 and stores 148.
  w.patch_u32_be(block + 4, static_cast<std::uint32_t>(w.size() - block - 8));
  w.patch_u32_be(texture + 4, static_cast<std::uint32_t>(w.size() - texture - 8));
  w.patch_u32_be(4, static_cast<std::uint32_t>(w.size() - 8));
  return std::move(w).take();
}

TEST(Texture, ReadsTheHandWrittenPackage) {
  const Buffer bytes = hand_written();
  const auto tree = pssg::read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  const auto textures = read_textures(*tree);
  ASSERT_TRUE(textures) << textures.error().text();
  ASSERT_EQ(textures->size(), 1u);
  const Texture& t = textures->front();
  EXPECT_EQ(t.id, "t");
  EXPECT_EQ(t.width, 4u);
  EXPECT_EQ(t.mip_levels, 1u);
  // The payload closes the file, so the base level must start exactly 16 bytes before its end.
  EXPECT_EQ(t.base.data(), bytes.data() + bytes.size() - 16) << "a view into the package";
  EXPECT_EQ(Buffer(t.base.begin(), t.base.end()), (Buffer{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Buffer(t.mips.begin(), t.mips.end()), (Buffer{8, 9, 10, 11, 12, 13, 14, 15}));
  // 4 x 4 then 2 x 2: one block each.
  const Dds dds = t.validated_dds();
  EXPECT_EQ(dds.levels, 2u);
  EXPECT_EQ(dds.bytes.size(), 128u + 16u);
  // The size of the base level alone, one 8-byte block, not of the whole chain.
  EXPECT_EQ(le32(dds.bytes, 20), 8u);
}

TEST(Texture, FullDxt1ChainGivesNineLevels) {
  // The full 256 x 256 DXT1 chain: 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8 bytes. The
  // last three levels, 4 x 4, 2 x 2 and 1 x 1, still take a whole block each.
  const Buffer payload = counting(43'704);
  const Read r = read({writer::texture({.id = "sky", .width = 256, .height = 256, .mip_levels = 8, .payload = payload})});
  const Texture t = only(r);
  EXPECT_EQ(t.id, "sky");
  EXPECT_EQ(t.base.size(), 32'768u);
  EXPECT_EQ(t.mips.size(), 43'704u - 32'768u);
  EXPECT_EQ(t.base.data() + t.base.size(), t.mips.data()) << "views into one payload";
  EXPECT_EQ(t.format, Format::Dxt1);

  const Dds dds = t.validated_dds();
  EXPECT_EQ(dds.levels, 9u);
  // Fatal on a mismatch, since the reads below index into the header and payload.
  ASSERT_EQ(dds.bytes.size(), 128u + 43'704u);
  EXPECT_EQ(Buffer(dds.bytes.begin(), dds.bytes.begin() + 4), (Buffer{'D', 'D', 'S', ' '}));
  EXPECT_EQ(le32(dds.bytes, 4), 124u);
  // Compared with the base-only DXT5 header in the next test, 0x81007, this has 0x20000 set as
  // well, because the header announces a mip chain.
  EXPECT_EQ(le32(dds.bytes, 8), 0xA1007u);
  EXPECT_EQ(le32(dds.bytes, 12), 256u);
  EXPECT_EQ(le32(dds.bytes, 16), 256u);
  EXPECT_EQ(le32(dds.bytes, 20), 32'768u);
  EXPECT_EQ(le32(dds.bytes, 28), 9u);
  EXPECT_EQ(le32(dds.bytes, 76), 32u);
  EXPECT_EQ(le32(dds.bytes, 80), 4u);
  EXPECT_EQ(Buffer(dds.bytes.begin() + 84, dds.bytes.begin() + 88), (Buffer{'D', 'X', 'T', '1'}));
  EXPECT_EQ(le32(dds.bytes, 108), 0x401008u);
  // Among these, 88, 92 and 104 are words that a "ui8x4" header fills and a block format leaves at
  // zero.
  for (const std::size_t zero : {24u, 32u, 88u, 92u, 104u, 112u, 124u}) EXPECT_EQ(le32(dds.bytes, zero), 0u) << zero;
  EXPECT_EQ(Buffer(dds.bytes.begin() + 128, dds.bytes.end()), payload);
}

// Both textures are non-square, so a swap of height at 12 and width at 16 would show. The 8 x 4
// DXT5 base is two 16-byte blocks, 32 bytes; the 4 x 8 "ui8x4" base is 32 texels of 4 bytes, 128
// bytes.
TEST(Texture, BaseDdsHeaderForEachFormat) {
  const Read r = read({writer::texture({.id = "a", .width = 8, .height = 4, .format = "dxt5"}),
                       writer::texture({.id = "b", .width = 4, .height = 8, .format = "ui8x4"})});
  const auto textures = read_textures(r.tree);
  ASSERT_TRUE(textures) << textures.error().text();
  ASSERT_EQ(textures->size(), 2u);

  const Buffer dxt = (*textures)[0].base_dds();
  ASSERT_EQ(dxt.size(), 128u + 32u);
  EXPECT_EQ(le32(dxt, 8), 0x81007u);
  EXPECT_EQ(le32(dxt, 12), 4u);
  EXPECT_EQ(le32(dxt, 16), 8u);
  EXPECT_EQ(le32(dxt, 20), 32u);
  // A file with the base alone stores 0 as its level count, not 1.
  EXPECT_EQ(le32(dxt, 28), 0u);
  EXPECT_EQ(Buffer(dxt.begin() + 84, dxt.begin() + 88), (Buffer{'D', 'X', 'T', '5'}));
  EXPECT_EQ(le32(dxt, 108), 0x1000u);

  const Buffer rgba = (*textures)[1].base_dds();
  ASSERT_EQ(rgba.size(), 128u + 128u);
  EXPECT_EQ(le32(rgba, 8), 0x100Fu);
  // For uncompressed texels this word is the length of one row, 4 texels x 4 bytes, where the
  // block formats put the size of the whole level.
  EXPECT_EQ(le32(rgba, 20), 16u) << "pitch";
  EXPECT_EQ(le32(rgba, 80), 0x41u);
  EXPECT_EQ(le32(rgba, 84), 0u);
  EXPECT_EQ(le32(rgba, 88), 32u);
  // The masks for red, green, blue and alpha, in that order. Read as a little-endian word, a texel
  // therefore lies in memory as blue, green, red, alpha.
  EXPECT_EQ(le32(rgba, 92), 0x00FF0000u);
  EXPECT_EQ(le32(rgba, 96), 0x0000FF00u);
  EXPECT_EQ(le32(rgba, 100), 0x000000FFu);
  EXPECT_EQ(le32(rgba, 104), 0xFF000000u);
  EXPECT_EQ(le32(rgba, 108), 0x1000u);
}

// A chain is used whole or not at all: when the payload doesn't match the stored level count, the
// DDS file holds just the base. Zero padding after a non-square chain is cut off and the levels
// are kept.
TEST(Texture, ChainsThatDoNotMatchFallBackToTheBase) {
  Buffer padded_square = counting(43'704);
  // Eight zero bytes past the exact square chain. They are enough to lose the mip levels here,
  // while the non-square case keeps all nine with 16 zero bytes behind them.
  padded_square.resize(43'712, 0);
  // 256 x 128 DXT5: 32768 + 8192 + 2048 + 512 + 128 + 32 + 16 + 16 + 16 bytes.
  const std::size_t chain = 43'728;
  Buffer padded = counting(chain);
  padded.resize(chain + 16, 0);
  Buffer dirty = padded;
  // Lies inside the 16 bytes of padding, so the levels themselves are unchanged and only the test
  // for zero bytes can reject the chain.
  dirty[chain + 5] = 1;
  Buffer too_much = counting(chain);
  // 2064 zero bytes, 16 above the 2048 limit, so that the length alone is what rejects them.
  too_much.resize(chain + 2064, 0);
  const struct {
    const char* what;
    writer::TextureDescription texture;
    std::uint32_t levels;
    std::size_t bytes;  // after the header
  } cases[] = {
      {"square chain with padding", {.id = "t", .width = 256, .height = 256, .mip_levels = 8, .payload = padded_square}, 1, 32'768},
      {"non-square chain with a zero block", {.id = "t", .width = 256, .height = 128, .format = "dxt5", .mip_levels = 8, .payload = padded}, 9, chain},
      {"padding with a non-zero byte", {.id = "t", .width = 256, .height = 128, .format = "dxt5", .mip_levels = 8, .payload = dirty}, 1, 32'768},
      {"padding above 2048 bytes", {.id = "t", .width = 256, .height = 128, .format = "dxt5", .mip_levels = 8, .payload = too_much}, 1, 32'768},
      {"exact non-square chain", {.id = "t", .width = 256, .height = 128, .format = "dxt5", .mip_levels = 8, .payload = counting(chain)}, 9, chain},
      {"no mip levels", {.id = "t", .width = 256, .height = 256, .mip_levels = 0, .payload = counting(43'704)}, 1, 32'768},
      {"more levels than the chain has", {.id = "t", .width = 256, .height = 256, .mip_levels = 9, .payload = counting(43'704)}, 1, 32'768},
      {"level count above 31", {.id = "t", .width = 8, .height = 8, .mip_levels = 32, .payload = counting(32)}, 1, 32},
      {"short chain", {.id = "t", .width = 8, .height = 8, .mip_levels = 1, .payload = counting(40)}, 2, 40},
      {"ui8x4 chain", {.id = "t", .width = 4, .height = 4, .format = "ui8x4", .mip_levels = 2, .payload = counting(64 + 16 + 4)}, 3, 84},
  };
  // The expected sizes leave out the 128-byte header. In "more levels than the chain has", 9
  // levels below the base would make 10, but 256 halves down to 1 after 8 steps. "Short chain"
  // shows that a chain may stop early: 32 + 8 bytes for 8 x 8 and 4 x 4.
  for (const auto& c : cases) {
    const Read r = read({writer::texture(c.texture)});
    const Dds dds = only(r).validated_dds();
    EXPECT_EQ(dds.levels, c.levels) << c.what;
    EXPECT_EQ(dds.bytes.size(), 128 + c.bytes) << c.what;
    // A lone base is stored as 0, though `levels` reports 1.
    EXPECT_EQ(le32(dds.bytes, 28), c.levels == 1 ? 0u : c.levels) << c.what;
  }
}

TEST(Texture, RefusesBadTextureNodes) {
  // Starts from a well-formed 8 x 8 texture and applies one change, so the expected message can
  // come from that change alone.
  const auto with = [](auto change) {
    writer::Element t = writer::texture({.id = "t", .width = 8, .height = 8});
    change(t);
    return t;
  };
  // Width 16388 is a multiple of 4, so it breaks only the upper limit. In "two image blocks" the
  // declared count stays 1 and disagrees with the two children.
  const struct {
    const char* what;
    writer::Element texture;
    std::string_view message;
    // Faults inside the image block are reported at the block's offset, the others at the
    // texture's.
    bool at_block;
  } cases[] = {
      {"width 6", writer::texture({.id = "t", .width = 6, .height = 8, .payload = Buffer(64)}), "unsupported texture dimensions", false},
      {"width 16388", writer::texture({.id = "t", .width = 16'388, .height = 4, .payload = Buffer(8)}), "unsupported texture dimensions", false},
      {"height 0", writer::texture({.id = "t", .width = 4, .height = 0, .payload = Buffer(8)}), "unsupported texture dimensions", false},
      {"upper-case format", writer::texture({.id = "t", .format = "DXT1"}), "unsupported texture format", false},
      {"two image blocks declared", with([](auto& t) { writer::set(t, "imageBlockCount", writer::u32(2)); }), "only one image block supported", false},
      {"two image blocks", with([](auto& t) { t.children.push_back(t.children.front()); }), "texture image block count mismatch", false},
      {"no width", with([](auto& t) { writer::remove(t, "width"); }), "required attribute absent", false},
      {"block not raw", with([](auto& t) { writer::set(t.children[0], "typename", writer::string("Zip")); }), "only Raw texture image blocks supported", true},
      {"block without data", with([](auto& t) { t.children[0].children.clear(); }), "expected one texture data child", true},
      {"block with another child", with([](auto& t) { t.children[0].children[0].name = "TEXTUREIMAGE"; }), "expected one texture data child", true},
      {"size differs", with([](auto& t) { writer::set(t.children[0], "size", writer::u32(33)); }), "texture data size mismatch", true},
      {"truncated base", with([](auto& t) {
         // An 8 x 8 DXT1 base needs 32 bytes. The "size" attribute is lowered to 31 too, or the
         // size mismatch would be reported instead.
         t.children[0].children[0].data->resize(31);
         writer::set(t.children[0], "size", writer::u32(31));
       }), "truncated base texture blocks", true},
  };
  for (const auto& c : cases) {
    // The package itself must still parse: the refusal is expected from `read_textures`, not from
    // `read_tree`.
    const Read r = read({c.texture});
    const auto textures = read_textures(r.tree);
    ASSERT_FALSE(textures) << c.what;
    EXPECT_EQ(textures.error().message, c.message) << c.what;
    // Node 0 is the database and 1 the library; 2 the texture and 3 its block.
    EXPECT_EQ(textures.error().offset, r.tree.nodes[c.at_block ? 3 : 2].offset) << c.what;
  }
}

TEST(Texture, NamedTexturesAndWrap) {
  const Read r = read({writer::texture({.id = "a", .wrap_s = 2, .wrap_t = 1}), writer::texture({.id = "b", .wrap_t = 2}),
                       writer::texture({.id = "c"})});
  // Asked out of order and with a repeat; the result follows the nodes and holds "c" once.
  const std::vector<std::string_view> wanted = {"c", "a", "c"};
  const auto named = read_named(r.tree, wanted);
  ASSERT_TRUE(named) << named.error().text();
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ((*named)[0].id, "a");
  EXPECT_EQ((*named)[1].id, "c");
  EXPECT_EQ(read_named(r.tree, {}).value().size(), 0u);

  EXPECT_EQ(wrap(r.tree, "a"), (std::pair{Wrap::Clamp, Wrap::Repeat}));
  EXPECT_EQ(wrap(r.tree, "b"), (std::pair{Wrap::Repeat, Wrap::Clamp}));
  EXPECT_EQ(wrap(r.tree, "c"), (std::pair{Wrap::Repeat, Wrap::Repeat}));
  // No node can be blamed for an absent id, so the offset is 0.
  EXPECT_EQ(wrap(r.tree, "d").error(), (Error{0, "texture not found"}));

  // Many at once, in the order asked, repeats included; the first missing id fails the whole.
  const std::vector<std::string_view> ids = {"c", "a", "b", "a"};
  // Unlike `read_named`, the answers line up with the ids, so the second "a" gets its own entry.
  EXPECT_EQ(wraps(r.tree, ids), (std::vector<std::pair<Wrap, Wrap>>{
                                    {Wrap::Repeat, Wrap::Repeat}, {Wrap::Clamp, Wrap::Repeat}, {Wrap::Repeat, Wrap::Clamp}, {Wrap::Clamp, Wrap::Repeat}}));
  const std::vector<std::string_view> missing = {"a", "d", "e"};
  EXPECT_EQ(wraps(r.tree, missing).error(), (Error{0, "texture not found"}));
  EXPECT_EQ(wraps(r.tree, {}).value().size(), 0u);
}

TEST(Texture, WrapsTakeTheFirstTextureOfAnId) {
  // Two textures named "a": the first one's settings, for one id or many.
  const Read r = read({writer::texture({.id = "a", .wrap_s = 2}), writer::texture({.id = "a", .wrap_t = 2})});
  EXPECT_EQ(wrap(r.tree, "a"), (std::pair{Wrap::Clamp, Wrap::Repeat}));
  const std::vector<std::string_view> ids = {"a"};
  EXPECT_EQ(wraps(r.tree, ids), (std::vector<std::pair<Wrap, Wrap>>{{Wrap::Clamp, Wrap::Repeat}}));
}

TEST(Texture, NamedReadStillChecksEveryId) {
  writer::Element bad = writer::texture({.id = "b"});
  // The four bytes are taken as a string length of 9, but no text follows.
  writer::set(bad, "id", writer::u32(9));  // a length field with nothing after it
  const Read r = read({writer::texture({.id = "a"}), bad});
  const std::vector<std::string_view> wanted = {"a"};
  // Each texture takes three nodes, itself, its block and the data, so after the database and
  // library "a" is nodes 2 to 4 and "b" is node 5.
  EXPECT_EQ(read_named(r.tree, wanted).error(), (Error{r.tree.nodes[5].offset, "string attribute length mismatch"}));
  // An unwanted texture is not read further: its bad format goes unnoticed.
  writer::Element odd = writer::texture({.id = "b", .format = "rgb"});
  const Read s = read({writer::texture({.id = "a"}), odd});
  EXPECT_TRUE(read_named(s.tree, wanted));
  EXPECT_FALSE(read_textures(s.tree));
}

}  // namespace
}  // namespace quor_formats::texture
