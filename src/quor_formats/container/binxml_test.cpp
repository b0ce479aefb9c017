/*
 * Checks `read` and `section` against one small file laid out by hand and against files made by
 * the fixture writer, whole or broken in a chosen place. `hand_written` is the fixed point: its
 * byte offsets are the numbers in the error tables, and the writer must reproduce it exactly,
 * which gives the larger files built later their footing. Broken files come from `with_word`,
 * which patches finished bytes, or from a `writer::Layout` whose records are changed before
 * `records` turns them into bytes. Most refusals are compared as a whole `Error`, so both offset
 * and text are fixed here.
 */
#include "quor_formats/container/binxml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/bytes.hpp"
#include "quor_formats/core/cursor.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::binxml {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::binxml;
using Buffer = std::vector<std::uint8_t>;

// A file written field by field from the format's tables, independent of the writer:
// <cfg ver="2"><item>hi</item></cfg>, with two bytes of string padding.
Buffer hand_written() {
  ByteWriter w;
  w.u32_le(0x7252221A).u32_le(136);             // 0: magic, 4: size (144 - 8)
  w.u32_le(0x72522217).u32_le(56);              // 8: string group, 12: G = D + T + 16
  w.u32_le(0x7252221D).u32_le(20);              // 16: string data, D = 20
  w.text(std::string_view("cfg\0item\0ver\0" "2\0hi\0\0\0", 20));  // 24: strings 0 to 4, padding
  w.u32_le(0x7252221E).u32_le(20);              // 44: string offsets, T = 20
  // Each offset is the one before plus that text and its terminator: 0 + 4 for cfg, 4 + 5 for
  // item, 9 + 4 for ver, 13 + 2 for 2. The last string ends at 15 + 3 = 18, which leaves two of
  // the 20 bytes as padding.
  w.u32_le(0).u32_le(4).u32_le(9).u32_le(13).u32_le(15);  // 52
  w.u32_le(0x7252221B).u32_le(48);              // 72: two element records
  // The six words are name number, text number, attribute count, first attribute, child count and
  // first child, 24 bytes a record.
  w.u32_le(0).u32_le(0).u32_le(1).u32_le(0).u32_le(1).u32_le(1);  // 80: cfg, 1 attribute, child 1
  w.u32_le(1).u32_le(4).u32_le(0).u32_le(0).u32_le(0).u32_le(0);  // 104: item, text "hi"
  w.u32_le(0x7252221C).u32_le(8);               // 128: one attribute record
  w.u32_le(2).u32_le(3);                        // 136: ver = "2", to 144
  return std::move(w).take();
}

// Takes the bytes by value, so the caller's buffer stays as it was and calls can be nested to
// change two words. The length is kept: after adding or cutting bytes, the size field at 4 needs a
// patch of its own.
Buffer with_word(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_le(offset, value);
  return std::move(w).take();
}

// Leaves attributes and text unset; callers fill them in on the result where a test needs them.
writer::Element element(std::string name, std::vector<writer::Element> children = {}) {
  return {std::move(name), {}, std::nullopt, std::move(children)};
}

// Whether the document's subtree at `index` is the described element, children in order.
void expect_same(const Document& document, std::size_t index, const writer::Element& expected) {
  const Element& got = document.elements[index];
  EXPECT_EQ(got.name, expected.name);
  EXPECT_EQ(got.text, expected.text) << expected.name;
  // A differing count ends this call, since the loop below indexes the expected list by the size
  // of the one read. A fatal assertion needs a function returning void, and it does not stop the
  // caller's own comparison.
  ASSERT_EQ(got.attributes.size(), expected.attributes.size()) << expected.name;
  for (std::size_t k = 0; k < got.attributes.size(); ++k) {
    EXPECT_EQ(got.attributes[k].name, expected.attributes[k].first);
    EXPECT_EQ(got.attributes[k].value, expected.attributes[k].second);
  }
  ASSERT_EQ(got.children.size(), expected.children.size()) << expected.name;
  std::size_t k = 0;
  // Children are indices into the same flat list, so each one's link back to `index` is checked
  // before going down into it.
  for (const std::size_t child : got.children) {
    EXPECT_EQ(document.elements[child].parent, std::optional<std::size_t>(index));
    expect_same(document, child, expected.children[k++]);
  }
}

