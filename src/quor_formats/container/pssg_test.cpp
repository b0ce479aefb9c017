/*
 * Tests the PSSG reader through `inspect`, `read_tree` and the accessors of the tree that comes
 * back. Packages are built in memory, by hand, through the fixture writer or word by word; a test
 * then breaks a field or exceeds a limit and compares the refusal's message and, in most cases,
 * its exact offset. Expected offsets often come from a first good read of the same bytes, which
 * works because overwriting a word moves nothing else. A tree views the buffer it was read from,
 * so tests that read names, attributes or payloads keep that buffer in a named variable.
 */
#include "quor_formats/container/pssg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"

namespace quor_formats::pssg {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;

// Copies by range, not up to a terminator, so zero bytes survive: the value 1 as a big-endian word
// becomes a four-character string and can be compared with another one.
std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A package written field by field from the format's tables, independent of the writer:
// a root "ROOT" with n = 7 and one "TRANSFORM" child with id = "a" and a 4-byte payload.
Buffer hand_written() {
  // The offsets noted on the right are the ones the tests below patch and expect in errors.
  // Changing the length of any name here shifts every later offset and breaks those tables.
  ByteWriter w;
  w.text("PSSG").u32_be(117);                  // 0: magic, 4: declared size (125 - 8)
  w.u32_be(2).u32_be(2);                       // 8: A, 12: E
  w.u32_be(1).u32_be(4).text("ROOT");          // 16: element 1, name length, name
  w.u32_be(1);                                 // 28: attribute count
  w.u32_be(1).u32_be(1).text("n");             // 32: attribute 1 "n"
  w.u32_be(2).u32_be(9).text("TRANSFORM");     // 41: element 2
  w.u32_be(1);                                 // 58: attribute count
  w.u32_be(2).u32_be(2).text("id");            // 62: attribute 2 "id"
  // A node's size counts the bytes after the size word itself, so the root's is 125 - 80 = 45. The
  // attribute block size counts only what follows its own word: 8 bytes of identifier and value
  // size plus 4 of value make 12.
  w.u32_be(1).u32_be(45).u32_be(12);           // 72: root node: element, size, attribute block size
  w.u32_be(1).u32_be(4).u32_be(7);             // 84: n = 7
  // The size 21 is 4 for the block size word, 13 for the attribute block (8 + 5) and 4 for the
  // payload, which ends the child at 104 + 21 = 125, exactly where the root ends.
  w.u32_be(2).u32_be(21).u32_be(13);           // 96: child node
  w.u32_be(2).u32_be(5).u32_be(1).text("a");   // 108: id = "a"
  // No length stands before the payload: it is whatever the node's size leaves after the attribute
  // block, here 21 - 4 - 13 = 4 bytes.
  w.u8(0xde).u8(0xad).u8(0xbe).u8(0xef);       // 121: payload, to 125
  return std::move(w).take();
}

// Takes the package by value and overwrites four bytes in place, so the caller's good copy stays
// intact, the length is unchanged and only the chosen field is wrong.
Buffer with_word(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_be(offset, value);
  return std::move(w).take();
}

// Leaves the payload as `nullopt`, meaning none, and the attributes empty; tests fill in either
// one afterwards.
writer::Element element(std::string name, std::vector<writer::Element> children = {}) {
  return {std::move(name), {}, std::move(children), std::nullopt};
}

// Reads one known package with both entry points and compares every result with the offsets
// written down in `hand_written`, so neither the fixture writer nor a second read supplies the
// expected numbers.
TEST(Pssg, ReadsTheHandWrittenPackage) {
  const Buffer bytes = hand_written();
  const auto summary = inspect(bytes);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->length, 125u);
  EXPECT_EQ(summary->declared_size, 117u);
  EXPECT_EQ(summary->attribute_count, 2u);
  EXPECT_EQ(summary->root_element, 1u);
  EXPECT_EQ(summary->root_offset, 72u);
  // The root's header takes 12 bytes and its attribute block 12 more: 72 + 12 + 12 = 96, which is
  // also where the first child starts.
  EXPECT_EQ(summary->root_attributes_end, 96u);
  ASSERT_EQ(summary->elements.size(), 2u);
  EXPECT_EQ(summary->elements[0].name, "ROOT");
  EXPECT_EQ(summary->elements[1].name, "TRANSFORM");
  EXPECT_EQ(summary->elements[1].id, 2u);
  ASSERT_EQ(summary->elements[1].attributes.size(), 1u);
  EXPECT_EQ(summary->elements[1].attributes[0].name, "id");
  EXPECT_EQ(summary->elements[1].attributes[0].id, 2u);
  ASSERT_EQ(summary->root_attributes.size(), 1u);
  EXPECT_EQ(summary->root_attributes[0].id, 1u);
  // The attribute begins at 84 and its value 8 bytes later, after the identifier and the value
  // size. Comparing pointers proves that nothing was copied; comparing the bytes would not.
  EXPECT_EQ(summary->root_attributes[0].value().data(), bytes.data() + 92) << "values are views into the buffer";

  const auto tree = read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->nodes.size(), 2u);
  const Node& root = tree->nodes[0];
  const Node& child = tree->nodes[1];
  EXPECT_EQ(root.parent(), std::nullopt);
  // The children are walked as 32-bit indices; building a vector from the iterator pair widens
  // them so that they compare with `std::size_t` values.
  EXPECT_EQ(std::vector<std::size_t>(tree->children(0).begin(), tree->children(0).end()), std::vector<std::size_t>{1});
  EXPECT_EQ(root.offset, 72u);
  // An element that holds nodes gives no payload at all, which is different from a raw-data
  // element whose payload is empty.
  EXPECT_EQ(tree->data(0), std::nullopt);
  EXPECT_EQ(child.parent(), std::optional<std::size_t>(0));
  EXPECT_EQ(child.offset, 96u);
  EXPECT_EQ(child.element, 2u);
  ASSERT_TRUE(tree->data(1));
  // The payload start is computed from the header: 96 + 12 + 13 = 121, past the child's header and
  // attribute block.
  EXPECT_EQ(tree->data(1)->data(), bytes.data() + 121);
  EXPECT_EQ(tree->data(1)->size(), 4u);
  EXPECT_TRUE(tree->children(1).empty()) << "a payload in place of children";
  EXPECT_EQ(tree->name(0), "ROOT");
  EXPECT_EQ(tree->name(1), "TRANSFORM");
  EXPECT_EQ(tree->integer(0, "n"), 7u);
  EXPECT_EQ(tree->string(1, "id"), "a");
  // `attribute` gives the raw value, so the text's own four-byte length is included: 4 + 1 = 5.
  // `string` above strips it.
  EXPECT_EQ(tree->attribute(1, "id").value().size(), 5u);
}

