/*
 * Checks a mechanical bank's parsing and refusals, then the voices, detonations and turbo that run
 * on it. Tests that need a bank alter a fixture set in memory and encode it through the local
 * parse helper, while the folder test goes through Bank::load. Voices, Backfire and Turbo keep
 * state between frames, so the order of calls inside those tests is part of what they check.
 */
#include "quor_tools/audio/mech_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_tools::mech_audio {
namespace {

namespace fx = quor_fixtures;
namespace cs = quor_fixtures::collision_sound;

// Encodes the set into the five byte buffers Bank::parse takes, in its order: dictionary, the
// bank's own samples, the shared genmec samples, varieties, infos. Nothing is written to disk.
Result<Bank> parse(const cs::Set& set) {
  return Bank::parse(set.mech_name, fx::audio_dictionary::write({cs::banks(set)}), fx::sound_mix::wip_bank_file(set.mech),
                     fx::sound_mix::wip_bank_file(set.genmec), fx::binxml::write(set.varieties),
                     fx::binxml::write(set.infos));
}

cs::Set with_mech() {
  cs::Set set = cs::standard();
  cs::add_mechanical(set, "mech_x");
  return set;
}

TEST(MechBank, LoadsEverySoundAndNamesWhatIsMissing) {
  const auto bank = parse(with_mech());
  ASSERT_TRUE(bank) << bank.error();
  for (const char* name : {"GearClucks", "Detonations", "TurboHiss", "TurboSpindle", "TurboDump", "TurboPip",
                           "Gearwhine", "hbrakeon", "hbrakeoff"}) {
    ASSERT_TRUE(bank->infos.contains(name)) << name;
  }
  EXPECT_EQ(bank->infos.at("Gearwhine").samples.size(), 8u);
  EXPECT_EQ(bank->infos.at("hbrakeon").near, 5.0f);
  EXPECT_EQ(bank->infos.at("hbrakeon").far, 60.0f);

  // Each case drops one entry from a fresh set. A lost sample is reported under the bank's name, a
  // lost info by its own name alone.
  cs::Set no_seventh = with_mech();
  std::erase_if(no_seventh.mech, [](const auto& s) { return s.name == "07_gear"; });
  EXPECT_EQ(parse(no_seventh).error(), "mech_x: sample 07_gear absent");
  cs::Set no_whine = with_mech();
  std::erase_if(no_whine.infos.children, [](const auto& e) {
    return !e.attributes.empty() && e.attributes[0].second == "Gearwhine";
  });
  EXPECT_EQ(parse(no_whine).error(), "CollisionInfo Gearwhine absent");
}

TEST(MechBank, ABankNameLeavingTheAudioFolderOpensNothing) {
  fx::TempDir dir;
  // The folder is empty, so getting the refusal text instead of a system error shows that the name
  // is judged before a file is opened.
  const auto bank = Bank::load(dir.path(), "../x");
  ASSERT_FALSE(bank);
  EXPECT_EQ(bank.error(), "sound bank file \"../x.WIP\" would leave the audio folder");
  const auto sample = dir.path() / "game";
  ASSERT_TRUE(fx::sample_install::write(sample));
  const auto lac = Bank::load(sample, "mech_lac");
  EXPECT_TRUE(lac) << lac.error();
}

TEST(MechLevels, RoundTripThroughBitsExactly) {
  Levels levels;
  // Zero and minus zero compare equal as floats, so the groups are compared by their bits.
  levels.groups = {-3.5f, 0.0f, -0.0f, 12.25f, -48.0f};
  levels.distances = {1.5f, std::numeric_limits<float>::infinity(), 0.0f, 1e-30f};
  const Levels back = Levels::from_bits(levels.to_bits());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(std::bit_cast<std::uint32_t>(back.groups[k]), std::bit_cast<std::uint32_t>(levels.groups[k]));
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(back.distances[k], levels.distances[k]);
}

TEST(MechVoices, SilentUntilLevelsArriveAndAtTheFarDistanceFullAtTheNear) {
  const auto bank = std::make_shared<const Bank>(*parse(with_mech()));
  Voices voices(bank, 48000);
  voices.begin("GearClucks", 1, 1.0f);
  ASSERT_EQ(voices.list().size(), 1u);
  voices.frame(Levels{});
  EXPECT_EQ(voices.list()[0].gain, 0.0f);
  Levels levels;
  // Distance 0 is the gearbox, the one GearClucks is heard from. The far limit itself is already
  // silent: 60 gives a gain of exactly 0.
  levels.distances = {60.0f, 0, 0, 0};  // the preset's far distance
  voices.frame(levels);
  EXPECT_EQ(voices.list()[0].gain, 0.0f);
  levels.distances[0] = 5.0f;  // the near one: the info's level at volume 1, 0 dB
  voices.frame(levels);
  EXPECT_FLOAT_EQ(voices.list()[0].gain, 1.0f);
  // One sample: the same on every start; the voice of a name is replaced, not doubled.
  const std::size_t sample = voices.list()[0].sample;
  voices.begin("GearClucks", 1, 1.0f);
  ASSERT_EQ(voices.list().size(), 1u);
  EXPECT_EQ(voices.list()[0].sample, sample);
}

TEST(MechBackfire, ASharpLiftStartsTheDetonations) {
  const auto bank = std::make_shared<const Bank>(*parse(with_mech()));
  Voices voices(bank, 48000);
  Backfire backfire;
  // A steady throttle under load starts nothing; the next frame differs only in its throttle
  // change of -0.5.
  backfire.frame({0.0f, 0.6f, 5.0f, false, false}, voices, 0.016f, 1.0f);
  EXPECT_FALSE(voices.playing("Detonations"));
  backfire.frame({-0.5f, 0.6f, 5.0f, false, false}, voices, 0.016f, 1.0f);
  EXPECT_TRUE(voices.playing("Detonations"));
  EXPECT_TRUE(backfire.active());
}

TEST(MechTurbo, AnUpShiftCutsTheSpoolToFivePerCentAndPips) {
  Turbo turbo;
  for (int k = 0; k < 100; ++k) turbo.frame(0, 0.016f, 1.0f, 1.0f);
  const float spool = turbo.spool();
  EXPECT_GT(spool, 0.9f);
  const auto [dump, pip] = turbo.frame(1, 0.016f, 1.0f, 1.0f);
  EXPECT_FALSE(dump);
  EXPECT_TRUE(pip);
  // The spool first closes 0.016 * 16 = 0.256 of its gap to 1 and is cut afterwards: from 0.9 it
  // grows to 0.9256 and ends at 0.04628.
  const float grown = spool + 0.016f * 16.0f * (1.0f - spool);
  EXPECT_FLOAT_EQ(turbo.spool(), grown * 0.05f);
  // A lift with the spool up dumps.
  for (int k = 0; k < 100; ++k) turbo.frame(0, 0.016f, 1.0f, 1.0f);
  // The loop refills the spool after the cut and leaves the previous throttle at 1, so 0.5 here
  // reads as a lift.
  EXPECT_TRUE(turbo.frame(0, 0.016f, 1.0f, 0.5f).first);
}

}  // namespace
}  // namespace quor_tools::mech_audio
