/*
 * Pins down the cue names, the sample cutting, the bank loading and the voice player with inputs
 * small enough to work out by hand. The loading tests build a dictionary, a sample bank and two
 * documents with the fixture writers, put them in a temporary folder and read them back through
 * `Bank`. The player tests skip the files: they hand a `Player` a bank made in memory, start cues,
 * and step it one frame at a time while looking at its voices. As a sound ends only when `frame`
 * runs past it, the number of `frame` calls between two `play` calls is part of what each test
 * checks.
 */
#include "quor_tools/audio/hud_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "quor_base/text/text.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"

namespace quor_tools::hud_audio {
namespace {

namespace fx = quor_fixtures;
namespace sm = quor_fixtures::sound_mix;

// Views the vector's own memory without copying. A temporary passed here lives until the end of
// the full expression, so the view may be used inside the same call but must not be stored.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Covers the names that differ from their enumerator, such as `move` giving "UDLR_move", and the
// limits of the numbered cues. A combo is held to 2..10, so 0 gives x2 and 15 gives x10; a rating
// is held to 0..7, so 9 gives x7.
TEST(HudAudioCue, NamesItsEffect) {
  EXPECT_EQ((Cue{Kind::race_light_red, 0}).name(), "race_light_red");
  EXPECT_EQ((Cue{Kind::flashback_zoom_up, 0}).name(), "flashback_zoomup");
  EXPECT_EQ((Cue{Kind::move, 0}).name(), "UDLR_move");
  EXPECT_EQ((Cue{Kind::item, 0}).name(), "item_discrete");
  EXPECT_EQ((Cue{Kind::spinner, 0}).name(), "spinner");
  EXPECT_EQ((Cue{Kind::drift_combo, 0}).name(), "drift_combo_x2");
  EXPECT_EQ((Cue{Kind::drift_combo, 15}).name(), "drift_combo_x10");
  EXPECT_EQ((Cue{Kind::drift_combo, 4}).name(), "drift_combo_x4");
  EXPECT_EQ((Cue{Kind::drift_rating, 9}).name(), "drift_rating_x7");
  EXPECT_EQ((Cue{Kind::drift_rating, 0}).name(), "drift_rating_x0");
}

// A dictionary read back from the writer's bytes, with one bank of these samples.
struct Written {
  // Kept beside the dictionary that was read from it, so the bytes live as long as the dictionary
  // does.
  std::vector<std::uint8_t> bytes;
  quor_formats::audio_dictionary::Dictionary dictionary;
};
Written dictionary_of(const std::string& bank, const std::vector<sm::BankSample>& samples) {
  Written w;
  w.bytes = fx::audio_dictionary::write({{sm::wip_bank_entry(bank, samples)}});
  w.dictionary = *quor_formats::audio_dictionary::read(w.bytes);
  return w;
}

TEST(HudAudioSample, CutsLoopingStereoAndRefusesWhatItCannotPlay) {
  // Each entry is a name, its 16-bit values, its flags and its rate. By the expectations below,
  // 0x30 comes out as a looping two-channel sound, 0x00 as a plain mono one, 0x01 is refused as
  // unsupported, and the single value of "lone" counts as empty.
  const std::vector<sm::BankSample> samples = {
      {"both", {16384, -16384, 8192, 0}, 0x30, 22050},
      {"mono", {-32768, 32767}, 0x00, 48000},
      {"odd", {1}, 0x01, 48000},
      {"lone", {7}, 0x20, 48000},
  };
  const Written w = dictionary_of("Interface", samples);
  const auto& bank = w.dictionary.banks[0];
  const auto file = sm::wip_bank_file(samples);
  const auto both = wip_sound(bank, 0, file);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->channels, 2u);
  EXPECT_TRUE(both->looped);
  EXPECT_EQ(both->rate, 22050u);
  // Values are divided by 32768, so 16384 becomes 0.5 and 8192 becomes 0.25, with left and right
  // still interleaved.
  EXPECT_EQ(*both->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f}));
  const auto mono = wip_sound(bank, 1, file);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->channels, 1u);
  EXPECT_FALSE(mono->looped);
  // The scale is not symmetric: -32768 reaches exactly -1, while the largest value, 32767, stays
  // just below 1.
  EXPECT_EQ(*mono->samples, (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(wip_sound(bank, 2, file).error(), "Interface: unsupported HUD sample odd");
  EXPECT_EQ(wip_sound(bank, 3, file).error(), "Interface: empty lone");
  // A file shorter than the dictionary says, an odd or too short extent.
  EXPECT_EQ(wip_sound(bank, 1, std::span(file).first(file.size() - 13)).error(), "Interface: bad extent of mono");
  // Each damaged case changes one field of a fresh copy, so that the refusal can come from that
  // field alone.
  auto odd = bank;
  odd.samples[1].end -= 1;
  EXPECT_EQ(wip_sound(odd, 1, file).error(), "Interface: bad extent of mono");
  auto short_one = bank;
  short_one.samples[1].end = short_one.samples[1].start + 4;
  EXPECT_EQ(wip_sound(short_one, 1, file).error(), "Interface: bad extent of mono");
  // The format belongs to the whole bank, so a sample that was cut without trouble above is
  // refused once it changes.
  auto other = bank;
  other.format = "OGG";
  EXPECT_EQ(wip_sound(other, 1, file).error(), "Interface: unsupported HUD sample mono");
}

// An installation's interface files: one bank "Interface" of a few tones, varieties and effects.
struct Install {
  fx::TempDir dir;
  Install(const std::vector<sm::BankSample>& samples, const std::vector<sm::Variety>& varieties,
          std::vector<fx::binxml::Element> effects) {
    // The four files must agree with one another: the dictionary entry's name and type give the
    // file name "Interface.WIP", the varieties name that bank, and the effects name the varieties.
    dir.write("audio/CMSamples.dic", chars(fx::audio_dictionary::write({{sm::wip_bank_entry("Interface", samples)}})));
    dir.write("audio/Interface.WIP", chars(sm::wip_bank_file(samples)));
    dir.write("audio/audioVarieties.bin", chars(fx::binxml::write(sm::varieties(varieties))));
    dir.write("audio/FEMappings.bin", chars(fx::binxml::write(sm::mappings(std::move(effects)))));
  }
};

TEST(HudAudioBank, ReadsTheEffectsOfItsOwnSet) {
  const std::vector<sm::BankSample> samples = {
      {"a", {100, 200}}, {"b", {300, 400}}, {"c", {500, 600}}, {"bad", {1, 2}, 0x01}, {"unused", {9, 9}}};
  // "v_three" lists its samples as c, a, b, out of bank order, so that the test can tell whether
  // an effect keeps the variety's order. "v_mixed" has one playable sample among a refused and an
  // absent one.
  Install install(samples,
                  {{"v_one", "Interface", {"a"}},
                   {"v_three", "Interface", {"c", "a", "b"}},
                   {"v_bad", "Interface", {"bad"}},
                   {"v_mixed", "Interface", {"bad", "b", "missing"}},
                   {"v_empty", "Interface", {}}},
                  {
                      sm::effect({{"name", "low_select"}, {"variety", "v_one"}, {"volume", "-60"}, {"pitch", "3"}}),
                      sm::effect({{"name", "select"}, {"variety", "v_three"}, {"monophonic", "no"}}),
                      sm::effect({{"name", "back"}, {"variety", "v_one"}, {"monophonic", "0"}, {"pan", "0"}}),
                      sm::effect({{"name", "item_discrete"}, {"variety", "v_one"}, {"pan", "0.5"}}),
                      sm::effect({{"name", "dead_end"}, {"variety", "v_bad"}}),
                      sm::effect({{"name", "randomize"}, {"variety", "v_mixed"}, {"volume", " -6 "}}),
                      sm::effect({{"name", "spinner"}, {"variety", "v_empty"}}),
                      sm::effect({{"name", "overlay_on"}, {"variety", "nowhere"}}),
                      sm::effect({{"variety", "v_one"}}),
                      sm::effect({{"name", "overlay_off"}, {"variety", "v_one"}, {"monophonic", "false"}, {"pitch", "0.1"}}),
                  });
  const auto front = Bank::load_front_end(install.dir.path());
  ASSERT_TRUE(front) << front.error();
  const Bank& f = **front;
  std::set<std::string> names;
  for (const auto& [name, effect] : f.effects) names.insert(name);
  // The others drop out for different reasons: "low_select" belongs to the race set,
  // "item_discrete" has a pan other than 0, "dead_end" and "spinner" end up without a playable
  // sound, "overlay_on" names an unknown variety, and one effect has no name.
  EXPECT_EQ(names, (std::set<std::string>{"back", "overlay_off", "randomize", "select"}));
  EXPECT_EQ(f.sounds.size(), 3u);  // a, b and c; "bad" is rejected, "unused" never read
  const Effect* select = f.effect("select");
  ASSERT_NE(select, nullptr);
  // The text "no" still means monophonic; of the spellings tried here, "0" and "false" turn it
  // off.
  EXPECT_TRUE(select->monophonic);
  EXPECT_EQ(select->sounds.size(), 3u);
  // The first sound is c (500, 600), the first sample of the variety, not the first of the bank.
  EXPECT_EQ(*f.sounds[select->sounds[0]].samples, (std::vector<float>{500 / 32768.0f, 600 / 32768.0f}));
  EXPECT_FALSE(f.effect("back")->monophonic);
  EXPECT_FALSE(f.effect("overlay_off")->monophonic);
  // 0.1 is raised to the lowest pitch, 0.5.
  EXPECT_EQ(f.effect("overlay_off")->pitch, 0.5f);
  // The spaces around "-6" are trimmed before the number is read.
  EXPECT_EQ(f.effect("randomize")->volume_db, -6.0f);
  // Only "b" is left of the three samples of "v_mixed"; the effect survives as long as one can be
  // played.
  EXPECT_EQ(f.effect("randomize")->sounds.size(), 1u);
  EXPECT_EQ(f.effect("low_select"), nullptr);

  const auto race = Bank::load(install.dir.path());
  ASSERT_TRUE(race) << race.error();
  // The race bank puts "low_" in front, so asking for "select" finds "low_select", the effect that
  // the front-end bank left out.
  const Effect* low = (*race)->effect("select");
  ASSERT_NE(low, nullptr);
  // The volume -60 is raised to -48, and below the pitch 3 is lowered to 2.
  EXPECT_EQ(low->volume_db, -48.0f);
  EXPECT_EQ(low->pitch, 2.0f);
  EXPECT_EQ((*race)->effects.size(), 1u);
  EXPECT_EQ((*race)->sounds.size(), 1u);
}

TEST(HudAudioBank, FailuresNameTheirFile) {
  const std::vector<sm::BankSample> samples = {{"a", {100, 200}}};
  {
    Install install(samples, {{"v", "Interface", {"a"}}}, {sm::effect({{"name", "select"}, {"variety", "v"}})});
    std::filesystem::remove(install.dir.path() / "audio/FEMappings.bin");
    const auto bank = Bank::load_front_end(install.dir.path());
    ASSERT_FALSE(bank);
    EXPECT_TRUE(bank.error().starts_with((install.dir.path() / "audio/FEMappings.bin").string() + ": ")) << bank.error();
    // Both files are gone now and the dictionary is the one reported, which shows that it is read
    // before the mappings.
    std::filesystem::remove(install.dir.path() / "audio/CMSamples.dic");
    EXPECT_TRUE(Bank::load_front_end(install.dir.path()).error().starts_with(
        (install.dir.path() / "audio/CMSamples.dic").string() + ": "));
  }
  {
    Install install(samples, {{"v", "Interface", {"a"}}}, {sm::effect({{"name", "select"}, {"variety", "v"}})});
    install.dir.write("audio/audioVarieties.bin", "broken");
    const auto bank = Bank::load_front_end(install.dir.path());
    ASSERT_FALSE(bank);
    EXPECT_TRUE(bank.error().starts_with("audioVarieties: Error { offset: ")) << bank.error();
    // The varieties are still broken at this point, so the error also shows that the dictionary is
    // parsed first. Its parse errors carry no document name in front, unlike those of the
    // varieties.
    install.dir.write("audio/CMSamples.dic", "DIC0");
    EXPECT_TRUE(Bank::load_front_end(install.dir.path()).error().starts_with("Error { offset: 0, message: "));
  }
  {
    // The bank file is read only when an effect needs it.
    Install install(samples, {{"v", "Interface", {"a"}}}, {sm::effect({{"name", "select"}, {"variety", "v"}})});
    std::filesystem::remove(install.dir.path() / "audio/Interface.WIP");
    // No effect here starts with "low_", so the race set is empty; that is a success, and the
    // removed sample bank is not asked for.
    EXPECT_TRUE(Bank::load(install.dir.path()));
    const auto bank = Bank::load_front_end(install.dir.path());
    ASSERT_FALSE(bank);
    EXPECT_TRUE(bank.error().starts_with((install.dir.path() / "audio/Interface.WIP").string() + ": "));
  }
}

// The dictionary's names never hold separators; the bank file's name is refused all the same
// when one does, before anything is opened.
TEST(HudAudioBank, ABankFileNamedOutsideTheAudioFolderIsRefused) {
  const std::filesystem::path audio = "/game/audio";
  EXPECT_EQ(*bank_file(audio, "Interface", "WIP"), audio / "Interface.WIP");
  // Both kinds of slash are refused whatever the platform, as are the dot names, a drive prefix
  // and the empty name.
  for (const char* name : {"../x", "/x", "a/b", "a\\b", "..", ".", "C:x", ""}) {
    const auto file = bank_file(audio, name, "WIP");
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error(), "sound bank file " + quor_base::text::quoted(std::string(name) + ".WIP") +
                                " would leave the audio folder");
  }
  // The type goes into the file name too, so a separator there is refused even when the bank's
  // name is plain.
  EXPECT_FALSE(bank_file(audio, "x", "/../y"));
}

