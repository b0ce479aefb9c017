/*
 * Feeds XML text to the skidmark reader and checks both the profiles it returns and the exact
 * offset and message of each refusal. Text goes in through read_text, which views a string as
 * bytes. One document is written by hand and again through the fixture writer, so that reader and
 * writer are checked against each other. The refusal table compares whole Error values, which pins
 * the order in which the reader makes its checks as well as the checks themselves.
 */
#include "quor_formats/scene/skidmarks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/scene/skidmarks_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::skidmarks {
namespace {

namespace writer = quor_fixtures::skidmarks;

// The bytes view the string without copying it. Callers pass temporaries and use the result
// afterwards, which works because the surfaces hold their codes and numbers as values.
Result<Profiles> read_text(const std::string& text) {
  return read(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes the first four characters and does not check the length, so the literal must have at least
// four.
std::array<std::uint8_t, 4> code(const char* c) {
  return {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), std::uint8_t(c[3])};
}

// Mixes forms the reader must accept: blanks inside a quoted number, attributes spread over lines,
// single and double quotes, and both self-closed and separately closed surfaces.
const std::string hand_written =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SKIDMARKS offset=\" 0.02 \">\n"
    "  <SURFACE name=\"ASPH\" wetLightingScale=\"0.5\" tread=\"1\" treadStartU=\"0\" treadEndU=\"0.25\"\n"
    "           treadNormalDepthLowerBound=\"0.1\" treadNormalDepthUpperBound=\"0.9\" treadFadeLowerBound=\"0.2\"\n"
    "           treadFadeUpperBound=\"0.8\" treadWidthScale=\"1.5\" skid=\"0\" skidWidthScale=\"2\"\n"
    "           sideSkid=\"-1\" sideSkidStartU=\"0.5\" sideSkidEndU=\"0.75\"/>\n"
    "  <SURFACE name='GRAS'></SURFACE>\n"
    "</SKIDMARKS>\n";

TEST(Skidmarks, ReadsTheHandWrittenProfiles) {
  const auto profiles = read_text(hand_written);
  ASSERT_TRUE(profiles) << profiles.error().text();
  // The blanks around 0.02 in the attribute must not reach the parsed value.
  EXPECT_EQ(profiles->offset, 0.02f);
  ASSERT_EQ(profiles->surfaces.size(), 2u);
  const Surface& asphalt = profiles->surfaces[0];
  EXPECT_EQ(asphalt.code, code("ASPH"));
  EXPECT_EQ(asphalt.wet_lighting_scale, 0.5f);
  // The layer's fields run: enabled, start and end U, lower and upper normal depth, lower and
  // upper fade, width scale.
  EXPECT_EQ(asphalt.tread, (SkidLayer{true, 0, 0.25f, 0.1f, 0.9f, 0.2f, 0.8f, 1.5f}));
  // Disabled by its zero, but keeping its width scale.
  EXPECT_EQ(asphalt.skid, (SkidLayer{false, 0, 0, 0, 0, 0, 0, 2}));
  // A negative number enables a layer just as 1 does. With no sideSkidWidthScale given, the width
  // scale is 1, not 0.
  EXPECT_EQ(asphalt.side_skid, (SkidLayer{true, 0.5f, 0.75f, 0, 0, 0, 0, 1}));
  // A surface with nothing but a name gets a wet lighting scale of 1 and three default layers.
  EXPECT_EQ(profiles->surfaces[1], (Surface{code("GRAS"), 1.0f, {}, {}, {}}));

  // treadStartU is left out here but is "0" in the hand-written text, so equal surfaces also show
  // that a missing start U reads as 0.
  const auto written = read_text(writer::write({{"offset", "0.02"}}, {{{"name", "ASPH"},
                                                                       {"wetLightingScale", "0.5"},
                                                                       {"tread", "1"},
                                                                       {"treadEndU", "0.25"},
                                                                       {"treadNormalDepthLowerBound", "0.1"},
                                                                       {"treadNormalDepthUpperBound", "0.9"},
                                                                       {"treadFadeLowerBound", "0.2"},
                                                                       {"treadFadeUpperBound", "0.8"},
                                                                       {"treadWidthScale", "1.5"},
                                                                       {"skid", "0"},
                                                                       {"skidWidthScale", "2"},
                                                                       {"sideSkid", "-1"},
                                                                       {"sideSkidStartU", "0.5"},
                                                                       {"sideSkidEndU", "0.75"}},
                                                                      {{"name", "GRAS"}}}));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->surfaces, profiles->surfaces);
}

TEST(Skidmarks, TheRootAndItsSurfaces) {
  // Without an offset, the root gives 0; a SURFACE after the closing root still counts; two
  // surfaces of one code are both kept.
  const auto after = read_text("<SKIDMARKS><SURFACE name='ASPH'/></SKIDMARKS><SURFACE name='ASPH' skid='2'/>");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->offset, 0.0f);
  ASSERT_EQ(after->surfaces.size(), 2u);
  EXPECT_TRUE(after->surfaces[1].skid.enabled);

