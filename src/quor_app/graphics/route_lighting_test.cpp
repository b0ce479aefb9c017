/*
 * Checks the route's light settings against a sample installation written to a temporary folder,
 * comparing both the returned values and the exact trace lines. The usual pattern is to write a
 * lighting file with chosen parameters, load the environment from it, and run the call inside
 * lines_of, which captures standard output while the result leaves through a captured variable.
 * Because the lines have a fixed order, tests pick them by index or count them to see how far a
 * call got. One test takes the longer way through the command-line options.
 */
#include "quor_app/graphics/route_lighting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"

namespace quor_app::route_lighting {
namespace {

namespace fs = std::filesystem;
using quor_tools::environment::Environment;

// The sample installation, whose route has its own lighting file.
class SampleRoute : public ::testing::Test {
 protected:
  // Must stay above root, which is built from its path: members are initialised in the order they
  // are declared.
  quor_fixtures::TempDir dir;
  fs::path root = dir.path() / "sample";
  const quor_tools::route::Route route = quor_tools::route::Route::default_route();

  // A fatal failure here makes googletest skip the test body, so no test runs on a half-written
  // installation.
  void SetUp() override { ASSERT_TRUE(quor_fixtures::sample_install::write(root)); }

  // Replaces the default route's whole lighting file, so parameters left out are absent afterwards
  // instead of keeping their sample values. Call environment() again after it to load the new
  // file.
  void write_lighting(const quor_fixtures::track_environment::Pairs& params) const {
    dir.write("sample/tracks/europe/donington/route_0/lighting.xml",
              quor_fixtures::xml::write(quor_fixtures::track_environment::lighting(params)));
  }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  Environment environment() const {
    auto env = Environment::for_route(root, route);
    EXPECT_TRUE(env) << env.error();
    return *env;
  }
};

// The lines a call prints, one string each.
template <class F>
std::vector<std::string> lines_of(F&& f) {
  // Googletest allows one capture of standard output at a time, so the callable must not start its
  // own.
  testing::internal::CaptureStdout();
  f();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a newline becomes a line: "a\nb\n" gives a and b, and no output gives an
  // empty vector.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(out.substr(start, nl - start));
  }
  return lines;
}

TEST_F(SampleRoute, TheBaselineSunAndItsLines) {
  const Environment env = environment();
  std::expected<BaselineSun, std::string> sun;
  // Empty choices stand for unset switches: linear fill, the lighting's own ambient-occlusion
  // scale, the engine's specular model and 18,000 lux.
  const auto lines = lines_of([&] { sun = baseline(env, {}); });
  ASSERT_TRUE(sun) << sun.error();
  EXPECT_EQ(sun->angles, (std::array<float, 2>{35.0f, -120.0f}));
  EXPECT_EQ(sun->ao_scale, 1.0f);
  // The expected unit comes from the same function with the arguments written out, so this checks
  // which colours and illuminance baseline picks, not the formula itself.
  EXPECT_EQ(sun->light_unit, graphics::light_unit(env.lighting, true, 18'000.0f));
  EXPECT_EQ(sun->fill->illuminance, graphics::Fill::from_lighting(env.lighting, true, 18'000.0f)->illuminance);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "baseline_sun angles=Some((35.0, -120.0)) direction_to_light=Some([0.7094065, 0.57357645, "
                       "-0.4095761]) source=tracks/europe/donington/route_0/lighting.xml radiometry=baseline",
                       "baseline_fill mode=linear fill=Some(Fill { colour: [0.5613444, 0.690717, 1.0], illuminance: "
                       "597.7033, back_colour: [0.45626345, 0.6120656, 1.0], back_illuminance: 431.02246 })",
                       "surface_ao_scale sao_scale=1",
                       "baseline_specular phong=None",
                       "baseline_sun_level level=0.6188529 reference=1.99",
                   }));
}

TEST_F(SampleRoute, FillModesAndTheReferenceIlluminance) {
  // Colours without angles: the fill and the light unit can be worked out although there is no sun
  // direction.
  write_lighting(
      {{"backlight_suncolour", "4 2 1"}, {"backlight_backcolour", "1 1 1"}, {"backlight_ambientcolour", "1 1 1"}});
  const Environment env = environment();
  std::expected<BaselineSun, std::string> sun;
  // The choices are given by position: fill, ambient-occlusion scale, specular, enhanced.
  auto lines = lines_of([&] { sun = baseline(env, Choices{"gamma", {}, {}, true}); });
  ASSERT_TRUE(sun) << sun.error();
  // Stored colours, 130,000 lux: the unit is E / (4 pi).
  EXPECT_FLOAT_EQ(*sun->light_unit, 130'000.0f / 4.0f / std::numbers::pi_v<float>);
  EXPECT_EQ(sun->angles, std::nullopt);
  EXPECT_EQ(lines[0],
            "baseline_sun angles=None direction_to_light=None source=tracks/europe/donington/route_0/lighting.xml "
            "radiometry=baseline");
  // Thirty characters reach just past "fill=", so the mode is pinned but the fill's numbers are
  // not.
  EXPECT_EQ(lines[1].substr(0, 30), "baseline_fill mode=gamma fill=");
  // The largest of 1.99, 4, 2 and 1 is 4.
  EXPECT_EQ(lines.back(), "baseline_sun_level level=1 reference=4");

  // Off: no fill, no light unit, no level line.
  lines = lines_of([&] { sun = baseline(env, Choices{"off", {}, {}, false}); });
  ASSERT_TRUE(sun) << sun.error();
  EXPECT_EQ(sun->fill, std::nullopt);
  EXPECT_EQ(sun->light_unit, std::nullopt);
  // The sun, fill, ambient-occlusion and specular lines remain.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "baseline_fill mode=off fill=None");

  // The engine's light scale takes linear colours too.
  lines = lines_of([&] { sun = baseline(env, Choices{"engine", {}, {}, false}); });
  ASSERT_TRUE(sun);
  EXPECT_EQ(sun->light_unit, graphics::light_unit(env.lighting, true, 18'000.0f));
}

TEST_F(SampleRoute, UnknownSwitchWordsEndTheBaselineWhereTheyAreRead) {
  const Environment env = environment();
  std::expected<BaselineSun, std::string> sun;
  // The capital letter alone makes the word unknown. Only the sun line comes before the fill
  // switch is read.
  auto lines = lines_of([&] { sun = baseline(env, Choices{"Linear", {}, {}, false}); });
  EXPECT_EQ(sun.error(), "QUOR_BASELINE_FILL needs linear, gamma, engine or off, not \"Linear\"");
  EXPECT_EQ(lines.size(), 1u);
  lines = lines_of([&] { sun = baseline(env, Choices{{}, {}, "phong", false}); });
  EXPECT_EQ(sun.error(), "QUOR_BASELINE_SPECULAR needs source or engine, not \"phong\"");
  // The specular switch is read last, after the sun, fill and ambient-occlusion lines.
  EXPECT_EQ(lines.size(), 3u);
  // The source's highlight starts from the effective lighting's specular colour.
  lines = lines_of([&] { sun = baseline(env, Choices{{}, {}, "source", false}); });
  ASSERT_FALSE(sun);
  EXPECT_NE(sun.error().find("is not built yet"), std::string::npos) << sun.error();
  lines = lines_of([&] { sun = baseline(env, Choices{{}, {}, "engine", false}); });
  EXPECT_TRUE(sun);
}

TEST_F(SampleRoute, AmbientOcclusionScale) {
  const Environment env = environment();
  // A usable number, text that does not parse, and no switch at all.
  const struct {
    std::optional<std::string> variable;
    std::string line;
  } cases[] = {
      {"0.25", "surface_ao_scale sao_scale=0.25"},
      {"x", "surface_ao_scale sao_scale=1"},  // unparsable: the lighting's
      {std::nullopt, "surface_ao_scale sao_scale=1"},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of([&] { (void)baseline(env, Choices{{}, c.variable, {}, false}); });
    // The ambient-occlusion line is the third, after the sun and the fill.
    EXPECT_EQ(lines[2], c.line);
  }
  // Of the two numbers the first is taken as the scale.
  write_lighting({{"sao_scale", "0.7 2"}});
  const Environment other = environment();
  EXPECT_EQ(lines_of([&] { (void)baseline(other, {}); })[2], "surface_ao_scale sao_scale=0.7");
  // With no sao_scale in the file and no switch, the scale falls back to 1.
  write_lighting({{"heightangle", "1"}});
  const Environment none = environment();
  std::expected<BaselineSun, std::string> sun;
  EXPECT_EQ(lines_of([&] { sun = baseline(none, {}); })[2], "surface_ao_scale sao_scale=1");
  EXPECT_EQ(sun->light_unit, std::nullopt);  // without the lighting's colours
}

TEST(RouteLighting, DirectionToTheLight) {
  // Sine and cosine of zero are exact, so these compare for equality; the other angles are rounded
  // as floats and need a tolerance.
  const auto d = direction_to_light(0.0f, 0.0f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], 1.0f);
  // Straight up, the azimuth no longer matters: y is 1 whatever the second angle.
  const auto up = direction_to_light(90.0f, 30.0f);
  EXPECT_NEAR(up[1], 1.0f, 1e-6f);
  const auto east = direction_to_light(0.0f, 90.0f);
  EXPECT_NEAR(east[0], -1.0f, 1e-6f);
  EXPECT_NEAR(east[2], 0.0f, 1e-6f);
}

TEST_F(SampleRoute, TheRoutesOwnSun) {
  std::expected<std::array<float, 2>, std::string> angles;
  auto lines = lines_of([&] { angles = source_sun(root, route, true); });
  ASSERT_TRUE(angles) << angles.error();
  EXPECT_EQ(*angles, (std::array<float, 2>{35.0f, -120.0f}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "source_sun angles=(35.0, -120.0) direction_to_light=[0.7094065, 0.57357645, -0.4095761] "
                       "mapping=source-basis radiometry=authored",
                       "source_sun_colour normalized_rgb=[1.0, 0.9375, 0.81249994] radiometry=authored "
                       "colour_space=assumed-linear",
                   }));
  // Without the colour flag only the angles line is printed.
  EXPECT_EQ(lines_of([&] { angles = source_sun(root, route, false); }).size(), 1u);

  // A height without a rotation is not a sun. The call fails before its first trace line, hence
  // the empty output.
  write_lighting({{"heightangle", "10"}, {"backlight_suncolour", "1 1 1"}});
  lines = lines_of([&] { angles = source_sun(root, route, true); });
  EXPECT_EQ(angles.error(), "tracks/europe/donington/route_0/lighting.xml: lighting.xml sun angles missing");
  EXPECT_TRUE(lines.empty());
  // Now both angles are there but the colour is missing, which fails only because the colour was
  // asked for.
  write_lighting({{"heightangle", "10"}, {"rotationangle", "0"}});
  lines = lines_of([&] { angles = source_sun(root, route, true); });
  EXPECT_EQ(angles.error(), "tracks/europe/donington/route_0/lighting.xml: at 0x0: sun colour absent");
}

// The same sun reached by way of "--sun source": resolving the options must store the angles in
// the graphics settings and print the angles line, but no colour line.
TEST_F(SampleRoute, TheRoutesOwnSunThroughTheOptions) {
  testing::internal::CaptureStdout();
  auto read = options::read({"--data-dir", options::test::data_folder().string(), "--game-root", root.string(),
                             "--graphics", "enhanced", "--drive", "--sun", "source"});
  ASSERT_TRUE(read && std::holds_alternative<RunOptions>(*read));
  // A copy that can be changed, since the angles are looked for in it after resolve has run.
  RunOptions o = std::get<RunOptions>(*read);
  const auto resolved = options::resolve(o, false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(o.graphics.sun_angles, (std::array<float, 2>{35.0f, -120.0f}));
  EXPECT_NE(out.find("source_sun angles=(35.0, -120.0)"), std::string::npos) << out;
  EXPECT_EQ(out.find("source_sun_colour"), std::string::npos) << out;
}

TEST_F(SampleRoute, HazeAndGrade) {
  const auto haze = source_haze(root, route);
  ASSERT_TRUE(haze) << haze.error();
  EXPECT_EQ(haze->height_bounds, (std::array<float, 2>{0.0f, 120.0f}));
  EXPECT_EQ(haze->distance, 1800.0f);
  EXPECT_EQ(haze->density_cap, 0.6f);
  EXPECT_EQ(haze->colour, (std::array<float, 3>{0.62f, 0.68f, 0.75f}));
  EXPECT_EQ(haze->brightness, 1.0f);

  std::expected<graphics::GradeControls, std::string> grade;
  const auto lines = lines_of([&] { grade = track_grade(root); });
  ASSERT_TRUE(grade) << grade.error();
  // Saturation, contrast, brightness and gamma, in that order; a is the maximum, b the tint amount
  // and t the tint colour.
  EXPECT_EQ(grade->g, (std::array<float, 4>{1, 1, 0, 1}));
  EXPECT_EQ(grade->a, 32.0f);
  EXPECT_EQ(grade->b, 0.0f);
  EXPECT_EQ(grade->t, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "graphics_grade source=donington/effects.xml effect=Effect_0000 mapping=track-inspired-display "
                       "controls=Grade { saturation: 1.0, contrast: 1.0, brightness: 0.0, gamma: 1.0, maximum: 32.0, "
                       "tint_amount: 0.0, tint_rgb: [1.0, 1.0, 1.0] }"}));

  // A fog colour on its own is not enough: the other fog parameters have no defaults, and the
  // error names the file.
  write_lighting({{"fogColour", "1 1 1"}});
  EXPECT_EQ(source_haze(root, route).error(),
            "tracks/europe/donington/route_0/lighting.xml: at 0x0: fog parameter absent");
  // Has to come after the successful grade above, which reads this very file.
  fs::remove(root / "tracks/europe/donington/effects.xml");
  EXPECT_EQ(track_grade(root).error(), "tracks/europe/donington/effects.xml: No such file or directory");
}

}  // namespace
}  // namespace quor_app::route_lighting
