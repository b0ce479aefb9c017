/*
 * Checks the transition's arithmetic by setting the struct fields directly and comparing levels,
 * opacities and bar heights with figures worked out for chosen moments. The advance tests feed
 * frame deltas by hand and use the opening field and the captured trace line to see when the
 * opening fade starts. The ring tests draw into a byte buffer at chosen times and look mostly at
 * the alpha bytes, and the last one follows the events of an image store. Trace lines are compared
 * whole, so a change to their wording fails here.
 */
#include "quor_app/transition/fade.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/transition/rings.hpp"

namespace {

using quor_app::transition::bar_heights;
using quor_app::transition::bar_percent;
using quor_app::transition::Borders;
using quor_app::transition::Fade;
using quor_app::transition::Next;
using quor_app::transition::Opening;

TEST(Fade, LevelsAndOpacity) {
  struct Case {
    float from, to, duration, elapsed;
    float level;
    float opacity;
  };
  const Case cases[] = {
      {0.6667f, 0.6667f, 0.0f, 0.0f, 0.6667f, 1.0f},      // installed: fully black
      {0.6667f, 0.0f, 1.0f, 0.5f, 0.33335f, 0.5f},       // halfway to clear
      {0.6667f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},           // clear
      {0.6667f, 0.0f, 1.0f, 3.0f, 0.0f, 0.0f},           // past the end holds the target
      {0.0f, 0.8333f, 1.0f, 0.8f, 0.66664f, 1.0f},       // black from 0.6667 on (within rounding)
      {0.0f, 0.8333f, 0.0f, 0.0f, 0.8333f, 1.0f},        // a zero duration jumps
      {0.2f, 0.5f, -1.0f, 0.0f, 0.5f, 0.84375f},         // so does a negative one; s(0.75)
  };
  for (const Case& c : cases) {
    Fade fade;
    fade.from = c.from;
    fade.to = c.to;
    fade.duration = c.duration;
    fade.elapsed = c.elapsed;
    // The tolerance for the opacity is wider than for the level because the expected figures are
    // rounded: 0.5 / 0.6667 is 0.74996, while the table gives s(0.75).
    EXPECT_NEAR(fade.level(), c.level, 1e-5f) << c.from << "->" << c.to << " at " << c.elapsed;
    EXPECT_NEAR(fade.opacity(), c.opacity, 2e-4f) << c.from << "->" << c.to << " at " << c.elapsed;
  }
  Fade half;
  half.from = 0.6667f;
  half.to = 0.0f;
  half.duration = 1.0f;
  half.elapsed = 0.5f;
  EXPECT_FLOAT_EQ(half.level(), 0.33335f);
}

TEST(Fade, PlayStartsFromTheCurrentLevelAndPrintsItsLine) {
  Fade fade;
  fade.from = 0.6667f;
  fade.to = 0.0f;
  fade.duration = 1.0f;
  fade.elapsed = 0.25f;
  testing::internal::CaptureStdout();
  fade.play(false, "fade_to_black", "leave_event", 0.8333f);
  fade.play(true, "fade_to_clear", "screen_open", 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "screen_transition version=1 event=fade_to_black seconds=1.00 reason=leave_event\n"
            "screen_transition version=1 event=fade_to_clear seconds=0.50 reason=screen_open\n");
  // No time passes between the two plays, so the second one starts where the first did, at 0.6667
  // * 0.75 = 0.500025, and not at the first one's target.
  EXPECT_FLOAT_EQ(fade.from, 0.6667f * 0.75f);  // where the first play began
  EXPECT_FLOAT_EQ(fade.to, 0.0f);
  EXPECT_FLOAT_EQ(fade.duration, 0.5f);
  EXPECT_FLOAT_EQ(fade.elapsed, 0.0f);
}

TEST(Fade, AdvanceClampsHitchesAndOpensAfterFiveFrames) {
  // A one-second hitch moves a fade by 0.05 s only, and so do the borders.
  Fade fade;
  fade.duration = 1.0f;
  // The third value puts elapsed at 0; its default of 0.3 would leave the bars already at their
  // end, with nothing to move.
  Borders borders{0.0f, 0.6667f, 0.0f};
  fade.opening = Opening::none;
  quor_app::transition::advance(fade, &borders, 1.0, true);
  EXPECT_FLOAT_EQ(fade.elapsed, 0.05f);
  EXPECT_FLOAT_EQ(borders.elapsed, 0.05f);
  EXPECT_EQ(fade.frames, 1u);
  // A negative or NaN delta moves nothing.
  quor_app::transition::advance(fade, &borders, -1.0, true);
  quor_app::transition::advance(fade, &borders, std::nan(""), true);
  EXPECT_FLOAT_EQ(fade.elapsed, 0.05f);

  // A race start without warm-up opens at frame 5; with one, once it is done.
  for (const bool warm_up : {false, true}) {
    Fade race;
    race.loading_on = true;
    testing::internal::CaptureStdout();
    std::uint32_t opened = 0;
    for (std::uint32_t frame = 1; frame <= 12 && opened == 0; ++frame) {
      // With a warm-up, frames 5 to 8 pass the frame count but not this flag, so the fade has to
      // wait for frame 9.
      const bool done = !warm_up || frame >= 9;
      quor_app::transition::advance(race, nullptr, 0.016, done);
      if (race.opening == Opening::none) opened = frame;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "screen_transition version=1 event=fade_to_clear seconds=1.00 reason=race_start\n");
    EXPECT_EQ(opened, warm_up ? 9u : 5u);
    EXPECT_FALSE(race.loading_on);
    EXPECT_FLOAT_EQ(race.to, 0.0f);
  }
  Fade screen;
  screen.opening = Opening::screen_open;
  testing::internal::CaptureStdout();
  // The false here shows that an opened screen does not wait for the warm-up as a race start does.
  for (int frame = 1; frame <= 5; ++frame) quor_app::transition::advance(screen, nullptr, 0.016, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "screen_transition version=1 event=fade_to_clear seconds=1.00 reason=screen_open\n");
}

TEST(Fade, NextDebugForms) {
  // The unqualified debug is found through the namespace of its argument, since no
  // using-declaration names it.
  EXPECT_EQ(debug(Next::close()), "Close");
  EXPECT_EQ(debug(Next::with_code(21)), "Code(21)");
  // Code 0 gives the same exit code as close, although the two values differ in kind and so do not
  // compare equal.
  EXPECT_EQ(Next::with_code(0).exit_code(), 0);
  EXPECT_EQ(Next::with_code(22).exit_code(), 22);
}

TEST(Borders, BarHeightsAlongTheBorderValue) {
  struct Case {
    float w;
    float first, second;
  };
  // At w = 0.5 the second segment is half done: the first curve gives 882.123 + 119.892 * 0.5 =
  // 942.069, so the first bar is 783.769 - 742.069 = 41.7. The values -1 and 2 check that the
  // curves are held level outside their keys.
  const Case cases[] = {
      {-1.0f, 131.646f, 141.831f}, {0.0f, 131.646f, 141.831f}, {0.3333f, 101.646f, 108.831f},
      {0.5f, 41.7f, 52.1315f},     {0.6667f, 0.0f, 0.0f},      {2.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const auto h = bar_heights(c.w);
    EXPECT_NEAR(h[0], c.first, 2e-3f) << c.w;
    EXPECT_NEAR(h[1], c.second, 2e-3f) << c.w;
  }
  EXPECT_NEAR(bar_percent(131.646f), 13.8324f, 1e-3f);
  EXPECT_NEAR(bar_percent(141.831f), 14.9026f, 1e-3f);
  EXPECT_FLOAT_EQ(bar_percent(951.722f), 100.0f);

  // Half of the 0.3 s has passed, so the value is half of 0.6667.
  Borders closing{0.0f, 0.6667f, 0.15f};
  EXPECT_NEAR(closing.value(), 0.33335f, 1e-6f);
  closing.elapsed = 0.3f;
  EXPECT_FLOAT_EQ(closing.value(), 0.6667f);
}

// Reads one texel of a row-major image with four bytes each; for a width of 56, (51, 28) starts at
// byte (28 * 56 + 51) * 4 = 6476. The index is not checked, so x and y must lie inside the image.
std::array<int, 4> texel(const std::vector<std::uint8_t>& rgba, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * quor_app::transition::ring_size + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(Rings, TheArcGrowsThenIsErased) {
  std::vector<std::uint8_t> rgba;
  quor_app::transition::draw_ring_texels(rgba, 0.0f);
  // An assertion that ends the test, because the loops and texel() below index the buffer by this
  // size.
  ASSERT_EQ(rgba.size(), 56u * 56u * 4u);
  for (std::size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 0) << "alpha at t = 0, texel " << i / 4;

  quor_app::transition::draw_ring_texels(rgba, 1.6667f);
  // The centre of this texel lies 23.5 right of and 0.5 below the middle of the image, well inside
  // the band of radii 17.5 to 28.5 used below.
  EXPECT_EQ(texel(rgba, 51, 28), (std::array<int, 4>{166, 166, 166, 128}));
  int lit = 0;
  for (int y = 0; y < 56; ++y) {
    for (int x = 0; x < 56; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - 28.0f;
      const float dy = static_cast<float>(y) + 0.5f - 28.0f;
      const float r = std::sqrt(dx * dx + dy * dy);
      const int alpha = texel(rgba, x, y)[3];
      if (r < 17.5f || r > 28.5f) {
        EXPECT_EQ(alpha, 0) << x << "," << y;
      }
      // A true comparison adds 1. The band covers about pi * (812.25 - 306.25) = 1590 texels, so
      // the limit of 1200 below asks for most of it.
      lit += alpha > 0;
    }
  }
  // The whole ring is lit at the turn of the cycle.
  EXPECT_GT(lit, 1200);

  // A quarter into the first half only the arc after angle 0 is lit (counter-clockwise on screen,
  // from the right): above the centre's right side but not below it.
  quor_app::transition::draw_ring_texels(rgba, 0.8f);
  // The two texels mirror each other across the horizontal axis, 12.5 to the right and 19.5 up or
  // down, both about 23.2 from the middle, so only their angle can tell them apart.
  EXPECT_GT(texel(rgba, 40, 8)[3], 0);   // up and to the right
  EXPECT_EQ(texel(rgba, 40, 47)[3], 0);  // down and to the right, the arc's far end

  // The tail erases it again by the end of the cycle, and the cycle repeats.
  quor_app::transition::draw_ring_texels(rgba, 3.3332f);
  int left = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) left += rgba[i] > 0;
  EXPECT_LT(left, 60);
  std::vector<std::uint8_t> again;
  // One cycle of 3.3333 after 1.6667, so both buffers should show the same phase. Float rounding
  // may shift the edges slightly, which is why the count below ignores differences of 1 and allows
  // a few larger ones.
  quor_app::transition::draw_ring_texels(again, 3.3333f + 1.6667f);
  quor_app::transition::draw_ring_texels(rgba, 1.6667f);
  int differ = 0;
  for (std::size_t i = 0; i < rgba.size(); ++i) differ += std::abs(int(rgba[i]) - int(again[i])) > 1;
  EXPECT_LT(differ, 20);
}

TEST(Rings, RedrawMarksTheImageModified) {
  quor_engine::assets::Assets<quor_engine::image::Image> images;
  const auto ring = quor_app::transition::ring_image(images);
  const auto* image = images.get(ring);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 56u);
  EXPECT_EQ(image->format, quor_engine::image::TextureFormat::Rgba8UnormSrgb);
  // Takes away whatever adding the image queued, so that the count below covers the redraw alone.
  images.take_events();
  quor_app::transition::draw_rings(images, ring, 1.0f);
  const auto events = images.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, quor_engine::assets::EventKind::modified);
}

}  // namespace
