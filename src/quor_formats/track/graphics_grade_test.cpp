/*
 * Checks the grade reader on XML held in memory: a fixture writer builds effects files from key
 * and value pairs, and hand-written strings supply structures that need exact markup. `parameters`
 * is checked for what it selects and collects, `read` for turning the collected strings into
 * bounded numbers, and `read_balance` for filling absent keys with defaults. Refusals are mostly
 * compared by message text, so rewording a message in the reader breaks these tests.
 * `Balance::lerp` is tested on plain values, without XML.
 */
#include "quor_formats/track/graphics_grade.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures//container/xml_writer.hpp"
#include "quor_fixtures/track/graphics_grade_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::graphics_grade {
namespace {

namespace gw = quor_fixtures::graphics_grade;
using Pairs = gw::Pairs;

// The pointer leads into `text`, so a temporary string given here lasts only to the end of the
// full expression that calls the reader.
Bytes bytes_of(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Folds success and failure into one string so that a table column can hold either; "ok" says
// nothing about the value read.
std::string message(const auto& result) { return result ? "ok" : std::string(result.error().message); }

// A complete set for `read`, from which other tests alter one entry at a time. The tint mixes
// spaces and a plus sign into its numbers, and the reader must accept both. Keep the order:
// ControlsAndColours reaches brightness as entry 3.
const Pairs grade_params{{"tintColour", "255, 128 ,0,+255"},
                         {"colour", "1.5"},
                         {"contrast", "1.25"},
                         {"brightness", "-0.5"},
                         {"gamma", "2.2"},
                         {"maxbrightness", "16"},
                         {"tintAmount", "0.25"}};

// Effect_0000 with the colour group, beside an effect of another name.
std::string effects_file(const Pairs& params) {
  // The decoys reuse real keys, colour = 0 and contrast = 9, and stand before the wanted effect
  // and group. Taking the first match by position would therefore give wrong values.
  return quor_fixtures::xml::write(gw::effects(
      {gw::effect("Effect_0001", {gw::group("ColourBalance", {{"colour", "0"}})}),
       gw::effect("Effect_0000", {gw::group("Bloom", {{"contrast", "9"}}), gw::group("ColourBalance", params)})}));
}

TEST(GraphicsGrade, ReadsTheSelectedEffectsColourGroup) {
  const std::string text = effects_file(grade_params);
  const auto params = parameters(bytes_of(text), "Effect_0000");
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ(params->size(), grade_params.size());  // nothing from the other effect or group
  const auto grade = read(bytes_of(text), "Effect_0000");
  ASSERT_TRUE(grade) << grade.error().text();
  // "colour" fills the saturation and "maxbrightness" the maximum. Tint components are divided by
  // 255, so 128 becomes 0.5019608, and the fourth one has no place in the result.
  EXPECT_EQ(*grade, (Grade{1.5f, 1.25f, -0.5f, 2.2f, 16.0f, 0.25f, {1.0f, 128.0f / 255.0f, 0.0f}}));
  EXPECT_EQ(grade->debug(),
            "Grade { saturation: 1.5, contrast: 1.25, brightness: -0.5, gamma: 2.2, maximum: 16.0, tint_amount: "
            "0.25, tint_rgb: [1.0, 0.5019608, 0.0] }");
  // This effect holds colour = 0 alone, so contrast and others are missing too; the message shows
  // that the tint is reported ahead of them.
  EXPECT_EQ(read(bytes_of(text), "Effect_0001").error().message, "missing grade colour");
}

TEST(GraphicsGrade, ParameterTextIsTrimmedAndCollectedWhole) {
  // The comment and the child element cut the text into "\n 1 " and "2 ". Joined first and trimmed
  // afterwards they give "1 2"; trimming each piece would give "12". The last "a" lies outside the
  // group, so it is neither taken nor a duplicate.
  const std::string text =
      "<Effects><Effect name=\"E\"><ParameterGroup name=\"ColourBalance\">"
      "<Param name=\"a\">\n 1 <!-- c --><b/>2 </Param><Param name=\"b\"></Param>"
      "</ParameterGroup></Effect><Param name=\"a\">9</Param></Effects>";
  const auto params = parameters(bytes_of(text), "E");
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ(*params, (Parameters{{"a", "1 2"}, {"b", ""}}));
}

TEST(GraphicsGrade, SelectionAndStructure) {
  const auto group = [](const std::string& inner) {
    return "<Effects><Effect name=\"E\"><ParameterGroup name=\"ColourBalance\">" + inner +
           "</ParameterGroup></Effect></Effects>";
  };
  // The selection message covers no match as well as two, which is why two whole documents end to
  // end give it. An effect outside Effects does not match either. The byte 0xFF cannot occur in
  // UTF-8, hence the text error.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {group("<Param name=\"a\">1</Param>"), "ok"},
      {"<Effects><Effect name=\"E\"/></Effects>", "expected one selected effect and color group"},
      {"<Effects><Effect name=\"E\"></Effect></Effects>", "expected one selected effect and color group"},
      {group("") + group(""), "expected one selected effect and color group"},
      {"<Effect name=\"E\"><ParameterGroup name=\"ColourBalance\"/></Effect>",
       "expected one selected effect and color group"},
      {"<Effect name=\"E\"><ParameterGroup name=\"ColourBalance\"></ParameterGroup>",
       "expected one selected effect and color group"},
      {group("<Param name=\"a\">1</Param><Param name=\"a\">2</Param>"), "duplicate grade parameter"},
      {group("<Param name=\"a\"><Param name=\"b\"></Param></Param>"), "nested grade parameter"},
      {group("<Param>1</Param>"), "unnamed grade parameter"},
      {group("<Param name=\"a\">\xFF</Param>"), "invalid grade text"},
      {group("<Param name=\"a\">&amp;</Param>"), "unsupported grade XML content"},
      {group("<![CDATA[x]]>"), "unsupported grade XML content"},
      {"<!DOCTYPE x>" + group(""), "unsupported grade XML content"},
      {group("<Param name=\"&bad;\">1</Param>"), "invalid grade name"},
      {group("<Param name=1>1</Param>"), "invalid grade attribute"},
      {"</Effects>", "invalid grade nesting"},
      {group("<Param name=\"a\">1</Other>"), "invalid grade XML"},
      {group("<Param name=\"brighness\">0</Param><Param name=\"brightness\">0</Param>"), "ambiguous grade brightness"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(parameters(bytes_of(c.text), "E")), c.expected) << c.text;
  // The offset is the start of the unfinished tag: "<Effects>" takes bytes 0 to 8.
  EXPECT_EQ(parameters(bytes_of("<Effects><Effect"), "E").error(), (Error{9, "invalid grade XML"}));

  // Spaces after the root keep the XML valid, so size alone decides: exactly `max_bytes` passes
  // and one byte more is refused.
  std::string big = group("");
  big.resize(max_bytes, ' ');
  EXPECT_EQ(message(parameters(bytes_of(big), "E")), "ok");
  big += ' ';
  EXPECT_EQ(message(parameters(bytes_of(big), "E")), "grade XML exceeds bound");
}

TEST(GraphicsGrade, ControlsAndColours) {
  // Reads the full set with one entry replaced. The value "-" is a marker that removes the entry
  // instead, and a name not in the set would change nothing.
  const auto with = [](std::string name, std::string value) {
    Pairs params = grade_params;
    for (auto& [key, v] : params) {
      if (key == name) v = value;
    }
    if (value == "-") std::erase_if(params, [&](const auto& p) { return p.first == name; });
    return read(bytes_of(effects_file(params)), "Effect_0000");
  };
  // The limits themselves pass: colour 2 and gamma 0.1 are accepted, 2.001 and 0.09 are not. "nan"
  // parses as a number and fails the bound, while "x" fails to parse.
  const struct {
    std::string name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"tintColour", "1,2,3", "expected RGBA grade colour"}, {"tintColour", "1,2,3,4,5", "expected RGBA grade colour"},
      {"tintColour", "1,256,3,4", "invalid grade colour"},   {"tintColour", "1,-2,3,4", "invalid grade colour"},
      {"tintColour", "1,,3,4", "invalid grade colour"},      {"tintColour", "1.0,2,3,4", "invalid grade colour"},
      {"tintColour", "-", "missing grade colour"},           {"colour", "2", "ok"},
      {"colour", "2.001", "grade control outside bound"},    {"gamma", "0.1", "ok"},
      {"gamma", "0.09", "grade control outside bound"},      {"maxbrightness", "0", "grade control outside bound"},
      {"brightness", "nan", "grade control outside bound"},  {"contrast", "x", "invalid grade number"},
      {"tintAmount", "-", "missing grade control"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(with(c.name, c.value)), c.expected) << c.name << "=" << c.value;

  // The misspelt brightness key is taken when present.
  Pairs misspelt = grade_params;
  misspelt[3].first = "brighness";
  EXPECT_EQ(read(bytes_of(effects_file(misspelt)), "Effect_0000")->brightness, -0.5f);
  // Two spellings are refused whatever their values: SelectionAndStructure gives both 0 and gets
  // the same message.
  misspelt.emplace_back("brightness", "0.5");
  EXPECT_EQ(message(read(bytes_of(effects_file(misspelt)), "Effect_0000")), "ambiguous grade brightness");
  EXPECT_EQ(message(read_balance(bytes_of(effects_file(misspelt)), "Effect_0000")), "ambiguous grade brightness");
}

TEST(GraphicsGrade, BalanceDefaults) {
  // One key is enough here, where `read` would report missing ones.
  const auto balance = read_balance(bytes_of(effects_file({{"vignetteAmount", "0.5"}})), "Effect_0000");
  ASSERT_TRUE(balance) << balance.error().text();
  Balance expected;
  expected.vignette_amount = 0.5f;
  EXPECT_EQ(*balance, expected);
  EXPECT_EQ(
      read_balance(bytes_of(effects_file({{"brighness", "0.25"}, {"vignetteColour", "255,0,0,0"}})), "Effect_0000")
          ->vignette_rgb,
      (Rgb{1, 0, 0}));
  // Defaults stand in for absent keys only; a key that is present is still checked.
  EXPECT_EQ(message(read_balance(bytes_of(effects_file({{"vignetteScaleX", "0"}})), "Effect_0000")),
            "grade control outside bound");
  EXPECT_EQ(message(read_balance(bytes_of(effects_file({{"vignetteColour", "0,0,0"}})), "Effect_0000")),
            "expected RGBA grade colour");
}

TEST(GraphicsGrade, BalanceLerp) {
  Balance a;
  Balance b;
  b.contrast = 3.0f;
  b.tint_rgb = {0.0f, 0.5f, 1.0f};
  b.vignette_offset = {-4.0f, 2.0f};
  // The factor is clamped to 0 to 1. Unclamped, contrast would run from 1 past 3 to 5 at a factor
  // of 2.
  EXPECT_EQ(Balance::lerp(a, b, 2.0f), b);
  EXPECT_EQ(Balance::lerp(a, b, -1.0f), a);
  const Balance half = Balance::lerp(a, b, 0.5f);
  // The untouched side supplies the defaults: contrast (1 + 3) / 2 = 2, and tint green (1 + 0.5) /
  // 2 = 0.75.
  EXPECT_EQ(half.contrast, 2.0f);
  EXPECT_EQ(half.tint_rgb, (Rgb{0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(half.vignette_offset, (std::array<float, 2>{-2.0f, 1.0f}));
  EXPECT_EQ(half.maximum, 32.0f);
}

}  // namespace
}  // namespace quor_formats::graphics_grade
