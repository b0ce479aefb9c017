#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the documents of the group mix and the interface cues: "GroupModeVolumes.bin" (levels
// per mode, platform and camera), "audioVarieties.bin" (named sample sets of a bank) and
// "FEMappings.bin" (the effects that name a variety), as binary XML trees, and WIP bank payloads
// of 16-bit samples. Attributes are written as given, so a test can leave any out.
namespace quor_fixtures::sound_mix {

using Attributes = std::vector<std::pair<std::string, std::string>>;
using Groups = std::vector<std::pair<std::string, std::string>>;  // group name, value text

struct ModeLevels {
  std::string name;
  std::string attack = "0";
  Groups groups;
};
struct CameraLevels {
  std::string name;
  Groups groups;
};
struct Mix {
  std::string master = "0";
  Groups platform;
  std::vector<ModeLevels> modes;
  std::vector<CameraLevels> cameras;
};
// GroupModeVolumes > Platforms > PC > (Master, Mode), Modes > Mode..., Cameras > Camera...
binxml::Element group_mode_volumes(const Mix& mix);
// Every mode and camera, each group of the HUD at a level of its own.
Mix plain_mix();

struct Variety {
  std::string name;
  std::string bank;
  std::vector<std::string> samples;  // "index" of each Sample, under a "Samples" child
};
binxml::Element varieties(const std::vector<Variety>& list);

// One "Effect" element with its attributes as given.
binxml::Element effect(const Attributes& attributes);
binxml::Element mappings(std::vector<binxml::Element> effects);

// A sample's payload bytes: a 4-byte prefix, then the values as signed 16-bit little-endian.
std::vector<std::uint8_t> wip_sample(const std::vector<std::int16_t>& values);
// One WIP bank: the dictionary naming it and its samples, and the bank file's bytes.
struct BankSample {
  std::string name;
  std::vector<std::int16_t> values;
  std::uint16_t flags = 0;
  std::uint16_t rate = 48000;
};
audio_dictionary::Bank wip_bank_entry(const std::string& bank, const std::vector<BankSample>& samples);
std::vector<std::uint8_t> wip_bank_file(const std::vector<BankSample>& samples);

// `count` values of a sine of `hertz` at `rate` Hz and the given peak.
std::vector<std::int16_t> tone(std::size_t count, float hertz, std::uint32_t rate, std::int16_t peak);

}  // namespace quor_fixtures::sound_mix