// Ties the fixture writer to the hand-written bytes. The later tests build most of their packages
// with that writer, so a mistake in it shows up here first.
TEST(Pssg, WriterMatchesTheHandWrittenPackage) {
  writer::Element child = element("TRANSFORM");
  child.attributes.push_back({"id", writer::string("a")});
  child.data = Buffer{0xde, 0xad, 0xbe, 0xef};
  // The child is copied into the list as it stands, so its attributes and payload have to be set
  // before this line. The root's own attributes can still be added after it.
  writer::Element root = element("ROOT", {child});
  root.attributes.push_back({"n", writer::u32(7)});
  EXPECT_EQ(writer::write(root), hand_written());
}

// Cuts a package with nested nodes, an attribute, a payload and childless nodes at every length
// from 0 to one byte short. The declared size still names the full length, so no prefix can pass
// for a smaller package.
TEST(Pssg, EveryCutOfAPackageIsRefused) {
  writer::Element leaf = element("TRANSFORM");
  leaf.data = writer::floats({1.0f, 2.0f});
  writer::Element node = element("NODE", {leaf, element("NODE")});
  node.attributes.push_back({"id", writer::string("x")});
  const Buffer bytes = writer::write(element("ROOT", {node, element("NODE")}));
  // Without this check the loop would prove nothing, as a package that is broken from the start is
  // refused at every length too.
  ASSERT_TRUE(read_tree(bytes));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::span<const std::uint8_t> cut(bytes.data(), n);
    EXPECT_FALSE(read_tree(cut)) << "length " << n;
    EXPECT_FALSE(inspect(cut)) << "length " << n;
  }
  EXPECT_EQ(read_tree({}).error(), (Error{0, "range exceeds enclosing boundary"}));
}

