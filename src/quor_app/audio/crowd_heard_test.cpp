// The sample's crowd heard in its three-car race: the queued record, voices started by the
// grandstand beyond the start line as the car passes, and the mix louder by the stand than away
// from it. The mix is kept as a WAV file beside the test's output for a reviewer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/audio/crowd_sound.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::test {
namespace {

TEST(CrowdHeard, TheGrandstandIsHeardAsTheCarPassesIt) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> crowd_only = {"audio_mix::Table::load", "crowd_sound"};
  constexpr std::uint64_t ticks = 1500;
  std::vector<float> distances(ticks + 1, 1e9f);
  std::size_t starts = 0;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    const auto* sound = app.world().resource<crowd_sound::CrowdSound>();
    const auto* d = app.world().resource<Driving>();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(d, nullptr);
    const auto pose = d->car().pose();
    const auto& stand = sound->cells.cells[0].centre;
    distances[tick] = std::hypot(pose[3][0] - stand[0], pose[3][2] - stand[2]);
    for (const auto& e : sound->events) starts += e.kind == 0 ? 1 : 0;
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--throttle", "0.8", "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, crowd_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_NE(run->out.find("crowd_audio version=1 event=queued rate=48000 group=Crowd\n"), std::string::npos) << run->out;
  EXPECT_GT(starts, 0u);
  // The loudest stretch is while the stand is near; the quietest while it is far.
  std::size_t nearest = 1;
  for (std::size_t t = 1; t <= ticks; ++t) {
    if (distances[t] < distances[nearest]) nearest = t;
  }
  const auto level = [&](std::size_t tick) {
    const std::size_t first = std::min<std::size_t>(tick, ticks - 30) * frames_per_tick;
    double sum = 0.0;
    for (std::size_t i = first * 2; i < (first + 30 * frames_per_tick) * 2 && i < run->mix.size(); ++i) {
      sum += static_cast<double>(run->mix[i]) * run->mix[i];
    }
    return sum;
  };
  std::size_t farthest = nearest;
  for (std::size_t t = 30; t + 30 <= ticks; ++t) {
    if (distances[t] > distances[farthest]) farthest = t;
  }
  EXPECT_LT(distances[nearest], 60.0f);
  EXPECT_GT(level(nearest), 10.0 * level(farthest) + 1e-6)
      << "nearest tick " << nearest << " at " << distances[nearest] << " m; " << level(nearest) << " against "
      << level(farthest);
  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));
  write_wav(std::filesystem::current_path() / "sound_harness" / "crowd_race.wav", run->mix);
}

}  // namespace
}  // namespace quor_app::test
