/*
 * Exercises the adapters and the format check between a per-sample decoder and the mixer, with no
 * audio device. Counting returns its own call number as the sample, so a skipped or repeated call
 * shows in the output. Endless returns a plain float, which selects the adapters' never-ending
 * branch at compile time.
 */
#include "quor_engine/audio/source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

namespace source = quor_engine::audio::source;

// A per-sample decoder that counts its calls, does something every 64th one (as the sound
// decoders do) and optionally ends.
struct Counting {
  std::uint64_t calls = 0;
  std::vector<std::uint64_t> polls;  // the call numbers at which it polled
  std::optional<std::uint64_t> length;

  std::optional<float> next() {
    // The end is tested before the count moves, so a length of 100 gives samples 0 to 99 and
    // leaves calls at 100.
    if (length && calls == *length) return std::nullopt;
    if (calls % 64 == 0) polls.push_back(calls);
    return static_cast<float>(calls++);
  }
};

TEST(PerSample, CallsTheDecoderOncePerSampleWhateverTheBlockSizes) {
  source::PerSample<Counting> decoder(Counting{}, 2, source::rate);
  std::vector<float> out(1000);
  std::uint64_t expected = 0;
  // The sizes sum to 1000, the length of out, and cut the stream on and off the 64-sample marks:
  // blocks end at 1, 64, 128, 193 and so on. The polls must still fall at 0, 64, up to 960.
  for (const std::size_t size : {1u, 63u, 64u, 65u, 256u, 7u, 544u}) {
    ASSERT_EQ(decoder.fill(std::span<float>(out).first(size)), size);
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(out[i], static_cast<float>(expected++));
  }
  EXPECT_EQ(decoder.inner().calls, expected);
  std::vector<std::uint64_t> every64;
  for (std::uint64_t n = 0; n < expected; n += 64) every64.push_back(n);
  EXPECT_EQ(decoder.inner().polls, every64);
}

TEST(PerSample, AnEndingDecoderFillsUpToItsEndAndIsNotCalledAgain) {
  source::PerSample<Counting> decoder(Counting{0, {}, 100}, 2, source::rate);
  std::vector<float> out(64);
  EXPECT_EQ(decoder.fill(out), 64u);
  // 64 of the 100 samples are gone, so 36 remain, and index 35 holds sample 64 + 35 = 99.
  EXPECT_EQ(decoder.fill(out), 36u);
  EXPECT_EQ(out[35], 99.0f);
  EXPECT_EQ(decoder.fill(out), 0u);
  EXPECT_EQ(decoder.inner().calls, 100u);
}

TEST(Stereo, GivesEachMonoSampleToBothChannelsAndEndsAfterAWholeFrame) {
  source::Stereo<Counting> stereo(Counting{0, {}, 3});
  std::vector<float> got;
  while (auto sample = stereo.next()) got.push_back(*sample);
  EXPECT_EQ(got, (std::vector<float>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(stereo.mono().calls, 3u);

  // Through the block adapter, an odd block leaves the right half pending for the next one.
  auto decoder = source::mono(Counting{0, {}, 3});
  std::vector<float> out(3);
  EXPECT_EQ(decoder->fill(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1}));
  // The adapter still holds the right half of frame 1, so this block opens with it and stops
  // exactly at the last sample. The end shows only in the next call, which returns 0.
  EXPECT_EQ(decoder->fill(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 2}));
  EXPECT_EQ(decoder->fill(out), 0u);
}

struct Endless {
  float value = 0.0f;
  float next() { return value += 1.0f; }
};

TEST(Stereo, AnEndlessMonoDecoderNeverEnds) {
  static_assert(source::never_ends<source::Stereo<Endless>>);
  auto decoder = source::mono(Endless{});
  std::vector<float> out(4096);
  EXPECT_EQ(decoder->fill(out), out.size());
  // 4096 samples are 2048 frames and the first value is 1, so the last frame carries 2048 on both
  // sides.
  EXPECT_EQ(out[4094], 2048.0f);
  EXPECT_EQ(out[4095], 2048.0f);
}

TEST(Playable, OnlyStereoAt48000HzIsTaken) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    const char* error;
  };
  const Case cases[] = {
      {2, 48000, nullptr},
      {2, 44100, "audio source rate 44100 Hz is not the mixer's 48000 Hz"},
      {2, 32000, "audio source rate 32000 Hz is not the mixer's 48000 Hz"},
      {1, 48000, "audio source has 1 channels, the mixer takes 2 (mono sources go through the stereo adapter)"},
      {6, 48000, "audio source has 6 channels, the mixer takes 2 (mono sources go through the stereo adapter)"},
  };
  for (const Case& c : cases) {
    const source::PerSample<Endless> decoder(Endless{}, c.channels, c.rate);
    const auto result = source::playable(decoder);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