// Changes one field at a time in the 125-byte package and expects the refusal to name that field,
// or the start of the range that does not fit. The offsets are those noted in `hand_written`.
TEST(Pssg, RefusesEachBrokenFieldAtItsOffset) {
  const Buffer good = hand_written();
  Buffer extra = good;
  extra.push_back(0);
  // With 126 bytes the declared size must be 126 - 8 = 118, or the header check would refuse the
  // package first. The root still ends at 80 + 45 = 125, so the fault left to find is the
  // uncovered last byte.
  extra = with_word(extra, 4, 118);  // declared size matches, but the root stops a byte early
  Buffer bad_magic = good;
  bad_magic[3] = 'T';
  // An overrun is reported where the range begins, not at the size word that caused it. A child
  // size of 22 at 100 makes the range 104 to 126, one past the end, so the error is at 104. An
  // attribute value size of 9 at 112 makes 116 to 125, which fits the child but not its attribute
  // block ending at 121, so the error is at 116.
  const struct {
    const char* what;
    Buffer bytes;
    Error error;
  } cases[] = {
      {"magic", bad_magic, {0, "expected raw PSSG magic"}},
      {"declared size", with_word(good, 4, 118), {4, "PSSG declared size does not match file length minus eight"}},
      {"no element definitions", with_word(good, 12, 0), {8, "unsupported schema counts"}},
      {"too many element definitions", with_word(good, 12, 100'001), {8, "unsupported schema counts"}},
      {"too many attribute definitions", with_word(good, 8, 1'000'001), {8, "unsupported schema counts"}},
      {"schema too large for the file", with_word(good, 12, 10), {12, "schema count cannot fit remaining bytes"}},
      {"element ID 0", with_word(good, 16, 0), {16, "invalid or duplicate element ID"}},
      {"duplicate element ID", with_word(good, 41, 1), {41, "invalid or duplicate element ID"}},
      {"element ID above E", with_word(good, 41, 3), {41, "invalid or duplicate element ID"}},
      {"attribute count above A", with_word(good, 28, 3), {28, "attribute definitions cannot fit declared bounds"}},
      {"duplicate attribute ID", with_word(good, 62, 1), {62, "invalid or duplicate attribute ID"}},
      {"attribute ID above A", with_word(good, 62, 3), {62, "invalid or duplicate attribute ID"}},
      {"element name overruns", with_word(good, 45, 1000), {49, "range exceeds enclosing boundary"}},
      {"fewer attributes than A", with_word(good, 8, 3), {72, "attribute definition count mismatch"}},
      {"root ID", with_word(good, 72, 3), {72, "root ID absent from schema"}},
      {"root short of the end", with_word(good, 76, 44), {76, "root must contain attribute size and cover rest of file"}},
      {"byte after the root", extra, {76, "root must contain attribute size and cover rest of file"}},
      {"root past the end", with_word(good, 76, 46), {80, "range exceeds enclosing boundary"}},
      {"root attribute block past the end", with_word(good, 80, 100), {84, "range exceeds enclosing boundary"}},
      {"root attribute header past its block", with_word(good, 80, 14), {96, "range exceeds enclosing boundary"}},
      {"root attribute ID", with_word(good, 84, 9), {84, "root attribute ID absent from schema"}},
      {"root attribute value past its block", with_word(good, 88, 13), {92, "range exceeds enclosing boundary"}},
      {"child ID", with_word(good, 96, 0), {96, "node ID absent from schema"}},
      {"child size below 4", with_word(good, 100, 3), {100, "child lacks attribute block size"}},
      {"child past its parent", with_word(good, 100, 22), {104, "range exceeds enclosing boundary"}},
      {"child attribute block past the child", with_word(good, 104, 18), {108, "range exceeds enclosing boundary"}},
      {"child attribute ID", with_word(good, 108, 5), {108, "unknown or duplicate node attribute ID"}},
      {"child attribute value past its block", with_word(good, 112, 9), {116, "range exceeds enclosing boundary"}},
  };
  // `what` is printed with each failure, since the cases share one loop and a line number alone
  // would not tell which field was patched.
  for (const auto& c : cases) {
    const auto tree = read_tree(c.bytes);
    ASSERT_FALSE(tree) << c.what;
    EXPECT_EQ(tree.error(), c.error) << c.what << ": " << tree.error().text();
  }
  // The root's header and attributes are checked by `inspect` already.
  EXPECT_EQ(inspect(with_word(good, 84, 9)).error().message, "root attribute ID absent from schema");
  // The child's size of 3 is refused by `read_tree` in the table above, while `inspect` stops
  // after the root's attributes and accepts the same bytes.
  EXPECT_TRUE(inspect(with_word(good, 100, 3))) << "nodes below the root are read_tree's";
}

// `inspect` looks up the identifiers of the root's attributes in the schema but lets one repeat;
// the repeat is refused only when `read_tree` walks the nodes, the root among them.
TEST(Pssg, DuplicateAttributesOnOneNodeAreRefusedByTheWalk) {
  writer::Element root = element("ROOT");
  root.attributes.push_back({"n", writer::u32(1)});
  root.attributes.push_back({"n", writer::u32(2)});  // the same definition twice
  const Buffer bytes = writer::write(root);
  EXPECT_TRUE(inspect(bytes));
  const auto tree = read_tree(bytes);
  ASSERT_FALSE(tree);
  // Root header (12) after the schema; the second attribute follows the 12-byte first one.
  const std::uint64_t root_offset = inspect(bytes)->root_offset;
  // The offset is that of the second attribute, 12 + 12 = 24 bytes into the root, and not that of
  // the first one it repeats.
  EXPECT_EQ(tree.error(), (Error{root_offset + 24, "unknown or duplicate node attribute ID"}));
}

// Fixes which of two faults is reported. A caller sees a single error, so a change to the order of
// checks in the reader changes what is reported even when the same packages are refused.
TEST(Pssg, FaultsAreFoundInTheOrderOfTheWalk) {
  // ROOT { A { B(n) }, C(n) }: all of a node's child headers are checked before its first
  // child is read, so with two faults the one found first by that walk is the one refused.
  writer::Element b = element("B");
  b.attributes = {{"n", writer::u32(1)}};
  writer::Element c = element("C");
  c.attributes = {{"n", writer::u32(2)}};
  const Buffer good = writer::write(element("ROOT", {element("A", {b}), c}));
  const auto tree = read_tree(good);
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->nodes.size(), 4u);
  // Pre-order puts A at 1, B at 2 and C at 3: B is nested in A and so comes before its uncle C.
  const std::uint64_t at_b = tree->nodes[2].offset;
  const std::uint64_t at_c = tree->nodes[3].offset;
  // Offsets within a node: 0 is the element, 4 the size, 8 the attribute block size and 12 the
  // first attribute's identifier. Identifiers start at 1, so 0 is unknown to any schema.
  const struct Patch {
    std::uint64_t at;
    std::uint32_t value;
  } bad_attribute_b{at_b + 12, 0}, bad_element_c{at_c, 99}, short_c{at_c + 4, 3}, long_c{at_c + 4, 1000},
      short_b{at_b + 4, 3}, bad_attribute_c{at_c + 12, 0};
  // In the first case C's size, at a higher offset, is reported before B's bad attribute, because
  // ROOT checks the sizes of A and C before entering A. C's element is not part of that early
  // check: in the third case it is just as wrong, yet B's attribute is reported.
  const struct {
    const char* what;
    std::vector<Patch> patches;
    Error error;
  } cases[] = {
      {"a later sibling's short header before a fault inside an earlier one",
       {bad_attribute_b, short_c},
       {at_c + 4, "child lacks attribute block size"}},
      {"a later sibling's overrun before a fault inside an earlier one",
       {bad_attribute_b, long_c},
       {at_c + 8, "range exceeds enclosing boundary"}},
      {"an earlier subtree's fault before a later sibling's element", {bad_attribute_b, bad_element_c}, {at_b + 12, "unknown or duplicate node attribute ID"}},
      {"a grandchild's header before a later sibling's attributes", {short_b, bad_attribute_c}, {at_b + 4, "child lacks attribute block size"}},
      {"the later sibling alone", {bad_attribute_c}, {at_c + 12, "unknown or duplicate node attribute ID"}},
  };
  for (const auto& c : cases) {
    Buffer bytes = good;
    // Each case starts from a fresh copy of the good package and collects its patches on it, so
    // two faults can stand in the same bytes while nothing carries over to the next case.
    for (const Patch& patch : c.patches) bytes = with_word(std::move(bytes), patch.at, patch.value);
    const auto refused = read_tree(bytes);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what << ": " << refused.error().text();
  }
}

// Puts a fault at several depths into a run of good attributes and nodes, so that a reader which
// checks several at once still has to report the exact one that failed.
TEST(Pssg, AFaultAfterGoodNodesIsReportedAsIfAlone) {
  // ROOT { A(x, y, z), B(x, y), C(n) }: every value is a four-byte word, so a node's
  // attributes start 12 bytes after it and take 12 bytes each. A fault late in the file must
  // not be mistaken for one in the nodes read before it.
  writer::Element a = element("A");
  a.attributes = {{"x", writer::u32(1)}, {"y", writer::u32(2)}, {"z", writer::u32(3)}};
  writer::Element b = element("B");
  b.attributes = {{"x", writer::u32(4)}, {"y", writer::u32(5)}};
  writer::Element c = element("C");
  c.attributes = {{"n", writer::u32(6)}};
  const Buffer good = writer::write(element("ROOT", {a, b, c}));
  const auto tree = read_tree(good);
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->nodes.size(), 4u);
  // With 12 bytes of header and 12 for each attribute, the attributes of a node start at 12, 24
  // and 36 bytes from it. The table below uses these distances.
  const std::uint64_t at_a = tree->nodes[1].offset;
  const std::uint64_t at_b = tree->nodes[2].offset;
  const std::uint64_t at_c = tree->nodes[3].offset;
  // Identifiers belong to an element's definitions: B's "x" is not A's.
  const std::uint32_t a_x = tree->attributes(1)[0].id;
  // The repeated identifiers are taken from the same node, so they are known to the schema and the
  // refusal can only be for the repetition.
  const std::uint32_t a_y = tree->attributes(1)[1].id;
  const std::uint32_t b_x = tree->attributes(2)[0].id;
  const struct {
    const char* what;
    std::uint64_t at;
    std::uint32_t value;
    Error error;
  } cases[] = {
      {"a later node's element", at_c, 99, {at_c, "node ID absent from schema"}},
      {"a later node's attribute", at_c + 12, 0, {at_c + 12, "unknown or duplicate node attribute ID"}},
      {"a later node's size", at_c + 4, 3, {at_c + 4, "child lacks attribute block size"}},
      {"the second of two attributes repeats the first", at_b + 24, b_x, {at_b + 24, "unknown or duplicate node attribute ID"}},
      {"the third of three attributes repeats the second", at_a + 36, a_y, {at_a + 36, "unknown or duplicate node attribute ID"}},
      {"the second of three attributes repeats the first", at_a + 24, a_x, {at_a + 24, "unknown or duplicate node attribute ID"}},
      {"the third of three attributes repeats the first", at_a + 36, a_x, {at_a + 36, "unknown or duplicate node attribute ID"}},
  };
  // Every case changes a single word, and the nodes ahead of it stay valid, so the expected offset
  // has to be the patched word's own.
  for (const auto& c : cases) {
    const auto refused = read_tree(with_word(good, c.at, c.value));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what << ": " << refused.error().text();
  }
}

