/*
 * Exercises the interior readers in two ways: against one shared document that mixes wanted
 * elements with look-alikes at the wrong depth, and against short texts built for a single rule.
 * Expected offsets are byte positions counted by hand from the start of the text, so changing a
 * literal prefix such as the opening root tag shifts them. The active-node reader is checked next
 * to the others because it has its own walk, its own messages and looser attribute checks.
 */
#include "quor_formats/display/interior.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quor_formats::interior {
namespace {

// The span borrows the text. Passing a temporary string works because it lives until the end of
// the full expression and the readers return owned strings.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Folds success and failure into one string, so a table column can hold either "accepted" or the
// expected message.
std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

// The look-alikes are "nested", "outside", "deep" and "loose", plus two nodes without a name.
// Those two sit outside the active_nodes level, and a path check that let them through would fail
// the read instead of adding an entry.
constexpr std::string_view interior = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE interior_config>
<interior_config>
  <!-- gauges -->
  <displays type="analog">
    <display value="rpm" node="needle_rpm" font="dash_01" num_chars=" 12 " factor="0.001" min_value="-1.5e1"
             max_value="word" speed="inf"/>
    <display value="speed &lt;kmh&gt;" node="needle&#x20;speed&#9;x"></display>
    <group><display value="nested"/></group>
  </displays>
  <displays>
    <display value="gear" deviation="0.5"/>
  </displays>
  <display value="outside"/>
  <backlight_parameters emissive_scale=""/>
  <backlight_shaders>
    <shader name="dials"/>
    <shader/>
    <shader name="needles" name2="x"/>
    <other><shader name="deep"/></other>
  </backlight_shaders>
  <shader name="loose"/>
  <active_nodes>
    <node name="wheel"/>
    <node name="wiper &amp; arm" extra="1"></node>
    <deeper><node/></deeper>
  </active_nodes>
  <node/>
</interior_config>
)";

TEST(InteriorDisplays, ReadsDisplaysWithTheirTypeAndNumbers) {
  const auto displays = read_displays(bytes(interior));
  ASSERT_TRUE(displays) << displays.error().text();
  // Five display elements are in the document; "nested" has an extra group level and "outside"
  // lacks the displays parent, which leaves three.
  ASSERT_EQ(displays->size(), 3u);
  const Display& rpm = (*displays)[0];
  EXPECT_EQ(rpm.type, "analog");
  EXPECT_EQ(rpm.value, "rpm");
  EXPECT_EQ(rpm.node, "needle_rpm");
  EXPECT_EQ(rpm.font, std::string("dash_01"));
  EXPECT_EQ(rpm.num_chars, 12.0f);
  EXPECT_EQ(rpm.factor, 0.001f);
  // Exponents are part of the decimal rule: -1.5e1 is -15.
  EXPECT_EQ(rpm.min_value, -15.0f);
  // A number that does not parse is absent, like a missing one.
  EXPECT_EQ(rpm.max_value, std::nullopt);
  EXPECT_EQ(rpm.long_way, std::nullopt);
  // Infinity counts as a number here, unlike "word", so code using these fields has to expect it.
  EXPECT_TRUE(rpm.speed.has_value() && std::isinf(*rpm.speed));
  const Display& speed = (*displays)[1];
  EXPECT_EQ(speed.value, "speed <kmh>");
  EXPECT_EQ(speed.node, "needle speed\tx");  // a character reference is not normalised
  EXPECT_EQ(speed.font, std::nullopt);
  EXPECT_EQ(speed.num_chars, std::nullopt);
  const Display& gear = (*displays)[2];
  // The second displays element has no type. An empty string shows that "analog" did not carry
  // over from the first.
  EXPECT_EQ(gear.type, "");
  EXPECT_EQ(gear.deviation, 0.5f);
}

