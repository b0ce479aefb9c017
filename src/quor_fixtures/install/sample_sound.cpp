/*
 * Builds the audio files in memory and returns them as pairs of relative path and bytes. The table
 * of cue tones drives the interface's samples, varieties and effects, and these meet only through
 * names: an effect names a variety, and a variety names a bank and a sample in it. sound_files
 * gathers the collision, engine, ambience and crowd sounds into the same dictionary. The
 * interface, ambience and crowd samples go both into a dictionary entry and into a .WIP file, so
 * the two must be fed from the same list.
 */
#include "quor_fixtures/install/sample_sound.hpp"

#include <string>

#include "quor_fixtures/audio/ambience_writer.hpp"
#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/audio/engine_sound_writer.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"

namespace quor_fixtures::sample_install {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes group_mix() {
  sound_mix::Mix mix;
  mix.master = "0";
  mix.platform = {{"HUD", "0"}, {"Engine", "0"}, {"Exhaust", "0"}, {"Panel Coll", "0"}, {"AI", "0"},
                  {"Displacement", "0"}, {"Other Mech", "0"}, {"Wheels", "0"}, {"Skids", "0"},
                  {"Codriver", "0"}, {"3DSpeech", "0"}, {"Ambience", "0"}, {"Crowd", "0"}};
  // Each pair is a mode's name and its HUD level. The HUD is the one group that differs between
  // modes; the levels of the other groups are fixed in the loop below, so a change there reaches
  // all nine modes.
  const std::pair<const char*, const char*> modes[] = {
      {"Normal", "-6"},  {"Talking", "-9"},   {"Crashed", "-12"},     {"Paused", "-3"},     {"StartLine", "-6"},
      {"Intro", "-6"},   {"EndOfRace", "-6"}, {"PausedReplay", "-3"}, {"Transition", "-6"}};
  for (const auto& [name, hud] : modes) {
    // The car's knocks and scrapes a little under the engine, the opponents' a little further.
    mix.modes.push_back({name, "0.5", {{"HUD", hud}, {"Engine", "-4"}, {"Exhaust", "-6"}, {"Panel Coll", "-3"}, {"AI", "-6"},
                                       {"Displacement", "-6"}, {"Other Mech", "-6"}, {"Wheels", "-6"}, {"Skids", "-6"},
                                       {"Codriver", "-3"}, {"3DSpeech", "-3"}, {"Ambience", "-6"},
                                       {"Crowd", "-4"}}});
  }
  for (const char* camera : {"Internal", "Bonnet", "Chase", "Detached", "DetachedMultiCar", "FrontEndCamera"}) {
    mix.cameras.push_back({camera, {{"HUD", "0"}}});
  }
  return binxml::write(sound_mix::group_mode_volumes(mix));
}

// The dictionary's names are short: "cue00", "cue01", ... in the order of the tones.
std::string sample_name(std::size_t n) { return "cue" + std::to_string(n / 10) + std::to_string(n % 10); }

// A quarter of a second of each cue's tone, a loop of half a second for the spinner.
std::vector<sound_mix::BankSample> samples() {
  std::vector<sound_mix::BankSample> out;
  // Counts the cues in the order of cue_tones(). sound_files counts them again in the same way to
  // find each variety's sample, so both loops must walk the whole table without skipping a row.
  std::size_t n = 0;
  for (const CueTone& cue : cue_tones()) {
    // The effect is a plain character pointer, so it is wrapped in a string to compare the text
    // and not the address.
    const bool spinner = std::string(cue.effect) == "spinner";
    // At 22050 Hz this is 11025 samples for the spinner and 5512 for every other cue, as the
    // integer division drops the half.
    const std::size_t count = spinner ? interface_rate / 2 : interface_rate / 4;
    // Among the cues only the looping spinner gets 0x10, as the wind and murmur loops do below.
    // The conditional yields an int, hence the cast to 16 bits.
    out.push_back({sample_name(n++), sound_mix::tone(count, cue.hertz, interface_rate, 12000),
                   static_cast<std::uint16_t>(spinner ? 0x10 : 0), interface_rate});
  }
  return out;
}

// The route's ambience: a wind loop and a bird call, scattered around the car.
constexpr std::uint16_t ambience_rate = 22050;
std::vector<sound_mix::BankSample> ambience_samples() {
  // The wind runs for one second. The bird call is 22050 * 2 / 5 = 8820 samples, or 0.4 seconds;
  // multiplying before dividing keeps the fraction from becoming 0.
  return {{"wind_loop", sound_mix::tone(ambience_rate, 110.0f, ambience_rate, 6000), 0x10, ambience_rate},
          {"bird_call", sound_mix::tone(ambience_rate * 2 / 5, 2400.0f, ambience_rate, 9000), 0, ambience_rate}};
}

// The crowd's sounds in the bank "env_crowd": a murmur loop, a cheer and a gasp.
std::vector<sound_mix::BankSample> crowd_samples() {
  // The cheer is 22050 * 4 / 5 = 17640 samples, or 0.8 seconds. The product 88200 does not fit in
  // 16 bits, but the arithmetic is done in int, so it does not wrap.
  return {{"crowd_murmur", sound_mix::tone(ambience_rate, 300.0f, ambience_rate, 7000), 0x10, ambience_rate},
          {"crowd_cheer", sound_mix::tone(ambience_rate * 4 / 5, 520.0f, ambience_rate, 9000), 0, ambience_rate},
          {"gasp_a", sound_mix::tone(ambience_rate / 2, 700.0f, ambience_rate, 9000), 0, ambience_rate}};
}

// Makes a leaf, with no children and the optional member unset. Elements that hold children are
// spelled out in full instead, as in add_gasps.
binxml::Element element(std::string name, ambience::Attributes attributes) {
  return {std::move(name), std::move(attributes), std::nullopt, {}};
}

// The gasps' curves and the two gasp varieties.
void add_gasps(binxml::Element& infos, binxml::Element& varieties) {
  // The variety has the words of the name the other way round: group_gasp points to gasp_group and
  // grand_gasp to gasp_grand, the two names that the loop below creates.
  infos.children.push_back(element("CollisionInfo", {{"name", "group_gasp"}, {"variety", "gasp_group"}, {"minVel", "6"},
                                                     {"maxVel", "60"}, {"minVol", "-12"}, {"maxVol", "0"}}));
  infos.children.push_back(element("CollisionInfo", {{"name", "grand_gasp"}, {"variety", "gasp_grand"}, {"minVel", "20"},
                                                     {"maxVel", "200"}, {"minVol", "-10"}, {"maxVol", "0"}}));
  // This entry and the next name no variety; they carry only a range and its volumes.
  infos.children.push_back(element("CollisionInfo", {{"name", "gaspControl"}, {"minVel", "2000"}, {"maxVel", "20000"},
                                                     {"minVol", "-12"}, {"maxVol", "0"}}));
  // The only one of the four whose volume falls as its input rises: from 0 at 0 down to -24 at
  // 100.
  infos.children.push_back(element("CollisionInfo", {{"name", "gaspDistControl"}, {"minVel", "0"}, {"maxVel", "100"},
                                                     {"minVol", "0"}, {"maxVol", "-24"}}));
  varieties.children.push_back(element("Preset", {{"name", "gasp_range"}, {"minDist", "10"}, {"maxDist", "150"}}));
  // Both varieties share the preset above and the single sample "gasp_a", which must exist in
  // crowd_samples(), since that list fills the bank "env_crowd".
  for (const char* name : {"gasp_group", "gasp_grand"}) {
    binxml::Element samples{"Samples", {}, std::nullopt, {element("Sample", {{"index", "gasp_a"}})}};
    varieties.children.push_back(
        {"AudioVariety", {{"name", name}, {"bank", "env_crowd"}, {"preset", "gasp_range"}}, std::nullopt, {std::move(samples)}});
  }
}

Bytes autoplay_banks() {
  const std::vector<ambience::Preset> presets{
      {"wind", {{"minSpeed", "0"}, {"maxSpeed", "0"}, {"minVol", "-18"}, {"maxVol", "-10"}, {"probability", "0.02"},
                {"minDistance", "10"}, {"maxDistance", "80"}, {"minSpawiningDistance", "20"},
                {"maxSpawiningDistance", "50"}}},
      {"bird", {{"minSpeed", "0"}, {"maxSpeed", "30"}, {"minVol", "-24"}, {"maxVol", "-12"}, {"probability", "0.2"},
                {"minDistance", "5"}, {"maxDistance", "50"}, {"minSpawiningDistance", "10"},
                {"maxSpawiningDistance", "40"}}},
      // The crowd's: the speed share's window, levels by the stand's size (spawn "distances" are
      // spectator counts for the crowd).
      {"stand_murmur", {{"minSpeed", "0"}, {"maxSpeed", "1"}, {"minVol", "-14"}, {"maxVol", "-6"}, {"probability", "0.5"},
                        {"minDistance", "20"}, {"maxDistance", "140"}, {"minSpawiningDistance", "6"},
                        {"maxSpawiningDistance", "60"}}},
      {"stand_cheer", {{"minSpeed", "0.5"}, {"maxSpeed", "2"}, {"minVol", "-10"}, {"maxVol", "-4"}, {"probability", "0.3"},
                       {"minDistance", "20"}, {"maxDistance", "140"}, {"minSpawiningDistance", "6"},
                       {"maxSpawiningDistance", "60"}}}};
  // Each pair joins a sample of the named bank to a preset from the list above, so "wind_loop" in
  // "amb_donington" goes with "wind". A renamed sample, bank or preset has to be changed here too.
  // The grandstand adds the cheer to the murmur, and their speed windows, 0.5 to 2 and 0 to 1,
  // overlap between 0.5 and 1.
  const std::vector<ambience::AutoPlay> autoplays{
      {{{"name", std::string(sample_ambience)}, {"bank", "amb_donington"}, {"density", "0.2"}, {"maxLoopers", "1"}},
       {{"wind_loop", "wind"}, {"bird_call", "bird"}}},
      {{{"name", "NormalCrowd"}, {"bank", "env_crowd"}, {"density", "1.2"}, {"maxLoopers", "2"}},
       {{"crowd_murmur", "stand_murmur"}}},
      {{{"name", "GrandStandCrowd"}, {"bank", "env_crowd"}, {"density", "1.2"}, {"maxLoopers", "4"}},
       {{"crowd_murmur", "stand_murmur"}, {"crowd_cheer", "stand_cheer"}}}};
  return binxml::write(ambience::document(presets, autoplays));
}

}  // namespace