TEST(Binxml, ReadsTheHandWrittenFile) {
  const Buffer bytes = hand_written();
  const auto document = read(bytes);
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document->strings, (std::vector<std::string_view>{"cfg", "item", "ver", "2", "hi"}));
  // Compares the address and not only the text: item starts 4 bytes into the string data at 24, so
  // a copied string would fail.
  EXPECT_EQ(document->strings[1].data(), reinterpret_cast<const char*>(bytes.data() + 28)) << "views into the buffer";
  EXPECT_EQ(document->padding.data(), bytes.data() + 42);
  EXPECT_EQ(document->padding.size(), 2u);
  ASSERT_EQ(document->elements.size(), 2u);

  const Element& root = document->elements[0];
  EXPECT_EQ(root.parent, std::nullopt);
  EXPECT_EQ(root.name, "cfg");
  EXPECT_EQ(root.text, std::nullopt) << "text number 0 is no text, though string 0 is \"cfg\"";
  EXPECT_EQ(root.attributes, (std::vector<Attribute>{{"ver", "2"}}));
  EXPECT_EQ(root.attribute("ver"), "2");
  // A string of the table that names an element, but no attribute of the root.
  EXPECT_EQ(root.attribute("item"), std::nullopt);
  EXPECT_EQ(root.children, (Children{1, 1}));

  const Element& item = document->elements[1];
  EXPECT_EQ(item.parent, std::optional<std::size_t>(0));
  EXPECT_EQ(item.name, "item");
  EXPECT_EQ(item.text, "hi");
  EXPECT_TRUE(item.attributes.empty());
  EXPECT_TRUE(item.children.empty());
}

TEST(Binxml, WriterMatchesTheHandWrittenFile) {
  writer::Element item = element("item");
  item.text = "hi";
  writer::Element root = element("cfg", {item});
  root.attributes = {{"ver", "2"}};
  // Compared as bytes without going through `read`, so a mistake shared by writer and reader
  // cannot cancel out. The 2 asks for the padding bytes that follow the last string.
  EXPECT_EQ(writer::write(root, 2), hand_written());
}

TEST(Binxml, ReadsBackWhatTheWriterWrote) {
  // Children of one element must be consecutive records: the writer lays the tree out breadth
  // first, so deeper elements of the first branch come after the second branch.
  writer::Element a = element("a", {element("a1"), element("a2", {element("a21")})});
  // An empty value is accepted, unlike an empty name, and the last value is three characters in
  // five bytes of UTF-8.
  a.attributes = {{"x", "1"}, {"y", ""}, {"z", "\xc3\xa9t\xc3\xa9"}};
  writer::Element b = element("b");
  b.text = "root";  // the root's name is string 0, so this text needs a string of its own
  writer::Element c = element("c");
  // An empty text differs from no text: `expect_same` compares optionals, so this one must come
  // back present with length 0.
  c.text = "";
  c.attributes = {{"x", "1"}};
  writer::Element root = element("root", {a, b, c});
  root.attributes = {{"version", "3"}};
  // The buffer needs a name that outlives the document, whose names, values and texts are views
  // into it.
  const Buffer bytes = writer::write(root, 15);
  const auto document = read(bytes);
  ASSERT_TRUE(document) << document.error().text();
  // In breadth-first order the records are root, a, b, c, a1, a2, a21.
  ASSERT_EQ(document->elements.size(), 7u);
  expect_same(*document, 0, root);
  EXPECT_EQ(document->padding.size(), 15u);
}

TEST(Binxml, EveryCutOfAFileIsRefused) {
  writer::Element leaf = element("leaf");
  leaf.text = "t";
  leaf.attributes = {{"k", "v"}};
  const Buffer bytes = writer::write(element("root", {element("mid", {leaf}), element("mid")}), 3);
  // The whole file has to be accepted first, or the refusals below would say nothing about the
  // cuts.
  ASSERT_TRUE(read(bytes));
  // The size field still holds the whole length less 8, so from 8 bytes on it disagrees with the
  // cut. Only refusal is asked for here, not a particular error.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = read(std::span<const std::uint8_t>(bytes.data(), n));
    EXPECT_FALSE(cut) << "length " << n;
  }
}

