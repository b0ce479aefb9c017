/*
 * Tests the path from parameter text to light constants, and the glow pulse beside it. The first
 * tests feed small inline texts to the scanner to fix what it accepts, skips and overrides. The
 * middle ones build Lights directly to check directions, camera turning and the packing of rows.
 * The last reads a sample text from the fixtures and follows three group and zone pairs through
 * read and constants. Optional results are asserted before use where several checks depend on
 * them.
 */
#include "quor_app/osd/front_end_art/lights.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_fixtures/display/fe_paramcontrol.hpp"

namespace {

namespace fe3d = quor_app::fe3d;
using fe3d::Lights;

// Compares with a tolerance because sines, cosines and divisions by 255 round; the label and lane
// number tell which of many similar rows failed.
void expect_row(const fe3d::Row& got, const fe3d::Row& want, const char* what) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << what << " lane " << i;
}

TEST(Fe3dParams, AttributesAndValuesAsTheScannerReadsThem) {
  EXPECT_EQ(fe3d::attr(R"(<Param name="a" valueR="1"/>)", "value"), std::nullopt);  // not a prefix of valueR
  EXPECT_EQ(fe3d::attr(R"(<Param name="a" valueR="1"/>)", "valueR"), "1");
  EXPECT_EQ(fe3d::attr(R"(<Param name="a)", "name"), std::nullopt);  // no closing quote
  // With two spaces the second one satisfies the search, and an empty value is returned as
  // present, not as none.
  EXPECT_EQ(fe3d::attr(R"(<Param  name="" )", "name"), "");

  fe3d::Params params;
  fe3d::read_params(R"(
    <Param name="on" value="true"/>
    <Param name="off" value=" false "/>
    <Param name="shout" value="TRUE"/>
    <Param name="number" value=" 2.5e1 "/>
    <Param name="junk" value="1.5x"/>
    <Param value="3"/>
    <Param name="colour" valueR="1" valueG="2" valueB="3"/>
    <Param name="vector" valueR="1" valueG="2" valueX="4" valueY="5" valueZ="6"/>
    <Param name="broken" valueR="1" valueG="2"/>
    <Param name="on" value="0"/>
    <Param name="last" value="7")",
                     params);
  // "on" holds 0 because its later element replaced the 1, and "vector" takes X, Y and Z because
  // its R, G, B triple lacks B. "shout", "junk" and "broken" do not read and leave no entry, nor
  // does the element without a name. "last" is kept although its element is never closed.
  const fe3d::Params want{{"on", {0}},      {"off", {0}},          {"number", {25}},
                          {"colour", {1, 2, 3}}, {"vector", {4, 5, 6}}, {"last", {7}}};
  EXPECT_EQ(params, want);
}

