/*
 * Gathers the voice identities of a race's cars, opening the driver database only when at least
 * one opponent carries a driver id.
 */
#include "quor_app/audio/speech_identities.hpp"

#include <algorithm>
#include <vector>

#include "quor_base/trace.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app {

quor_tools::speech::Identities speech_identities(const std::filesystem::path& game_root,
                                                 std::span<const std::optional<std::int32_t>> opponent_drivers,
                                                 std::optional<std::int32_t> player_voice) {
  quor_tools::speech::Identities out;
  if (std::ranges::none_of(opponent_drivers, [](const auto& id) { return id.has_value(); })) {
    if (player_voice) out.player = 0;
    return out;
  }
  auto database = quor_tools::read_database(game_root);
  if (!database) {
    quor_base::trace::error_line("warning: Speech drivers unavailable: " + database.error().text());
    return out;
  }
  // The player goes first with no driver id, so opponent i of the span moves to index i + 1:
  // opponents {7, 9} give {none, 7, 9}.
  std::vector<std::optional<std::int32_t>> ids{std::nullopt};
  ids.insert(ids.end(), opponent_drivers.begin(), opponent_drivers.end());
  return quor_tools::speech::Identities::load(*database, ids, 0);
}

}  // namespace quor_app
