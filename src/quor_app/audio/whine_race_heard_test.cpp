// The gear whine heard in the sample's three-car race: every car's whine model runs each tick
// beside its engine, its voice word reaches the car's engine decoder one control step later, and
// the whine rises out of silence as the cars pull away.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/engine/engine_audio_whine.hpp"

namespace quor_app::test {
namespace {

namespace es = engine_sound;
namespace whine = quor_tools::engine_audio::whine;

TEST(WhineRaceHeard, EveryCarsWhineReachesItsEngineDecoder) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  static constexpr std::array<std::string_view, 2> engine_only = {"audio_mix::Table::load", "engine_sound"};

  // Per car (0 the player), per tick: the whine word sent and the one its decoder had taken when
  // the tick began.
  std::map<std::size_t, std::vector<std::uint64_t>> sent;
  std::map<std::size_t, std::vector<std::uint64_t>> taken;
  constexpr std::uint64_t ticks = 300;
  const auto script = [&](quor_engine::App& app, std::uint64_t) {
    auto& world = app.world();
    auto* sound = world.resource_mut<es::EngineSound>();
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->whines.size(), 3u);
    const auto last_whine = [](es::Mailbox& box) { return box.with([](es::Queue& q) { return q.last[1]; }); };
    taken[0].push_back(last_whine(*sound->mailbox) & ~es::handbrake_bit);
    sent[0].push_back(sound->whines[0].word);
    for (const auto entity : world.query<const es::OpponentEngine>().entities()) {
      const auto* car = world.get<es::OpponentEngine>(entity);
      taken[car->car].push_back(last_whine(*car->mailbox));
      sent[car->car].push_back(sound->whines[car->car].word);
    }
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", game.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--throttle", "0.8", "--body-contacts", (game / "private" / "cd01.bin").string()},
                             ticks, script, engine_only);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, ticks) << run->err;
  EXPECT_EQ(run->err.find("Gear whine"), std::string::npos) << run->err;

  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [car, words] : sent) {
    const auto& decoded = taken.at(car);
    ASSERT_EQ(words.size(), ticks);
    ASSERT_EQ(decoded.size(), ticks);
    for (std::size_t t = 1; t < ticks; ++t) ASSERT_EQ(decoded[t], words[t - 1]) << "car " << car << " tick " << t + 1;
    // A voice in every tick of a moving car, heard above the floor once the car is under way.
    float loudest = -48.0f;
    for (const std::uint64_t word : words) {
      const auto voice = whine::Voice::unpack(word);
      if (!voice) continue;
      EXPECT_TRUE(std::isfinite(voice->level_db) && std::isfinite(voice->pitch));
      loudest = std::max(loudest, voice->level_db);
    }
    EXPECT_GT(loudest, -48.0f) << "car " << car;
    EXPECT_TRUE(whine::Voice::unpack(words.back()).has_value()) << "car " << car;
  }
}

}  // namespace
}  // namespace quor_app::test