TEST(Binxml, CutHeadersAreRefusedAtTheFieldThatCannotBeRead) {
  // Each cut with the size field mended, so that every check before the cut field passes.
  const Buffer whole = hand_written();
  // `offset` is where the read that ran out began, not where the bytes end: a cut to 43 leaves 19
  // of the 20 string data bytes and is reported at 24. The cut to 16 is reported at 16 although
  // the group size of 56 already runs past the end, so that size is not what gets refused.
  const struct {
    std::size_t length;
    std::uint64_t offset;
  } cases[] = {
      {0, 0}, {3, 0}, {4, 4}, {7, 4}, {8, 8}, {11, 8}, {12, 12}, {15, 12},
      {16, 16}, {19, 16},  // string data tag
      {20, 20}, {23, 20},  // its length
      {24, 24}, {43, 24},  // its body: at the tag's offset plus 8
      {44, 44}, {48, 48}, {52, 52}, {71, 52},  // the offset section
      {72, 72}, {76, 76}, {80, 80}, {127, 80},  // the element section
      {128, 128}, {132, 132}, {136, 136}, {143, 136},  // the attribute section
  };
  for (const auto& c : cases) {
    Buffer cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length));
    // Below 8 bytes the size field is itself missing or cut and there is nothing to mend. A cut to
    // 43 gets the size 35.
    if (c.length >= 8) cut = with_word(cut, 4, static_cast<std::uint32_t>(c.length - 8));
    const auto document = read(cut);
    // Fatal, because the error may be looked at only when the result holds one.
    ASSERT_FALSE(document) << "length " << c.length;
    EXPECT_EQ(document.error(), (Error{c.offset, "range exceeds enclosing boundary"})) << "length " << c.length;
  }
}

TEST(Binxml, SectionReadsOneHeaderAndItsBody) {
  const Buffer bytes = hand_written();
  Cursor cursor(bytes);
  // The string offsets header: tag at 44, length at 48, body from 52 to 72.
  ASSERT_TRUE(cursor.seek(44));
  const auto offsets = section(cursor, string_offsets_tag);
  ASSERT_TRUE(offsets);
  EXPECT_EQ(offsets->data(), bytes.data() + 52);
  EXPECT_EQ(offsets->size(), 20u);
  EXPECT_EQ(cursor.offset(), 72u);
  // The element section starts at 72, so asking for the attribute section is refused at its tag.
  EXPECT_EQ(section(cursor, attribute_records_tag).error(), (Error{72, "unexpected binary XML section tag"}));
  EXPECT_EQ(cursor.offset(), 72u) << "a refused header leaves the cursor where it was";
}