TEST(Fe3dLights, CommentsGroupsAndZones) {
  const std::string text = R"(
<ParameterGroup name="other"><Param name="g_level" value="5"/></ParameterGroup>
<ParameterGroup name="ingame">
  <Param name="g_level" value="2"/>
  <!-- <Param name="g_rate" value="9"/> -->
  <Param name="r_gamma" value="1.5"/>
  <Zone id="a"><Param name="g_level" value="3"/></Zone>
  <Param name="r_scale" value="4"/>
  <Zone id="b"><Param name="r_gamma" value="6"/></Zone>
</ParameterGroup>
<ParameterGroup name="late">
  <Param name="g_level" value="4"/>
  <!-- unterminated <Param name="g_swing" value="0.5"/>
</ParameterGroup>)";
  const auto group = Lights::read(text, "ingame", std::nullopt);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->g_level, 2.0f);
  EXPECT_EQ(group->g_rate, 1.0f);     // commented out
  EXPECT_EQ(group->r_scale, 0.0f);    // after the first zone: not the group's
  EXPECT_EQ(group->r_gamma, 1.5f);

  // Zone "a" changes g_level from the group's 2 to 3.
  const auto a = Lights::read(text, "ingame", "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->g_level, 3.0f);  // the zone's overrides the group's
  const auto b = Lights::read(text, "ingame", "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->r_gamma, 6.0f);
  EXPECT_EQ(b->g_swing, 0.25f);
  EXPECT_EQ(Lights::read(text, "ingame", "c"), std::nullopt);
  // The unterminated comment hides the rest, the group's end with it.
  EXPECT_EQ(Lights::read(text, "late", std::nullopt), std::nullopt);
  // An end tag added after the unterminated comment is still inside it, so the group stays without
  // an end. The next case closes the comment first; the g_swing within it is dropped and the
  // default 0.25 remains.
  EXPECT_EQ(Lights::read(text + "</ParameterGroup>", "late", std::nullopt), std::nullopt);
  EXPECT_EQ(Lights::read(text + "-->x</ParameterGroup>", "late", std::nullopt)->g_swing, 0.25f);
  EXPECT_EQ(Lights::read(text, "other", std::nullopt)->g_level, 5.0f);
  EXPECT_EQ(Lights::read(text, "Other", std::nullopt), std::nullopt);
  EXPECT_EQ(Lights::read(text, "missing", std::nullopt), std::nullopt);
  EXPECT_EQ(Lights::read(R"(<ParameterGroup name="x"><Param name="g_level" value="2"/>)", "x", std::nullopt), std::nullopt);
  // The zone's end must come before the group's end; here the group is found but its zone never
  // closes, which rejects the whole read.
  EXPECT_EQ(Lights::read(R"(<ParameterGroup name="x"><Zone id="z"></ParameterGroup>)", "x", "z"), std::nullopt);
}

TEST(Fe3dLights, WrongLengthsTakeTheDefaults) {
  // A single value cannot fill a colour, so ambient keeps its zeros, while a scalar given three
  // values uses the first. The flag is set by any value other than 0, here 2.
  const auto l = Lights::read(R"(<ParameterGroup name="g">
    <Param name="ambient" value="9"/>
    <Param name="d1_colour" valueR="1" valueG="2" valueB="3"/>
    <Param name="d1_elevation" valueX="1" valueY="2" valueZ="3"/>
    <Param name="d2_locked" value="2"/>
  </ParameterGroup>)",
                              "g", std::nullopt);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->ambient, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(l->d1.colour, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(l->d1.elevation, 1.0f);  // the first value of a list
  EXPECT_TRUE(l->d2.locked);
}

TEST(Fe3dLights, ConstantsWithNothingSet) {
  // Zero angles still give a direction, (sin 0 * cos 0, sin 0, cos 0 * cos 0) = (0, 0, 1), so the
  // direction rows are not zero like the rest. The glow row is 1, 1, 1 from the default levels.
  const fe3d::Constants k = Lights{}.constants(std::nullopt, 0.0f);
  const fe3d::Row zero{0, 0, 0, 0};
  EXPECT_EQ(k.ref_min_gamma, zero);
  EXPECT_EQ(k.ref_max_scale, zero);
  EXPECT_EQ(k.ambient, zero);
  EXPECT_EQ(k.d1dirds, (fe3d::Row{0, 0, 1, 0}));
  EXPECT_EQ(k.d1colss, zero);
  EXPECT_EQ(k.d2dirds, (fe3d::Row{0, 0, 1, 0}));
  EXPECT_EQ(k.d2colss, zero);
  EXPECT_EQ(k.d3dir, (fe3d::Row{0.24192190f, 0.97029573f, -1.0574742e-8f, 0}));
  EXPECT_EQ(k.d3col, zero);
  EXPECT_EQ(k.glowdirtpattern, (fe3d::Row{1, 1, 1, 0}));
  // The third light is elevation 76 degrees, bearing a quarter turn.
  const float e = 76.0f / 180.0f;
  // Elevation counts half turns, so 76 / 180 gives 76 degrees. The bearing's sine is 1, leaving x
  // = cos 76 = 0.2419 and y = sin 76 = 0.9703; z is a rounding remainder near 0, hence the
  // tolerance.
  const auto computed = fe3d::direction({{}, e, 0.25f, 0, 0, false}, std::nullopt);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(computed[i], fe3d::third_light[i], 1e-6f);
}

TEST(Fe3dLights, ALockedLightTurnsWithTheCamera) {
  // A quarter turn about y: the camera's z axis points along world x.
  const fe3d::CameraMatrix turned{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  // The same turn at twice the size: the light becomes (2, 0, 0) and must be scaled back to length
  // 1. The zero matrix below leaves no length to divide by.
  const fe3d::CameraMatrix scaled{{{0, 0, -2}, {0, 2, 0}, {2, 0, 0}}};
  const fe3d::CameraMatrix flat{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  // Elevation and bearing stay 0, so both lights start along (0, 0, 1) and the third column of the
  // matrix alone decides where a locked one ends.
  Lights l;
  l.d1.locked = true;
  l.d3_locked = true;
  expect_row(l.constants(turned, 0).d1dirds, {1, 0, 0, 0}, "locked");
  expect_row(l.constants(scaled, 0).d1dirds, {1, 0, 0, 0}, "locked, normalised");
  expect_row(l.constants(flat, 0).d1dirds, {0, 0, 0, 0}, "locked, degenerate");
  expect_row(l.constants(std::nullopt, 0).d1dirds, {0, 0, 1, 0}, "no camera");
  expect_row(l.constants(turned, 0).d2dirds, {0, 0, 1, 0}, "unlocked");
  expect_row(l.constants(turned, 0).d3dir, {0.24192190f, 0.97029573f, -1.0574742e-8f, 0}, "third");
  l.g_level = 0.8f;
  l.g_variance = 0.5f;
  // Level plus pulse times variance: 0.8 + 0.5 * 0.5 = 1.05.
  EXPECT_FLOAT_EQ(l.constants(std::nullopt, 0.5f).glowdirtpattern[0], 1.05f);
}

TEST(Fe3dLights, ThePulseRisesOverTheSwingAndFallsOverTheRest) {
  fe3d::Pulse pulse;
  // The phase passes through 0.125, 0.25, 0.625, 1 and 1.125. At exactly 1 it does not wrap, and
  // the fall ends at 1 - 0.75 / 0.75 = 0; the last step wraps to 0.125. These fractions are exact
  // in binary, so the phase lands on 1 without rounding.
  const std::pair<float, float> steps[] = {{0.125f, 0.5f}, {0.125f, 1.0f}, {0.375f, 0.5f}, {0.375f, 0.0f}, {0.125f, 0.5f}};
  for (const auto& [seconds, want] : steps) EXPECT_FLOAT_EQ(pulse.advance(seconds, 1.0f, 0.25f), want) << pulse.phase;
  EXPECT_FLOAT_EQ(pulse.phase, 0.125f);  // wrapped past 1
  // Rate 2: two cycles a second.
  fe3d::Pulse fast;
  // 0.0625 seconds at rate 2 moves the phase by 0.125, half of the 0.25 swing.
  EXPECT_FLOAT_EQ(fast.advance(0.0625f, 2.0f, 0.25f), 0.5f);
  // A phase of exactly 1 stays 1; with the swing at 1 the pulse there is its peak, not 0 / 0.
  EXPECT_EQ(fe3d::Pulse::at(1.0f, 1.0f), 1.0f);
  EXPECT_EQ(fe3d::Pulse::at(0.5f, 1.0f), 0.5f);
  fe3d::Pulse whole;
  // The phase stops on 1 and no fall remains, so advance returns the peak that at gives for this
  // case.
  EXPECT_EQ(whole.advance(1.0f, 1.0f, 1.0f), 1.0f);
  EXPECT_EQ(whole.phase, 1.0f);
  // Swing 0: the pulse only falls.
  EXPECT_EQ(fe3d::Pulse::at(0.0f, 0.0f), 1.0f);
  // The phase is never below a swing of 0, so the fall spans the whole cycle: 1 - 0.75 / 1 = 0.25.
  EXPECT_EQ(fe3d::Pulse::at(0.75f, 0.0f), 0.25f);
}

TEST(Fe3dLights, TheSampleFileForEachOfItsZones) {
  const std::string text = quor_fixtures::fe_paramcontrol::sample();
  const float pi = 3.14159265f;

  const auto results = Lights::read(text, "ingame", "leaderboards");
  ASSERT_TRUE(results.has_value());
  const fe3d::Constants r = results->constants(std::nullopt, 0.0f);
  expect_row(r.ref_min_gamma, {-20, -2, -20, 2.2f}, "results reflection minimum");
  expect_row(r.ref_max_scale, {20, 12, 20, 0.6f}, "results reflection maximum");
  expect_row(r.ambient, {40 / 255.0f, 44 / 255.0f, 52 / 255.0f, 0}, "results ambient");
  // Matches an elevation of 45 degrees and a bearing of 45: sin 45 * cos 45 = 0.5 in x and z. The
  // light is locked, but with no camera passed it keeps its world direction.
  expect_row(r.d1dirds, {0.5f, std::sqrt(0.5f), 0.5f, 1}, "results d1");
  expect_row(r.d1colss, {1, 244 / 255.0f, 224 / 255.0f, 0.8f}, "results d1 colour");
  expect_row(r.d2dirds, {0, -std::sin(0.1f * pi), -std::cos(0.1f * pi), 0.5f}, "results d2");
  expect_row(r.d2colss, {96 / 255.0f, 128 / 255.0f, 1, 0.25f}, "results d2 colour");
  expect_row(r.d3col, {8 / 255.0f, 8 / 255.0f, 12 / 255.0f, 0}, "results d3 colour");
  // At pulse 0 the variance of 0.2 adds nothing, so the first lane is the level alone.
  expect_row(r.glowdirtpattern, {0.8f, 0.5f, 1, 0}, "results glow");  // the commented g_level is not read
  EXPECT_TRUE(results->d1.locked);
  EXPECT_EQ(results->g_variance, 0.2f);

  const auto garage = Lights::read(text, "garage_01", "zone_22");
  ASSERT_TRUE(garage.has_value());
  const fe3d::Constants g = garage->constants(std::nullopt, 0.0f);
  expect_row(g.ambient, {32 / 255.0f, 30 / 255.0f, 28 / 255.0f, 0}, "garage ambient");  // not zone_21's
  // An elevation of 54 degrees and a bearing of three quarters of a turn point the light towards
  // negative x.
  expect_row(g.d1dirds, {-std::cos(0.3f * pi), std::sin(0.3f * pi), 0, 1.2f}, "garage d1");
  expect_row(g.d1colss, {1, 1, 1, 1}, "garage d1 colour");
  expect_row(g.ref_min_gamma, {0, 0, 0, 1.8f}, "garage reflection");
  expect_row(g.glowdirtpattern, {1, 1, 0.75f, 0}, "garage glow");
  EXPECT_EQ(garage->g_swing, 0.5f);
  EXPECT_EQ(garage->g_rate, 0.5f);
  EXPECT_FALSE(garage->d3_locked);

  const auto loading = Lights::read(text, "loading", "zone_09");
  ASSERT_TRUE(loading.has_value());
  const fe3d::Constants l = loading->constants(std::nullopt, 1.0f);
  expect_row(l.ref_min_gamma, {-5, 0, -5, 2}, "loading reflection minimum");
  expect_row(l.ref_max_scale, {5, 4, 5, 0.4f}, "loading reflection maximum");
  expect_row(l.ambient, {16 / 255.0f, 20 / 255.0f, 32 / 255.0f, 0}, "loading ambient");
  // An elevation of a quarter turn points straight up, where the bearing no longer matters; the
  // cosine is only nearly 0 in floats, which the tolerance absorbs.
  expect_row(l.d1dirds, {0, 1, 0, 0.9f}, "loading d1");
  expect_row(l.d2dirds, {1, 0, 0, 0.4f}, "loading d2");
  expect_row(l.d2colss, {1, 160 / 255.0f, 64 / 255.0f, 0}, "loading d2 colour");
  expect_row(l.glowdirtpattern, {1.0f, 1, 1, 0}, "loading glow at the pulse's peak");  // 0.6 + 1 * 0.4
}

}  // namespace
