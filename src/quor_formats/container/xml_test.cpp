/*
 * Checks the XML reader by running short literal documents through it and comparing what comes
 * out, including the exact byte offsets. Two helpers do the driving: one pulls events until eof or
 * the first error, the other reads the first event and drains its attribute list. The event helper
 * never asks for attributes, so faults inside a tag's attributes show up through the second helper
 * alone. Malformed input is held in tables that pair each text with the one error expected for it.
 */
#include "quor_formats/container/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_formats::xml {
namespace {

// An owning copy of an event, so a list of them can be compared without depending on the reader's
// views.
struct Seen {
  Kind kind;
  std::string name;
  std::string content;
  std::uint64_t offset;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// The kind prints as its enumerator number: a text event "t" at 61 shows as 3 '' 't' @61.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << static_cast<int>(s.kind) << " '" << s.name << "' '" << s.content << "' @" << s.offset;
}

// Gives the whole list or the first error; events read before an error are dropped with it.
std::expected<std::vector<Seen>, Error> events(std::string_view text, Options options = {}) {
  Reader reader(text, options);
  std::vector<Seen> seen;
  for (;;) {
    const auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    // The eof event is not stored, so sizes in the tests count real events.
    if (event->kind == Kind::eof) return seen;
    seen.push_back({event->kind, std::string(event->name), std::string(event->content), event->offset});
  }
}

TEST(XmlReader, ReportsEveryEventWithItsPosition) {
  // Each offset is the previous one plus the length of the markup before it: the declaration is 21
  // bytes and the doctype 31, which puts the start tag at 52. The '>' inside the quoted entity
  // value and the one closing the entity must not end the doctype, and the end tag may have white
  // space after its name.
  const std::string_view text =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x>\">]><r a='1'>t&amp;<!-- c --><![CDATA[<x>]]>"
      "<?pi data?><e/></r >";
  const auto seen = events(text);
  ASSERT_TRUE(seen.has_value()) << seen.error().text();
  const std::vector<Seen> expected = {
      {Kind::declaration, "xml", " version=\"1.0\"", 0},
      {Kind::doctype, "", " r [<!ENTITY e \"x>\">]", 21},
      {Kind::start, "r", " a='1'", 52},
      {Kind::text, "", "t", 61},
      {Kind::reference, "amp", "", 62},
      {Kind::comment, "", " c ", 67},
      {Kind::cdata, "", "<x>", 77},
      {Kind::instruction, "pi", " data", 92},
      {Kind::empty, "e", "", 103},
      {Kind::end, "r", "", 107},
  };
  EXPECT_EQ(*seen, expected);
}

TEST(XmlReader, ACommentMayEndInsideItsOwnOpening) {
  // The first comment takes 5 bytes and the empty tag 4, so the second comment starts at 9. If
  // "<!-->" were not accepted as complete, the comment would run on and swallow the tag.
  const auto seen = events("<!--><a/><!---->");
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 3u);
  EXPECT_EQ((*seen)[0], (Seen{Kind::comment, "", "", 0}));
  EXPECT_EQ((*seen)[1].kind, Kind::empty);
  EXPECT_EQ((*seen)[2], (Seen{Kind::comment, "", "", 9}));
}

TEST(XmlReader, PositionFollowsTheLastEvent) {
  Reader reader("<a b='1'>x</a>");
  EXPECT_EQ(reader.position(), 0u);
  ASSERT_TRUE(reader.next().has_value());
  EXPECT_EQ(reader.position(), 9u);
  EXPECT_EQ(reader.depth(), 1u);
  ASSERT_TRUE(reader.next().has_value());
  EXPECT_EQ(reader.position(), 10u);
  ASSERT_TRUE(reader.next().has_value());
  EXPECT_EQ(reader.depth(), 0u);
  EXPECT_EQ(reader.next()->kind, Kind::eof);
  EXPECT_EQ(reader.next()->kind, Kind::eof);
}

