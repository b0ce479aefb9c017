/*
 * Builds a three-node tree of sound and malformed attributes and checks that Elements, asked by
 * Attribute kind, answers as the tree does when asked by name. The tree is written to bytes,
 * patched and parsed back, so both sides read the same storage. A table of names is then run over
 * the nodes, comparing errors as well as values. Literal checks at the end catch a fault shared by
 * both sides, which the comparison alone would miss.
 */
#include "quor_formats/display/osd_elements.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_formats/display/osd_attributes.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::osd {
namespace {

namespace writer = quor_fixtures::pssg;

writer::Element element(std::string name, std::vector<writer::Element> children = {}) {
  writer::Element e;
  e.name = std::move(name);
  e.children = std::move(children);
  return e;
}

// Attributes looked up by their kind resolved once, one at a time or all found in one pass,
// give what the tree's look-up by name gives: the same values, and the same messages at the
// same offsets for every malformed shape.
TEST(OsdElements, AttributesByKindAnswerAsTheTreeByName) {
  writer::Element node = element("FETEXTLAYOUT");
  // The explicit length 8 for "format" keeps the leading zero bytes, where a view made from the
  // bare literal would stop at the first one. "widtX" is a temporary name, patched below once the
  // bytes are written.
  node.attributes = {
      {"offset", writer::bytes("\x01\x02")},
      {"stride", writer::u32(0x01020304)},
      {"id", writer::string("hello")},
      {"name", writer::string("")},
      {"format", writer::bytes(std::string_view("\0\0\0\x05" "abcd", 8))},
      {"type", writer::bytes("abc")},
      {"width", writer::u32(1)},
      {"widtX", writer::u32(2)},
      {"nickname", writer::string("n\xff")},
      {"frame", writer::bytes("abc")},
      {"keyCount", writer::u32(3)},
      {"firstchild", writer::string("")},
  };
  writer::Element other = element("NODE");
  other.attributes = {{"height", writer::u32(7)}, {"id", writer::string("root")}};
  // Nodes are numbered parent first: ROOT is 0, NODE is 1 and FETEXTLAYOUT is 2, the indices the
  // spot checks use.
  other.children = {node};
  writer::Element root = element("ROOT", {other});
  std::vector<std::uint8_t> bytes = writer::write(root);
  // Rename "widtX" to "width": two definitions with one name, both carried by the node.
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Offset 4 is the X after "widt". Overwriting one byte in place leaves the lengths and offsets
  // around it as they were.
  bytes[view.find("widtX") + 4] = 'h';
  const auto tree = pssg::read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  const Elements elements(*tree);

  // No node carries depth, FOV, object or channel, so these rows compare the errors for absent
  // attributes.
  const struct {
    std::string_view name;
    Attribute kind;
  } names[] = {
      {"offset", Attribute::offset}, {"stride", Attribute::stride}, {"id", Attribute::id},         {"name", Attribute::name},
      {"format", Attribute::format}, {"type", Attribute::type},     {"width", Attribute::width},   {"height", Attribute::height},
      {"depth", Attribute::depth},   {"FOV", Attribute::fov},       {"object", Attribute::object},
      {"nickname", Attribute::nickname}, {"frame", Attribute::frame}, {"keyCount", Attribute::key_count},
      {"firstchild", Attribute::first_child}, {"channel", Attribute::channel},
  };
  // A value compared by where it lies, which says it is the same attribute's bytes.
  const auto place = [](const Result<std::span<const std::uint8_t>>& value) -> std::expected<std::pair<const std::uint8_t*, std::size_t>, Error> {
    // The error is passed on, so two failures are equal only when their offset and message agree.
    // Spans have no equality of their own, hence the pair of pointer and size.
    if (!value) return std::unexpected(value.error());
    return std::pair{value->data(), value->size()};
  };
  for (std::size_t n = 0; n < tree->nodes.size(); ++n) {
    const FoundAttributes found = elements.found(n);
    for (const auto& [name, kind] : names) {
      EXPECT_EQ(place(found.attribute(kind)), place(tree->attribute(n, name))) << n << " " << name;
      EXPECT_EQ(found.string(kind), tree->string(n, name)) << n << " " << name;
      EXPECT_EQ(found.integer(kind), tree->integer(n, name)) << n << " " << name;
      EXPECT_EQ(place(elements.attribute(n, kind)), place(tree->attribute(n, name))) << n << " " << name;
      EXPECT_EQ(elements.string(n, kind), tree->string(n, name)) << n << " " << name;
      EXPECT_EQ(elements.integer(n, kind), tree->integer(n, name)) << n << " " << name;
      EXPECT_EQ(optional_text(elements, n, kind), optional_text(*tree, n, name)) << n << " " << name;
      EXPECT_EQ(optional_float(elements, n, kind), optional_float(*tree, n, name)) << n << " " << name;
    }
  }
  // Spot checks that the table compared what it should.
  EXPECT_EQ(elements.integer(2, Attribute::stride), 0x01020304u);
  EXPECT_EQ(elements.string(2, Attribute::id), "hello");
  // A name carried twice is refused; neither 1 nor 2 is picked.
  EXPECT_EQ(elements.integer(2, Attribute::width).error().message, "duplicate named attribute");
  EXPECT_EQ(elements.integer(1, Attribute::height), 7u);
  // With no attribute to point at, the error carries the node's own offset.
  EXPECT_EQ(elements.integer(2, Attribute::height).error(), (Error{tree->nodes[2].offset, "required attribute absent"}));
  // The byte ff is not valid UTF-8 and comes back as U+FFFD, which is ef bf bd.
  EXPECT_EQ(optional_text(elements, 2, Attribute::nickname), "n\xef\xbf\xbd");
  EXPECT_EQ(optional_text(elements, 2, Attribute::first_child), std::nullopt);
  // The stored integer 3 is taken as float bits, not converted to 3.0, so the check compares bits.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(optional_float(elements, 2, Attribute::key_count)), 3u);
}

}  // namespace
}  // namespace quor_formats::osd