TEST(InteriorBacklight, ShaderNamesAndEmissiveScale) {
  const auto backlight = read_backlight(bytes(interior));
  ASSERT_TRUE(backlight) << backlight.error().text();
  // The shader without attributes is skipped, name2 is not mistaken for name, and "deep" and
  // "loose" fail the path check.
  EXPECT_EQ(backlight->shader_names, (std::vector<std::string>{"dials", "needles"}));
  // The attribute in the shared document is empty, and its presence alone selects 0.3.
  EXPECT_EQ(backlight->emissive_scale, 0.3f);
  // Three different values, zero among them, give the same scale, which shows that the text is not
  // used.
  for (const std::string value : {"1.0", "0", "2.0"}) {
    const std::string text = "<interior_config><backlight_parameters emissive_scale='" + value + "'/></interior_config>";
    EXPECT_EQ(read_backlight(bytes(text)).value().emissive_scale, 0.3f) << value;
  }
  // Here the element is present without the attribute, so the default of 0.15 stays.
  const auto plain = read_backlight(bytes("<interior_config><backlight_parameters other='1'/></interior_config>"));
  EXPECT_EQ(plain.value().emissive_scale, 0.15f);
  const auto nested =
      read_backlight(bytes("<interior_config><x><backlight_parameters emissive_scale='1'/></x></interior_config>"));
  EXPECT_EQ(nested.value().emissive_scale, 0.15f);
}

TEST(InteriorActiveNodes, NamesUnderActiveNodes) {
  const auto nodes = read_active_nodes(bytes(interior));
  ASSERT_TRUE(nodes) << nodes.error().text();
  // Both the empty-element form and the start and end pair count, references are decoded, and the
  // extra attribute does no harm.
  EXPECT_EQ(*nodes, (std::vector<std::string>{"wheel", "wiper & arm"}));
}

// A well-formed document with another root is not an error: the lists come back empty and the
// scale keeps its default.
TEST(Interior, OtherRootsYieldNothing) {
  const std::string_view text = "<cockpit><displays type='analog'><display value='x'/></displays>"
                                "<backlight_parameters emissive_scale='1'/><active_nodes><node name='n'/></active_nodes>"
                                "</cockpit>";
  EXPECT_TRUE(read_displays(bytes(text)).value().empty());
  const auto backlight = read_backlight(bytes(text)).value();
  EXPECT_TRUE(backlight.shader_names.empty());
  EXPECT_EQ(backlight.emissive_scale, 0.15f);
  EXPECT_TRUE(read_active_nodes(bytes(text)).value().empty());
}

