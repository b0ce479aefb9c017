// The sample's engine heard: its bank through the continuous mixer, fed an engine speed ramp from
// idle to the limit and back, written as a WAV file beside the test's output for a reviewer.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "quor_app/testing/sound_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/engine/engine_audio_continuous.hpp"

namespace quor_app {
namespace {

namespace eac = quor_tools::engine_audio_continuous;

TEST(EngineHeard, TheSampleEngineFollowsAnRpmRampUpAndDown) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const auto bank = eac::Bank::default_engine(dir.path());
  ASSERT_TRUE(bank) << bank.error();
  eac::Mixer mixer(*bank);

  // Ten seconds, one engine speed per control step of 768 samples: from idle to the limit in five
  // seconds on full throttle, back to idle off the throttle.
  constexpr std::size_t total = 10 * eac::output_rate;
  const float idle = (*bank)->min_rpm / (*bank)->max_rpm;
  const auto revs_at = [&](std::size_t i) {
    const double t = static_cast<double>(i / eac::frame_samples * eac::frame_samples) / eac::output_rate;
    const double up = t < 5.0 ? t / 5.0 : (10.0 - t) / 5.0;
    return static_cast<float>(idle + (1.0 - idle) * up);
  };
  std::vector<float> mono(total);
  for (std::size_t i = 0; i < total; ++i) {
    const bool rising = i < total / 2;
    mono[i] = mixer.sample({revs_at(i), rising ? 1.0f : 0.0f, 1, 3, true});
  }
  EXPECT_FALSE(mixer.error()) << *mixer.error();

  std::vector<float> stereo;
  stereo.reserve(2 * total);
  for (const float v : mono) stereo.insert(stereo.end(), {v, v});
  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "engine_rpm_ramp.wav";
  test::write_wav(wav, stereo);
  ASSERT_EQ(test::read_wav(wav).size(), stereo.size());

  // The pitch, as zero crossings per second, rises with the ramp and falls with it.
  std::vector<double> crossings;
  for (std::size_t second = 0; second < 10; ++second) {
    int n = 0;
    for (std::size_t i = second * eac::output_rate + 1; i < (second + 1) * eac::output_rate; ++i) {
      n += (mono[i - 1] < 0.0f) != (mono[i] < 0.0f) ? 1 : 0;
    }
    crossings.push_back(n);
  }
  std::string seen;
  for (const double c : crossings) seen += std::to_string(static_cast<int>(c)) + " ";
  for (std::size_t s = 1; s < 5; ++s) EXPECT_GT(crossings[s], crossings[s - 1]) << seen;
  for (std::size_t s = 6; s < 10; ++s) EXPECT_LT(crossings[s], crossings[s - 1]) << seen;
  // At the limit the tone is several times the idle's.
  EXPECT_GT(crossings[4], 2.5 * crossings[0]) << seen;
  EXPECT_GT(crossings[5], 2.5 * crossings[9]) << seen;
  // And it is heard, not clipped.
  const float peak = std::accumulate(mono.begin(), mono.end(), 0.0f, [](float a, float b) { return std::max(a, std::abs(b)); });
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(mixer.clips(), 0u);
  std::cout << "zero crossings per second: " << seen << "peak " << peak << "\n";
}

}  // namespace
}  // namespace quor_app
