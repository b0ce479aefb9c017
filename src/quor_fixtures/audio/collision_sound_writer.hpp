#pragma once

#include <cstdint>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"

// The collision and tyre sounds' documents and banks: "CollisionInfos.bin" (presets and curves),
// "ImpactVarieties.bin" (three curves per impact kind), "audioMaterials.bin" (the scrape curve of
// each surface, the infos of its tyre modes and its kick-up knocks) and the varieties of the banks
// "car_collisions", "car_genmec" and "car_surfaces". A complete set in which every sound the
// collision listener, the damage sounds and the tyre drivers ask for exists, each sample a short
// burst of a pitch of its own (the tyres' loops rise with the speed they stand for), which tests
// change one element at a time. The surface "tarmac" has every tyre mode and kick-up knocks.
namespace quor_fixtures::collision_sound {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// An element with the attributes as given and no children.
binxml::Element element(const std::string& name, const Attributes& attributes);

struct Set {
  std::vector<sound_mix::BankSample> collisions;  // the bank "car_collisions"
  std::vector<sound_mix::BankSample> genmec;      // the bank "car_genmec"
  std::vector<sound_mix::BankSample> surfaces;    // the bank "car_surfaces", the tyres' loops
  std::string mech_name;                          // a car's mechanical bank, when added
  std::vector<sound_mix::BankSample> mech;
  binxml::Element varieties;                      // "audioVarieties.bin" (AudioVarieties root)
  binxml::Element infos;                          // "CollisionInfos.bin"
  binxml::Element impacts;                        // "ImpactVarieties.bin"
  binxml::Element materials;                      // "audioMaterials.bin"
};
// The set at `rate` Hz; `samples` frames per burst.
Set standard(std::uint16_t rate = 22050, std::size_t samples = 2205);

// Adds a car's mechanical bank `name`: the clucks, detonations, turbo sounds and a whine sample
// "01_gear" to "08_gear" each, with their infos and varieties, and the hand-brake's two sounds in
// "car_genmec".
void add_mechanical(Set& set, const std::string& name);

// Multiplies the strength ranges of the impact, bottom and sweetener curves by `factor`: the
// sample sets them to the impulses its own physics gives.
void scale_impacts(Set& set, float factor);

// The dictionary's bank entries of the set.
std::vector<audio_dictionary::Bank> banks(const Set& set);

// The files of the set relative to the installation (dictionary and varieties excepted, which
// the installation shares with its other sounds): "audio/car_collisions.WIP",
// "audio/car_genmec.WIP", "audio/car_surfaces.WIP", "audio/CollisionInfos.bin", "audio/ImpactVarieties.bin",
// "audio/audioMaterials.bin" and the mechanical bank's "audio/{name}.WIP" when there is one.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files(const Set& set);

}  // namespace quor_fixtures::collision_sound
