#include "quor_tools/audio/audio_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor_tools::audio_mix {
namespace {

TEST(AudioMix, DopplerPitchIsHeldToAnOctaveEachWay) {
  EXPECT_EQ(doppler_pitch(1.0f, 1.25f), 1.25f);
  EXPECT_EQ(doppler_pitch(1.0f, 0.1f), 0.5f);
  EXPECT_EQ(doppler_pitch(1.0f, 3.0f), 2.0f);
  EXPECT_EQ(doppler_pitch(1.0f, std::numeric_limits<float>::infinity()), 2.0f);
  EXPECT_TRUE(std::isnan(doppler_pitch(1.0f, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace quor_tools::audio_mix