// Reading an attribute's two words takes 8 bytes at once, and the block may hold fewer. The bound
// to keep is the end of the node's block, which is the end of the file only for the last node.
TEST(Pssg, AttributeWordsAreCheckedAgainstTheirBlockAtAndAwayFromTheFileEnd) {
  // ROOT { B(y), C(n) }: C's attribute block ends at the file's end, B's well before it. A
  // value size of 0 in place of 4 leaves the old value as four bytes of a further attribute,
  // too short for its two words.
  writer::Element b = element("B");
  b.attributes = {{"y", writer::u32(5)}};
  writer::Element c = element("C");
  c.attributes = {{"n", writer::u32(6)}};
  const Buffer good = writer::write(element("ROOT", {b, c}));
  const auto tree = read_tree(good);
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->nodes.size(), 3u);
  EXPECT_EQ(tree->integer(1, "y"), 5u);
  EXPECT_EQ(tree->integer(2, "n"), 6u);
  // Confirms the layout the rest of the test relies on: nothing follows C's value, so a read past
  // it would leave the buffer.
  EXPECT_EQ(tree->attributes(2)[0].value().data() + 4, good.data() + good.size()) << "the last value ends the file";
  const std::uint64_t at_b = tree->nodes[1].offset;
  const std::uint64_t at_c = tree->nodes[2].offset;
  // The value size lies 16 bytes into the node. Set to 0, it makes the next attribute start at 20,
  // where 4 bytes of the block are left and 8 are needed. After B the missing bytes do exist, as
  // C's element identifier, so only the block's end can refuse them; after C there are none.
  for (const std::uint64_t at : {at_b, at_c}) {
    const auto refused = read_tree(with_word(good, at + 16, 0));
    ASSERT_FALSE(refused) << at;
    EXPECT_EQ(refused.error(), (Error{at + 20, "range exceeds enclosing boundary"})) << at;
  }

  // A lone root whose attributes run to the file's end.
  writer::Element root = element("ROOT");
  root.attributes = {{"id", writer::string("only")}, {"n", writer::u32(7)}};
  const Buffer alone = writer::write(root);
  const auto lone = read_tree(alone);
  ASSERT_TRUE(lone) << lone.error().text();
  EXPECT_EQ(lone->string(0, "id"), "only");
  EXPECT_EQ(lone->integer(0, "n"), 7u);
  EXPECT_TRUE(lone->children(0).empty());
  // Its second attribute, 16 bytes after the first, repeating the first's identifier.
  const std::uint64_t second = inspect(alone)->root_offset + 12 + 16;
  const auto repeated = read_tree(with_word(alone, second, lone->attributes(0)[0].id));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), (Error{second, "unknown or duplicate node attribute ID"}));
}