TEST(Interior, SizeBoundForBothDocuments) {
  const std::string head = "<interior_config><active_nodes><node name='a'/></active_nodes>";
  const std::string tail = "</interior_config>";
  // The padding goes inside the root element, so the document stays well formed while reaching
  // exactly 65,536 bytes, the largest size accepted.
  std::string exact = head + std::string(max_bytes - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(exact.size(), max_bytes);
  EXPECT_TRUE(read_displays(bytes(exact)));
  EXPECT_TRUE(read_backlight(bytes(exact)));
  EXPECT_EQ(read_active_nodes(bytes(exact)).value().size(), 1u);
  const std::string font_head = "<simple_font><font num_chars='1' char_size_x='1' char_size_y='1'/>";
  const std::string font_tail = "</simple_font>";
  std::string font = font_head + std::string(max_bytes - font_head.size() - font_tail.size(), '\n') + font_tail;
  EXPECT_TRUE(read_simple_font(bytes(font)));

  // One more space makes 65,537 bytes. The markup is still valid, so the size alone causes the
  // refusals below.
  exact.insert(exact.begin() + static_cast<std::ptrdiff_t>(head.size()), ' ');
  font.insert(font.begin() + static_cast<std::ptrdiff_t>(font_head.size()), ' ');
  for (const auto& result : {read_displays(bytes(exact)).error(), read_backlight(bytes(exact)).error(),
                             read_simple_font(bytes(font)).error()}) {
    EXPECT_EQ(result, (Error{0, "XML exceeds bound"}));
  }
  // The active-node reader tests the size itself and words the message differently from
  // elements().
  EXPECT_EQ(read_active_nodes(bytes(exact)).error(), (Error{0, "interior XML exceeds bound"}));
}

// Runs both walks over the same broken texts. The displays reader checks attributes throughout the
// document, the active-node reader just those of the nodes it collects, so several cases fail in
// one and pass in the other.
TEST(Interior, MalformedMarkupAndAttributes) {
  struct Case {
    std::string text;
    std::string displays;  // the displays reader's outcome
    std::string nodes;     // the active-node reader's outcome
    std::uint64_t offset;  // of the displays reader's failure
  };
  // This tag is 17 bytes long, the base of most offsets below: 17 is the first child, 17 + 10 = 27
  // follows "<displays>", and 17 + 14 = 31 follows "<active_nodes>".
  const std::string open = "<interior_config>";
  // In the last case the unknown reference stands in element text, which neither walk normalises,
  // so both accept it. The same reference in an attribute value is refused by the displays reader.
  const std::vector<Case> cases = {
      {open + "<displays>", "malformed interior XML", "unclosed interior XML element", 27},
      {open + "<displays></display></interior_config>", "malformed interior XML", "malformed interior XML", 27},
      {open + "<display value='1' value='2'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<display value='1' junk/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<x a='&unknown;'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<x a='&#0;'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<x a='&#xD800;'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<x a='a & b'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<x a='\xff'/></interior_config>", "malformed interior XML", "accepted", 17},
      {open + "<active_nodes><node name='a' name='b'/></active_nodes></interior_config>", "malformed interior XML",
       "malformed interior XML attribute", 31},
      {open + "<active_nodes><node name='&bad;'/></active_nodes></interior_config>", "malformed interior XML",
       "malformed interior XML", 31},
      {open + "<active_nodes><node id='x'/></active_nodes></interior_config>", "accepted",
       "interior active node without a name", 0},
      {"</interior_config>", "malformed interior XML", "malformed interior XML", 0},
      {open + "text &amp; &unknown; more</interior_config>", "accepted", "accepted", 0},
  };
  for (const Case& c : cases) {
    const auto displays = read_displays(bytes(c.text));
    EXPECT_EQ(message(displays), c.displays) << c.text;
    // Accepted texts have no error to inspect; the 0 in their offset column is a filler.
    if (!displays) {
      EXPECT_EQ(displays.error().offset, c.offset) << c.text;
    }
    EXPECT_EQ(message(read_active_nodes(bytes(c.text))), c.nodes) << c.text;
  }
  // A file that ends with the root open fails at the text's length; a wrong end tag where it
  // begins.
  EXPECT_EQ(read_active_nodes(bytes(open + "<active_nodes/>")).error(), (Error{32, "unclosed interior XML element"}));
  // The root takes 17 bytes and "<a>" three, so the mismatched end tag begins at 20.
  EXPECT_EQ(read_backlight(bytes(open + "<a></b></interior_config>")).error(), (Error{20, "malformed interior XML"}));
}

TEST(Interior, ElementRecordsKeepPathsAndReplaceBadNames) {
  // The name's invalid byte is the same in the start and end tags. They still match, and the
  // replacement by U+FFFD shows up in the records and in the children's paths.
  const auto records = elements(bytes("<r\xff><a x='1&#10;2' y='&quot;\r\n\t&apos;'/><b/></r\xff>"), "bad");
  ASSERT_TRUE(records) << records.error().text();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].name, "r\xef\xbf\xbd");
  EXPECT_TRUE((*records)[0].path.empty());
  EXPECT_EQ((*records)[1].path, (std::vector<std::string>{"r\xef\xbf\xbd"}));
  // In x the referenced line feed survives as a real one. In y the literal CR LF pair becomes one
  // space and the tab another, giving two spaces between the quotes.
  EXPECT_EQ((*records)[1].attributes,
            (std::vector<std::pair<std::string, std::string>>{{"x", "1\n2"}, {"y", "\"  '"}}));
  EXPECT_EQ((*records)[2].name, "b");
  // The root tag takes 4 bytes and the a element 36, so b starts at 40.
  EXPECT_EQ((*records)[2].offset, 40u);
  // The caller's message is passed through, placed at the text's length of 3.
  EXPECT_EQ(elements(bytes("<r>"), "bad").error(), (Error{3, "bad"}));
}