TEST(Binxml, RefusesEachBrokenFieldAtItsOffset) {
  const Buffer good = hand_written();
  Buffer extra = good;
  extra.push_back(0);
  // The size follows the added byte, 145 - 8 = 137; otherwise the size mismatch would hide the
  // check of the end.
  extra = with_word(extra, 4, 137);
  Buffer bad_utf8 = good;
  // The error names the start of the string, 24 + 4 = 28, not the bad byte.
  bad_utf8[29] = 0xff;  // inside "item"
  Buffer unterminated = good;
  unterminated[40] = 'x';  // the terminator of "hi"
  // The string data must hold no zero byte from here to its end at 44, since one left in the
  // padding would terminate the last string.
  unterminated[41] = 'x';
  unterminated[42] = 'x';
  unterminated[43] = 'x';
  Buffer dirty_padding = good;
  dirty_padding[43] = 1;
  // Element records of 25 bytes, then an empty attribute section; attribute records of 7.
  ByteWriter elements_writer;
  // After the 72 bytes kept come 8 + 25 + 8 more, 113 in all, hence the size of 105 patched below.
  elements_writer.raw(std::span(good).first(72)).u32_le(element_records_tag).u32_le(25).fill(25);
  elements_writer.u32_le(attribute_records_tag).u32_le(0).patch_u32_le(4, 113 - 8);
  const Buffer odd_elements = std::move(elements_writer).take();
  Buffer odd_attributes(good.begin(), good.end() - 1);
  // With the last byte gone, both the section length and the file size are lowered to match, so
  // the partial record is the only thing left to refuse.
  odd_attributes = with_word(with_word(odd_attributes, 132, 7), 4, 143 - 8);
  // Other fields are adjusted where a second mismatch would answer first: with an offset table of
  // 19 bytes the group size becomes 20 + 19 + 16 = 55, so the sum holds and only the 19 is wrong.
  // Header and string errors give file positions. A range error gives the range's first index, a
  // shared child 24 times its index, and string-number and unowned errors give 0. An element
  // listing itself was already claimed by the root, so it is refused as shared, at 24 * 1.
  const struct {
    const char* what;
    Buffer bytes;
    Error error;
  } cases[] = {
      {"magic", with_word(good, 0, 0x7252221B), {0, "expected Quor binary XML magic"}},
      {"size", with_word(good, 4, 135), {4, "binary XML size mismatch"}},
      {"string-group tag", with_word(good, 8, 0x7252221D), {8, "expected binary XML string-group tag"}},
      {"string data tag", with_word(good, 16, 0x7252221E), {16, "unexpected binary XML section tag"}},
      {"string data past the end", with_word(good, 20, 200), {24, "range exceeds enclosing boundary"}},
      {"string offsets tag", with_word(good, 44, 0x7252221D), {44, "unexpected binary XML section tag"}},
      {"group size", with_word(good, 12, 55), {12, "binary XML string sections disagree"}},
      {"offset table not whole words", with_word(with_word(good, 48, 19), 12, 55), {12, "binary XML string sections disagree"}},
      {"first offset not 0", with_word(good, 52, 1), {24, "binary XML string offsets not contiguous"}},
      {"offset skips a byte", with_word(good, 60, 10), {24, "binary XML string offsets not contiguous"}},
      {"offset repeats", with_word(good, 60, 4), {24, "binary XML string offsets not contiguous"}},
      {"unterminated string", unterminated, {39, "unterminated binary XML string"}},
      {"invalid UTF-8", bad_utf8, {28, "invalid binary XML UTF-8"}},
      {"padding not zero", dirty_padding, {42, "unexpected binary XML string padding"}},
      {"element section tag", with_word(good, 72, 0x7252221C), {72, "unexpected binary XML section tag"}},
      {"attribute section tag", with_word(good, 128, 0x7252221B), {128, "unexpected binary XML section tag"}},
      {"byte after the records", extra, {144, "binary XML records or end mismatch"}},
      {"element records not whole", odd_elements, {113, "binary XML records or end mismatch"}},
      {"attribute records not whole", odd_attributes, {143, "binary XML records or end mismatch"}},
      {"attribute name number", with_word(good, 136, 5), {0, "binary XML string ID outside table"}},
      {"attribute value number", with_word(good, 140, 5), {0, "binary XML string ID outside table"}},
      {"element name number", with_word(good, 104, 5), {0, "binary XML string ID outside table"}},
      {"element text number", with_word(good, 108, 5), {0, "binary XML string ID outside table"}},
      {"attribute range past the table", with_word(good, 92, 1), {1, "range exceeds enclosing boundary"}},
      {"attribute count past the table", with_word(good, 88, 2), {0, "range exceeds enclosing boundary"}},
      {"child range past the table", with_word(good, 100, 2), {2, "range exceeds enclosing boundary"}},
      {"child count past the table", with_word(good, 96, 2), {1, "range exceeds enclosing boundary"}},
      {"root as a child", with_word(good, 100, 0), {0, "shared or cyclic binary XML child"}},
      {"element its own child", with_word(with_word(good, 120, 1), 124, 1), {24, "shared or cyclic binary XML child"}},
      {"element without a parent", with_word(good, 96, 0), {0, "unowned binary XML element/attribute"}},
      {"attribute without an element", with_word(good, 88, 0), {0, "unowned binary XML element/attribute"}},
  };
  for (const auto& c : cases) {
    const auto document = read(c.bytes);
    ASSERT_FALSE(document) << c.what;
    EXPECT_EQ(document.error(), c.error) << c.what << ": " << document.error().text();
  }
}

// Files built record by record from a valid tree's layout, then broken on purpose.
Buffer records(const writer::Layout& layout) { return writer::write(layout); }

// A root with that many leaves named e; `base(0)` is the root alone. Returned as a layout so that
// tests can set records to values no element tree would produce.
writer::Layout base(std::size_t children) {
  std::vector<writer::Element> kids;
  for (std::size_t i = 0; i < children; ++i) kids.push_back(element("e"));
  return writer::layout(element("root", kids));
}

TEST(Binxml, OneElementAndOneStringIsAFile) {
  writer::Layout layout;
  layout.strings = {"r"};
  // A default record names string 0 and has no text, attributes or children.
  layout.elements = {writer::ElementRecord{}};
  const Buffer bytes = records(layout);
  const auto document = read(bytes);
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document->elements.size(), 1u);
  EXPECT_EQ(document->elements[0].name, "r");
  EXPECT_TRUE(document->padding.empty());

  layout.strings = {""};
  EXPECT_EQ(read(records(layout)).error(), (Error{0, "empty binary XML element name"}));

  // The empty name of a later element is reported at 24 times its index.
  writer::Layout two = base(2);
  two.strings.push_back("");
  // The empty string was added last, so its number is the size less one, and only this record
  // refers to it.
  two.elements[2].name = static_cast<std::uint32_t>(two.strings.size() - 1);
  EXPECT_EQ(read(records(two)).error(), (Error{48, "empty binary XML element name"}));
}

