/*
 * Exercises the text setters, the merge of settings-file preferences, the conversion of a lighting
 * record into intensities, and the sun's placement. The setter tests compare exact messages and
 * then read the field back, so they fix both the wording and the rule that a refused text changes
 * nothing. The lighting tests build small records in which only the sun colour varies and check
 * the results against hand-worked numbers. The sun tests check the direction of view as well as
 * the position, including the overhead case.
 */
#include "quor_app/graphics/graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "quor_app/settings/settings.hpp"
#include "quor_formats/track/track_environment.hpp"

namespace quor_app::graphics {
namespace {

// Folds a result into one string, with success as "ok", so one expected text covers both outcomes.
std::string error_of(std::expected<void, std::string> result) { return result ? "ok" : result.error(); }

TEST(Graphics, Resolutions) {
  // The bounds are inclusive: 7680x4320 is exactly 33,177,600 pixels and passes, while 7681x2000
  // fails on its width though it has far fewer pixels. The width is judged before the height, and
  // a number too large to parse is reported as an invalid width, not as out of range.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"3840x2160", "ok"},
      {"7680x4320", "ok"},
      {"320x200", "ok"},
      {"+1280x+720", "ok"},
      {"7681x2000", "resolution must be 320..7680 x 200..4320, at most 33,177,600 pixels"},
      {"319x200", "resolution must be 320..7680 x 200..4320, at most 33,177,600 pixels"},
      {"1280x4321", "resolution must be 320..7680 x 200..4320, at most 33,177,600 pixels"},
      {"x720", "invalid resolution width"},
      {"+x720", "invalid resolution width"},
      {"12a0x720", "invalid resolution width"},
      {"1280x", "invalid resolution height"},
      {"1280x72 ", "invalid resolution height"},
      {"1280X720", "--resolution needs WIDTHxHEIGHT"},
      {"99999999999x1", "invalid resolution width"},
  };
  for (const auto& [text, message] : cases) {
    Settings s;
    EXPECT_EQ(error_of(s.resolution(text)), message) << text;
  }
  Settings s;
  ASSERT_TRUE(s.resolution("3840x2160"));
  EXPECT_EQ(s.width, 3840u);
  EXPECT_EQ(s.height, 2160u);
  EXPECT_FALSE(s.resolution("1x1"));
  EXPECT_EQ(s.width, 3840u);  // a refused value changes nothing
}

TEST(Graphics, NamedAndRangedValues) {
  Settings s;
  EXPECT_EQ(error_of(s.tone_map("agx")), "ok");
  EXPECT_EQ(s.tone_map_value, ToneMap::agx);
  // Names match by exact case, and the earlier agx must survive the refusal.
  EXPECT_EQ(error_of(s.tone_map("AgX")), "--tone-map needs agx or reinhard");
  EXPECT_EQ(s.tone_map_value, ToneMap::agx);
  EXPECT_EQ(error_of(s.post_saturation("2")), "ok");
  // The limit 2 itself is accepted. Post saturation has one message for both out-of-range and
  // unreadable text, whereas the capture timeout below tells them apart.
  EXPECT_EQ(error_of(s.post_saturation("2.01")), "post saturation must be finite 0..2");
  EXPECT_EQ(error_of(s.post_saturation("x")), "post saturation must be finite 0..2");
  EXPECT_EQ(s.post_saturation_value, 2.0f);
  EXPECT_EQ(error_of(s.capture_timeout("30")), "ok");
  EXPECT_EQ(error_of(s.capture_timeout("3600")), "ok");
  // "inf" reads as a number and is stopped by the range check, while "soon" fails to parse at all.
  EXPECT_EQ(error_of(s.capture_timeout("inf")), "capture timeout must be finite and 30..3600 seconds");
  EXPECT_EQ(error_of(s.capture_timeout("soon")), "invalid capture timeout");
  EXPECT_EQ(error_of(s.glass_roughness("0.03")), "glass roughness must be finite and 0.04..1");
  EXPECT_EQ(error_of(s.exposure("nan")), "exposure must be finite and 6..20 EV100");
  EXPECT_EQ(error_of(s.exposure("")), "invalid exposure EV100");
  EXPECT_EQ(error_of(s.shadow_distance("2000")), "ok");
  EXPECT_EQ(s.shadow_distance_metres, 2000.0f);
  EXPECT_EQ(Preset::parse("enhanced")->name(), "Enhanced");
  EXPECT_EQ(Preset::parse("Enhanced").error(), "--graphics needs baseline or enhanced");
}

TEST(Graphics, DisplayPreferencesFillWhatTheCommandLineLeftUnset) {
  settings::Settings run;
  ASSERT_TRUE(run.apply("[video]\ntone_map = reinhard\npost_saturation = 1.25\n", "."));
  Settings ordinary;
  // The capture has to start before the call, because the printed line is part of what is checked.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ordinary.display_preferences(run, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "graphics_display_preferences ordinary=true tone_from_preferences=true saturation_from_preferences=true "
            "controlled_context_preferences_ignored=false\n");
  EXPECT_EQ(ordinary.tone_map_value, ToneMap::reinhard);
  EXPECT_EQ(ordinary.post_saturation_value, 1.25f);

