/*
 * Checks the level curve and the decoder without a world or an audio device. The decoder tests
 * play the game thread's part themselves: they send messages into a channel and pull samples one
 * by one, two calls to a frame. Their results depend on where the 64-frame drain points fall, so
 * the number of frames pulled between sends matters.
 */
#include "quor_app/audio/ambience_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::ambience_sound {
namespace {

// Sounds 0 and 1 share one 480-sample sine, 10 ms at 48000 Hz, and differ in the last flag; sound
// 2 is NaN throughout.
std::shared_ptr<const std::vector<ambience::Sound>> tone_sounds() {
  auto sounds = std::make_shared<std::vector<ambience::Sound>>();
  std::vector<float> values(480);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i) * 0.3f) * 0.5f;
  sounds->push_back({std::make_shared<const std::vector<float>>(values), 1, 48000, true});
  sounds->push_back({std::make_shared<const std::vector<float>>(values), 1, 48000, false});
  std::vector<float> broken(64, std::numeric_limits<float>::quiet_NaN());
  sounds->push_back({std::make_shared<const std::vector<float>>(broken), 1, 48000, true});
  return sounds;
}

TEST(AmbienceSoundLevel, QuadraticFromNearToFarAndSilentBeyond) {
  // Inside the near distance the event and group levels alone; half-way down a quarter of -48 dB.
  EXPECT_FLOAT_EQ(heard_level(3.0f, 5.0f, 45.0f, -6.0f, 0.0f), std::pow(10.0f, -6.0f / 20.0f));
  EXPECT_FLOAT_EQ(heard_level(25.0f, 5.0f, 45.0f, 0.0f, -6.0f), std::pow(10.0f, -18.0f / 20.0f));
  EXPECT_EQ(heard_level(45.0f, 5.0f, 45.0f, 0.0f, 0.0f), 0.0f);     // at far
  // Still short of the far distance: the fall is about 45.6 dB, and the other 13 dB bring the sum
  // to about -58.6 dB.
  EXPECT_EQ(heard_level(44.0f, 5.0f, 45.0f, -10.0f, -3.0f), 0.0f);  // below -48 dB
  EXPECT_EQ(heard_level(std::numeric_limits<float>::quiet_NaN(), 5.0f, 45.0f, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(heard_level(1.0f, 5.0f, 45.0f, std::numeric_limits<float>::infinity(), 0.0f), 0.0f);
}

TEST(AmbienceSoundDecoder, TakesMessagesEvery64FramesAndKeepsSamplesFinite) {
  auto [sender, receiver] = channel::unbounded<Message>();
  Decoder decoder(tone_sounds(), std::move(receiver));
  (void)decoder.next();
  (void)decoder.next();
  // Frame 0 has already drained the empty channel, so these messages wait for the next drain
  // point.
  sender.send(Start{4, 0, true});
  sender.send(Level{4, {1.0f, 0.5f}, 1.0f});
  sender.send(Start{5, 2, true});  // a sound of non-finite values
  sender.send(Level{5, {1.0f, 1.0f}, 1.0f});
  // Frames 1 to 63 take nothing; frame 64 takes all four.
  for (int f = 1; f < 64; ++f) {
    EXPECT_EQ(decoder.next(), 0.0f);
    EXPECT_EQ(decoder.next(), 0.0f);
  }
  EXPECT_EQ(decoder.mixer().voice(4).state, ambience::Mixer::State::free);
  (void)decoder.next();
  (void)decoder.next();
  EXPECT_EQ(decoder.mixer().voice(4).state, ambience::Mixer::State::looping);
  // The broken sound makes every frame non-finite: those come out as 0.
  for (int f = 0; f < 200; ++f) {
    EXPECT_EQ(decoder.next(), 0.0f);
    EXPECT_EQ(decoder.next(), 0.0f);
  }
  sender.send(Stop{5});
  // Summed over 4800 frames, a tenth of a second, to show that voice 4 is heard again once the
  // broken voice is stopped.
  float heard = 0.0f;
  for (int f = 0; f < 4800; ++f) {
    const float left = decoder.next();
    const float right = decoder.next();
    ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
    heard += std::abs(left);
  }
  EXPECT_GT(heard, 0.0f);
  sender.send(Stop{4});
  sender.send(Hush{});
  // By now 5065 frames have been pulled, so the drain comes at frame 5120, and 73 of these 128
  // frames are mixed after it.
  for (int f = 0; f < 128; ++f) (void)decoder.next();
  EXPECT_EQ(decoder.mixer().voice(4).state, ambience::Mixer::State::free);
  EXPECT_EQ(decoder.mixer().voice(5).state, ambience::Mixer::State::free);
}

TEST(AmbienceSoundDecoder, NeverAllocatesWhileItPlays) {
  namespace count = quor_engine::testing::allocation_count;
  auto [sender, receiver] = channel::unbounded<Message>();
  Decoder decoder(tone_sounds(), std::move(receiver));
  for (std::size_t i = 0; i < 96; ++i) {
    sender.send(Start{i, i % 2, i % 2 == 0});
    sender.send(Level{i, {0.5f, 0.5f}, 0.2f});
  }
  sender.send(Stop{3});
  float sum = 0.0f;
  // Counting starts after the sends, so their own allocations stay out. The first counted frame
  // takes all 193 waiting messages, which puts the taking under test as well as the mixing.
  count::begin(count::Scope::all_threads);
  for (int i = 0; i < 2 * 48000; ++i) sum += std::abs(decoder.next());
  const auto counts = count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_GT(sum, 0.0f);
}

}  // namespace
}  // namespace quor_app::ambience_sound
