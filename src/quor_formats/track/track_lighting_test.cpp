/*
 * Checks the lighting readers against small XML documents built in memory. Plain sets of params
 * come from the fixture writer through file, while unusual markup is spelled out as literals.
 * bytes_of then hands the text to a reader, and message reduces the result to one string, so a
 * table row can name success and refusal alike. The tables put limits next to values just past
 * them.
 */
#include "quor_formats/track/track_lighting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures//container/xml_writer.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::track_lighting {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The length comes from size(), so no terminator is relied on. A temporary argument lives to the
// end of the full expression, which covers the reader call around it.
Bytes bytes_of(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string file(const Pairs& params) {
  return quor_fixtures::xml::write(quor_fixtures::track_environment::lighting(params));
}

// None of the refusal texts expected in these tests is "ok", so success cannot be mistaken for a
// failure.
std::string message(const auto& result) { return result ? "ok" : std::string(result.error().message); }

// A sun and fog set inside the limits, used whole or with one entry changed. It has no pfx_ key,
// so the particle colours read from it must be the defaults.
const Pairs sun_and_fog{
    {"heightangle", "35.5"},      {"rotationangle", "-120"}, {"backlight_suncolour", "2 1 0.5"},
    {"fogColour", "0.5 0.6 0.7"}, {"fogBaseLevel", "-10"},   {"fogTopLevel", "200"},
    {"fogDistance", "1500"},      {"fogDensityCap", "0.8"},  {"fogColourBrightness", "1.5"},
};

TEST(TrackLighting, ReadsTheTypedValues) {
  const std::string text = file(sun_and_fog);
  const auto params = parameters(bytes_of(text));
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ(params->size(), sun_and_fog.size());
  EXPECT_EQ(read_sun(bytes_of(text)), (Sun{35.5f, -120.0f}));
  // Divided by the largest of 1 and the components.
  EXPECT_EQ(read_sun_colour(bytes_of(text)), (Rgb{1.0f, 0.5f, 0.25f}));
  EXPECT_EQ(read_fog(bytes_of(text)), (Fog{{0.5f, 0.6f, 0.7f}, -10.0f, 200.0f, 1500.0f, 0.8f, 1.5f}));
  EXPECT_EQ(read_particle_light(bytes_of(text)), ParticleLight{});  // each colour white when absent
  // The largest component, 0.5, is below 1, so the divisor stays 1 and the colour is unchanged.
  // The tab shows that components may be parted by more than blanks.
  EXPECT_EQ(read_sun_colour(bytes_of(file({{"backlight_suncolour", "0.5 0.5\t0.5"}}))), (Rgb{0.5f, 0.5f, 0.5f}));
}

TEST(TrackLighting, AStructureTheStrictReaderRefusesFallsBackForTheSunOnly) {
  // A "param" written as a start tag, not self-closing.
  const std::string text =
      "<lighting>\n<param heightangle=\"10\"></param>\n<param rotationangle=\"20\"/>\n"
      "<param backlight_suncolour=\"4 2 1\"/>\n<param fogColour=\"1 1 1\"/>\n</lighting>";
  EXPECT_EQ(parameters(bytes_of(text)).error(), (Error{0, unexpected_structure}));
  EXPECT_EQ(read_sun(bytes_of(text)), (Sun{10.0f, 20.0f}));
  EXPECT_EQ(read_sun_colour(bytes_of(text)), (Rgb{1.0f, 0.5f, 0.25f}));
  EXPECT_EQ(read_fog(bytes_of(text)).error(), (Error{0, unexpected_structure}));
  EXPECT_EQ(read_particle_light(bytes_of(text)).error(), (Error{0, unexpected_structure}));
  // The lenient reader's own refusal is what the sun readers then return.
  EXPECT_EQ(message(read_sun(bytes_of("<lighting><group/></lighting>"))), "lighting XML has no params");
  // Other strict refusals are not fallen back from.
  EXPECT_EQ(message(read_sun(bytes_of("<lighting><param a=\"1\" b=\"2\"/></lighting>"))),
            "lighting parameter shape/count invalid");
}

// Around elements, blanks, form feeds, carriage returns and newlines pass, but a vertical tab does
// not. A repeated name is a duplicate across params, yet an invalid attribute within one, even
// when the values agree. In the last check, 11 is the offset of the unfinished tag: the ten
// characters of the root's start tag and a newline precede it.
TEST(TrackLighting, ParameterStructure) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?><!-- c --><lighting>\f\r\n<param a=\"1\"/><!--x--></lighting> \n", "ok"},
      {"<lighting><param a=\"1\" b=\"2\"/></lighting>", "lighting parameter shape/count invalid"},
      {"<lighting><param/></lighting>", "lighting parameter shape/count invalid"},
      {"<lighting><param a=\"1\"/><param a=\"2\"/></lighting>", "duplicate lighting parameter"},
      {"<lighting><param a=\"&nope;\"/></lighting>", "invalid lighting value"},
      {"<lighting><param a=\"\xFF\"/></lighting>", "invalid lighting value"},
      {"<lighting><param \xFF=\"1\"/></lighting>", "invalid lighting key"},
      {"<lighting><param a=1/></lighting>", "invalid lighting attribute"},
      {"<lighting><param a=\"1\" a=\"1\"/></lighting>", "invalid lighting attribute"},
      {"<lighting><other a=\"1\"/></lighting>", "unexpected lighting structure"},
      {"<lighting>x<param a=\"1\"/></lighting>", "unexpected lighting structure"},
      {"<lighting>\v</lighting>", "unexpected lighting structure"},
      {"<lighting><![CDATA[ ]]></lighting>", "unexpected lighting structure"},
      {"<lighting><?pi x?></lighting>", "unexpected lighting structure"},
      {"<!DOCTYPE lighting><lighting/>", "unexpected lighting structure"},
      {"<lighting>&amp;</lighting>", "unexpected lighting structure"},
      {"<lighting><param a=\"1\"/>", "unexpected lighting structure"},
      {"<param a=\"1\"/>", "unexpected lighting structure"},
      {"", "unexpected lighting structure"},
      {"<lighting/>", "unexpected lighting structure"},  // an empty root is never opened
      {"<lighting></lighting><lighting></lighting>", "unexpected lighting structure"},
      {"<lighting></lighting></lighting>", "unexpected lighting structure"},
      {"<lighting></lighting><param a=\"1\"/>", "unexpected lighting structure"},
      {"<lighting></light>", "invalid lighting XML"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(parameters(bytes_of(c.text))), c.expected) << c.text;
  // A reader fault has the reader's position; the rest offset 0.
  EXPECT_EQ(parameters(bytes_of("<lighting>\n<param a=\"1\"")).error(), (Error{11, "invalid lighting XML"}));
}

