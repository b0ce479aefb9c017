/*
 * Checks the environment reader from raw bytes to typed values. Where both forms matter, one
 * fixture tree is written as binary and as text XML, and the same expectations run on the two
 * results. Short literals cover faults, exact error offsets and loose structure. The accessors are
 * tested on Lighting objects built by hand, with no parsing of a document before them.
 */
#include "quor_formats/track/track_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures//container/binxml_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::track_environment {
namespace {

namespace fx = quor_fixtures;

// A view without a copy: the string has to stay alive as long as the bytes are read.
Bytes bytes_of(std::string_view text) { return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Gives "ok" on success, so a refusal test that unexpectedly succeeds shows a plain mismatch
// instead of asking a good result for its error.
std::string message(const auto& result) { return result ? "ok" : std::string(result.error().message); }

TEST(TrackEnvironmentElements, TextAfterAByteOrderMarkAndBlankLines) {
  const std::string text = "\xEF\xBB\xBF\r\n\n \t<lighting a=\"1\">\n  <param x=\"&lt;&#65;\tb\"/>\n</lighting>\n";
  const auto list = elements(bytes_of(text));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Element{"lighting", {{"a", "1"}}, 0}));
  // Values are normalised: references resolved, a tab becomes a space.
  EXPECT_EQ((*list)[1], (Element{"param", {{"x", "<A b"}}, 1}));
}

// Covers a letter in front of the tag, noise with nothing after it, empty input and the three mark
// bytes out of order. The expected error is taken from binxml::read() itself, so the test does not
// depend on its wording.
TEST(TrackEnvironmentElements, AnyOtherFirstByteGoesToTheBinaryReader) {
  for (const std::string& text :
       {std::string("x<lighting/>"), std::string(" \xEF"), std::string(""), std::string("\xBB\xBF\xEF  ")}) {
    const auto list = elements(bytes_of(text));
    const auto binary = binxml::read(bytes_of(text));
    ASSERT_FALSE(list) << text;
    ASSERT_FALSE(binary);
    EXPECT_EQ(list.error(), binary.error()) << text;
  }
}

// The last param sits in the group, which sits in the root, so its depth is 2. The text form
// counts open tags and the binary form counts parent links; the loop holds both to the same list.
TEST(TrackEnvironmentElements, BinaryDepthsCountParentLinks) {
  const fx::binxml::Element root{"lighting",
                                 {{"v", "1"}},
                                 std::nullopt,
                                 {{"param", {{"a", "1"}}, std::nullopt, {}},
                                  {"group", {}, std::nullopt, {{"param", {{"b", "2"}}, std::nullopt, {}}}}}};
  const auto from_binary = elements(fx::binxml::write(root));
  ASSERT_TRUE(from_binary) << from_binary.error().text();
  const std::string text = fx::xml::write(root);
  const auto from_text = elements(bytes_of(text));
  ASSERT_TRUE(from_text) << from_text.error().text();
  for (const auto* list : {&*from_binary, &*from_text}) {
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].depth, 0u);
    EXPECT_EQ((*list)[1], (Element{"param", {{"a", "1"}}, 1}));
    EXPECT_EQ((*list)[2].depth, 1u);
    EXPECT_EQ((*list)[3], (Element{"param", {{"b", "2"}}, 2}));
  }
}

TEST(TrackEnvironmentElements, InvalidUtf8NamesAreReplaced) {
  // The byte FF is invalid anywhere in UTF-8, and C3 opens a two-byte sequence that the equals
  // sign cuts short; each becomes one replacement character. A C++ hex escape takes in all hex
  // digits that follow it, so a letter from a to f right after one would change the byte.
  const std::string text = "<li\xFFght k\xC3=\"v\"/>";
  const auto list = elements(bytes_of(text));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ((*list)[0].name, "li\xEF\xBF\xBDght");
  EXPECT_EQ((*list)[0].attributes[0].first, "k\xEF\xBF\xBD");
}

