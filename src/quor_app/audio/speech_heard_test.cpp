// The race speech heard in the sample's three-car race from the grid: the first line the sample's
// rules choose after the start, its trace records, the mix ducked while it plays, and the line in
// the mix at its tick. The mix is kept as a WAV file beside the test's output for a reviewer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/audio/speech_sound.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::test {
namespace {

TEST(SpeechHeard, TheGoodStartIsSaidAfterTheStartAndHeardAtItsTick) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> speech_only = {"audio_mix::Table::load", "speech_sound"};
  constexpr std::uint64_t ticks = 200;
  bool ducked = false;
  std::optional<std::uint64_t> first_talking;
  std::optional<std::uint64_t> given_back;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    const auto* sound = app.world().resource<speech_sound::SpeechSound>();
    ASSERT_NE(sound, nullptr);
    if (sound->talking && !first_talking) first_talking = tick;
    if (!sound->talking && ducked && !given_back) given_back = tick;
    ducked = ducked || sound->talking;
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--throttle", "0.8", "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, speech_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, ticks) << run->err;
  EXPECT_NE(run->out.find("speech_audio version=1 event=drivers keys= teammate=-1 teammate_number=0 audio_name=M_46\n"),
            std::string::npos)
      << run->out;
  EXPECT_NE(run->out.find("speech_audio version=1 event=queued rate=48000 line_rate=32000 language=en "
                          "events=Rules,Position,Strategy,AIEvents,EndOfRace,CarDamage,Teammates,Performance,"
                          "ReactiveCrowd,CrashesAccidents messages=2 group=Codriver\n"),
            std::string::npos)
      << run->out;

  const std::string play_line =
      "speech_audio version=1 event=play message=good_start file=Codriver/Position/GoodStart_Long tick=";
  const auto played = run->out.find(play_line);
  ASSERT_NE(played, std::string::npos) << run->out;
  const auto digits = run->out.substr(played + play_line.size());
  ASSERT_FALSE(digits.empty() || digits[0] < '0' || digits[0] > '9') << run->out;
  const std::uint64_t tick = std::stoull(digits);
  EXPECT_EQ(run->out.find('\n', played), played + play_line.size() + std::to_string(tick).size());
  EXPECT_GT(tick, 1u);
  EXPECT_LT(tick, 150u);  // after the minimum silence of 1.5 s
  const auto talking = run->out.find("audio_mode version=1 event=set mode=Talking\n");
  const auto released = run->out.find("audio_mode version=1 event=set mode=Normal after=speech\n");
  EXPECT_NE(talking, std::string::npos) << run->out;
  EXPECT_NE(released, std::string::npos) << run->out;
  EXPECT_LT(talking, released);
  EXPECT_TRUE(ducked);
  // The half-second line keeps the mix in Talking for 0.5 s of race time: 31.25 ticks.
  ASSERT_TRUE(first_talking && given_back);
  EXPECT_EQ(*first_talking, tick);
  EXPECT_EQ(*given_back, tick + 32);
  EXPECT_EQ(run->err.find("speech line"), std::string::npos) << run->err;

  // The long take is a 220 Hz tone of half a second: heard from the tick after it was sent, and
  // not before.
  const std::size_t at = static_cast<std::size_t>(tick) * frames_per_tick;
  const double during = tone_level(run->mix, at + frames_per_tick, 12000, 220.0);
  const double before = tone_level(run->mix, 0, (tick - 1) * frames_per_tick, 220.0);
  EXPECT_GT(during, 0.01) << during;
  EXPECT_LT(before, 1e-6) << before;
  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));

  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "speech_race.wav";
  write_wav(wav, run->mix);
  ASSERT_EQ(read_wav(wav).size(), ticks * frames_per_tick * 2);
}

// A restart while the line plays stops it at once and gives the mix back at the next tick.
TEST(SpeechHeard, ARestartStopsTheLineAndReleasesTheMix) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> speech_only = {"audio_mix::Table::load", "speech_sound"};
  constexpr std::uint64_t ticks = 160;
  std::optional<std::uint64_t> restarted;
  std::optional<bool> talking_after;
  std::uint64_t stops_pending = 0;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto* sound = app.world().resource_mut<speech_sound::SpeechSound>();
    auto* d = app.world().resource_mut<Driving>();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(d, nullptr);
    if (restarted && tick == *restarted + 1) {
      talking_after = sound->talking;
      stops_pending = sound->busy_until == 0.0 ? 1 : 0;
    }
    if (!restarted && sound->talking) {
      restarted = tick;
      restart(*d);
    }
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--throttle", "0.8", "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, speech_only);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(restarted) << run->out;
  EXPECT_EQ(talking_after, std::optional<bool>(false));
  EXPECT_EQ(stops_pending, 1u);
  const auto talking = run->out.find("audio_mode version=1 event=set mode=Talking\n");
  const auto released = run->out.find("audio_mode version=1 event=set mode=Normal after=speech\n");
  ASSERT_NE(released, std::string::npos) << run->out;
  EXPECT_LT(talking, released);
  // Heard in the tick of the restart's pull, silent from the next 64-frame boundary of the tick
  // after it (until the restarted race's own good start, which waits for the rules' delay).
  const std::size_t at = static_cast<std::size_t>(*restarted) * frames_per_tick;
  EXPECT_GT(tone_level(run->mix, at - frames_per_tick, frames_per_tick, 220.0), 0.01);
  EXPECT_LT(tone_level(run->mix, at + frames_per_tick + 64, 8 * frames_per_tick, 220.0), 1e-6);
}

}  // namespace
}  // namespace quor_app::test