TEST(Binxml, StringPaddingIsAtMostFifteenZeroBytes) {
  writer::Layout layout = base(0);  // strings: "root", so the padding starts at 5
  layout.padding = 15;
  EXPECT_TRUE(read(records(layout)));
  // All 16 bytes are zero, so it is their number that is refused, at the padding's start.
  layout.padding = 16;
  EXPECT_EQ(read(records(layout)).error(), (Error{24 + 5, "unexpected binary XML string padding"}));

  // Without strings the table is refused even when no padding is asked for, with the padding error
  // at the start of the string data.
  writer::Layout empty;
  empty.elements = {writer::ElementRecord{}};
  EXPECT_EQ(read(records(empty)).error(), (Error{24, "unexpected binary XML string padding"}))
      << "a table without strings";
  empty.padding = 4;
  EXPECT_EQ(read(records(empty)).error(), (Error{24, "unexpected binary XML string padding"}));
}

TEST(Binxml, OffsetTableIsAtMostFourMillionBytes) {
  // The table size is refused before any entry is looked at.
  const auto file = [](std::uint32_t t) {
    // Holds headers and `t` table bytes, with no string data and no records. The group size is 0 +
    // t + 16, so the two sections agree and the limit alone decides; the file size is patched once
    // it is known.
    ByteWriter w;
    w.u32_le(magic).u32_le(0).u32_le(string_group_tag).u32_le(t + 16);
    w.u32_le(string_data_tag).u32_le(0);
    w.u32_le(string_offsets_tag).u32_le(t).fill(t);
    w.u32_le(element_records_tag).u32_le(0).u32_le(attribute_records_tag).u32_le(0);
    w.patch_u32_le(4, static_cast<std::uint32_t>(w.size() - 8));
    return std::move(w).take();
  };
  EXPECT_EQ(read(file(4'000'004)).error(), (Error{12, "binary XML string sections disagree"}));
  // Exactly at the limit, 1,000,000 entries pass the size check and are then refused for their
  // contents, since there is no string data for them to divide.
  EXPECT_EQ(read(file(4'000'000)).error(), (Error{24, "binary XML string offsets not contiguous"}));
}

TEST(Binxml, RecordCountsAreLimited) {
  writer::Layout none = base(0);
  // No elements at all gives the same error as too many.
  none.elements.clear();
  EXPECT_EQ(read(records(none)).error(), (Error{0, "binary XML count limit exceeded"}));

  // The root counts as well, so `max_elements - 1` children make exactly the limit and one more
  // child exceeds it.
  const Buffer most_bytes = records(base(max_elements - 1));
  const auto most = read(most_bytes);
  ASSERT_TRUE(most) << most.error().text();
  EXPECT_EQ(most->elements.size(), max_elements);
  EXPECT_EQ(read(records(base(max_elements))).error(), (Error{0, "binary XML count limit exceeded"}));

  // Attribute records are counted before any is resolved.
  writer::Layout attributes = base(0);
  // The root claims none of these records. One over the limit gives the count error; at the limit
  // the count passes and the missing owner is what is reported.
  attributes.attributes.resize(max_attributes + 1);
  EXPECT_EQ(read(records(attributes)).error(), (Error{0, "binary XML count limit exceeded"}));
  attributes.attributes.resize(max_attributes);
  EXPECT_EQ(read(records(attributes)).error(), (Error{0, "unowned binary XML element/attribute"}));
}

TEST(Binxml, ChildrenHaveExactlyOneParentAndNoCycles) {
  // The last two numbers of a record are child count and first child. In the overlapping case the
  // root lists 1 and 2 and element 3 lists 2 and 3, so element 2 is claimed twice and reported at
  // 24 * 2 = 48. In the last two cases each element but the root has exactly one parent, so
  // ownership alone finds nothing wrong; what remains to refuse is that the loop cannot be reached
  // from the root.
  const struct {
    const char* what;
    std::vector<writer::ElementRecord> elements;  // names all 0
    Error error;
  } cases[] = {
      {"root listed by a child", {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 0}}, {0, "shared or cyclic binary XML child"}},
      {"element listing itself", {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 1}}, {24, "shared or cyclic binary XML child"}},
      {"overlapping child ranges", {{0, 0, 0, 0, 2, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0}},
       {48, "shared or cyclic binary XML child"}},
      {"element with no parent", {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
       {0, "unowned binary XML element/attribute"}},
      {"two elements that own each other", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 1, 1}},
       {0, "disconnected binary XML cycle"}},
      {"a loop hanging below the root", {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 3}, {0, 0, 0, 0, 1, 2}},
       {0, "disconnected binary XML cycle"}},
  };
  for (const auto& c : cases) {
    writer::Layout layout;
    layout.strings = {"n"};
    layout.elements = c.elements;
    const auto document = read(records(layout));
    ASSERT_FALSE(document) << c.what;
    EXPECT_EQ(document.error(), c.error) << c.what << ": " << document.error().text();
  }
}