TEST(TrackLighting, ParameterCountAndSizeBounds) {
  Pairs params;
  // The names must differ, since a repeated one would bring in the duplicate refusal and hide the
  // count limit.
  for (std::size_t k = 0; k < max_parameters; ++k) params.emplace_back("p" + std::to_string(k), "1");
  EXPECT_EQ(message(parameters(bytes_of(file(params)))), "ok");
  params.emplace_back("one_more", "1");
  EXPECT_EQ(message(parameters(bytes_of(file(params)))), "lighting parameter shape/count invalid");

  std::string text = "<lighting><param a=\"1\"/></lighting>";
  // Blanks after the root are accepted, so padding changes the size and nothing else: exactly
  // max_bytes passes, and the one blank added below tips it over.
  text.resize(max_bytes, ' ');
  EXPECT_EQ(message(parameters(bytes_of(text))), "ok");
  text += ' ';
  EXPECT_EQ(message(parameters(bytes_of(text))), "lighting XML exceeds bound");
}

// Both ends of the range are included. Floats near 36000 are 1/256 apart, so 36000.004 still
// exceeds the limit after narrowing. The texts inf and NaN parse as numbers and so fail on range,
// not as invalid text.
TEST(TrackLighting, SunAngles) {
  const struct {
    std::string height;
    std::string expected;
  } cases[] = {
      {"36000", "ok"},
      {"-36000", "ok"},
      {"36000.004", "sun angle outside supported range"},
      {"inf", "sun angle outside supported range"},
      {"NaN", "sun angle outside supported range"},
      {" 30", "invalid sun angle"},  // no trimming
      {"30deg", "invalid sun angle"},
      {"", "invalid sun angle"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(read_sun(bytes_of(file({{"heightangle", c.height}, {"rotationangle", "0"}})))), c.expected)
        << c.height;
  }
  EXPECT_EQ(message(read_sun(bytes_of(file({{"rotationangle", "0"}})))), "sun angle absent");
  EXPECT_EQ(message(read_sun(bytes_of(file({{"heightangle", "0"}, {"rotationangle", "x"}})))), "invalid sun angle");
}

