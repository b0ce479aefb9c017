/*
 * Feeds small XML texts to the handling-damage reader and compares whole results: accepted texts
 * by the float at a byte offset, refused ones by the full Error, position and message together.
 * Most cases go through read, or through read_ok when a Configuration must come back, while root
 * supplies the outer element so a case can state just its body. The last test calls parse
 * directly, since the required-sections switch exists there alone.
 */
#include "quor_formats/vehicle/handling_damage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_formats::handling_damage {
namespace {

// Passes a view of the characters with their explicit length, so an embedded NUL reaches the
// reader instead of ending the text. Nothing is copied here, so the text must live through the
// call.
std::expected<Configuration, Error> read(std::string_view text) {
  return read_configuration({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an all-zero Configuration and goes on to its own comparisons; the error is read
// just when the expectation fails.
Configuration read_ok(std::string_view text) {
  auto configuration = read(text);
  EXPECT_TRUE(configuration.has_value()) << configuration.error().text() << "\n" << text;
  return configuration.value_or(Configuration{});
}

std::string root(std::string_view body) { return "<VEHICLEHANDLINGDAMAGE>" + std::string(body) + "</VEHICLEHANDLINGDAMAGE>"; }

TEST(HandlingDamage, AnEmptyRootGivesTheSixDefaults) {
  for (const std::string_view text : {std::string_view("<VEHICLEHANDLINGDAMAGE/>"),
                                      std::string_view("<?xml version=\"1.0\"?>\r\n<VEHICLEHANDLINGDAMAGE>\n\t</VEHICLEHANDLINGDAMAGE>\n")}) {
    const Configuration c = read_ok(text);
    // Walks all 90 slots (offsets 0 to 356), so a default written to a wrong slot shows up as a
    // nonzero value where 0 is expected.
    for (std::size_t offset = 0; offset < 360; offset += 4) {
      float expected = 0.0f;
      switch (offset) {
        case 96: expected = 0.95f; break;
        case 100: expected = 0.1f; break;
        case 104: expected = 27.0f; break;
        case 108: expected = 0.45f; break;
        case 112: expected = 150.0f; break;
        case 356: expected = 80.0f; break;
        default: break;
      }
      EXPECT_EQ(c.at(offset), expected) << offset;
    }
  }
}

// One text covers several rules at once. The unknown attribute with the non-numeric value 'x' must
// not cause a refusal, and blanks around 120 must not matter.
TEST(HandlingDamage, SectionsAndStrengthsSetTheirSlots) {
  const Configuration c = read_ok(root(
      "<GENERAL terminalDamageSpeed=' 120 ' impactSphereRadius='0.5'/>"
      "<FRONTSPOILER maxEngineTemperatureIncrease='7'/>"
      "<RADIATOR maxEngineTemperatureIncrease='9' unknown='x'>"
      "  <RADIATORSTRENGTH damageScale='2' chanceOfMinorDamage='0.3' chanceOfMajorDamage='0.2'/>"
      "</RADIATOR>"
      "<WHEEL><WHEELSTRENGTH chanceOfMinorDamage='0.6' chanceOfMajorDamage='0.9'/></WHEEL>"
      "<BRAKE maxBrakeLossPercent='40'><WHEELSTRENGTH damageScale='5'/>"
      "<BRAKE8INCHDISCHARDPADSTRENGTH damageScale='1e2'/></BRAKE>"
      "<ROOF damageScale='3'><GENERAL impactSphereRadius='9'/></ROOF>"));
  EXPECT_EQ(c.at(356), 120.0f);
  // The GENERAL nested inside ROOF says 9; the value from the section directly under the root must
  // survive.
  EXPECT_EQ(c.at(344), 0.5f);
  // FRONTSPOILER and RADIATOR use the same attribute name, so offsets 232 and 248 show that the
  // section takes part in choosing the slot.
  EXPECT_EQ(c.at(232), 7.0f);
  EXPECT_EQ(c.at(248), 9.0f);
  EXPECT_EQ(c.at(236), 2.0f);
  EXPECT_EQ(c.at(240), 0.3f);  // a sum of at most 1 stays
  EXPECT_EQ(c.at(244), 0.2f);
  // Chances that add up to more than 1 are scaled back to a sum of 1: 0.6 + 0.9 = 1.5, giving
  // about 0.4 and 0.6. The exact comparisons need this same order of float operations, because
  // dividing each chance by the sum can round differently.
  const float r = 1.0f / (0.6f + 0.9f);
  EXPECT_EQ(c.at(68), 0.6f * r);
  EXPECT_EQ(c.at(72), 0.9f * r);
  EXPECT_NEAR(c.at(68), 0.4f, 1e-6f);
  EXPECT_EQ(c.at(212), 40.0f);
  EXPECT_EQ(c.at(64), 0.0f);  // a strength outside its own section is ignored
  EXPECT_EQ(c.at(176), 100.0f);
}

TEST(HandlingDamage, DescriptionsAreDropped) {
  // The short form <!--> has to count as complete. If it opened a longer description, that would
  // run to the end of "between" and swallow the root's start tag. The GENERAL inside the last
  // description must not be read, so offset 356 keeps its default of 80.
  const Configuration c = read_ok(
      "<!-- header --><!--><VEHICLEHANDLINGDAMAGE><!-- between -->"
      "<TURBO maxTurboLossPercent='12'/><!ATTLIST x><!-- <GENERAL terminalDamageSpeed='1'/> --></VEHICLEHANDLINGDAMAGE>");
  EXPECT_EQ(c.at(32), 12.0f);
  EXPECT_EQ(c.at(356), 80.0f);
}

TEST(HandlingDamage, LexicalRefusalsCarryTheTextPosition) {
  // Positions count bytes from 0. "<VEHICLEHANDLINGDAMAGE" takes 22 bytes and a space follows, so
  // markup after it starts at 23, and a quoted value after a=' starts at 26. Inside quotes, "<!"
  // is reported as a description and a plain "<" as markup.
  const struct {
    std::string text;
    Error error;
  } cases[] = {
      {"<VEHICLEHANDLINGDAMAGE <!-- x --> />", {23, "description inside HDM tag"}},
      {"<VEHICLEHANDLINGDAMAGE a='<!'/>", {26, "description inside HDM tag"}},
      {"<VEHICLEHANDLINGDAMAGE/><!-- open", {24, "unterminated HDM description"}},
      {"<VEHICLEHANDLINGDAMAGE/><!x", {24, "unterminated HDM description"}},
      {"<!DOCTYPE x><VEHICLEHANDLINGDAMAGE/>", {0, "unsupported HDM declaration"}},
      {"<VEHICLEHANDLINGDAMAGE/><!ENTITY e 'x'>", {24, "unsupported HDM declaration"}},
      {"<VEHICLEHANDLINGDAMAGE/><![CDATA[x]]>", {24, "unsupported HDM declaration"}},
      {"<VEHICLEHANDLINGDAMAGE a='<'/>", {26, "markup inside HDM attribute"}},
      {"<VEHICLEHANDLINGDAMAGE <GENERAL/>", {23, "nested HDM markup"}},
  };
  for (const auto& c : cases) {
    const auto result = read(c.text);
    // ASSERT leaves the test here, because error() may be read only when the result holds no
    // value.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(HandlingDamage, TextChecks) {
  EXPECT_EQ(read(std::string(65'537, ' ')).error(), (Error{0, "unsupported HDM text size or encoding"}));
  // These two bytes are valid UTF-8 for one non-ASCII character, and are refused all the same.
  EXPECT_EQ(read("<VEHICLEHANDLINGDAMAGE a='\xc3\xa9'/>").error(), (Error{0, "unsupported HDM text size or encoding"}));
  // The length of 25 is given by hand to include the NUL after the 24 visible bytes; a view built
  // from the pointer alone would stop before it.
  EXPECT_EQ(read(std::string_view("<VEHICLEHANDLINGDAMAGE/>\0", 25)).error(),
            (Error{0, "unsupported HDM text size or encoding"}));
  // Exactly at the size limit, which also shows that blanks after the root are accepted.
  std::string padded = "<VEHICLEHANDLINGDAMAGE/>";
  padded.resize(65'536, ' ');
  read_ok(padded);
}

TEST(HandlingDamage, StructuralRefusals) {
  const std::string long_name(65, 'N');
  std::string deep;
  // These sixteen tags stay unclosed on purpose: the limit is hit while opening the last one,
  // before the root's end tag could fail to match.
  for (int i = 0; i < 16; ++i) deep += "<D>";
  // With the root, fifteen more levels are the sixteen allowed.
  std::string deep_ok;
  for (int i = 0; i < 15; ++i) deep_ok += "<D>";
  for (int i = 0; i < 15; ++i) deep_ok += "</D>";
  std::string many;
  for (int i = 0; i < 128; ++i) many += "<E/>";
  std::string attributes;
  // The 65 names all differ, so the count limit is what refuses them and not the duplicate check.
  for (int i = 0; i < 65; ++i) attributes += " a" + std::to_string(i) + "='1'";

  // The limits on names and values hold even for attributes that set no slot, such as 'a' on ROOF.
  // 1e39 is a valid double but too large for a float, hence nonfinite. The one nonzero position,
  // 32, is the start of the wrong end tag: 23 bytes of root tag plus 9 of <GENERAL>.
  const struct {
    std::string text;
    Error error;
  } cases[] = {
      {"<GENERAL/>", {0, "unsupported HDM root"}},
      {"<VEHICLEHANDLINGDAMAGE/><VEHICLEHANDLINGDAMAGE/>", {0, "unsupported HDM root"}},
      {root("<GENERAL/><GENERAL/>"), {0, "duplicate HDM configuration node"}},
      {root("<TURBO><TURBOSTRENGTH/><TURBOSTRENGTH/></TURBO>"), {0, "duplicate HDM strength node"}},
      {root("<" + long_name + "/>"), {0, "HDM name exceeds limit"}},
      {root(deep), {0, "HDM tree exceeds limits"}},  // the seventeenth level
      {root(many), {0, "HDM tree exceeds limits"}},  // the 129th element
      {root("<ROOF" + attributes + "/>"), {0, "HDM attributes exceed limit"}},
      {root("<ROOF a='1' a='2'/>"), {0, "invalid HDM attribute"}},
      {root("<ROOF a/>"), {0, "invalid HDM attribute"}},
      {root("<ROOF a='x&amp;y'/>"), {0, "unsupported HDM attribute"}},
      {root("<ROOF a='" + std::string(257, '1') + "'/>"), {0, "unsupported HDM attribute"}},
      {root("<ROOF " + std::string(65, 'a') + "='1'/>"), {0, "unsupported HDM attribute"}},
      {root("<GENERAL terminalDamageSpeed='fast'/>"), {0, "invalid HDM steering number"}},
      {root("<GENERAL terminalDamageSpeed=''/>"), {0, "invalid HDM steering number"}},
      {root("<GENERAL terminalDamageSpeed='1e39'/>"), {0, "nonfinite HDM steering number"}},
      {root("<GENERAL terminalDamageSpeed='nan'/>"), {0, "nonfinite HDM steering number"}},
      {"<VEHICLEHANDLINGDAMAGE/></VEHICLEHANDLINGDAMAGE>", {0, "unmatched HDM end"}},
      {root("text"), {0, "unsupported HDM XML content"}},
      {root("&amp;"), {0, "unsupported HDM XML content"}},
      {root("<?pi x?>"), {0, "unsupported HDM XML content"}},
      {"<?xml version='1.1'?><VEHICLEHANDLINGDAMAGE/>", {0, "unsupported HDM XML content"}},
      {"<?xml encoding='UTF-8'?><VEHICLEHANDLINGDAMAGE/>", {0, "unsupported HDM XML content"}},
      {"<VEHICLEHANDLINGDAMAGE/><?xml version='1.0'?>", {0, "unsupported HDM XML content"}},
      {"<VEHICLEHANDLINGDAMAGE><GENERAL></BRAKE></VEHICLEHANDLINGDAMAGE>", {32, "malformed HDM XML"}},
      {"<VEHICLEHANDLINGDAMAGE><GENERAL>", {0, "incomplete HDM configuration"}},
      {"", {0, "incomplete HDM configuration"}},
  };
  for (const auto& c : cases) {
    const auto result = read(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  read_ok(root(deep_ok));
  std::string fewer = many;
  // Cuts one 4-byte "<E/>", leaving 127 and the root. It also shows that repeating an element such
  // as E is no duplicate error.
  fewer.resize(fewer.size() - 4);  // with the root, 128 elements
  read_ok(root(fewer));
}

TEST(HandlingDamage, MalformedXmlCarriesThePositionInTheCopy) {
  // The description before the fault is gone from the copy the XML reader sees.
  const auto result = read("<!-- 12345 --><VEHICLEHANDLINGDAMAGE></WRONG>");
  ASSERT_FALSE(result.has_value());
  // In the given text the wrong end tag starts at 37; without the 14 bytes of description it
  // starts at 23.
  EXPECT_EQ(result.error(), (Error{23, "malformed HDM XML"}));
}

TEST(HandlingDamage, RequiredSections) {
  const std::string text = root("<SUSPENSION/>");
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(parse(bytes, false).has_value());
  // SUSPENSION alone is not enough once sections are required.
  EXPECT_EQ(parse(bytes, true).error(), (Error{0, "incomplete HDM configuration"}));
  // Empty elements satisfy the requirement, and WHEEL may come before SUSPENSION.
  const std::string both = root("<WHEEL/><SUSPENSION/>");
  EXPECT_TRUE(parse({reinterpret_cast<const std::uint8_t*>(both.data()), both.size()}, true).has_value());
}

}  // namespace
}  // namespace quor_formats::handling_damage
