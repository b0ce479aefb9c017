/*
 * Checks the Node tree and its readers through their public functions: text goes straight into
 * parse_plain, while binary sources are built by the fixture writer, put in a temporary directory
 * and loaded with read_xml. Trees are compared whole through Node's equality and many failures by
 * their exact wording, so a changed message breaks a test here. The depth and size limits are
 * tried at the last accepted value and one step beyond.
 */
#include "quor_tools/tyre_smoke/node.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::tyre_smoke {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Node leaf(std::string name, Pairs attributes = {}) { return Node{std::move(name), std::move(attributes), {}}; }

// nested(2) gives two opening tags followed by two closing ones, so the depth equals the number of
// elements open at once.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<e>";
  for (std::size_t i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Shows how lenient the parser is: doubled slashes and byte order marks, a key with a space in it,
// duplicate keys kept in order, entities left as they are, and an element with an empty name.
TEST(ParsePlain, AcceptedForms) {
  struct Case {
    std::string text;
    Node expected;
  };
  const std::vector<Case> cases = {
      {"<a/>", leaf("a")},
      {"<a />", leaf("a")},
      {"<a//>", leaf("a")},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", leaf("a")},
      {"<a x='say \"hi\"' y=\"it's\"/>", leaf("a", {{"x", "say \"hi\""}, {"y", "it's"}})},
      {"<a b='1'c='2'/>", leaf("a", {{"b", "1"}, {"c", "2"}})},
      {"<a b = ' &amp; ' b='2'/>", leaf("a", {{"b", " &amp; "}, {"b", "2"}})},
      {"<a k ey='1'/>", leaf("a", {{"k ey", "1"}})},
      {"<a>text<!-- <b> --></a>", leaf("a")},
      {"<?xml version='1.0'?><!DOCTYPE a><a></a>", leaf("a")},
      {"stray > text <a></ a >", leaf("a")},
      {"<>x</>", leaf("")},
      {"<a><b/><c></c></a>", Node{"a", {}, {leaf("b"), leaf("c")}}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_plain(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// A closing tag's name is trimmed for the match but quoted as written, hence the two spaces in one
// message. A '>' inside quotes ends its tag, which leaves the quote open.
TEST(ParsePlain, RefusedForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a b=1/>", "unquoted XML attribute"},
      {"<a b/>", "XML attribute without value"},
      {"<a b=/>", "XML attribute without value"},
      {"<a b='1/>", "unterminated XML attribute"},
      {"<a></b>", "mismatched closing tag b"},
      {"</a>", "mismatched closing tag a"},
      {"<a></ b >", "mismatched closing tag  b "},
      {"<a>", "unclosed XML element"},
      {"<a/><b/>", "expected one XML root element"},
      {"", "expected one XML root element"},
      {"just text", "expected one XML root element"},
      {"<a><!-- open", "unterminated XML comment"},
      {"<!-->", "unterminated XML comment"},
      {"<a", "unterminated XML tag"},
      {"<a b='>'/>", "unterminated XML attribute"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_plain(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ParsePlain, ThirtyTwoOpenElementsAndNoMore) {
  EXPECT_TRUE(parse_plain(nested(32)));
  const auto deep = parse_plain(nested(33));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "plain XML too deep");
  // A self-closing element may sit below the deepest open one.
  std::string text = nested(32);
  // Each opening tag is three bytes long, so offset 96 lies right behind the 32nd one, inside the
  // deepest element.
  text.insert(32 * 3, "<leaf/>");
  EXPECT_TRUE(parse_plain(text));
}

// Builds from the innermost element outwards, wrapping once per turn; chain(33) has depths 0 to
// 32. The result has at least one element, whatever the value of levels.
quor_fixtures::binxml::Element chain(std::size_t levels) {
  quor_fixtures::binxml::Element e{"e", {}, std::nullopt, {}};
  for (std::size_t i = 1; i < levels; ++i) e = quor_fixtures::binxml::Element{"e", {}, std::nullopt, {std::move(e)}};
  return e;
}

TEST(ReadXml, BinaryDepthsZeroToThirtyTwo) {
  quor_fixtures::TempDir dir;
  const auto ok = quor_fixtures::binxml::write(chain(33));
  const auto path = dir.write("ok.xml", std::string(ok.begin(), ok.end()));
  const auto read = read_xml(path);
  ASSERT_TRUE(read) << read.error();
  std::size_t depth = 0;
  // Each element has at most one child, so following the first child reaches the deepest one, and
  // the number of steps is its depth.
  for (const Node* n = &*read; !n->children.empty(); n = &n->children[0]) ++depth;
  EXPECT_EQ(depth, 32u);

  const auto deep = quor_fixtures::binxml::write(chain(34));
  const auto deep_path = dir.write("deep.xml", std::string(deep.begin(), deep.end()));
  const auto refused = read_xml(deep_path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), deep_path.string() + ": particle XML too deep");
}

// Attribute b comes before a in the source, so a reader that sorted them would fail the
// comparison.
TEST(ReadXml, BinaryKeepsNamesAndAttributesInOrder) {
  quor_fixtures::TempDir dir;
  const quor_fixtures::binxml::Element root{
      "root", {{"b", "2"}, {"a", "1"}}, std::nullopt, {{"x", {{"k", "v"}}, std::nullopt, {}}, {"y", {}, std::nullopt, {}}}};
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto read = read_xml(dir.write("doc.xml", std::string(bytes.begin(), bytes.end())));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Node{"root", {{"b", "2"}, {"a", "1"}}, {leaf("x", {{"k", "v"}}), leaf("y")}}));
}

TEST(ReadXml, BoundsAndEncodings) {
  quor_fixtures::TempDir dir;
  std::string exact = "<a/>";
  // The padding is spaces behind the root, which the parser passes over, so the size alone
  // decides: 4 and 4,194,300 bytes fill the bound exactly.
  exact.resize(max_effect_bytes, ' ');
  EXPECT_TRUE(read_xml(dir.write("exact.xml", exact)));
  const auto over_path = dir.write("over.xml", exact + " ");
  const auto over = read_xml(over_path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), over_path.string() + ": effect source exceeds bound (larger than " +
                              quor_base::file::size_text(max_effect_bytes) + ")");

  // Three bytes are text whatever they hold, even a prefix of the binary magic.
  const auto short_path = dir.write("short.xml", std::string("\x1A\x22\x52", 3));
  // All three bytes are below 0x80 and thus valid UTF-8, so the input gets as far as the root
  // count.
  const auto short_file = read_xml(short_path);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(), short_path.string() + ": expected one XML root element");

  // In UTF-8, 0xE9 opens a three-byte sequence, and the quote after it cannot continue one.
  const auto latin1_path = dir.write("latin1.xml", "<a b='\xE9'/>");
  const auto latin1 = read_xml(latin1_path);
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), latin1_path.string() + ": stream did not contain valid UTF-8");

  // The binary reader's own error follows the file's name.
  const auto broken_path = dir.write("broken.xml", std::string("\x1A\x22\x52\x72\x00", 5));
  const auto broken = read_xml(broken_path);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(broken_path.string() + ": at 0x")) << broken.error();

  EXPECT_FALSE(read_xml(dir.path() / "absent.xml"));
}

