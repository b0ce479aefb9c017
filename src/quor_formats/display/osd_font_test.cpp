/*
 * Checks font reading on packages built in memory, and the configuration readers on XML literals.
 * For fonts, read writes a mesh, the given metrics and the given glyph nodes into one database,
 * parses it back and calls read_font, while glyph makes the render nodes. The text tests go
 * through fonts or a local lambda that turn a string into the byte span the readers take. Expected
 * numbers are mostly stored values divided by the scale, 1000 where no font metrics node is given.
 */
#include "quor_formats/display/osd_font.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/display/osd_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::osd {
namespace {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Holds the bytes and the tree beside the font, so that they live as long as the result under
// test. The font starts as an error, which makes a package that fails to parse show up as a failed
// read.
struct Read {
  Buffer bytes;
  std::optional<pssg::Tree> tree;
  std::expected<Font, Error> font = std::unexpected(Error{});
};

// The triangle "outline" is written into each package, so a glyph with the default mesh name
// resolves without further set-up.
Read read(std::vector<Element> metrics, std::vector<Element> glyph_nodes) {
  std::vector<Element> libraries = {
      writer::library("RENDERDATASOURCE", writer::mesh({"outline", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}}))};
  libraries.push_back(writer::library("FONT", std::move(metrics)));
  libraries.push_back(writer::library("NODE", std::move(glyph_nodes)));
  Read r{writer::write(writer::database(std::move(libraries))), std::nullopt};
  auto tree = pssg::read_tree(r.bytes);
  // EXPECT and not ASSERT, because ASSERT returns void and cannot be used in a function with a
  // result. The streamed error() is evaluated only on failure, here and in the tests below; a
  // successful result has no error to read.
  EXPECT_TRUE(tree) << tree.error().text();
  if (!tree) return r;
  r.tree = std::move(*tree);
  r.font = read_font(*r.tree);
  return r;
}

// The translation by 9 is there to be ignored: if it leaked into the glyph, the stored bounds
// checked below would differ. max_x doubles as the advance of a glyph without metrics.
Element glyph(std::string_view id, float max_x = 0.5f, std::string_view mesh = "outline") {
  return writer::scene_node("RENDERNODE", id, writer::translation(9, 9, 9),
                            {fixture::bounding_box({0, -0.1f, 0, max_x, 0.7f, 0}), writer::render_stream_instance("i", mesh, "s")});
}

TEST(OsdFont, DefaultScaleAndGlyphsWithoutMetrics) {
  // Code 65 has metrics and 66 has none, so one read covers both sources of the advance.
  auto r = read({fixture::glyph_metrics(65, 600, 50, 700)}, {glyph("65"), glyph("66", 0.25f)});
  ASSERT_TRUE(r.font) << r.font.error().text();
  const Font& f = *r.font;
  // No font metrics node was given, so the ascender keeps its initial 0.
  EXPECT_EQ(f.ascender, 0.0f);
  ASSERT_EQ(f.glyphs.size(), 2u);
  EXPECT_EQ(f.glyphs[0].code, 65u);
  EXPECT_FLOAT_EQ(f.glyphs[0].advance, 0.6f);
  EXPECT_FLOAT_EQ(f.glyphs[0].h_bearing, 0.05f);
  EXPECT_FLOAT_EQ(f.glyphs[0].v_bearing, 0.7f);
  EXPECT_EQ(f.glyphs[0].bounds, (Bounds{0, -0.1f, 0, 0.5f, 0.7f, 0}));
  EXPECT_EQ(f.glyphs[0].mesh.positions.size(), 3u);
  // Without metrics: the box's maximum x, no bearings, no kerning.
  EXPECT_EQ(f.glyphs[1].code, 66u);
  // 0.25 times 1000 is 250 and divides back to 0.25 without rounding, so exact equality holds.
  EXPECT_EQ(f.glyphs[1].advance, 0.25f);
  EXPECT_EQ(f.glyphs[1].h_bearing, 0.0f);
  EXPECT_TRUE(f.glyphs[1].kerning.empty());
}

