#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

// The sound of the sample installation's interface: the group mix "audio/GroupModeVolumes.bin",
// the sample dictionary "audio/CMSamples.dic" with the bank "Interface" ("audio/Interface.WIP"),
// its varieties "audio/audioVarieties.bin" and the effects "audio/FEMappings.bin": the race's
// "low_" cues and the front end's. Every cue is a short synthetic tone of a pitch of its own.
namespace quor_fixtures::sample_install {

// The pitch in Hz of each cue's tone, by effect name without the race's "low_".
struct CueTone {
  const char* effect;
  float hertz;
};
std::vector<CueTone> cue_tones();
// The rate the interface samples are recorded at.
inline constexpr std::uint16_t interface_rate = 22050;
// The route's ambience ("audio/autoplaybanks.bin", its bank "amb_donington"): a wind loop and a
// bird call, named on the route's track-model row.
inline constexpr std::string_view sample_ambience = "donington_amb";

// The files, relative to the installation folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> sound_files();

}  // namespace quor_fixtures::sample_install
