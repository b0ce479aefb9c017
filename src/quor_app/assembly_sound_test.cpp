/*
 * Runs the table's group mix and HUD sound steps on a windowed drive put together by hand, then
 * looks at what they leave in the assembly and in the application's world. The mix table goes
 * through the assembly to the HUD sounds, which share it. Without audio output neither installs,
 * and a missing sound file costs a warning while the run still succeeds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/audio_mix.hpp"

namespace quor_app::assembly {
namespace {

// Copies the steps in the table's own order, which matters: the HUD sounds take the mix table from
// the assembly, so it has to be loaded before them.
std::vector<Step> sound_table() {
  std::vector<Step> table;
  for (const Step& step : steps()) {
    if (step.name == "audio_mix::Table::load" || step.name == "hud_sound") table.push_back(step);
  }
  return table;
}

// A windowed drive's assembly up to its sound, on `root`, with the offline output when `output`.
Assembly drive(const std::filesystem::path& root, bool output) {
  // Sets by hand what earlier steps would have provided, namely the options, the game root and the
  // application object, since the sound table holds none of those steps.
  Assembly a;
  a.options.drive = true;
  a.game_root = root;
  a.app = std::make_unique<quor_engine::App>();
  if (output) a.app->add_plugin(quor_engine::audio::output::offline_plugin());
  return a;
}

TEST(AssemblySound, TheGroupMixAndTheHudSoundInstallWithTheAudioOutput) {
  const auto table = sound_table();
  ASSERT_EQ(table.size(), 2u);
  for (const Step& step : table) EXPECT_NE(step.install, nullptr) << step.name;
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));

  Assembly a = drive(dir.path() / "game", true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(table, a));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(a.mix_table, nullptr);
  EXPECT_EQ(a.mix_table->modes[0][quor_tools::audio_mix::group::hud], -6.0f);
  const auto* sound = a.app->world().resource<hud_sound::HudSound>();
  ASSERT_NE(sound, nullptr);
  // Compares the pointers: the HUD sounds hold the assembly's own table, not a second copy.
  EXPECT_EQ(sound->table, a.mix_table);
  EXPECT_NE(a.app->world().resource<hud_sound::HudSink>(), nullptr);

  // Without the engine's audio output, or with QUOR_AUDIO "off", nothing installs.
  Assembly quiet = drive(dir.path() / "game", false);
  ASSERT_TRUE(run(table, quiet));
  EXPECT_EQ(quiet.mix_table, nullptr);
  EXPECT_EQ(quiet.app->world().resource<hud_sound::HudSink>(), nullptr);
  // The override lasts to the end of the test, so the two assemblies above must be run before it.
  options::test::ScopedEnv off("QUOR_AUDIO", "off");
  Assembly switched = drive(dir.path() / "game", true);
  ASSERT_TRUE(run(table, switched));
  EXPECT_EQ(switched.app->world().resource<hud_sound::HudSink>(), nullptr);
}

TEST(AssemblySound, EachSoundFailureIsAWarningAndTheDriveGoesOn) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  // Takes away the mix table alone; the files the HUD sounds need are still there.
  std::filesystem::remove(dir.path() / "game/audio/GroupModeVolumes.bin");
  Assembly a = drive(dir.path() / "game", true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(sound_table(), a));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: Audio group mix unavailable; Chase levels used: " +
                     (dir.path() / "game/audio/GroupModeVolumes.bin").string() + ": No such file or directory\n");
  // The HUD sounds install without the table, at -9 dB.
  const auto* sound = a.app->world().resource<hud_sound::HudSound>();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->table, nullptr);

  std::filesystem::remove(dir.path() / "game/audio/FEMappings.bin");
  Assembly b = drive(dir.path() / "game", true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(sound_table(), b));
  const std::string hud = testing::internal::GetCapturedStderr();
  // The mix file is still missing, so its warning is printed here as well; that is why the HUD
  // warning is searched for instead of comparing the whole text.
  EXPECT_NE(hud.find("warning: HUD audio unavailable; driving continues: " +
                     (dir.path() / "game/audio/FEMappings.bin").string() + ": No such file or directory\n"),
            std::string::npos)
      << hud;
  EXPECT_EQ(b.app->world().resource<hud_sound::HudSound>(), nullptr);
}

}  // namespace
}  // namespace quor_app::assembly