TEST(TrackEnvironmentElements, FaultsAreInvalidXmlAtTheReadersPosition) {
  // The first three offsets lie just past the faulty tag: the root tag takes 10 bytes and the
  // param tag 20, 12 and 20 more, giving 30, 22 and 30. In the last two cases the offset is where
  // the refused markup begins, right after the root tag.
  const struct {
    std::string text;
    std::uint64_t offset;
  } cases[] = {
      {"<lighting><param a=\"&bogus;\"/></lighting>", 30},    // a value that does not normalise
      {"<lighting><param a=1/></lighting>", 22},              // an attribute the reader cannot take
      {"<lighting><param a=\"1\" a=\"2\"/></lighting>", 30},  // a repeated name within one tag
      {"<lighting></other>", 10},                             // the reader's own refusal
      {"<lighting><!", 10},
  };
  for (const auto& c : cases) {
    const auto list = elements(bytes_of(c.text));
    ASSERT_FALSE(list) << c.text;
    EXPECT_EQ(list.error(), (Error{c.offset, "invalid environment XML"})) << c.text;
  }
  // Structure is not checked: stray end tags, open elements and several roots pass.
  const auto loose = elements(bytes_of("</x></y><lighting><param a=\"1\"/><b>"));
  ASSERT_TRUE(loose) << loose.error().text();
  // The two end tags before the root find depth 0 and leave it there, so lighting is at 0 and b,
  // the third element, at 1.
  EXPECT_EQ((*loose)[0].depth, 0u);
  EXPECT_EQ((*loose)[2].depth, 1u);
}

TEST(TrackEnvironmentElements, SizeBound) {
  std::string text = "<lighting/>";
  // Pads with trailing spaces to exactly the bound, which still passes; the one space added below
  // goes over it.
  text.resize(max_bytes, ' ');
  EXPECT_TRUE(elements(bytes_of(text)));
  text += ' ';
  EXPECT_EQ(elements(bytes_of(text)).error(), (Error{0, "environment XML exceeds bound"}));
}

TEST(TrackEnvironmentLighting, ReadsParamsAndTheRainfall) {
  const auto tree =
      fx::track_environment::lighting({{"fogColour", "1 1 1"}, {"heightangle", "30"}, {"fogColour", "2 2 2"}});
  const std::string text = fx::xml::write(tree);
  for (const auto& bytes : {fx::binxml::write(tree), std::vector<std::uint8_t>(text.begin(), text.end())}) {
    const auto lighting = read_lighting(bytes);
    ASSERT_TRUE(lighting) << lighting.error().text();
    EXPECT_EQ(lighting->params.size(), 2u);
    EXPECT_EQ(lighting->params.at("fogColour"), "2 2 2");  // the later value wins
    EXPECT_EQ(lighting->sun(), std::nullopt);
    EXPECT_EQ(lighting->rainfall, std::nullopt);
  }

  // A "WEATHER" decides the rainfall, trimmed and ignoring case; a later one without it clears it.
  const struct {
    std::vector<std::string> weather;  // each element's "rainfall", "-" for none
    std::optional<bool> expected;
  } cases[] = {
      {{" FALSE "}, false},       {{"0"}, false},          {{"no"}, true},  {{"1"}, true},
      {{"0", "-"}, std::nullopt}, {{"-", "false"}, false}, {{"0.0"}, true},
  };
  // For "0" then "-", the first element sets false and the second resets it; in the case "-" then
  // "false", the last one sets false.
  for (const auto& c : cases) {
    std::string doc = "<lighting><param a=\"1\"/>";
    for (const auto& w : c.weather) doc += w == "-" ? "<WEATHER other=\"1\"/>" : "<WEATHER rainfall=\"" + w + "\"/>";
    // Placed last and with the value 1, so if depth 2 were read by mistake, each case that expects
    // false or nothing would turn true.
    doc += "<x><WEATHER rainfall=\"1\"/></x></lighting>";  // not directly under the root
    const auto lighting = read_lighting(bytes_of(doc));
    ASSERT_TRUE(lighting) << doc;
    EXPECT_EQ(lighting->rainfall, c.expected) << doc;
  }
}