// The order matters, because a cue's position gives its sample name: "race_light_red" is cue00 and
// "spinner", the thirtieth, is cue29. A row inserted in the middle renumbers all that follow, in
// the samples and the varieties alike. "spinner", "UDLR_move" and "item_discrete" are also
// compared by text elsewhere, so renaming them here alone would lose their special treatment.
std::vector<CueTone> cue_tones() {
  return {
      {"race_light_red", 880.0f},     {"race_light_green", 1320.0f},  {"drift_score_up", 660.0f},
      {"drift_activate", 700.0f},     {"drift_combo_x2", 740.0f},     {"drift_combo_x3", 760.0f},
      {"drift_combo_x4", 780.0f},     {"drift_combo_x5", 800.0f},     {"drift_rating_x1", 520.0f},
      {"drift_rating_x2", 540.0f},    {"drift_rating_x3", 560.0f},    {"drift_valid_close", 600.0f},
      {"drift_combo_bank", 620.0f},   {"drift_combo_fail", 330.0f},   {"flashback_shot_1", 990.0f},
      {"flashback_shot_2", 1040.0f},  {"flashback_zoomup", 1100.0f},  {"UDLR_move", 1480.0f},
      {"item_discrete", 1560.0f},     {"dead_end", 250.0f},           {"select", 1760.0f},
      {"back", 1660.0f},              {"randomize", 1860.0f},         {"screen_whoosh_in", 440.0f},
      {"screen_whoosh_out", 470.0f},  {"overlay_on", 1200.0f},        {"overlay_off", 1150.0f},
      {"loading_text_in", 392.0f},    {"loading_text_out", 370.0f},   {"spinner", 523.0f},
  };
}