  std::string many = "<SKIDMARKS>";
  // Numbers run from 100 to 999 and then repeat, which keeps every name at four bytes: k = 0 gives
  // S100, k = 899 gives S999 and k = 900 would give S100 again. The repeats do no harm because
  // surfaces sharing a code are all kept.
  for (std::size_t k = 0; k < max_surfaces; ++k) many += "<SURFACE name='S" + std::to_string(100 + k % 900) + "'/>";
  EXPECT_EQ(read_text(many + "</SKIDMARKS>").value().surfaces.size(), max_surfaces);
  // Exactly max_surfaces is accepted above; one more is refused at the start of its own tag, which
  // is many.size() because it is appended directly.
  EXPECT_EQ(read_text(many + "<SURFACE name='LAST'/>").error(), (Error{many.size(), "too many skidmark surfaces"}));

  // Offsets are where the offending tag starts, not the attribute: "<SKIDMARKS>" is 11 bytes, so a
  // tag right after it is at 11, and two blanks move it to 13. A missing root is reported at 0.
  // Character references are refused even where they would decode to something usable, as &#49;
  // would to 1, and 1e39 is refused because it exceeds the float range.
  const struct {
    std::string text;
    Error error;
  } cases[] = {
      {"", {0, "missing SKIDMARKS root"}},
      {"<!-- none --><OTHER/>", {0, "missing SKIDMARKS root"}},
      {"<SURFACE name='ASPH'/><SKIDMARKS/>", {0, "SURFACE outside SKIDMARKS"}},
      {"<SKIDMARKS/>\n<SKIDMARKS/>", {13, "duplicate SKIDMARKS root"}},
      {"<SKIDMARKS offset='x'/>", {0, "invalid skidmark number"}},
      {"<SKIDMARKS>  <SURFACE/></SKIDMARKS>", {13, "unnamed skidmark surface"}},
      {"<SKIDMARKS><SURFACE name='ASP'/></SKIDMARKS>", {11, "skidmark surface name is not four bytes"}},
      {"<SKIDMARKS><SURFACE name='ASPHX'/></SKIDMARKS>", {11, "skidmark surface name is not four bytes"}},
      {"<SKIDMARKS><SURFACE name='ASPH' skidEndU='1e39'/></SKIDMARKS>", {11, "invalid skidmark number"}},
      {"<SKIDMARKS><SURFACE name='ASPH' wetLightingScale='nan'/></SKIDMARKS>", {11, "invalid skidmark number"}},
      {"<SKIDMARKS><SURFACE name='&quot;ASP'/></SKIDMARKS>", {11, "malformed skidmark attribute value"}},
      {"<SKIDMARKS><SURFACE name='ASPH' tread='&#49;'/></SKIDMARKS>", {11, "malformed skidmark attribute value"}},
      {"<SKIDMARKS><SURFACE name='\xc3('/></SKIDMARKS>", {11, "malformed skidmark attribute value"}},
      {"<SKIDMARKS><other a=b/></SKIDMARKS>", {11, "malformed skidmark attribute"}},
      {"<SKIDMARKS><SURFACE name='A' name='B'/></SKIDMARKS>", {11, "malformed skidmark attribute"}},
      {"<SKIDMARKS>\n  </SURFACE>", {14, "malformed skidmark XML"}},
      {"<SKIDMARKS><SURFACE name='ASPH'", {11, "malformed skidmark XML"}},
  };
  // The assertion must stop the test on an unexpected success, since error() is only meaningful
  // for a failed result.
  for (const auto& c : cases) {
    const auto result = read_text(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  // Blanks alone would otherwise give "missing SKIDMARKS root", so this message shows that the
  // size is checked before the text is parsed.
  EXPECT_EQ(read(std::vector<std::uint8_t>(max_bytes + 1, ' ')).error(), (Error{0, "skidmark profile exceeds bound"}));
}

TEST(Skidmarks, Numbers) {
  // The second argument is the offset to report on failure; it plays no part in the value.
  EXPECT_EQ(number("\n-1.25 ", 3), -1.25f);
  for (const char* bad : {"", "one", "inf", "1e39", "0x1"}) {
    EXPECT_EQ(number(bad, 3).error(), (Error{3, "invalid skidmark number"})) << bad;
  }
}

}  // namespace
}  // namespace quor_formats::skidmarks