  // With `ordinary` false the file's reinhard and 1.25 are both ignored: agx stays and the
  // saturation remains unset.
  Settings controlled;
  ASSERT_TRUE(controlled.tone_map("agx"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(controlled.display_preferences(run, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "graphics_display_preferences ordinary=false tone_from_preferences=false saturation_from_preferences=false "
            "controlled_context_preferences_ignored=true\n");
  EXPECT_EQ(controlled.tone_map_value, ToneMap::agx);
  EXPECT_FALSE(controlled.post_saturation_value);
}

// The back and ambient colours are fixed, so the fill results depend on the sun only through its
// peak.
quor_formats::track_environment::Lighting lighting(std::string_view sun) {
  quor_formats::track_environment::Lighting l;
  l.params["backlight_suncolour"] = std::string(sun);
  l.params["backlight_backcolour"] = "0.2 0.4 0.8";
  l.params["backlight_ambientcolour"] = "0.1 0.1 0.1";
  return l;
}

TEST(Graphics, LightUnitFromTheSunPeak) {
  const float e = 100000.0f;
  const float pi = std::numbers::pi_v<float>;
  // The divisor is the sun's peak channel but at least 1.99: a peak of 1 divides by 1.99, a peak
  // of 4 by 4.
  EXPECT_FLOAT_EQ(*light_unit(lighting("1 1 1"), false, e), e / 1.99f / pi);
  EXPECT_FLOAT_EQ(*light_unit(lighting("4 2 1"), false, e), e / 4.0f / pi);
  // The level is the peak over that same divisor, so 4 / 4 gives 1 and 1 / 1.99 stays below 1.
  EXPECT_FLOAT_EQ(*sun_level(lighting("4 2 1"), false), 1.0f);
  EXPECT_FLOAT_EQ(*sun_level(lighting("1 0.5 0"), false), 1.0f / 1.99f);
  // Linear: channels raised to 2.2, the floor 1.99^2.2.
  EXPECT_FLOAT_EQ(*light_unit(lighting("1 1 1"), true, e), e / 4.5444f / pi);
  // A negative channel raised to 2.2 would be NaN; the peak must still come from the 4.
  EXPECT_FLOAT_EQ(*light_unit(lighting("4 -1 1"), true, e), e / std::pow(4.0f, 2.2f) / pi);
  // Two numbers do not make a colour, so both conversions return nothing.
  auto missing = lighting("1 1");
  EXPECT_FALSE(light_unit(missing, false, e));
  EXPECT_FALSE(Fill::from_lighting(missing, false, e));
}

TEST(Graphics, FillAndBackLight) {
  const float e = 1000.0f;
  const auto fill = Fill::from_lighting(lighting("1 1 1"), false, e);
  ASSERT_TRUE(fill);
  const float u = e / 1.99f;
  // fill = 0.5 * back + ambient = (0.2, 0.3, 0.5); peak 0.5
  EXPECT_FLOAT_EQ(fill->colour[0], 0.4f);
  // Colours are divided by their own peak: 0.2 / 0.5 = 0.4 and 0.5 / 0.5 = 1.
  EXPECT_FLOAT_EQ(fill->colour[2], 1.0f);
  EXPECT_FLOAT_EQ(fill->illuminance, u * 0.5f / (std::numbers::pi_v<float> * 0.4524f));
  EXPECT_FLOAT_EQ(fill->back_colour[0], 0.25f);
  // The back light takes half its peak of 0.8 times u, about 201 here, and its red is 0.2 / 0.8 =
  // 0.25.
  EXPECT_FLOAT_EQ(fill->back_illuminance, 0.5f * 0.8f * u);
}

TEST(Graphics, SunTransformLooksAtTheOrigin) {
  Settings s;
  const auto fallback = s.sun_transform();
  // Without sun angles a fixed position is used, and forward is that position negated and
  // normalised.
  EXPECT_EQ(fallback.translation, (quor_engine::math::Vec3{-4.0f, 8.0f, 5.0f}));
  const float n = std::sqrt(16.0f + 64.0f + 25.0f);
  auto f = fallback.forward();
  EXPECT_NEAR(f.x, 4.0f / n, 1e-6);
  EXPECT_NEAR(f.y, -8.0f / n, 1e-6);
  EXPECT_NEAR(f.z, -5.0f / n, 1e-6);

  s.sun_angles = std::array<float, 2>{90.0f, 0.0f};  // straight overhead: up falls back to +Z
  const auto overhead = s.sun_transform();
  EXPECT_NEAR(overhead.translation.y, 1.0f, 1e-6);
  f = overhead.forward();
  EXPECT_NEAR(f.y, -1.0f, 1e-6);
  // With +Y as up the view direction would be parallel to it and the rotation undefined, which
  // would show as NaN.
  EXPECT_FALSE(std::isnan(overhead.rotation.w));

  s.sun_angles = std::array<float, 2>{30.0f, 90.0f};
  const auto side = s.sun_transform();
  // Given angles place the sun at distance 1: elevation 30 gives y = sin 30 = 0.5, and azimuth 90
  // puts the whole horizontal part, cos 30, on negative x.
  EXPECT_NEAR(side.translation.x, -std::cos(std::numbers::pi_v<float> / 6), 1e-6);
  EXPECT_NEAR(side.translation.y, 0.5f, 1e-6);
  f = side.forward();
  EXPECT_NEAR(f.x, -side.translation.x, 1e-5);
  EXPECT_NEAR(f.y, -side.translation.y, 1e-5);
  EXPECT_NEAR(f.z, -side.translation.z, 1e-5);
}

}  // namespace
}  // namespace quor_app::graphics
