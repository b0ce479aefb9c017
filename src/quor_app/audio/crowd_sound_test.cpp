/*
 * Checks the crowd's level formulas at their edges, then feeds the audio-side Decoder through a
 * channel of messages. The decoder test depends on its order: one frame is pulled before anything
 * is sent, so the messages wait for the next intake at frame 64, and allocations are counted from
 * there on.
 */
#include "quor_app/audio/crowd_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::crowd_sound {
namespace {

TEST(CrowdSoundLevels, TheEffectsVolumeFarAndNear) {
  EXPECT_EQ(volume_offset(5), -48.0f);
  // At 10 % the level is -24 * (1 - 0.1) = -21.6 dB; the drop to -48 dB lies just below this
  // setting.
  EXPECT_FLOAT_EQ(volume_offset(10), -21.6f);
  EXPECT_EQ(volume_offset(100), 0.0f);
  EXPECT_EQ(heard_gain(140.0f, 20.0f, 140.0f, 0.0f, 0.0f), 0.0f);  // exactly at far
  EXPECT_FLOAT_EQ(heard_gain(10.0f, 20.0f, 140.0f, -6.0f, -3.0f), std::pow(10.0f, -9.0f / 20.0f));
  // Halfway between near and far the quadratic fall is -48 * 0.5 * 0.5 = -12 dB.
  EXPECT_FLOAT_EQ(heard_gain(80.0f, 20.0f, 140.0f, 0.0f, 0.0f), std::pow(10.0f, -12.0f / 20.0f));
  EXPECT_EQ(heard_gain(std::numeric_limits<float>::quiet_NaN(), 20.0f, 140.0f, 0.0f, 0.0f), 0.0f);
  // Moving towards a voice raises its pitch; without Doppler nothing changes.
  EXPECT_GT(pitch_factor({0, 0, 100}, {0, 0, 0}, {0, 0, 30}, 0.5f), 1.0f);
  EXPECT_EQ(pitch_factor({0, 0, 100}, {0, 0, 0}, {0, 0, 30}, 0.0f), 1.0f);
}

TEST(CrowdSoundDecoder, TakesMessagesEvery64FramesAndNeverAllocates) {
  namespace count = quor_engine::testing::allocation_count;
  auto sounds = std::make_shared<std::vector<crowd::Sound>>();
  std::vector<float> values(4800);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i) * 0.2f) * 0.5f;
  sounds->push_back({std::make_shared<const std::vector<float>>(values), 1, 48000, true});
  auto [sender, receiver] = channel::unbounded<Message>();
  Decoder decoder(sounds, std::move(receiver));
  (void)decoder.next();
  (void)decoder.next();
  for (std::size_t slot = 0; slot < 35; ++slot) {
    sender.send(Start{slot, 0, true, 1.0f});
    sender.send(Update{slot, 0.1f, 1.05f, {0.7f, 0.7f}});
  }
  // Frames 1 to 63 come before the next intake, so the 35 voices already sent must still be
  // silent.
  for (int f = 1; f < 64; ++f) {
    EXPECT_EQ(decoder.next(), 0.0f);
    EXPECT_EQ(decoder.next(), 0.0f);
  }
  sender.send(Stop{99});  // out of range: ignored
  float sum = 0.0f;
  count::begin(count::Scope::all_threads);
  for (int i = 0; i < 2 * 48000; ++i) {
    const float v = decoder.next();
    ASSERT_TRUE(std::isfinite(v));
    sum += std::abs(v);
  }
  const auto counts = count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_GT(sum, 0.0f);
  EXPECT_NEAR(decoder.mixer().voice(0).step, 1.05, 1e-6);
}

}  // namespace
}  // namespace quor_app::crowd_sound