// The range is 0 to 32 with both ends included, and negative zero passes. The row "1 2 x 4" has a
// bad number and one component too many; the bad number is what gets reported.
TEST(TrackLighting, SunColour) {
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"32 0 -0", "ok"},
      {"1 1", "sun colour needs three components"},
      {"1 1 1 1", "sun colour needs three components"},
      {"1 x 1", "invalid sun colour"},
      {"1 2 x 4", "invalid sun colour"},
      {"32.01 0 0", "sun colour outside supported range"},
      {"-0.1 0 0", "sun colour outside supported range"},
      {"nan 0 0", "sun colour outside supported range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(read_sun_colour(bytes_of(file({{"backlight_suncolour", c.value}})))), c.expected) << c.value;
  }
  EXPECT_EQ(message(read_sun_colour(bytes_of(file({{"a", "1"}})))), "sun colour absent");
}

// Gives the shared set with one entry replaced, or removed when value is "-", so a refused row
// differs from an accepted document in one place. A name outside the set changes nothing.
Pairs fog_with(std::string name, std::string value) {
  Pairs params = sun_and_fog;
  for (auto& [key, v] : params) {
    if (key == name) v = value;
  }
  if (value == "-") std::erase_if(params, [&](const auto& p) { return p.first == name; });
  return params;
}

// The shared base level is -10, so a top of -10 shows that the top must be strictly greater. The
// row "1 , 1" splits into three pieces and therefore fails as a bad number, not on the count.
TEST(TrackLighting, Fog) {
  const struct {
    std::string name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"fogTopLevel", "-10", "fog values outside supported range"},  // base equal to top
      {"fogDistance", "0.01", "ok"},
      {"fogDistance", "0.0099", "fog values outside supported range"},
      {"fogDistance", "1000000", "ok"},
      {"fogDistance", "1000000.1", "fog values outside supported range"},
      {"fogDensityCap", "-0", "ok"},
      {"fogDensityCap", "1.01", "fog values outside supported range"},
      {"fogColourBrightness", "16", "ok"},
      {"fogColourBrightness", "16.01", "fog values outside supported range"},
      {"fogColour", "16 0 0", "ok"},
      {"fogColour", "nan 0 0", "fog values outside supported range"},
      {"fogColour", "1 1", "fog colour must have three components"},
      {"fogColour", "1 , 1", "invalid fog colour"},
      {"fogColour", "-", "fog colour absent"},
      {"fogDensityCap", "-", "fog parameter absent"},
      {"fogBaseLevel", "low", "invalid fog scalar"},
      {"fogTopLevel", "inf", "nonfinite fog scalar"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(read_fog(bytes_of(file(fog_with(c.name, c.value))))), c.expected) << c.name << "=" << c.value;
  }
}

TEST(TrackLighting, ParticleLight) {
  const auto light = read_particle_light(bytes_of(file({{"pfx_suncolour", "2 3 4"}, {"pfx_unlitambient", "0 0 32"}})));
  ASSERT_TRUE(light) << light.error().text();
  // The middle colour has no param here and comes back white. The first stays 2 3 4, where a sun
  // colour would be divided by 4.
  EXPECT_EQ(*light, (ParticleLight{{2, 3, 4}, {1, 1, 1}, {0, 0, 32}}));  // kept as read
  // White stands in for absent colours; one that is present but malformed refuses the whole light.
  EXPECT_EQ(message(read_particle_light(bytes_of(file({{"pfx_ambient", "1 2"}})))),
            "particle light colour needs three components");
  EXPECT_EQ(message(read_particle_light(bytes_of(file({{"pfx_ambient", "1 a 2"}})))), "invalid particle light colour");
  EXPECT_EQ(message(read_particle_light(bytes_of(file({{"pfx_unlitambient", "33 0 0"}})))),
            "particle light colour outside supported range");
}

}  // namespace
}  // namespace quor_formats::track_lighting