// A bank in memory: sound k holds `frames` frames of the value k + 1 (so a frame tells which
// sound plays) at the output rate.
std::shared_ptr<const Bank> bank_of(std::map<std::string, Effect, std::less<>> effects, std::size_t sounds,
                                    std::size_t frames = 100) {
  auto bank = std::make_shared<Bank>();
  bank->front_end = true;
  for (std::size_t k = 0; k < sounds; ++k) {
    // The values are scaled down by 64: sound 0 reads 1/64 and sound 2 reads 3/64. The rate equals
    // the output rate the players are given, so at pitch 1 a voice moves one source frame per
    // output frame.
    bank->sounds.push_back(
        {std::make_shared<const std::vector<float>>(frames, static_cast<float>(k + 1) / 64.0f), 1, 48000, false});
  }
  bank->effects = std::move(effects);
  return bank;
}

// An idle voice gives 99, which is larger than any sound index in these banks and so never equals
// an expected one.
std::size_t playing(const Player& player, std::size_t voice) { return player.voices()[voice].sound.value_or(99); }

TEST(HudAudioPlayer, DriftNumbersAreHeldToTheirEffects) {
  Player p(bank_of({{"drift_combo_x2", {{0}}}, {"drift_combo_x10", {{1}}}, {"drift_rating_x7", {{2}}}}, 3), 48000);
  EXPECT_TRUE(p.play({Kind::drift_combo, 0}));
  EXPECT_EQ(playing(p, 0), 0u);
  EXPECT_TRUE(p.play({Kind::drift_combo, 15}));
  EXPECT_EQ(playing(p, 1), 1u);
  EXPECT_TRUE(p.play({Kind::drift_rating, 9}));
  EXPECT_EQ(playing(p, 2), 2u);
  // Rating 3 is within 0..7 but this bank has no effect for it, so nothing starts; a missing
  // effect is a plain false, not an error.
  EXPECT_FALSE(p.play({Kind::drift_rating, 3}));
  EXPECT_FALSE(p.play({Kind::race_light_red, 0}));
}