TEST(NodeAccessors, FloatsAndLists) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += "1 ";
  const Node n = leaf("n", {{"f", " 1.5 "},
                            {"inf", "inf"},
                            {"word", "x"},
                            {"pair", "1 2"},
                            {"three", "1 -2 3e1"},
                            {"bad3", "1 nan 3"},
                            {"freq", "0.5 0.25"},
                            {"many", many},
                            {"f", "9"}});
  // Two rules at once: the spaces are trimmed, and the first of the two f attributes wins over the
  // later 9.
  EXPECT_EQ(n.number("f").value(), std::optional<float>(1.5f));
  EXPECT_EQ(n.number("absent").value(), std::optional<float>());
  EXPECT_EQ(n.number("inf").error(), "non-finite particle value");
  EXPECT_EQ(n.number("word").error(), "invalid float literal");
  EXPECT_EQ(n.floats("pair", 3).error(), "pair needs 3 finite values");
  EXPECT_EQ(n.floats("bad3", 3).error(), "bad3 needs 3 finite values");
  // The parse error comes first, although the count of one is wrong as well.
  EXPECT_EQ(n.floats("word", 3).error(), "invalid float literal");
  EXPECT_EQ(n.vec3("three").value(), (std::optional<std::array<float, 3>>(std::array<float, 3>{1, -2, 30})));
  EXPECT_EQ(n.float_list("freq").value(), (std::optional<std::vector<float>>(std::vector<float>{0.5f, 0.25f})));
  EXPECT_EQ(n.float_list("many").error(), "many needs 1..64 finite values");
  // A blank value is present but holds no pieces, so it is an empty list and not an absent
  // attribute.
  EXPECT_EQ(leaf("n", {{"frequencies", " "}}).float_list("frequencies").error(), "frequencies needs 1..64 finite values");
  EXPECT_EQ(leaf("n", {{"relPosition", "1 2"}}).floats("relPosition", 3).error(), "relPosition needs 3 finite values");
}

// Case matters for keys and for names: KEY finds nothing, and the child C is left out of the
// search for c.
TEST(NodeAccessors, LookupsAreExactAndFirst) {
  const Node n{"n", {{"Key", "1"}, {"key", "2"}, {"key", "3"}}, {leaf("c", {{"i", "0"}}), leaf("C"), leaf("c", {{"i", "1"}})}};
  EXPECT_EQ(n.attr("key"), std::optional<std::string_view>("2"));
  EXPECT_EQ(n.attr("KEY"), std::nullopt);
  ASSERT_NE(n.child("c"), nullptr);
  EXPECT_EQ(n.child("c")->attr("i"), std::optional<std::string_view>("0"));
  EXPECT_EQ(n.child("x"), nullptr);
  const auto all = n.all("c");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->attr("i"), std::optional<std::string_view>("1"));
}

}  // namespace
}  // namespace quor_tools::tyre_smoke
