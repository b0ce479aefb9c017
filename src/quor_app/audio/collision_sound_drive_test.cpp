// The collision sound heard on the sample: the demo's three-car race with the sample's private
// contact file, the player's car steered hard into the boundary wall from tick 200. Its mix is
// kept in sound_harness/collision_race.wav beside the test's output for a reviewer to listen to.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/audio/collision_sound.hpp"
#include "quor_app/audio/tyre_sound.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_app/testing/sound_harness.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::test {
namespace {

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The collision sound alone, so that the mix holds only what it plays.
constexpr std::array<std::string_view, 2> collision_steps = {"audio_mix::Table::load", "collision_sound"};

TEST(CollisionSoundDrive, TheRaceIntoTheWallIsHeardAtItsTickAndAPauseHushesOnce) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  constexpr std::uint64_t ticks = 560;
  std::optional<std::uint64_t> first_sound;
  bool hushed_while_paused = false;
  bool unhushed_after = false;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto& world = app.world();
    auto* driving = world.resource_mut<Driving>();
    const auto* sound = world.resource<collision_sound::CollisionSound>();
    if (driving == nullptr || sound == nullptr) return;
    // What this tick sent is still waiting: the decoder takes it as this tick's frames are pulled.
    if (!first_sound && sound->sink.flow->queued.load() > 0) first_sound = tick;
    if (tick == 1 && driving->script) driving->script->throttle = 1.0f;
    if (tick == 200 && driving->script) driving->script->steering = 1.0f;
    // Paused before the wreck at tick 581 ends the race (the post-race replay hushes again).
    if (tick == 450) driving->paused = true;
    if (tick == 460) hushed_while_paused = sound->hushed;
    if (tick == 470) driving->paused = false;
    if (tick == 490) unhushed_after = !sound->hushed;
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", root.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--opponents", "2",
                              "--body-contacts", (root / "private" / "cd01.bin").string()},
                             ticks, script, collision_steps);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, ticks) << run->err;
  EXPECT_EQ(run->err.find("Collision audio unavailable"), std::string::npos) << run->err;
  EXPECT_NE(run->out.find("\ncollision_audio version=2 event=queued rate=48000 groups=PanelColl,AI "
                          "impacts=front_back,sides,roof sweeteners=low,high scrapes=loop\n"),
            std::string::npos)
      << run->out;
  EXPECT_EQ(count_of(run->out, "collision_audio version=2 event=hush paused=true failure=false\n"), 1u) << run->out;
  EXPECT_TRUE(hushed_while_paused);
  EXPECT_TRUE(unhushed_after);

  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));
  const std::filesystem::path wav = std::filesystem::current_path() / "sound_harness" / "collision_race.wav";
  write_wav(wav, run->mix);
  ASSERT_TRUE(first_sound) << "nothing sounded";
  // Silent before the first sound's tick, heard in it.
  const auto peak = [&](std::uint64_t from, std::uint64_t to) {
    float p = 0.0f;
    for (std::size_t i = (from - 1) * frames_per_tick * 2; i < (to - 1) * frames_per_tick * 2 && i < run->mix.size(); ++i) {
      p = std::max(p, std::abs(run->mix[i]));
    }
    return p;
  };
  EXPECT_GT(*first_sound, 200u);  // after the steer into the wall
  EXPECT_EQ(peak(1, *first_sound), 0.0f);
  EXPECT_GT(peak(*first_sound, *first_sound + 1), 0.0f);
}

// A drive alone into the wall is heard too, from the single car's own runtime.
TEST(CollisionSoundDrive, ADriveAloneIntoTheWallIsHeard) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  constexpr std::uint64_t ticks = 600;
  std::optional<std::uint64_t> first_sound;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto& world = app.world();
    auto* driving = world.resource_mut<Driving>();
    const auto* sound = world.resource<collision_sound::CollisionSound>();
    if (driving == nullptr || sound == nullptr) return;
    if (!first_sound && sound->sink.flow->queued.load() > 0) first_sound = tick;
    if (tick == 1 && driving->script) driving->script->throttle = 1.0f;
    if (tick == 200 && driving->script) driving->script->steering = 1.0f;
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", root.string(),
                              "--headless", "--drive", "--drive-ticks", std::to_string(ticks), "--body-contacts",
                              (root / "private" / "cd01.bin").string()},
                             ticks, script, collision_steps);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ticks, ticks) << run->err;
  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));
  ASSERT_TRUE(first_sound) << "nothing sounded";
  EXPECT_GT(*first_sound, 200u);  // after the steer into the wall
}

// With every car sound: the collision and the tyre sounds are queued for the three cars, and
// the mix stays finite.
TEST(CarSoundsDrive, TheThreeCarRaceQueuesTheCollisionAndTyreSounds) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  std::size_t tyre_sources = 0;
  const auto script = [&](quor_engine::App& app, std::uint64_t tick) {
    auto* driving = app.world().resource_mut<Driving>();
    if (driving != nullptr && tick == 1 && driving->script) driving->script->throttle = 1.0f;
    if (driving != nullptr && tick == 200 && driving->script) driving->script->steering = 1.0f;
    tyre_sources = app.world().query<const quor_engine::audio::sink::AudioPlayer<tyre_sound::TyreSource>>().entities().size();
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", root.string(),
                              "--headless", "--drive", "--drive-ticks", "400", "--opponents", "2", "--body-contacts",
                              (root / "private" / "cd01.bin").string()},
                             400, script, car_sound_steps);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->err.find("audio unavailable"), std::string::npos) << run->err;
  EXPECT_NE(run->out.find("\ncollision_audio version=2 event=queued rate=48000 "), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("\ntyre_audio version=2 event=queued rate=48000 cars=3 player=4_wheels,roll,peel,slide,skid,"
                          "scrub opponents=wheel0,peel,slide,skid groups=Wheels,Skids,AI distance=presets "
                          "fidelity=experimental\n"),
            std::string::npos)
      << run->out;
  EXPECT_EQ(tyre_sources, 3u);
  float early = 0.0f;
  for (std::size_t i = 0; i < 200 * frames_per_tick * 2; ++i) early = std::max(early, std::abs(run->mix[i]));
  EXPECT_GT(early, 0.0f);  // the player's tyres on the tarmac, before any contact
  for (const float v : run->mix) ASSERT_TRUE(std::isfinite(v));
  write_wav(std::filesystem::current_path() / "sound_harness" / "car_sounds_race.wav", run->mix);
}

// A drive alone has one tyre source.
TEST(CarSoundsDrive, ADriveAloneHasOneTyreSource) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  std::size_t tyre_sources = 0;
  const auto script = [&](quor_engine::App& app, std::uint64_t) {
    tyre_sources = app.world().query<const quor_engine::audio::sink::AudioPlayer<tyre_sound::TyreSource>>().entities().size();
  };
  const auto run = sound_run({"--data-dir", options::test::data_folder().string(), "--game-root", root.string(),
                              "--headless", "--drive", "--drive-ticks", "30"},
                             30, script, car_sound_steps);
  ASSERT_TRUE(run) << run.error();
  EXPECT_NE(run->out.find("\ntyre_audio version=2 event=queued rate=48000 cars=1 "), std::string::npos) << run->out;
  EXPECT_EQ(tyre_sources, 1u);
}

}  // namespace
}  // namespace quor_app::test
