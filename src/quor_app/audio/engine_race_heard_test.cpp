// Every car's engine heard in the sample's three-car race: the game side's controls reach each
// car's decoder within one control step, the decoders allocate nothing, and the mix is kept as a
// WAV file beside the test's output for a reviewer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::test {
namespace {

namespace es = engine_sound;
namespace ea = quor_tools::engine_audio;

// The entry a mailbox's decoder consumed last.
std::uint64_t consumed(es::Mailbox& box) {
  return box.with([](es::Queue& q) { return q.last[0]; });
}

TEST(EngineRaceHeard, EveryCarsVoiceFollowsItsCarWithinOneControlStep) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> engine_only = {"audio_mix::Table::load", "engine_sound"};

  // Per car (0 the player), per tick: the control its mailbox was sent and the one its decoder
  // had consumed when the tick began.
  std::map<std::size_t, std::vector<std::uint64_t>> sent;
  std::map<std::size_t, std::vector<std::uint64_t>> taken;
  quor_engine::testing::allocation_count::Counts pulled{};
  constexpr std::uint64_t ticks = 300;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto& world = app.world();
    auto* sound = world.resource_mut<es::EngineSound>();
    const auto* d = world.resource<Driving>();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(d, nullptr);
    taken[0].push_back(consumed(*sound->mailbox));
    sent[0].push_back(sound->last_player_control);
    for (const auto entity : world.query<const es::OpponentEngine>().entities()) {
      const auto* car = world.get<es::OpponentEngine>(entity);
      taken[car->car].push_back(consumed(*car->mailbox));
      const auto& runtime = d->opponents->world->runtime(car->car);
      sent[car->car].push_back(
          es::car_control(runtime.world().outer.image, static_cast<std::uint32_t>(d->segment), !d->paused, false).pack());
    }
    if (tick == ticks) {
      // The AI cars, a few metres from the player on the grid's road, are heard placed and
      // weighed by where they are.
      for (const auto entity : world.query<const es::OpponentEngine>().entities()) {
        const auto* car = world.get<es::OpponentEngine>(entity);
        const auto levels = car->levels->load();
        EXPECT_TRUE(std::isfinite(levels[0]) && levels[0] < 0.0f) << car->car << " " << levels[0];
        const auto pan = car->pan->load();
        EXPECT_TRUE(pan[0] >= 0.0f && pan[0] <= 1.5f && pan[1] >= 0.0f && pan[1] <= 1.5f) << pan[0] << " " << pan[1];
        EXPECT_GT(car->lowpass->load(), 0.0f);
        EXPECT_LE(car->lowpass->load(), 1.0f);
        EXPECT_NEAR(car->doppler->load(), 1.0f, 0.2f);
      }
      // One more tick's frames, counting every allocation the mix makes.
      std::vector<float> frames(frames_per_tick * 2);
      auto* output = world.resource_mut<quor_engine::audio::output::Output>();
      namespace count = quor_engine::testing::allocation_count;
      count::begin(count::Scope::all_threads);
      const auto done = output->pull_into(frames);
      pulled = count::end();
      ASSERT_TRUE(done) << done.error();
    }
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2", "--throttle", "0.8",
                              "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, engine_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, ticks) << run->err;
  EXPECT_NE(run->out.find("\nengine_audio version=3 event=opponents count=2 group=AI distance_m=10..175 "
                          "law=floor*((d-min)/(max-min))^2\n" +
                          std::string(es::queued_line) + "\n"),
            std::string::npos)
      << run->out;
  EXPECT_EQ(run->err.find("decoder_error"), std::string::npos) << run->err;
  EXPECT_EQ(pulled.allocations, 0u);

  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [car, controls] : sent) {
    const auto& decoded = taken.at(car);
    ASSERT_EQ(controls.size(), ticks);
    ASSERT_EQ(decoded.size(), ticks);
    // When tick t begins, the decoder plays the control of tick t - 1: one control step behind.
    for (std::size_t t = 1; t < ticks; ++t) {
      ASSERT_EQ(decoded[t], controls[t - 1]) << "car " << car << " tick " << t + 1;
    }
    // And the voice had something to follow: the engine's speed moved.
    std::vector<float> rpm;
    for (const std::uint64_t c : controls) rpm.push_back(ea::Control::unpack(c).normalized_rpm);
    const auto [low, high] = std::minmax_element(rpm.begin(), rpm.end());
    EXPECT_GT(*high - *low, 0.05f) << "car " << car << " " << *low << ".." << *high << " gear " << ea::Control::unpack(controls.back()).gear;
    EXPECT_TRUE(ea::Control::active_of(controls.back())) << "car " << car;
  }

  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "engine_race.wav";
  write_wav(wav, run->mix);
  ASSERT_EQ(read_wav(wav).size(), ticks * frames_per_tick * 2);
  const float peak =
      std::accumulate(run->mix.begin(), run->mix.end(), 0.0f, [](float a, float b) { return std::max(a, std::abs(b)); });
  EXPECT_GT(peak, 0.01f);
  EXPECT_LT(peak, 1.0f);
}

}  // namespace
}  // namespace quor_app::test