TEST(OsdFont, ScaleRules) {
  // Scale 2000 applies to the three checks below: 1600 gives 0.8, -400 gives -0.2 and the advance
  // of 1000 gives 0.5.
  auto r = read({fixture::font_metrics(2000, 1600, -400), fixture::glyph_metrics(65, 1000, 0, 0)}, {glyph("65")});
  ASSERT_TRUE(r.font) << r.font.error().text();
  EXPECT_EQ(r.font->ascender, 0.8f);
  EXPECT_EQ(r.font->descender, -0.2f);
  EXPECT_EQ(r.font->glyphs[0].advance, 0.5f);

  // A scale of 0.5 (stored as float bits) is raised to 1; so is a NaN scale.
  Element half = fixture::font_metrics(0, 3, 0);
  writer::set(half, "scale", writer::f32(0.5f));
  // The box is 2 wide but the advance is 600, which shows that the metrics win over the box and
  // are divided by 1, not by 0.5.
  r = read({half, fixture::glyph_metrics(65, 600, 0, 0)}, {glyph("65", 2.0f)});
  ASSERT_TRUE(r.font) << r.font.error().text();
  EXPECT_EQ(r.font->ascender, 3.0f);
  EXPECT_EQ(r.font->glyphs[0].advance, 600.0f);
  Element nan_scale = fixture::font_metrics(0, 0, 0);
  writer::set(nan_scale, "scale", writer::u32(0x7fc00000));
  r = read({nan_scale}, {glyph("65", 2.0f)});
  ASSERT_TRUE(r.font) << r.font.error().text();
  // With no glyph metrics the width 2 is multiplied and divided by 1. A NaN scale let through
  // would give NaN, which equals nothing.
  EXPECT_EQ(r.font->glyphs[0].advance, 2.0f);
  // The last metrics node counts.
  r = read({fixture::font_metrics(10, 0, 0), fixture::font_metrics(100, 50, 0)}, {});
  ASSERT_TRUE(r.font) << r.font.error().text();
  // 50 divided by 100, both from the second node; the first node's ascender of 0 would give 0.
  EXPECT_EQ(r.font->ascender, 0.5f);
}