TEST(Interior, Normalisation) {
  // Literal white space turns into spaces, with CR LF as a single one, while "&#13;&#10;" keeps
  // both characters. The refused inputs cover code points XML does not allow, references that are
  // empty, unclosed or have bad digits, names in the wrong case, and a cut UTF-8 sequence.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a&lt;b&gt;c&amp;d&quot;e&apos;", "a<b>c&d\"e'"},
      {"&#65;&#x42;&#x10FFFF;", "AB\xf4\x8f\xbf\xbf"},
      {"a\r\nb\rc\nd\te", "a b c d e"},
      {"&#13;&#10;", "\r\n"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"&#x110000;", std::nullopt},
      {"&#xFFFE;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"&LT;", std::nullopt},
      {"&lt", std::nullopt},
      {"&;", std::nullopt},
      {"\xc3", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(normalise(raw), expected) << raw;
}

// A present font has to pass the name check: separators, dots, spaces, the empty string and 33
// letters are all refused. The error is placed at the display tag, 17 bytes of root plus 25 of
// displays, which is 42.
TEST(InteriorDisplays, FontNamesMustBePlainNames) {
  for (const std::string& font : std::vector<std::string>{"../../../etc/passwd", "a/b", "dash.01", "", "dash 01",
                                                          std::string(33, 'f')}) {
    const std::string text =
        "<interior_config><displays type='digital'><display font='" + font + "'/></displays></interior_config>";
    const auto displays = read_displays(bytes(text));
    ASSERT_FALSE(displays) << font;
    EXPECT_EQ(displays.error(), (Error{42, "unsupported interior display font name"})) << font;
  }
  const auto ok = read_displays(bytes("<interior_config><displays><display font='Digital_7'/></displays></interior_config>"));
  EXPECT_EQ(ok.value().at(0).font, std::string("Digital_7"));
}

TEST(InteriorSimpleFont, CountsAndPlacement) {
  // The sizes show a leading plus sign, trimming and both ends of the range, 256 and 1. The second
  // font is valid too, so getting "dash" proves that the first one wins.
  const auto font = read_simple_font(
      bytes("<simple_font><font name='dash' texture='dash_tex' num_chars='+16' char_size_x=' 256 ' char_size_y='1' "
            "translate='0123456789'/><font name='second' num_chars='1' char_size_x='1' char_size_y='1'/></simple_font>"));
  ASSERT_TRUE(font) << font.error().text();
  EXPECT_EQ(font->name, "dash");
  EXPECT_EQ(font->texture, "dash_tex");
  EXPECT_EQ(font->num_chars, 16u);
  EXPECT_EQ(font->char_size_x, 256u);
  EXPECT_EQ(font->char_size_y, 1u);
  EXPECT_EQ(font->translate, "0123456789");

  // "257" parses and is over the limit. The others end up as 0: "0" directly, the rest because
  // they do not parse as an unsigned 32-bit integer, 4294967296 being one past its maximum.
  for (const std::string count : {"-16", "0", "257", "", "x", "1.0", "4294967296"}) {
    const std::string text = "<simple_font><font num_chars='" + count + "' char_size_x='8' char_size_y='8'/></simple_font>";
    EXPECT_EQ(read_simple_font(bytes(text)).error(), (Error{0, "simple font sizes out of range"})) << count;
  }
  EXPECT_EQ(message(read_simple_font(bytes("<simple_font><font char_size_x='8' char_size_y='8'/></simple_font>"))),
            "simple font sizes out of range");
  // Name and translate are optional and come back empty, unlike the three sizes.
  const auto empty = read_simple_font(bytes("<simple_font><font num_chars='1' char_size_x='1' char_size_y='1'/></simple_font>"));
  EXPECT_EQ(empty.value().name, "");
  EXPECT_EQ(empty.value().translate, "");
  // A font as the root and a font one level too deep both miss the path simple_font.
  for (const std::string text : {"<font num_chars='1' char_size_x='1' char_size_y='1'/>",
                                 "<simple_font><x><font num_chars='1' char_size_x='1' char_size_y='1'/></x></simple_font>"}) {
    EXPECT_EQ(read_simple_font(bytes(text)).error(), (Error{0, "simple font without a font element"})) << text;
  }
  // The unclosed root fails in the walk, before any search for a font, at the text's length of 13.
  EXPECT_EQ(read_simple_font(bytes("<simple_font>")).error(), (Error{13, "malformed simple font XML"}));
}

}  // namespace
}  // namespace quor_formats::interior