TEST(XmlReader, RefusesMalformedMarkupWhereItIsFound) {
  // The offset depends on the fault: unterminated markup is reported at its opening '<', an
  // element left open at the end of the input, and a stray '<' inside a tag at that character, as
  // in "<a b='<'/>" where it is byte 6.
  const struct {
    std::string_view text;
    Error error;
  } cases[] = {
      {"<a></b>", {3, mismatched_end}},
      {"<a>", {3, unclosed_element}},
      {"</a>", {0, unmatched_end}},
      {"<a", {0, unterminated_markup}},
      {"<a <b>", {3, malformed_tag}},
      {"<a b='<'/>", {6, malformed_tag}},
      {"<a b='1>", {0, unterminated_markup}},
      {"<>", {0, malformed_tag}},
      {"< a/>", {0, malformed_tag}},
      {"<a/b>", {0, malformed_tag}},
      {"</a x>", {0, malformed_tag}},
      {"<!-- x", {0, unterminated_markup}},
      {"<![CDATA[x", {0, unterminated_markup}},
      {"<!ELEMENT x>", {0, malformed_tag}},
      {"<!DOCTYPE x [", {0, unterminated_markup}},
      {"<?pi", {0, unterminated_markup}},
      {"<? ?>", {0, malformed_tag}},
      {"x &amp y", {2, malformed_reference}},
      {"x &;", {2, malformed_reference}},
      {"x &amp", {2, malformed_reference}},
  };
  for (const auto& c : cases) {
    const auto seen = events(c.text);
    // Has to be an ASSERT, since error() on a result that holds a value is undefined.
    ASSERT_FALSE(seen.has_value()) << c.text;
    EXPECT_EQ(seen.error(), c.error) << c.text;
  }
}

TEST(XmlReader, OptionsLetTheCallerJudgeUnbalancedElements) {
  // The text needs both options: "</a>" has nothing to close, and "<b>" is still open at the end.
  const Options loose{.allow_unmatched_end = true, .allow_open_at_end = true};
  const auto seen = events("</a><b>", loose);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), 2u);
  // Names are still matched while elements are open.
  EXPECT_EQ(events("<a></b>", loose).error(), (Error{3, mismatched_end}));
}

// Reads the tag at the start of the text. A malformed attribute becomes the last entry, because
// iteration ends after it. The entries hold views, so callers pass literals that outlive the
// result.
std::vector<std::expected<Attribute, Error>> attributes(std::string_view text) {
  Reader reader(text);
  const auto event = reader.next();
  std::vector<std::expected<Attribute, Error>> all;
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, hence
  // the expectation followed by an explicit return.
  EXPECT_TRUE(event.has_value()) << text;
  if (!event) return all;
  auto list = event->attributes();
  while (auto attribute = list.next()) all.push_back(*attribute);
  return all;
}

TEST(XmlAttributes, GivesRawNamesAndValuesInOrder) {
  const auto all = attributes("<t a=\"1 &amp; 2\" b = 'x\"y'\n\tc=''/>");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->name, "a");
  EXPECT_EQ(all[0]->value, "1 &amp; 2");
  EXPECT_EQ(all[0]->offset, 3u);
  EXPECT_EQ(all[1]->name, "b");
  EXPECT_EQ(all[1]->value, "x\"y");
  EXPECT_EQ(all[2]->name, "c");
  EXPECT_EQ(all[2]->value, "");

  // Bytes that are not valid UTF-8 pass through unchanged in both name and value.
  const auto bytes = attributes("<t n\xff='\xfe'>");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0]->name, "n\xff");
  EXPECT_EQ(bytes[0]->value, "\xfe");

  const auto declaration = attributes("<?xml version='1.0' encoding=\"UTF-8\"?>");
  ASSERT_EQ(declaration.size(), 2u);
  EXPECT_EQ(declaration[0]->name, "version");
  EXPECT_EQ(declaration[0]->offset, 6u);
  EXPECT_EQ(declaration[1]->value, "UTF-8");
}

TEST(XmlAttributes, RefusesMalformedAndRepeatedAttributes) {
  // A fault is placed at the name of the attribute concerned, or where a name was due: in "<t
  // a='1' a='2'>" the second a is byte 9, and in "<t a='1'b='2'>" the missing space is reported at
  // b, byte 8.
  const struct {
    std::string_view text;
    std::size_t good;  // attributes read before the failure
    Error error;
  } cases[] = {
      {"<t a='1' a='2'>", 1, {9, repeated_attribute}},
      {"<t a='1'b='2'>", 1, {8, malformed_attribute}},
      {"<t a>", 0, {3, malformed_attribute}},
      {"<t a=1>", 0, {3, malformed_attribute}},
      {"<t ='1'>", 0, {3, malformed_attribute}},
      {"<t a= '1' b=>", 1, {10, malformed_attribute}},
      {"<t a b='1'>", 0, {3, malformed_attribute}},
  };
  for (const auto& c : cases) {
    const auto all = attributes(c.text);
    // The valid attributes plus one entry for the error.
    ASSERT_EQ(all.size(), c.good + 1) << c.text;
    for (std::size_t i = 0; i < c.good; ++i) EXPECT_TRUE(all[i].has_value()) << c.text;
    ASSERT_FALSE(all.back().has_value()) << c.text;
    EXPECT_EQ(all.back().error(), c.error) << c.text;
  }
}

TEST(XmlAttributes, ATagPassedOverNeverFailsOnItsAttributes) {
  const auto seen = events("<r><t a b c></t></r>");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), 4u);
}

}  // namespace
}  // namespace quor_formats::xml