// Covers the tail of a node's body, where the remaining bytes look like the start of another
// child.
TEST(Pssg, BytesTooFewForAHeaderAtTheEndOfANodeAreRefusedWhereTheyStart) {
  // ROOT { A { B }, C }, each node a bare 12-byte header, with stray zero bytes closing A
  // (mid-file) or ROOT (at the file's end): fewer than 12 cannot hold a header, and 12 hold
  // one whose size is too small.
  const auto package = [](std::size_t a_tail, std::size_t root_tail) {
    // The four bare headers lie at root + 0, 12, 24 and 36 for ROOT, A, B and C, and the package
    // ends at root + 48. A ends where C starts, at root + 36.
    Buffer bytes = writer::write(element("ROOT", {element("A", {element("B")}), element("C")}));
    const std::uint64_t root = inspect(bytes)->root_offset;
    // The bytes at the end go in first and those inside A second; the insertion point root + 36
    // holds either way, as appending does not move it.
    bytes.insert(bytes.end(), root_tail, 0);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(root + 36), a_tail, 0);
    // The three sizes have to grow with the stray bytes, or the package would be refused for a
    // wrong size before the reader reached them. Without stray bytes ROOT's is 48 - 8 = 40 and A's
    // is 4 + 12 = 16.
    bytes = with_word(std::move(bytes), 4, static_cast<std::uint32_t>(bytes.size() - 8));
    bytes = with_word(std::move(bytes), root + 4, static_cast<std::uint32_t>(40 + a_tail + root_tail));
    return with_word(std::move(bytes), root + 16, static_cast<std::uint32_t>(16 + a_tail));
  };
  const Buffer good = package(0, 0);
  ASSERT_TRUE(read_tree(good));
  const std::uint64_t root = inspect(good)->root_offset;
  // Eight bytes already hold a size word of 0, but the header is refused as a whole until 12 are
  // there. At 12 the zero size is reported, although element 0 is invalid too: the size is checked
  // first.
  for (const std::size_t tail : {1, 4, 8, 11, 12}) {
    const std::string_view message = tail < 12 ? range_exceeded : "child lacks attribute block size";
    const std::uint64_t at = tail < 12 ? 0 : 4;  // the stray bytes' start, or their size word
    const auto inside = read_tree(package(tail, 0));
    ASSERT_FALSE(inside) << tail;
    EXPECT_EQ(inside.error(), (Error{root + 36 + at, message})) << tail << ": " << inside.error().text();
    const auto at_end = read_tree(package(0, tail));
    ASSERT_FALSE(at_end) << tail;
    // The bytes appended to ROOT start after C, at root + 48, which is the file's end when there
    // are none.
    EXPECT_EQ(at_end.error(), (Error{root + 48 + at, message})) << tail << ": " << at_end.error().text();
  }
}

// Checks parents and children against a tree written out by hand. A's subtree ends at index 5, so
// stepping from ROOT's first child goes from 1 straight to 5 and skips B, C and D.
TEST(Pssg, NodesAreInDepthFirstFileOrder) {
  // ROOT { A { B, C { D } }, E }
  const Buffer bytes =
      writer::write(element("ROOT", {element("A", {element("B"), element("C", {element("D")})}), element("E")}));
  const auto tree = read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  const struct {
    std::string_view name;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
  } expected[] = {
      {"ROOT", std::nullopt, {1, 5}}, {"A", 0, {2, 3}}, {"B", 1, {}}, {"C", 1, {4}}, {"D", 3, {}}, {"E", 0, {}},
  };
  ASSERT_EQ(tree->nodes.size(), std::size(expected));
  // Zero is below any node's offset, since the file header and the schema come before the root.
  std::uint64_t previous_offset = 0;
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    EXPECT_EQ(tree->name(i), expected[i].name) << i;
    EXPECT_EQ(tree->nodes[i].parent(), expected[i].parent) << i;
    EXPECT_EQ(std::vector<std::size_t>(tree->children(i).begin(), tree->children(i).end()), expected[i].children) << i;
    EXPECT_GT(tree->nodes[i].offset, previous_offset) << "pre-order is file order";
    previous_offset = tree->nodes[i].offset;
  }
}

// Compares walking with iterators, `size` and `[]` on the same nodes. ROOT's children are reached
// by the steps 1, 5, 6 and then 8, the end, because A's subtree covers 1 to 4 and E's covers 6 and
// 7.
TEST(Pssg, ChildrenAndAttributesAreWalkedInFileOrder) {
  // ROOT { A(x, y, z) { B { C { TRANSFORM(id) payload } } }, D(x), E { F } }: three subtrees
  // close where A ends, two at the file's end.
  writer::Element transform = element("TRANSFORM");
  transform.attributes = {{"id", writer::string("t")}};
  transform.data = writer::bytes("payload");
  writer::Element a = element("A", {element("B", {element("C", {transform})})});
  // The values take 4, 7 and 0 bytes, so the steps through the block differ. The empty one still
  // has its 8 bytes of words and must be counted as an attribute.
  a.attributes = {{"x", writer::u32(1)}, {"y", writer::string("two")}, {"z", writer::bytes("")}};
  writer::Element d = element("D");
  d.attributes = {{"x", writer::u32(4)}};
  const Buffer bytes = writer::write(element("ROOT", {a, d, element("E", {element("F")})}));
  const auto tree = read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  const struct {
    std::vector<std::uint32_t> children;
    std::vector<std::string> values;  // the attributes' values in file order
  } expected[] = {
      {{1, 5, 6}, {}},
      {{2}, {as_text(writer::u32(1)), as_text(writer::string("two")), ""}},
      {{3}, {}},
      {{4}, {}},
      {{}, {as_text(writer::string("t"))}},
      {{}, {as_text(writer::u32(4))}},
      {{7}, {}},
      {{}, {}},
  };
  ASSERT_EQ(tree->nodes.size(), std::size(expected));
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    const auto children = tree->children(i);
    ASSERT_EQ(children.size(), expected[i].children.size()) << i;
    EXPECT_EQ(children.empty(), expected[i].children.empty()) << i;
    for (std::size_t k = 0; k < children.size(); ++k) EXPECT_EQ(children[k], expected[i].children[k]) << i << " " << k;
    if (!children.empty()) {
      // `front` stops the program on a node without children, so it is called only after the
      // check.
      EXPECT_EQ(children.front(), expected[i].children.front()) << i;
    }

    const auto attributes = tree->attributes(i);
    ASSERT_EQ(attributes.size(), expected[i].values.size()) << i;
    EXPECT_EQ(attributes.empty(), expected[i].values.empty()) << i;
    std::vector<std::string> walked;
    // The iterator makes each attribute as it is read. The reference binds to that temporary for
    // one turn of the loop, while the bytes it points to belong to the package buffer.
    for (const NodeAttribute& attribute : attributes) walked.push_back(as_text(attribute.value()));
    EXPECT_EQ(walked, expected[i].values) << i;
    for (std::size_t k = 0; k < attributes.size(); ++k) {
      EXPECT_EQ(as_text(attributes[k].value()), expected[i].values[k]) << i << " " << k;
      if (k != 0) {
        EXPECT_NE(attributes[k].id, attributes[k - 1].id) << i << " " << k;
      }
    }
  }
  ASSERT_TRUE(tree->data(4));
  EXPECT_EQ(as_text(*tree->data(4)), "payload");
  // The payload is 7 bytes long and node 5 is D, the next node in the file, so the two addresses
  // meet exactly.
  EXPECT_EQ(tree->data(4)->data() + 7, bytes.data() + tree->nodes[5].offset) << "the payload ends its node";
  EXPECT_EQ(tree->integer(1, "x"), 1u);
  EXPECT_EQ(tree->integer(5, "x"), 4u);
}

