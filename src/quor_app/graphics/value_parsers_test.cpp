// The small value parsers that settings keys and options share.
#include <gtest/gtest.h>

#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/race/presentation/name_tag.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/race/start/team_livery.hpp"

namespace quor_app {
namespace {

// Keywords match in any letter case, a leading plus is allowed, and both ends of each range are
// accepted.
TEST(ValueParsers, RenderScale) {
  using render_scale::RenderHeight;
  // A default `RenderHeight` means auto, as a default `RefreshRate` below means system.
  EXPECT_EQ(RenderHeight::parse("AUTO"), RenderHeight{});
  EXPECT_EQ(RenderHeight::parse("Native"), RenderHeight{RenderHeight::Kind::native});
  EXPECT_EQ(RenderHeight::parse("+240"), (RenderHeight{RenderHeight::Kind::lines, 240}));
  EXPECT_EQ(RenderHeight::parse("4320"), (RenderHeight{RenderHeight::Kind::lines, 4320}));
  EXPECT_EQ(RenderHeight::parse("4321").error(), "`render_height` needs auto, native or 240..4320");
  EXPECT_EQ(render_scale::frame_latency("+3"), 3);
  EXPECT_EQ(render_scale::frame_latency("0").error(), "`frame_latency` needs 1..3");
  EXPECT_EQ(render_scale::present_mode("AUTO_VSYNC"), render_scale::PresentMode::auto_vsync);
  EXPECT_EQ(render_scale::refresh_hz("system"), render_scale::RefreshRate{});
  EXPECT_EQ(render_scale::refresh_hz("240"), (render_scale::RefreshRate{false, 240.0f}));
  // The system's own rate is named in any letter case; a rate must be a number within 30..240.
  for (const char* word : {"System", "SYSTEM"}) EXPECT_EQ(render_scale::refresh_hz(word), render_scale::RefreshRate{});
  EXPECT_EQ(render_scale::refresh_hz("30"), (render_scale::RefreshRate{false, 30.0f}));
  // "nan" compares false with both bounds, so a test for "below 30 or above 240" alone would let
  // it in; "systems" rules out matching by prefix.
  for (const char* bad : {"29.9", "240.1", "nan", "systems", ""}) {
    EXPECT_EQ(render_scale::refresh_hz(bad).error(), "`refresh_hz` needs system or 30..240") << bad;
  }
  // The nearest float to 59.94 is about 59.9399986, so the text must come from a short form, not
  // from all the digits.
  EXPECT_EQ(render_scale::text(render_scale::RefreshRate{false, 59.94f}), "59.94");
}

TEST(ValueParsers, ShadowsAndReflections) {
  EXPECT_EQ(shadow_layout::Quality::parse("ULTRA")->level, shadow_layout::Quality::Level::ultra);
  EXPECT_EQ(shadow_layout::Quality::parse("max").error(), "`shadows` needs off, low, medium, high or ultra");
  // The parsed value is a level number, not a size: "1024" gives 4.
  EXPECT_EQ(car_reflections::Level::parse("static"), 1);
  EXPECT_EQ(car_reflections::Level::parse("1024"), 4);
  EXPECT_FALSE(car_reflections::Level::parse("High"));
}

// The result has two layers: an error for bad text, and otherwise an optional rule. "0" parses
// well and holds no rule, which differs from a failure.
TEST(ValueParsers, RivalRule) {
  using name_tag::RivalRule;
  // Spaces around the word are dropped, but its letter case counts: "Leader" is among the refused
  // texts below.
  EXPECT_EQ(RivalRule::parse("  leader ").value(), std::optional(RivalRule{}));
  EXPECT_EQ(RivalRule::parse("+2").value(), (std::optional(RivalRule{RivalRule::Kind::car, 2})));
  EXPECT_EQ(RivalRule::parse("0").value(), std::optional<RivalRule>());
  // The row of nines is too large for a 64-bit integer and must fail, not wrap round.
  for (std::string_view bad : {"", "+", "-1", "Leader", "99999999999999999999999"}) {
    EXPECT_FALSE(RivalRule::parse(bad)) << bad;
  }
  EXPECT_EQ((RivalRule{RivalRule::Kind::car, 3}.debug()), "Car(3)");
}

TEST(ValueParsers, TeamLivery) {
  using team_livery::Design;
  // Spaces around each field and the case of hex digits are accepted on reading; `write` gives
  // neither back, and its output parses to the same design.
  const auto design = Design::parse(" stripes.pssg , FF8000, 00ff00 ,0000Ff");
  ASSERT_TRUE(design);
  EXPECT_EQ(design->pattern, "stripes.pssg");
  EXPECT_EQ(design->colours[0], (team_livery::Colour{0xff, 0x80, 0x00}));
  EXPECT_EQ(design->write(), "stripes.pssg,ff8000,00ff00,0000ff");
  EXPECT_EQ(Design::parse(design->write()), design);
  // Length is judged before digits: the five characters of "00ff0" count as a missing colour,
  // while the six of "00ff0g" are a bad one. The pattern must be a bare file name, so either kind
  // of slash is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {",ff0000,00ff00,0000ff", "team_livery needs a pattern file"},
      {"a/b.pssg,ff0000,00ff00,0000ff", "team_livery needs a pattern file"},
      {"a\\b.pssg,ff0000,00ff00,0000ff", "team_livery needs a pattern file"},
      {"p,ff0000,00ff00", "team_livery needs three RRGGBB colours"},
      {"p,ff0000,00ff0,0000ff", "team_livery needs three RRGGBB colours"},
      {"p,ff0000,00ff0g,0000ff", "bad team_livery colour"},
      {"p,ff0000,-0ff00,0000ff", "bad team_livery colour"},
      {"p,ff0000,00ff00,0000ff,x", "team_livery has extra fields"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Design::parse(text).error(), message) << text;
  // A plus sign counts as one of the six characters, so "+12345" reads as 0x012345, giving bytes
  // 01, 23 and 45; the minus in the table above is refused.
  EXPECT_EQ(Design::parse("p,+12345,00ff00,0000ff")->colours[0], (team_livery::Colour{0x01, 0x23, 0x45}));
}

}  // namespace
}  // namespace quor_app
