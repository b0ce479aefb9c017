/*
 * Checks the mixer on small hand-made banks whose output can be worked out by hand: the limit on
 * one-shots, the choice of samples, resampling, and the glide of loops. Constant sounds make the
 * output equal to the gain times a known value, and a ramp shows the playing position directly.
 * Voices advance only when sample is called, so tests that never call it keep every started shot.
 */
#include "quor_tools/audio/collision_mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_tools::collision_audio {
namespace {

// A constant sound of `value`, `frames` long, at 48000 Hz.
hud_audio::Sound constant(float value, std::size_t frames) {
  // One channel, so the frame count is also the sample count.
  return {std::make_shared<const std::vector<float>>(frames, value), 1, 48000, false};
}

std::shared_ptr<const Bank> bank_of(std::vector<hud_audio::Sound> sounds, Varieties varieties) {
  Bank bank;
  bank.sounds = std::move(sounds);
  bank.varieties = std::move(varieties);
  return std::make_shared<const Bank>(std::move(bank));
}

TEST(CollisionMixer, RefusesThe33rdOneShotAndSilentOrUnknownStarts) {
  Mixer mixer(bank_of({constant(0.5f, 1000)}, {{"v", {{0}}}}), 48000);
  for (int k = 0; k < 32; ++k) EXPECT_TRUE(mixer.start("v", {1, 1}, 1.0f, 1.0f)) << k;
  EXPECT_FALSE(mixer.start("v", {1, 1}, 1.0f, 1.0f));
  EXPECT_EQ(mixer.shots().size(), 32u);
  // A fresh mixer, so these refusals cannot come from the full list of the first one.
  Mixer other(bank_of({constant(0.5f, 1000)}, {{"v", {{0}}}, {"empty", {}}}), 48000);
  EXPECT_FALSE(other.start("v", {1, 1}, 1.0f, 0.0f));
  EXPECT_FALSE(other.start("none", {1, 1}, 1.0f, 1.0f));
  EXPECT_FALSE(other.start("empty", {1, 1}, 1.0f, 1.0f));
  EXPECT_TRUE(other.shots().empty());
}

TEST(CollisionMixer, OneSampleRepeatsTwoAlternateStrictly) {
  // "two" uses sounds 1 and 2 of the bank, so the picks recorded are indices into the bank's
  // sounds and not into the variety's list.
  Mixer mixer(bank_of({constant(0.1f, 100), constant(0.2f, 100), constant(0.3f, 100)},
                      {{"two", {{1, 2}}}, {"one", {{0}}}}),
              48000);
  std::vector<std::size_t> picks;
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(mixer.start("two", {1, 1}, 1.0f, 1.0f));
    picks.push_back(mixer.shots().back().sound);
  }
  for (std::size_t k = 1; k < picks.size(); ++k) EXPECT_NE(picks[k], picks[k - 1]);
  // With one sample there is nothing to alternate with, so the second start must repeat it and not
  // fail.
  ASSERT_TRUE(mixer.start("one", {1, 1}, 1.0f, 1.0f));
  ASSERT_TRUE(mixer.start("one", {1, 1}, 1.0f, 1.0f));
  EXPECT_EQ(mixer.shots().back().sound, 0u);
}

TEST(CollisionMixer, AOneShotPlaysItsSampleAtItsRateAndEnds) {
  // 24000 Hz played at 48000: half a frame a step, so 3 frames last 4 output frames.
  hud_audio::Sound ramp{std::make_shared<const std::vector<float>>(std::vector<float>{0.0f, 1.0f, 2.0f}), 1, 24000, false};
  Mixer mixer(bank_of({ramp}, {{"v", {{0}}}}), 48000);
  ASSERT_TRUE(mixer.start("v", {0.5f, 1.0f}, 1.0f, 2.0f));
  // The positions are 0, 0.5, 1 and 1.5. Level 2 times the gains gives factors 1 and 2, so the
  // third step yields {1, 2}. At position 2 there is no next frame, so the fifth output is silent
  // and the shot is removed.
  const std::array<float, 2> expected[] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 2.0f}, {1.5f, 3.0f}, {0.0f, 0.0f}};
  for (const auto& e : expected) {
    const auto out = mixer.sample();
    EXPECT_FLOAT_EQ(out[0], e[0]);
    EXPECT_FLOAT_EQ(out[1], e[1]);
  }
  EXPECT_TRUE(mixer.shots().empty());
}

TEST(CollisionMixer, ALoopStartsSilentGlidesToItsLevelAndHushes) {
  Mixer mixer(bank_of({constant(1.0f, 480)}, {{"loop", {{0}}}}), 48000);
  mixer.looped(3, "loop", {1, 1}, 1.0f, 0.0f);
  // Using slot 3 creates slots 0 to 2 as well, and they stay inactive.
  ASSERT_EQ(mixer.loops().size(), 4u);
  EXPECT_FALSE(mixer.loops()[0].active);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(mixer.sample()[0], 0.0f);
  // The slot is already active, so this changes its target and does not restart the sound.
  mixer.looped(3, "loop", {1, 1}, 1.0f, 1.0f);
  std::array<float, 2> out{};
  for (int k = 0; k < 500; ++k) out = mixer.sample();
  // The gap to the target shrinks by a factor of 0.998 a frame, which leaves a gain of about 0.632
  // after 500 frames.
  const float expected = 1.0f - std::pow(0.998f, 500.0f);
  EXPECT_NEAR(mixer.loops()[3].gains[0], expected, 1e-4f);
  EXPECT_NEAR(out[0], expected, 1e-3f);
  mixer.hush();
  for (int k = 0; k < 20000; ++k) out = mixer.sample();
  EXPECT_LT(out[0], 1e-3f);
  // hush brought the gain down but left the loop active; stop is what frees the slot.
  mixer.stop(3);
  EXPECT_FALSE(mixer.loops()[3].active);
  EXPECT_EQ(mixer.sample()[0], 0.0f);
}

}  // namespace
}  // namespace quor_tools::collision_audio