// Covers copy construction, copy assignment onto an empty tree and the destruction of the source.
// The copies own their node records but still view `bytes`, which is declared outside the inner
// block for that reason.
TEST(Pssg, ACopiedTreeKeepsItsOwnAttributesAndChildren) {
  // Children are found through the nodes a tree holds: a copy must step through its own
  // nodes, and stay whole once the original and every other copy are gone.
  writer::Element a = element("A", {element("B")});
  a.attributes = {{"id", writer::string("first")}, {"count", writer::u32(3)}};
  writer::Element c = element("C");
  c.attributes = {{"id", writer::string("second")}};
  const Buffer bytes = writer::write(element("ROOT", {a, c}));
  std::optional<Tree> copy;
  Tree assigned;
  {
    // The original and `other` die at the end of this block, so anything a copy still shared with
    // their node arrays would be freed memory in the checks below.
    const auto tree = read_tree(bytes);
    ASSERT_TRUE(tree) << tree.error().text();
    copy.emplace(*tree);
    Tree other = *tree;
    assigned = other;
  }
  for (const Tree* t : {&*copy, &assigned}) {
    ASSERT_EQ(t->nodes.size(), 4u);
    EXPECT_EQ(std::vector<std::size_t>(t->children(0).begin(), t->children(0).end()), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(std::vector<std::size_t>(t->children(1).begin(), t->children(1).end()), std::vector<std::size_t>{2});
    EXPECT_EQ(t->string(1, "id"), "first");
    EXPECT_EQ(t->integer(1, "count"), 3u);
    EXPECT_EQ(t->string(3, "id"), "second");
    EXPECT_TRUE(t->attributes(2).empty());
    EXPECT_TRUE(t->children(3).empty());
  }
}

// Whether a node's body is a payload or child nodes is not marked in the file; the reader decides
// it from the element's name and, for some names, the parent's.
TEST(Pssg, RawDataDependsOnTheElementAndItsParent) {
  const Buffer payload = writer::bytes("abcd");
  // "DATA" under "PNSTRING" is a payload, while under "NODE" the same four bytes are read as a
  // child header, too short for its 12 bytes, and refused. "TRANSFORM" without a payload still
  // gives an empty one, where "transform" gives none, so names are compared with their case.
  const struct {
    const char* parent;
    const char* name;
    bool with_payload;
    std::optional<std::string> data;  // expected payload when read
    std::optional<std::string_view> error;
  } cases[] = {
      {"PNSTRING", "DATA", true, "abcd", std::nullopt},
      {"NODE", "DATA", false, std::nullopt, std::nullopt},
      {"NODE", "DATA", true, std::nullopt, "range exceeds enclosing boundary"},
      {"NODE", "TRANSFORM", true, "abcd", std::nullopt},
      {"NODE", "TRANSFORM", false, "", std::nullopt},  // the attribute block fills the node
      {"NODE", "transform", false, std::nullopt, std::nullopt},
      {"NODE", "MODIFIERNETWORKINSTANCEUNIQUEMODIFIERINPUT", true, "abcd", std::nullopt},
      {"NeAnimPacket_B1", "NeAnimPacketData_B1", true, "abcd", std::nullopt},
      {"NeAnimPacket_S4", "NeAnimPacketData_S4", true, "abcd", std::nullopt},
      {"NeAnimPacket_L4", "NeAnimPacketData_L4", true, "abcd", std::nullopt},
      {"NeAnimPacket_L4_KA", "NeAnimPacketData_L4_KA", true, "abcd", std::nullopt},
      {"NeAnimPacket_L4", "NeAnimPacketData_S4", true, std::nullopt, "animation packet data has wrong parent"},
      {"NODE", "NeAnimPacketData_L4_KA", true, std::nullopt, "animation packet data has wrong parent"},
      {"NeAnimPacket_X9", "NeAnimPacketData_X9", true, std::nullopt, "unsupported animation packet data family"},
      {"NODE", "NeAnimPacketData_", true, std::nullopt, "unsupported animation packet data family"},
      {"NODE", "NeAnimPacketDat", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    writer::Element leaf = element(c.name);
    leaf.attributes.push_back({"id", writer::string("leaf")});
    if (c.with_payload) leaf.data = payload;
    const Buffer bytes = writer::write(element("ROOT", {element(c.parent, {leaf})}));
    const auto tree = read_tree(bytes);
    const std::string what = std::string(c.parent) + "/" + c.name;
    if (c.error) {
      ASSERT_FALSE(tree) << what;
      EXPECT_EQ(tree.error().message, *c.error) << what;
      if (*c.error != "range exceeds enclosing boundary") {
        // The leaf is the last node, so its start is counted back from the end: 12 bytes of
        // header, 16 of attribute (8 of words, 4 of text length, 4 of "leaf") and the payload.
        EXPECT_EQ(tree.error().offset, bytes.size() - 12 - 16 - (c.with_payload ? 4 : 0)) << what << ": the leaf";
      }
      continue;
    }
    ASSERT_TRUE(tree) << what << ": " << tree.error().text();
    ASSERT_EQ(tree->nodes.size(), 3u) << what;
    if (c.data) {
      ASSERT_TRUE(tree->data(2)) << what;
      EXPECT_EQ(as_text(*tree->data(2)), *c.data) << what;
    } else {
      EXPECT_EQ(tree->data(2), std::nullopt) << what;
    }
    EXPECT_EQ(tree->string(2, "id"), "leaf") << what;
  }
}

// The root has no parent whose name could match, so the check has to refuse it without looking one
// up.
TEST(Pssg, AnimationPacketDataAsTheRootHasNoParent) {
  writer::Element root = element("NeAnimPacketData_B1");
  root.data = writer::bytes("xy");
  EXPECT_EQ(read_tree(writer::write(root)).error().message, "animation packet data has wrong parent");
}

// The reader accepts attribute values of any shape; only the typed accessors judge them, so the
// tree reads well and each error comes from the call.
TEST(Pssg, AccessorsCheckTheValueShape) {
  writer::Element node = element("NODE");
  // "text" takes 4 + 5 = 9 bytes. "long" declares 5 bytes and has 4; its length is passed
  // explicitly because of the zero bytes, and its literal is split so that the letters after \x05
  // are not read as more hexadecimal digits.
  node.attributes = {
      {"short", writer::bytes("\x01\x02")},
      {"word", writer::u32(0x01020304)},
      {"text", writer::string("hello")},
      {"empty", writer::string("")},
      {"long", writer::bytes(std::string_view("\0\0\0\x05" "abcd", 8))},
      {"tiny", writer::bytes("abc")},
      {"ia", writer::u32(1)},
      {"ib", writer::u32(2)},
  };
  Buffer bytes = writer::write(element("ROOT", {node}));
  // Rename "ib" to "ia": two definitions with one name, both carried by the node.
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Giving the node "ia" twice would repeat one identifier, which `read_tree` refuses. Renaming
  // the definition keeps two identifiers under one name. The schema comes before the nodes, so the
  // first match is the definition, and a name of the same length moves no offset.
  bytes[view.find("ib") + 1] = 'a';
  const auto tree = read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  const std::uint64_t at = tree->nodes[1].offset;

  EXPECT_EQ(tree->integer(1, "word"), 0x01020304u);
  EXPECT_EQ(tree->string(1, "text"), "hello");
  EXPECT_EQ(tree->string(1, "empty"), "");
  EXPECT_EQ(as_text(tree->attribute(1, "short").value()), "\x01\x02");
  // The calls are made while the table is built, and the loop below only compares their results.
  // The last case asks the root for a name that exists in the schema but not on that node.
  const struct {
    const char* what;
    std::expected<std::uint32_t, Error> got;
    std::string_view message;
  } integer_cases[] = {
      {"2-byte value", tree->integer(1, "short"), "expected four-byte integer attribute"},
      {"9-byte value", tree->integer(1, "text"), "expected four-byte integer attribute"},
      {"absent", tree->integer(1, "missing"), "required attribute absent"},
      {"two named alike", tree->integer(1, "ia"), "duplicate named attribute"},
      {"name of another element", tree->integer(0, "word"), "required attribute absent"},
  };
  for (const auto& c : integer_cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().message, c.message) << c.what;
  }
  const struct {
    const char* what;
    std::expected<std::string_view, Error> got;
    std::string_view message;
  } string_cases[] = {
      {"length says 5, 4 follow", tree->string(1, "long"), "string attribute length mismatch"},
      {"shorter than the length field", tree->string(1, "tiny"), "truncated string attribute"},
      {"absent", tree->string(1, "missing"), "required attribute absent"},
      {"two named alike", tree->string(1, "ia"), "duplicate named attribute"},
  };
  for (const auto& c : string_cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), (Error{at, c.message})) << c.what << ": errors point at the node";
  }
  EXPECT_EQ(tree->integer(0, "word").error().offset, tree->nodes[0].offset);
}