std::vector<std::pair<fs::path, Bytes>> sound_files() {
  // Kept in one variable because the dictionary entry and Interface.WIP are both made from it.
  const auto list = samples();
  std::vector<sound_mix::Variety> varieties;
  std::vector<binxml::Element> effects;
  std::size_t n = 0;
  for (const CueTone& cue : cue_tones()) {
    const std::string effect = cue.effect;
    // For example, "race_light_green" is the second cue, so "hud_race_light_green" plays cue01,
    // and the effects "low_race_light_green" at -3 and "race_light_green" at 0 both point to that
    // variety.
    varieties.push_back({"hud_" + effect, "Interface", {sample_name(n++)}});
    // The race plays its cues from the "low_" set, the front end from the plain one; the race's
    // menu cues are a little quieter.
    effects.push_back(sound_mix::effect({{"name", "low_" + effect}, {"variety", "hud_" + effect}, {"volume", "-3"}}));
    // Only the plain effects carry the monophonic attribute; the "low_" ones are written without
    // it.
    const bool mono = effect == "UDLR_move" || effect == "item_discrete";
    effects.push_back(sound_mix::effect(
        {{"name", effect}, {"variety", "hud_" + effect}, {"volume", "0"}, {"monophonic", mono ? "1" : "0"}}));
  }
  // The collision sounds share the dictionary and the varieties document with the interface.
  collision_sound::Set collision = collision_sound::standard();
  // This and the scaling below change the set in place, so both must come before its banks and
  // files are taken from it.
  collision_sound::add_mechanical(collision, "mech_lac");
  // The sample car's contacts hand over impulses of a few newton seconds a tick.
  collision_sound::scale_impacts(collision, 0.005f);
  audio_dictionary::Dictionary dictionary{{sound_mix::wip_bank_entry("Interface", list)}};
  for (auto& bank : collision_sound::banks(collision)) dictionary.banks.push_back(std::move(bank));
  // The car's continuous engine: its set-up names the engine ini and the mechanical bank above.
  const engine_sound::Engine engine = engine_sound::standard("lac");
  dictionary.banks.push_back(engine_sound::bank_entry(engine));
  dictionary.banks.push_back(sound_mix::wip_bank_entry("amb_donington", ambience_samples()));
  dictionary.banks.push_back(sound_mix::wip_bank_entry("env_crowd", crowd_samples()));
  binxml::Element variety_root = sound_mix::varieties(varieties);
  // The collision varieties are copied, not moved, so the set is still whole when its files are
  // made at the end.
  for (const auto& v : collision.varieties.children) variety_root.children.push_back(v);
  // The gasps go two ways: their curves into the collision set, their varieties into the shared
  // document. The curves leave this function only through collision_sound::files, and the document
  // is serialised in the list below, so this call must precede both.
  add_gasps(collision.infos, variety_root);
  std::vector<std::pair<fs::path, Bytes>> out = {
      {"audio/GroupModeVolumes.bin", group_mix()},
      {"audio/CMSamples.dic", audio_dictionary::write(dictionary)},
      {"audio/Interface.WIP", sound_mix::wip_bank_file(list)},
      {"audio/audioVarieties.bin", binxml::write(variety_root)},
      {"audio/FEMappings.bin", binxml::write(sound_mix::mappings(std::move(effects)))},
      {"audio/autoplaybanks.bin", autoplay_banks()},
      {"audio/amb_donington.WIP", sound_mix::wip_bank_file(ambience_samples())},
      {"audio/env_crowd.WIP", sound_mix::wip_bank_file(crowd_samples())},
  };
  for (auto& [name, bytes] : collision_sound::files(collision)) out.emplace_back(name, std::move(bytes));
  out.emplace_back("audio/carsetup.bin", engine_sound::setup_file({engine.setup}));
  for (auto& [name, bytes] : engine_sound::own_files(engine)) out.emplace_back(name, std::move(bytes));
  return out;
}

}  // namespace quor_fixtures::sample_install