TEST(TrackEnvironmentLighting, Refusals) {
  // The only "param" sits inside another element: there is none directly under the root.
  EXPECT_EQ(message(read_lighting(bytes_of("<lighting><group><param a=\"1\"/></group></lighting>"))),
            "lighting XML has no params");
  // A param without attributes adds nothing to the map, so it counts the same as no param at all.
  EXPECT_EQ(message(read_lighting(bytes_of("<lighting><param/></lighting>"))), "lighting XML has no params");
  EXPECT_EQ(message(read_lighting(bytes_of("<Lighting><param a=\"1\"/></Lighting>"))),
            "lighting XML root is not <lighting>");
  EXPECT_EQ(message(read_lighting(bytes_of("   "))), message(binxml::read(bytes_of("   "))));
}

Lighting with(std::string name, std::string value) {
  Lighting l;
  l.params.emplace(std::move(name), std::move(value));
  return l;
}

TEST(TrackEnvironmentLighting, LenientAccessors) {
  EXPECT_EQ(with("k", "1 a").scalar("k"), std::nullopt);  // one bad piece spoils the value
  EXPECT_EQ(with("k", " 2\t3 ").scalar("k"), 2.0f);
  EXPECT_EQ(with("k", "1 2 3 4").rgb("k"), (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(with("k", "1 2").rgb("k"), std::nullopt);
  EXPECT_EQ(with("k", "").values("k"), std::vector<float>{});
  EXPECT_EQ(with("k", "1 inf").values("k"), std::nullopt);
  EXPECT_EQ(with("K", "1").scalar("k"), std::nullopt);  // names are case-sensitive
  EXPECT_FALSE(with("sky_rain_scale_u", "0").sky_rain());
  EXPECT_FALSE(Lighting{}.sky_rain());
  EXPECT_TRUE(with("sky_rain_scale_u", "0.5").sky_rain());
  Lighting sun = with("heightangle", "30");
  EXPECT_EQ(sun.sun(), std::nullopt);
  sun.params.emplace("rotationangle", "-400");
  EXPECT_EQ(sun.sun(), (std::pair{30.0f, -400.0f}));  // as written, in degrees
}

// Four elements give three effects, because the second rainfall replaces the first together with
// its attributes. In windscreen, "yes" does not parse and is off, while "-0" parses but equals
// zero and is off as well.
TEST(TrackEnvironmentWeather, SwitchesAndEffects) {
  const auto tree = fx::track_environment::weather_fx(
      {{"enable", "1.0"}}, {{"rainfall", {{"enable", "0"}}},
                            {"windscreen", {{"enable", "yes"}, {"drop_enable", "nan"}, {"wiper_enable", "-0"}}},
                            {"rainfall", {{"enable", "2"}, {"density", "0.5"}}},
                            {"splash", {{"size", "3"}}}});
  const std::string text = fx::xml::write(tree);
  for (const auto& bytes : {fx::binxml::write(tree), std::vector<std::uint8_t>(text.begin(), text.end())}) {
    const auto weather = read_weather_fx(bytes);
    ASSERT_TRUE(weather) << weather.error().text();
    EXPECT_TRUE(weather->enable);
    EXPECT_TRUE(weather->rainfall_enable);  // the last "rainfall"
    EXPECT_FALSE(weather->windscreen_enable);
    EXPECT_TRUE(weather->drop_enable);  // not a number counts as not zero
    EXPECT_FALSE(weather->wiper_enable);
    ASSERT_EQ(weather->effects.size(), 3u);
    EXPECT_EQ(weather->effects.at("rainfall"), (Attributes{{"enable", "2"}, {"density", "0.5"}}));
    EXPECT_EQ(weather->effects.at("splash").at("size"), "3");
  }
  // The first two parse to zero; the other three are not accepted as numbers, " 1" included, since
  // the switch text is not trimmed.
  for (const char* off : {"0", "-0", "yes", " 1", ""}) {
    const auto weather = read_weather_fx(fx::binxml::write(fx::track_environment::weather_fx({{"enable", off}}, {})));
    ASSERT_TRUE(weather);
    EXPECT_FALSE(weather->enable) << off;
  }
  EXPECT_EQ(message(read_weather_fx(bytes_of("<weather/>"))), "weather fx root is not <weather_fx_list>");
}

}  // namespace
}  // namespace quor_formats::track_environment