// A chain ROOT > N > N > ... with `depth` levels below the root; every node is a bare header.
Buffer chain(std::size_t depth) {
  writer::Element deepest = element("N");
  // Builds from the inside out, starting at 1 because `deepest` already is one level: `chain(128)`
  // wraps 127 times and gives 129 nodes with the root.
  for (std::size_t i = 1; i < depth; ++i) deepest = element("N", {std::move(deepest)});
  return writer::write(element("ROOT", {std::move(deepest)}));
}

TEST(Pssg, NestsAtMost128LevelsBelowTheRoot) {
  // The buffer is a temporary that is gone after this statement, so only the node records, which
  // the tree owns, may be read below. Names, attributes and payloads would be read from freed
  // memory.
  const auto deep = read_tree(chain(128));
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(deep->nodes.size(), 129u);
  EXPECT_EQ(deep->nodes[128].parent(), std::optional<std::size_t>(127));

  const Buffer deeper = chain(129);
  const std::uint64_t root_offset = inspect(deeper)->root_offset;
  // Every node is 12 bytes long and holds the next, so the node 129 levels down starts 12 * 129
  // bytes after the root. The error points at that node, not at its parent.
  EXPECT_EQ(read_tree(deeper).error(), (Error{root_offset + 12 * 129, "tree depth/node inspector limit exceeded"}));
}

