#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/database.hpp"

// The drivers of a race as the speech knows them: the sample that calls each driver's name, its
// key-driver number and team, and the voice of the player's spotter, from the record database's
// tables "driver" and "nationality_voice".
namespace quor_tools::speech {

struct Identity {
  std::optional<std::string> pit_speech_filename;  // the stem of the sample calling the name
  std::int32_t audio_key_driver_number = 0;        // 0 when unknown
  std::int32_t team_id = 0;                        // 0 when unknown

  bool operator==(const Identity&) const = default;
};

// The spotter voices by name, numbered from 1; any other text is voice 0.
std::int32_t voice_number(std::string_view voice) noexcept;

struct Identities {
  std::optional<std::size_t> player;  // the player's car in the field
  std::vector<Identity> drivers;      // one per car, in field order
  std::int32_t player_voice = -1;     // -1 without a player car, 0 when unknown

  // One driver id per car (none for a car without a driver row) and the player's car, if any.
  // A car's identity comes from the first "driver" row of its id; the player's voice follows its
  // row's "nationality_id" to the first "nationality_voice" row of that nationality and takes
  // its "voice". A missing table counts as a missing row.
  static Identities load(const quor_formats::database::Database& database,
                         std::span<const std::optional<std::int32_t>> driver_ids, std::optional<std::size_t> player);
};

}  // namespace quor_tools::speech