TEST(OsdFont, GlyphIds) {
  // The cases sit on the edges of the rule: 4294967295 is the largest 32-bit code and one more is
  // refused, a plus sign and leading zeros are accepted, and blanks, a minus sign or trailing
  // letters are not. A refused id drops the glyph without failing the read.
  const struct {
    const char* id;
    std::optional<std::uint32_t> code;
  } cases[] = {
      {"65", 65},          {"+65", 65},           {"007", 7},  {"4294967295", 4'294'967'295u}, {"-65", std::nullopt},
      {"6a", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt}, {"4294967296", std::nullopt}, {" 65", std::nullopt},
      {"A", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read({}, {glyph(c.id)});
    ASSERT_TRUE(r.font) << c.id << ": " << r.font.error().text();
    if (c.code) {
      ASSERT_EQ(r.font->glyphs.size(), 1u) << c.id;
      EXPECT_EQ(r.font->glyphs[0].code, *c.code) << c.id;
    } else {
      EXPECT_TRUE(r.font->glyphs.empty()) << c.id;
    }
  }
  // Render nodes that draw nothing known are no glyphs; a malformed draw reference ends the read.
  Element bare = writer::scene_node("RENDERNODE", "70");
  auto r = read({}, {bare, glyph("71", 1, "missing")});
  ASSERT_TRUE(r.font) << r.font.error().text();
  EXPECT_TRUE(r.font->glyphs.empty());
  Element broken = glyph("72");
  // The reference is written without its "#". Kerning references in that shape are dropped, but a
  // mesh reference must parse.
  writer::set(broken.children[2], "indices", writer::string("outline"));
  r = read({}, {broken});
  EXPECT_EQ(r.font.error().message, "expected local reference");
}

TEST(OsdFont, MetricsCodesAndKerning) {
  // The code 0 passed here is replaced by 65.75 on the next line, which is cut to 65 and so meets
  // glyph "65".
  Element fractional = fixture::glyph_metrics(0, 500, 0, 0, "kern_a");
  writer::set(fractional, "codePoint", writer::f32(65.75f));
  Element unhashed = fixture::glyph_metrics(66, 500, 0, 0);
  // Added by hand as plain text, so that the reference lacks its "#" although the table "kern_a"
  // exists.
  unhashed.attributes.push_back(writer::text("kerningData", "kern_a"));
  // Two rules in one node: the negative code clamps to 0 and meets glyph "0", and its kerning
  // names a table that is not there.
  Element negative = fixture::glyph_metrics(-5, 250, 0, 0, "nowhere");
  // The kerning table comes after the metrics that refer to it, so the read has to join them late.
  auto r = read({fractional, unhashed, negative, fixture::glyph_kern("kern_a", {{86, -80}, {84, -40}})},
                {glyph("65"), glyph("66"), glyph("0")});
  ASSERT_TRUE(r.font) << r.font.error().text();
  const auto& g = r.font->glyphs;
  ASSERT_EQ(g.size(), 3u);
  // The pairs stay in file order, 86 before 84, and are not sorted by code. Exact comparison works
  // because -80 and 1000 are exact floats, so their quotient rounds to the same float as the
  // literal -0.08f.
  EXPECT_EQ(g[0].kerning, (std::vector<std::pair<std::uint32_t, float>>{{86, -0.08f}, {84, -0.04f}}));
  EXPECT_TRUE(g[1].kerning.empty());  // a reference without "#" counts as none
  EXPECT_EQ(g[1].advance, 0.5f);
  EXPECT_EQ(g[2].advance, 0.25f);     // code -5 became 0
  EXPECT_TRUE(g[2].kerning.empty());

  Element missing = fixture::glyph_kern("k", {{1, 2}});
  writer::remove(missing.children[0], "kerningOffset");
  // There are no glyph nodes here or in the next read, yet both fail: the metrics are checked
  // whether or not a glyph uses them.
  r = read({missing}, {});
  EXPECT_EQ(r.font.error().message, "required attribute absent");
  Element wide = fixture::glyph_metrics(65, 0, 0, 0);
  // Two bytes where a number takes four.
  writer::set(wide, "advanceWidth", Buffer(2, 0));
  r = read({wide}, {});
  EXPECT_EQ(r.font.error().message, "expected four-byte integer attribute");
}

std::expected<std::map<std::string, std::uint32_t>, Error> fonts(std::string_view text) {
  return text_fonts(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

using Map = std::map<std::string, std::uint32_t>;

TEST(OsdTextFonts, MapsNamedNodesToTheirFonts) {
  // "outer" gets its font after "inner" has closed, which shows that the name of the enclosing
  // node comes back. The blanks and tab around "rd4text" and "+7" are trimmed before they are
  // compared or parsed.
  const auto m = fonts(
      "<?xml version=\"1.0\"?>\n<!-- display set-up -->\n"
      "<scene>\n"
      "  <node name=\"lap\"><attach type=\"rd4text\" parameter=\"2\"/></node>\n"
      "  <node name=\"lap\"><attach type=\"rd4text\" parameter=\"5\"/></node>\n"
      "  <node name=\"outer\">\n"
      "    <node name=\"inner\"><attach type=\" rd4text\t\" parameter=\" +7 \"/></node>\n"
      "    <attach type=\"rd4text\" parameter=\"3\"/>\n"
      "  </node>\n"
      "  <node name=\"skip\"><attach type=\"rd4text\" parameter=\"9\"></attach></node>\n"
      "  <node name=\"other\"><attach type=\"mesh\" parameter=\"x\"/><attach type=\"rd4text\"/></node>\n"
      "  <node><attach type=\"rd4text\" parameter=\"4\"/></node>\n"
      "  <node name=\"a&amp;b\" name2=\"x\"><attach parameter=\"1\" type=\"rd4text\"/> text &amp; more</node>\n"
      "  <attach type=\"rd4text\" parameter=\"6\"/>\n"
      "</scene>\n");
  ASSERT_TRUE(m) << m.error().text();
  // Missing on purpose: "skip", whose attach has a separate end tag; "other", with a foreign type
  // whose "x" is not parsed and an attach without parameter; and font 6, which lies outside any
  // node. "lap" keeps 2 over the later 5, the unnamed node maps from an empty name, and the entity
  // in "a&amp;b" stays undecoded.
  EXPECT_EQ(*m, (Map{{"lap", 2}, {"inner", 7}, {"outer", 3}, {"", 4}, {"a&amp;b", 1}}));
}

TEST(OsdTextFonts, RefusesBadParametersAndMarkup) {
  const std::string_view bad_number = "<node name=\"n\"><attach type=\"rd4text\" parameter=\"-1\"/></node>";
  auto m = fonts(bad_number);
  ASSERT_FALSE(m);
  // The reader has already consumed the attach tag, so the position lies just past its "/>".
  EXPECT_EQ(m.error(), (Error{bad_number.find("/>") + 2, "invalid OSD scene configuration"}));
  m = fonts("<node name=\"n\"><attach type=\"rd4text\" parameter=\"4294967296\"/></node>");
  EXPECT_EQ(m.error().message, "invalid OSD scene configuration");
  const std::string_view unclosed = "<node name=\"n\"><attach type=\"rd4text\" parameter=\"1\"/></nod>";
  m = fonts(unclosed);
  // The attach was sound and its font already stored, but the mismatched end tag still fails the
  // whole read, at the start of that tag.
  EXPECT_EQ(m.error(), (Error{unclosed.find("</nod>"), "invalid OSD scene configuration"}));
  m = fonts("<node name=\"n\"");
  // A tag that is cut off is reported where it begins, here at 0.
  EXPECT_EQ(m.error(), (Error{0, "invalid OSD scene configuration"}));
  // A malformed attribute is skipped with those after it; the tag itself is read.
  m = fonts("<node name=\"n\"><attach type=\"rd4text\" broken parameter=\"1\"/><attach type=\"rd4text\" parameter=\"8\"/></node>");
  ASSERT_TRUE(m) << m.error().text();
  // The first attach keeps its type but loses the parameter behind "broken", so it is skipped. Had
  // the parameter been read, 1 would have won over 8.
  EXPECT_EQ(*m, (Map{{"n", 8}}));
  m = fonts("");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  // Spelled byte by byte to place a lone ff in the name, which is not valid UTF-8. The name comes
  // back with U+FFFD in its place and the read goes on.
  const Buffer invalid_utf8 = {'<', 'n', 'o', 'd', 'e', ' ', 'n', 'a', 'm', 'e', '=', '"', 0xff, '"', '>', '<', 'a', 't', 't', 'a', 'c', 'h',
                               ' ', 't', 'y', 'p', 'e', '=', '"', 'r', 'd', '4', 't', 'e', 'x', 't', '"', ' ', 'p', 'a', 'r', 'a',
                               'm', 'e', 't', 'e', 'r', '=', '"', '0', '"', '/', '>', '<', '/', 'n', 'o', 'd', 'e', '>'};
  m = text_fonts(invalid_utf8);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (Map{{"\xef\xbf\xbd", 0}}));
}

TEST(OsdTextFonts, FontPackagesInFileOrder) {
  const auto packages = [](std::string_view text) {
    return font_packages(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // One font is self-closed and one has an end tag; both are listed, the second with its blanks
  // trimmed.
  const auto listed = packages(
      "<scene>\n  <fonts><font file=\"digits.pssg\"/><font file=\" labels.pssg \"></font></fonts>\n"
      "  <node name=\"lap\"><attach type=\"rd4text\" parameter=\"1\"/></node>\n</scene>\n");
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, (std::vector<std::string>{"digits.pssg", "labels.pssg"}));
  const auto none = packages("<scene/>");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  // In turn: no file at all, a path upwards, a path into a folder, and a name that is empty after
  // trimming.
  for (const char* text : {"<font/>", "<font file=\"../x.pssg\"/>", "<font file=\"a/b.pssg\"/>", "<font file=\" \"/>"}) {
    EXPECT_FALSE(packages(text)) << text;
  }
  EXPECT_EQ(packages("<font file=\"../x.pssg\"/>").error().message, "font file is not a plain name");
}

}  // namespace
}  // namespace quor_formats::osd