TEST(HudAudioPlayer, ASoundingSelectIsNotRestartedAndTheTwentyFirstVoiceIsRefused) {
  Player p(bank_of({{"select", {{0}}}, {"UDLR_move", {{1}}}}, 2, 10), 48000);
  EXPECT_TRUE(p.play({Kind::select, 0}));
  EXPECT_FALSE(p.play({Kind::select, 0}));
  // Ten frames hold nine pairs to interpolate between, so the sound is over by the tenth call and
  // the same cue may start again.
  for (int i = 0; i < 10; ++i) p.frame();
  EXPECT_FALSE(p.voices()[0].sound);
  EXPECT_TRUE(p.play({Kind::select, 0}));

  Player full(bank_of({{"UDLR_move", {{0}}}}, 1), 48000);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(full.play({Kind::move, 0})) << i;
  // The refusal comes although the player has 22 voices: the last two are not lent to polyphonic
  // cues, and no sounding voice is cut off to make room.
  EXPECT_FALSE(full.play({Kind::move, 0}));
  // A monophonic cue takes the two slots of its own in turn.
  Player mono(bank_of({{"UDLR_move", {{0}, 0.0f, 1.0f, true}}}, 1), 48000);
  EXPECT_TRUE(mono.play({Kind::move, 0}));
  EXPECT_EQ(playing(mono, 20), 0u);
  // The second play takes voice 21 and silences voice 20, so one monophonic sound is left. Voice 0
  // stays idle, since these cues keep out of the polyphonic range.
  EXPECT_TRUE(mono.play({Kind::move, 0}));
  EXPECT_EQ(playing(mono, 21), 0u);
  EXPECT_FALSE(mono.voices()[20].sound);
  EXPECT_FALSE(mono.voices()[0].sound);
}

