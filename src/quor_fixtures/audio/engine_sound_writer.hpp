#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/vehicle/tuning.hpp"

// A car's continuous engine sound in the source game's files: its audio set-up entry, the six
// recordings of its engine bank, its engine ini (the engine curves and the gear-shift keys) and
// its whine envelope (the gear ini) and its tuning row, from which the engine speed bounds come. The recordings are synthetic sweeps:
// each one's pitch follows the engine speed its curves give for that moment of the recording.
namespace quor_fixtures::engine_sound {

inline constexpr std::uint16_t recording_rate = 32000;

struct Engine {
  std::string car;
  binxml::Element setup;                          // the set-up's "Car" element
  std::vector<sound_mix::BankSample> recordings;  // "dn_en", "up_en", "up_en_load", "dn_ex", "up_ex", "up_ex_load"
  std::string ini;
  std::string whine;  // the gear ini: the whine's envelope
  tuning::Fields tuning;  // the car's one tuning row
};

// The engine of `car` with recordings of `idle_length` ("dn") and `throttle_length` samples, the
// tuning row of the drivable car (engine speeds 90 to 700).
Engine standard(const std::string& car, std::uint32_t idle_length = 64000, std::uint32_t throttle_length = 96000);

// The tone of a recording at engine speed `revs` (a fraction of the maximum), in Hz.
float tone_hertz(float revs);

// An engine ini: the four curves for off-throttle recordings falling from the maximum to
// `min_revs` and on-throttle ones rising back, and a "Physics" section with the twelve gear-shift
// keys and the upshift whine's keys.
std::string ini(float min_revs);
// A gear ini: the whine's [Envelope] (length, `volume_count` volume values, 128 pitch values) and
// its [GearWhine] speeds.
std::string whine_text(std::size_t volume_count = 128);
// "[section]" and the line "key=v0,v1,..." with the values as given.
std::string curve_section(const std::string& section, const std::string& key, const std::vector<float>& values);

audio_dictionary::Bank bank_entry(const Engine& engine);

// "audio/carsetup.bin" holding the given cars (and the "sports" gear preset, its six gears playing
// the whine samples "1" to "6").
std::vector<std::uint8_t> setup_file(std::vector<binxml::Element> cars);

using Files = std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>>;
// The bank file and the two inis (an installation shares the set-up and the dictionary, and has the
// car's tuning file already).
Files own_files(const Engine& engine);
// Everything one engine needs under a game root: its own files, the tuning file, the set-up and a
// dictionary of its bank alone.
Files files(const Engine& engine);

}  // namespace quor_fixtures::engine_sound
