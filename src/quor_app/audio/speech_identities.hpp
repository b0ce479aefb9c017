#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "quor_tools/speech/identities.hpp"

namespace quor_app {

// The field's voice identities for the race speech, the player's car first: with no driver id
// for any opponent the empty set (the player's car in it when the player has a voice) and the
// database is not opened; a database that cannot be read is warned about ("Speech drivers
// unavailable: {}") and gives the empty set without the player's car.
quor_tools::speech::Identities speech_identities(const std::filesystem::path& game_root,
                                                 std::span<const std::optional<std::int32_t>> opponent_drivers,
                                                 std::optional<std::int32_t> player_voice);

}  // namespace quor_app