// A root with `children` bare child nodes, written directly: the writer's descriptions would
// be large for this many nodes. The last child's values take `last_value_size` bytes each.
Buffer flat(std::size_t children, std::size_t attributes_each, std::size_t last_extra, std::uint32_t last_value_size = 0) {
  ByteWriter w;
  // The schema needs as many attribute definitions as the fullest child has attributes. All are
  // defined under "R" and named "x": the children use them by identifier, so these trees are not
  // suited to lookups by name.
  const std::uint32_t a = static_cast<std::uint32_t>(attributes_each + last_extra);
  w.text("PSSG").u32_be(0).u32_be(a).u32_be(2);
  w.u32_be(1).u32_be(1).text("R").u32_be(a);
  for (std::uint32_t id = 1; id <= a; ++id) w.u32_be(id).u32_be(1).text("x");
  w.u32_be(2).u32_be(1).text("C").u32_be(0);
  const std::size_t root = w.size();
  // The root's size is written as 0 and patched at the end, like the file's declared size, because
  // both depend on everything that follows.
  w.u32_be(1).u32_be(0).u32_be(0);
  for (std::size_t c = 0; c < children; ++c) {
    const bool last = c + 1 == children;
    const std::size_t count = attributes_each + (last ? last_extra : 0);
    const std::uint32_t value_size = last ? last_value_size : 0;
    // Each attribute takes 8 bytes of words and its value: ten empty ones make a block of 80
    // bytes, eleven with 8-byte values one of 176.
    const auto block = static_cast<std::uint32_t>((8 + value_size) * count);
    w.u32_be(2).u32_be(4 + block).u32_be(block);
    for (std::uint32_t id = 1; id <= count; ++id) {
      w.u32_be(id).u32_be(value_size);
      for (std::uint32_t k = 0; k < value_size; ++k) w.u8(static_cast<std::uint8_t>(id));
    }
  }
  w.patch_u32_be(root + 4, static_cast<std::uint32_t>(w.size() - root - 8));
  w.patch_u32_be(4, static_cast<std::uint32_t>(w.size() - 8));
  return std::move(w).take();
}

TEST(Pssg, HoldsAtMost250000NodesAndOneMillionAttributes) {
  // The root counts towards the limit, so 249,999 children fill it. Only node records are read
  // from this tree, as its buffer is a temporary.
  const auto full = read_tree(flat(249'999, 0, 0));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->nodes.size(), 250'000u);
  EXPECT_EQ(full->children(0).size(), 249'999u);

  const Buffer over = flat(250'000, 0, 0);
  const std::uint64_t root_offset = inspect(over)->root_offset;
  // Children lie 12 bytes apart from root + 12, so the 250,000th, the first node too many, starts
  // at 12 + 12 * 249,999.
  EXPECT_EQ(read_tree(over).error(), (Error{root_offset + 12 + 12 * 249'999, "tree node inspector limit exceeded"}));

  // 100,000 children with ten attributes each reach exactly 1,000,000.
  const Buffer most_bytes = flat(100'000, 10, 0);  // the tree views it
  const auto most = read_tree(most_bytes);
  ASSERT_TRUE(most) << most.error().text();
  EXPECT_EQ(most->attributes(most->nodes.size() - 1).size(), 10u);

  // One more attribute, on the last child, makes 1,000,001. The error's offset is just past that
  // attribute's two words, and as its value is empty, this is the file's length.
  const Buffer too_many = flat(100'000, 10, 1);
  const auto refused = read_tree(too_many);
  ASSERT_FALSE(refused);
  // The value of the last child's eleventh attribute would start 8 bytes before the end.
  EXPECT_EQ(refused.error(), (Error{too_many.size(), "tree attribute inspector limit exceeded"}));
}

// At the attribute limit, a node's attribute bytes may hold room for more attributes than it
// has; only the attributes themselves count.
TEST(Pssg, CountsAttributesNotTheirBytesAtTheAttributeLimit) {
  // The last child's ten attributes take 16 bytes each, 160 in all, which would hold twenty empty
  // ones. Counting by bytes would give 999,990 + 20 = 1,000,010 and refuse a package that has
  // exactly 1,000,000.
  const Buffer bytes = flat(100'000, 10, 0, 8);
  const auto most = read_tree(bytes);
  ASSERT_TRUE(most) << most.error().text();
  const auto last = most->attributes(most->nodes.size() - 1);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last[9].id, 10u);
  EXPECT_EQ(last[9].value().data(), bytes.data() + bytes.size() - 8);
  EXPECT_EQ(last[9].value().size(), 8u);

  const Buffer too_many = flat(100'000, 10, 1, 8);
  // As before, the offset is where the excess attribute's value starts, now 8 bytes before the end
  // because that value is not empty.
  EXPECT_EQ(read_tree(too_many).error(), (Error{too_many.size() - 8, "tree attribute inspector limit exceeded"}));
}

TEST(Pssg, AcceptsTheLargestSchema) {
  // Builds a schema of `count` elements without attributes, 13 bytes each, and a bare root of 12
  // bytes. For 100,000 that is 16 + 1,300,000 + 12 = 1,300,028 bytes. The sizes are right for any
  // count, so the count is the only thing to refuse.
  const auto schema = [](std::uint32_t count) {
    ByteWriter w;
    w.text("PSSG").u32_be(0).u32_be(0).u32_be(count);
    for (std::uint32_t id = 1; id <= count; ++id) w.u32_be(id).u32_be(1).text("e").u32_be(0);
    w.u32_be(1).u32_be(4).u32_be(0);
    w.patch_u32_be(4, static_cast<std::uint32_t>(w.size() - 8));
    return std::move(w).take();
  };
  // The buffer does not outlive this statement. The checks below read the number of definitions
  // and an identifier, which the tree holds itself, and no name, which would be a view into freed
  // bytes.
  const auto tree = read_tree(schema(100'000));
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(tree->pssg.elements.size(), 100'000u);
  EXPECT_EQ(tree->pssg.elements.back().id, 100'000u);
  // E = 100,001 is refused before the schema is read, whatever the length.
  EXPECT_EQ(read_tree(schema(100'001)).error(), (Error{8, "unsupported schema counts"}));
}

}  // namespace
}  // namespace quor_formats::pssg