TEST(Binxml, AttributesBelongToOneElementAndNamesDoNotRepeat) {
  // root owns attributes 0..1, its child 2..3, through the layout's own ranges.
  writer::Element child = element("c");
  child.attributes = {{"a", "1"}, {"b", "2"}};
  writer::Element root = element("r", {child});
  root.attributes = {{"a", "1"}, {"b", "2"}};
  const writer::Layout good = writer::layout(root);
  // Both elements use the names a and b, which is accepted because names need to differ only
  // within one element.
  ASSERT_TRUE(read(records(good)));

  writer::Layout shared = good;
  shared.elements[1].first_attribute = 1;  // claims the root's second attribute; nobody owns 3
  EXPECT_EQ(read(records(shared)).error(), (Error{8, "shared or invalid binary XML attribute"}));

  writer::Layout repeated = good;
  // Records 2 and 3 are the child's; the second of the equal names is the one reported, at 8 * 3 =
  // 24.
  repeated.attributes[3].name = repeated.attributes[2].name;
  EXPECT_EQ(read(records(repeated)).error(), (Error{24, "shared or invalid binary XML attribute"}));

  writer::Layout unnamed = good;
  unnamed.strings.push_back("");
  // Record 1 is the root's second attribute, reported at 8 * 1.
  unnamed.attributes[1].name = static_cast<std::uint32_t>(unnamed.strings.size() - 1);
  EXPECT_EQ(read(records(unnamed)).error(), (Error{8, "shared or invalid binary XML attribute"}));

  writer::Layout unowned = good;
  // The child keeps record 2 alone, which leaves record 3 without an element; the error carries 0,
  // not that record's position.
  unowned.elements[1].attribute_count = 1;
  EXPECT_EQ(read(records(unowned)).error(), (Error{0, "unowned binary XML element/attribute"}));

  // Many attributes on one element: a repeat far from its first use is still found, at the
  // repeat.
  writer::Element wide = element("w");
  // One element owns all 40, so attribute k is also record k and the expected offset is 8 * k.
  for (int k = 0; k < 40; ++k) wide.attributes.emplace_back("k" + std::to_string(k), "v");
  const Buffer wide_bytes = writer::write(wide);
  const auto accepted = read(wide_bytes);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->elements[0].attributes.size(), 40u);
  EXPECT_EQ(accepted->elements[0].attribute("k39"), "v");
  // The name k5 now stands at 5, 33 and 37, and the earliest repeat is the one reported.
  wide.attributes[33].first = "k5";
  wide.attributes[37].first = "k5";
  EXPECT_EQ(read(writer::write(wide)).error(), (Error{8 * 33, "shared or invalid binary XML attribute"}));
}

// A chain root > e > e > ... with `depth` levels below the root; element i is at depth i.
Buffer chain(std::size_t depth) {
  writer::Element deepest = element("e");
  // Wraps the chain from the inside out, depth - 1 times around the first e, so the file has depth
  // + 1 records with the root. `depth` must be at least 1, as the innermost e is there in any
  // case.
  for (std::size_t i = 1; i < depth; ++i) deepest = element("e", {std::move(deepest)});
  return writer::write(element("root", {std::move(deepest)}));
}

TEST(Binxml, NestsAtMost128LevelsBelowTheRoot) {
  const Buffer deep_bytes = chain(128);
  const auto deep = read(deep_bytes);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(deep->elements.size(), 129u);
  EXPECT_EQ(deep->elements[128].parent, std::optional<std::size_t>(127));
  // Element 128 was the deepest allowed; one level more is refused at the record of the first
  // element too deep, 24 * 129 = 3096.
  EXPECT_EQ(read(chain(129)).error(), (Error{24 * 129, "binary XML depth/cycle limit"}));
}

}  // namespace
}  // namespace quor_formats::binxml