TEST(HudAudioPlayer, AManySoundedCueNeverRepeatsItsLastSound) {
  Player p(bank_of({{"UDLR_move", {{0, 1, 2}}}, {"back", {{0, 1}}}}, 3, 1), 48000);
  // Empty before the first play, and an empty optional is unequal to every sound, so the first
  // round passes whatever is picked.
  std::optional<std::size_t> last;
  std::set<std::size_t> seen;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(p.play({Kind::move, 0}));
    // Voice 0 is free again on each round because the `frame` call below ended the previous sound.
    // The memory of the last sound must therefore outlast the voice that played it.
    const std::size_t sound = playing(p, 0);
    EXPECT_NE(std::optional(sound), last) << i;
    last = sound;
    seen.insert(sound);
    p.frame();  // one frame ends these one-frame sounds
  }
  EXPECT_EQ(seen.size(), 3u);
  std::vector<std::size_t> backs;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(p.play({Kind::back, 0}));
    backs.push_back(playing(p, 0));
    p.frame();
  }
  // With only two sounds, never repeating the last one means strict alternation.
  for (std::size_t i = 1; i < backs.size(); ++i) EXPECT_NE(backs[i], backs[i - 1]);
}

TEST(HudAudioPlayer, FramesInterpolateAtTheEffectsPitchAndLevel) {
  auto bank = std::make_shared<Bank>();
  bank->front_end = true;
  // At half the output rate the voice moves half a source frame per call, reading positions 0,
  // 0.5, 1 and 1.5, hence 0, 0.25, 0.5 and 0.75 before the gain.
  bank->sounds.push_back({std::make_shared<const std::vector<float>>(std::vector<float>{0.0f, 0.5f, 1.0f}), 1, 24000, false});
  bank->sounds.push_back(
      {std::make_shared<const std::vector<float>>(std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f}), 2, 48000, true});
  bank->effects["select"] = {{0}, -6.0f, 1.0f, false};
  bank->effects["spinner"] = {{1}, 0.0f, 1.0f, false};
  Player p(bank, 48000);
  ASSERT_TRUE(p.play({Kind::select, 0}));
  // -6 dB is a factor of about 0.501.
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f};
  for (const float e : expected) {
    const auto f = p.frame();
    EXPECT_FLOAT_EQ(f[0], e * g);
    EXPECT_FLOAT_EQ(f[1], e * g);
  }
  EXPECT_EQ(p.frame()[0], 0.0f);  // past its last pair of frames the voice is silent
  EXPECT_FALSE(p.voices()[0].sound);

  ASSERT_TRUE(p.play({Kind::spinner, 0}));
  // The lowest level gives exact silence, yet the looping voice still advances under it. That is
  // why the loop below starts on the second frame (0.5, -0.5) and returns to the first (0.25,
  // -0.25) on its next turn.
  p.set_level(-48.0f);
  EXPECT_EQ(p.frame()[0], 0.0f);
  p.set_level(0.0f);
  for (int i = 0; i < 5; ++i) {
    const auto f = p.frame();
    EXPECT_EQ(f[0], i % 2 == 0 ? 0.5f : 0.25f) << i;
    EXPECT_EQ(f[1], i % 2 == 0 ? -0.5f : -0.25f) << i;
  }
}

}  // namespace
}  // namespace quor_tools::hud_audio
