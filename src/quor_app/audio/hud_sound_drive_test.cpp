#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_sound.hpp"

namespace quor_app::test {
namespace {

float hertz_of(std::string_view effect) {
  for (const auto& tone : quor_fixtures::sample_install::cue_tones()) {
    if (effect == tone.effect) return tone.hertz;
  }
  return 0.0f;
}

// The ticks at which a tone starts: its level in the tick's frames rises past `threshold`.
std::vector<std::uint64_t> onsets(const std::vector<float>& mix, double hertz, double threshold) {
  std::vector<std::uint64_t> out;
  bool on = false;
  for (std::size_t tick = 0; (tick + 1) * frames_per_tick * 2 <= mix.size(); ++tick) {
    const bool now = tone_level(mix, tick * frames_per_tick, frames_per_tick, hertz) > threshold;
    if (now && !on) out.push_back(tick + 1);
    on = now;
  }
  return out;
}

// A one-lap time trial of 300 ticks on the sample with the race's sounds: the countdown's red
// and the green are heard at their ticks, and the mix is kept in the build folder. The first
// frame already follows the first of the 188 countdown ticks: 187 left, so m = 4 - 187 x 0.016
// = 1.008 and its whole part (1) is lit; it stays 1 until m reaches 2, so one red sounds. The
// green sounds in the frame of the tick that ends the countdown.
TEST(HudSoundDrive, TheTimeTrialsStartLightsAreHeardAtTheirTicks) {
  // The HUD's cues alone: the engine would sound under them.
  static constexpr std::array<std::string_view, 2> hud_only = {"audio_mix::Table::load", "hud_sound"};
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root",
                              (dir.path() / "game").string(), "--headless", "--drive", "--drive-ticks", "300",
                              "--assists", "input=wheel", "--time-trial-laps", "1"},
                             300, {}, hud_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, 300u) << run->out << run->err;
  EXPECT_NE(run->out.find("\nhud_audio version=1 event=queued rate=48000 group=HUD "
                          "cues=lights,drift,flashback,menu,loading\n"),
            std::string::npos)
      << run->out;
  EXPECT_EQ(run->err.find("Audio group mix unavailable"), std::string::npos) << run->err;
  EXPECT_EQ(run->err.find("HUD audio unavailable"), std::string::npos) << run->err;

  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "time_trial_hud.wav";
  write_wav(wav, run->mix);
  const std::vector<float> heard = read_wav(wav);
  ASSERT_EQ(heard.size(), run->mix.size());
  ASSERT_EQ(heard.size(), 300 * frames_per_tick * 2);

  const auto reds = onsets(heard, hertz_of("race_light_red"), 0.02);
  const auto greens = onsets(heard, hertz_of("race_light_green"), 0.02);
  const auto reds_ticks = testing::PrintToString(reds);
  const auto greens_ticks = testing::PrintToString(greens);
  EXPECT_EQ(reds, (std::vector<std::uint64_t>{1})) << reds_ticks;
  EXPECT_EQ(greens, (std::vector<std::uint64_t>{188})) << greens_ticks;
  // At the HUD's Normal level (-6 dB) and the race effect's -3 dB, a tone of peak 12000.
  const double expected = 12000.0 / 32768.0 * std::pow(10.0, -9.0 / 20.0);
  EXPECT_NEAR(tone_level(heard, 0, frames_per_tick, hertz_of("race_light_red")), expected, 0.01);
  EXPECT_NEAR(tone_level(heard, 188 * frames_per_tick, frames_per_tick, hertz_of("race_light_green")), expected, 0.01);
  // Nothing else sounds: the ticks between the cues are silent.
  EXPECT_LT(tone_level(heard, 100 * frames_per_tick, frames_per_tick, hertz_of("race_light_red")), 1e-4);
}

}  // namespace
}  // namespace quor_app::test
