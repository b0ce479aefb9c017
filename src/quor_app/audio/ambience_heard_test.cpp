// The sample route's ambience heard in its three-car race: the queued record, the wind and the
// birds scattered around the car in the mix, and a pause that hushes it once. The mix is kept as
// a WAV file beside the test's output for a reviewer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/audio/ambience_sound.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::test {
namespace {

TEST(AmbienceHeard, TheSampleRoutesWindAndBirdsPlayAroundTheCarAndAPauseHushesThemOnce) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> ambience_only = {"audio_mix::Table::load", "ambience_sound"};
  constexpr std::uint64_t ticks = 400;
  constexpr std::uint64_t pause_at = 300;
  std::optional<bool> hushed_in_pause;
  std::optional<bool> hushed_after;
  std::size_t started = 0;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto* sound = app.world().resource_mut<ambience_sound::AmbienceSound>();
    auto* d = app.world().resource_mut<Driving>();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(d, nullptr);
    for (const auto& slot : sound->field.slots()) started += slot.active && slot.age == 1 ? 1 : 0;
    if (tick == pause_at) d->paused = true;
    if (tick == pause_at + 2) {
      hushed_in_pause = sound->hushed;
      d->paused = false;
    }
    if (tick == pause_at + 6) hushed_after = sound->hushed;
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--throttle", "0.8", "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, ambience_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_NE(run->out.find("ambience_audio version=1 event=queued rate=48000 autoplay=donington_amb group=Ambience\n"),
            std::string::npos)
      << run->out;
  EXPECT_GT(started, 0u);
  EXPECT_EQ(hushed_in_pause, std::optional<bool>(true));
  EXPECT_EQ(hushed_after, std::optional<bool>(false));
  // The emitters fade in over half a second; by then the mix carries them.
  const double heard = tone_level(run->mix, 60 * frames_per_tick, 200 * frames_per_tick, 110.0) +
                       tone_level(run->mix, 60 * frames_per_tick, 200 * frames_per_tick, 2400.0);
  EXPECT_GT(heard, 1e-4) << heard;
  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));
  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "ambience_race.wav";
  write_wav(wav, run->mix);
}

}  // namespace
}  // namespace quor_app::test
